#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace metadatatest {

// The exiftool the tests use: the one Tessel itself would pick.
[[nodiscard]] QString ExifToolProgram();
[[nodiscard]] std::string ExifToolProgramBytes();

// A small JPEG written with Qt's image writer; false when it could not be written.
bool MakeJpeg(const QString& path);

// Sets tags with the exiftool command line, all files in one exiftool run: each entry is a
// file and its assignments (such as "-DateTimeOriginal=2010:07:04 09:05:00").
struct TagAssignment {
    QString path;
    QStringList assignments;
};
bool SetTags(const std::vector<TagAssignment>& files);

// One tag's value as the exiftool command line prints it, unconverted (-b), or nullopt.
[[nodiscard]] std::optional<QByteArray> ReadRawTag(const QString& path, const QString& tag);

// A minimal QuickTime movie (ftyp, moov with mvhd, one trak with tkhd and mdia) whose track
// header carries trackCreate and whose media header, when mediaCreate is given, carries
// mediaCreate; both as seconds since 1970 (UTC).
struct MovieDates {
    long long movieCreate = 0;
    long long trackCreate = 0;
    std::optional<long long> mediaCreate;
};
bool MakeMovie(const QString& path, const MovieDates& dates, bool mp4 = false);

// Seconds since 1970 for a UTC calendar moment.
[[nodiscard]] long long UtcSeconds(int year, int month, int day, int hour, int minute, int second);

// A shell script in folder that stands in for exiftool; returns its path.
QString WriteScript(const QString& folder, const QString& name, const QByteArray& body);

// True once the process is gone or a zombie (it has ended).
[[nodiscard]] bool ProcessEnded(long long pid);
// Polls ProcessEnded for at most timeoutMs.
[[nodiscard]] bool WaitProcessEnded(long long pid, int timeoutMs);

} // namespace metadatatest
