/*
 * Makes the files the tests work on, drives the exiftool command line to set and read tags, and
 * watches for a process to end. MakeMovie builds its bytes in memory: Put16 and Put32 append
 * fields, Mac converts dates and Atom wraps each finished body, so nesting runs from the inside
 * out.
 */
#include "metadatafixtures.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <thread>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryFile>

#include "testsupport.h"
#include "tsl/metadata/exiftoolbridge.h"

namespace metadatatest {

QString ExifToolProgram() {
    const QString path = DefaultExifToolPath();
    return path.isEmpty() ? QStringLiteral("/usr/bin/exiftool") : path;
}

std::string ExifToolProgramBytes() {
    return QFile::encodeName(ExifToolProgram()).toStdString();
}

bool MakeJpeg(const QString& path) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(QColor(200, 60, 30));
    return image.save(path, "JPEG", 80);
}

// Each entry gets its own exiftool run; the first failure stops the loop, and the entries before
// it stay changed.
bool SetTags(const std::vector<TagAssignment>& files) {
    for (const TagAssignment& file : files) {
        QStringList argv{ExifToolProgram(), QStringLiteral("-q"),
                         QStringLiteral("-overwrite_original_in_place")};
        argv << file.assignments << file.path;
        if (testsupport::RunExifTool(argv) != 0)
            return false;
    }
    return true;
}

std::optional<QByteArray> ReadRawTag(const QString& path, const QString& tag) {
    QByteArray output;
    if (testsupport::RunExifTool(
            {ExifToolProgram(), QStringLiteral("-b"), QStringLiteral("-") + tag, path}, &output) !=
        0)
        return std::nullopt;
    return output;
}

long long UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0: July 2010 is 110 and 6. timegm takes the
    // fields as UTC, whatever the local zone.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<long long>(timegm(&tm));
}

namespace {

// 66 years with 17 leap days: 24107 days of 86400 seconds.
constexpr long long Seconds1904To1970 = 2082844800;

void Put32(QByteArray& out, quint32 v) {
    out += static_cast<char>((v >> 24) & 0xFF);
    out += static_cast<char>((v >> 16) & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
void Put16(QByteArray& out, quint16 v) {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
// The size counts the 8 bytes of size and type too, so an empty body gives 8. type needs at least
// four characters.
QByteArray Atom(const char* type, const QByteArray& body) {
    QByteArray out;
    Put32(out, static_cast<quint32>(8 + body.size()));
    out += QByteArray(type, 4);
    out += body;
    return out;
}
// The headers' version 0 dates have 32 bits, which last until early 2040; a later date wraps
// round.
quint32 Mac(long long unixSeconds) {
    return static_cast<quint32>(unixSeconds + Seconds1904To1970);
}
QByteArray Matrix() {
    QByteArray m;
    // The identity matrix: 1.0 is 0x10000 in 16.16 fixed point, but 0x40000000 in the last column,
    // which is 2.30.
    for (quint32 v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u})
        Put32(m, v);
    return m;
}

} // namespace

bool MakeMovie(const QString& path, const MovieDates& dates, bool mp4) {
    QByteArray mvhd;
    // Readers find these fields by position alone, so order and widths must stay: version and
    // flags, two dates, time scale, duration, rate, volume, 100 bytes in all.
    Put32(mvhd, 0);
    Put32(mvhd, Mac(dates.movieCreate));
    Put32(mvhd, Mac(dates.movieCreate));
    Put32(mvhd, 600);
    Put32(mvhd, 0);
    Put32(mvhd, 0x10000);
    Put16(mvhd, 0x100);
    mvhd += QByteArray(10, '\0');
    mvhd += Matrix();
    mvhd += QByteArray(24, '\0');
    Put32(mvhd, 2);

    QByteArray tkhd;
    Put32(tkhd, 0xF);
    Put32(tkhd, Mac(dates.trackCreate));
    Put32(tkhd, Mac(dates.trackCreate));
    Put32(tkhd, 1);
    Put32(tkhd, 0);
    Put32(tkhd, 0);
    tkhd += QByteArray(8, '\0');
    tkhd += QByteArray(8, '\0');
    tkhd += Matrix();
    Put32(tkhd, 0);
    Put32(tkhd, 0);

    QByteArray mdia;
    if (dates.mediaCreate) {
        QByteArray mdhd;
        Put32(mdhd, 0);
        Put32(mdhd, Mac(*dates.mediaCreate));
        Put32(mdhd, Mac(*dates.mediaCreate));
        Put32(mdhd, 600);
        Put32(mdhd, 0);
        Put16(mdhd, 0);
        Put16(mdhd, 0);
        mdia += Atom("mdhd", mdhd);
    }
    QByteArray hdlr;
    Put32(hdlr, 0);
    hdlr += "mhlrvide";
    hdlr += QByteArray(13, '\0');
    mdia += Atom("hdlr", hdlr);

    const QByteArray moov =
        Atom("moov", Atom("mvhd", mvhd) + Atom("trak", Atom("tkhd", tkhd) + Atom("mdia", mdia)));
    QByteArray ftypBody = mp4 ? QByteArray("isom") : QByteArray("qt  ");
    Put32(ftypBody, 0x200);
    ftypBody += mp4 ? QByteArray("isommp41") : QByteArray("qt  ");
    return testsupport::WriteFile(path, Atom("ftyp", ftypBody) + moov + Atom("mdat", {}));
}

QString WriteScript(const QString& folder, const QString& name, const QByteArray& body) {
    const QString path = QDir(folder).filePath(name);
    testsupport::WriteFile(path, "#!/bin/sh\n" + body);
    chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

bool ProcessEnded(long long pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The process name stands in parentheses and may hold a ')' itself, so the state follows the
    // last one: Z in "7 (a) b) Z 1". Text without any, as when the process vanishes after the
    // open, counts as ended.
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z" || text.mid(close + 2, 1) == "X";
}

bool WaitProcessEnded(long long pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ProcessEnded(pid)) {
        // The state is looked at before the clock, so an ended process counts even with a timeout
        // of 0.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace metadatatest
