#pragma once

#include <ostream>

#include <QByteArray>
#include <QString>

class CExecute;

// Small real fixtures for the action tests: JPEG files written by Qt's image writer, their
// capture dates set and read back by the real exiftool, and a helper that runs an
// executor's worker to its end.
namespace actionfixtures {

// A small JPEG without any date tag; false when it could not be written.
bool MakeJpeg(const QString& path);
// A JPEG of noise (which hardly compresses) of at least megabytes, with the capture date
// 2014:07:04 10:00:00.
bool MakeNoiseJpeg(const QString& path, int megabytes);
// Sets EXIF DateTimeOriginal ("YYYY:MM:DD HH:MM:SS") with exiftool.
bool SetCaptureDate(const QString& path, const QByteArray& dateText);
// EXIF DateTimeOriginal as exiftool reads it, empty when there is none.
QByteArray ReadCaptureDate(const QString& path);
// Sets tags with the exiftool command line (such as "-XMP-exif:DateTimeOriginal=...").
bool SetTags(const QString& path, const QStringList& assignments);
// Every stored date and time but the file system's, one "[Group] Tag: value" line each, sorted,
// as exiftool prints them (-a -G1 -time:all; QuickTime dates as stored, in UTC): the copies of
// the capture date, modify dates, GPS dates, offsets.
QByteArray ReadDateCopies(const QString& path);
// A second of video (and, with audio, a second track of sound) made by ffmpeg, with the
// QuickTime dates of creationTime ("2014-07-04T08:00:00Z") and, when given, Apple's
// Keys:CreationDate ("2014-07-04T10:00:00+0200"); the reason when it can't be made.
bool MakeVideo(const QString& path, const QString& creationTime, bool audio, QString& reason,
               const QString& keysCreationDate = {});
// A minimal QuickTime movie whose movie and media headers carry one creation moment,
// stored as QuickTime does: seconds since 1904-01-01 UTC.
QByteArray MinimalMovie(quint32 secondsSince1904);
// Starts the metadata engine's ExifTool process (once per test program); false when it
// can't run.
bool StartMetadataEngine();
void StopMetadataEngine();
// Starts the executor's worker and waits until it has processed every file.
bool RunToEnd(CExecute& executor);

} // namespace actionfixtures

// Readable test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
