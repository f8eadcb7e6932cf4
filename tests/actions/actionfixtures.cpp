/*
 * Makes photo and movie fixtures and reads their dates back, leaving tag work to the exiftool
 * program and video encoding to ffmpeg, each started through testsupport. The setters and readers
 * work on a file that already exists, so a test makes the picture first, then tags it, then reads
 * it. MinimalMovie needs no program and returns bytes for the caller to write. Failures come back
 * as false or an empty result, not as test assertions. RunToEnd stands apart and drives an
 * executor's worker.
 */
#include <algorithm>
#include "actionfixtures.h"

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include <QFile>
#include <QFileInfo>

#include <QImage>
#include <QStringList>

#include "testsupport.h"
#include "tsl/actions/execute.h"

namespace actionfixtures {

namespace {

const QString ExifTool = QStringLiteral("/usr/bin/exiftool");

} // namespace

bool MakeJpeg(const QString& path) {
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    return image.save(path, "JPG");
}

// Sizes the square for about 1.9 bytes per pixel: for 1 megabyte, side is 742, or 550564 pixels.
// The size check asks for only 1000 * 1000 bytes per megabyte, which leaves some slack below the
// 1024 * 1024 aimed at.
bool MakeNoiseJpeg(const QString& path, int megabytes) {
    const int side = static_cast<int>(std::sqrt(megabytes * 1024.0 * 1024.0 / 1.9));
    QImage image(side, side, QImage::Format_RGB32);
    // The fixed seed gives the same pixels in each run.
    std::mt19937 random(7);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = 0xff000000u | (random() & 0xffffffu);
    }
    if (!image.save(path, "JPG", 100) || QFileInfo(path).size() < megabytes * 1000LL * 1000)
        return false;
    return SetCaptureDate(path, "2014:07:04 10:00:00");
}

// Without -overwrite_original exiftool would leave a backup copy beside the photo.
bool SetCaptureDate(const QString& path, const QByteArray& dateText) {
    return testsupport::RunExifTool(
               {ExifTool, QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                QStringLiteral("-DateTimeOriginal=") + QString::fromLatin1(dateText), path}) == 0;
}

// With -s3 exiftool prints the bare value. A failed run also gives an empty result, so the caller
// can't tell it from a missing date.
QByteArray ReadCaptureDate(const QString& path) {
    QByteArray output;
    if (testsupport::RunExifTool(
            {ExifTool, QStringLiteral("-s3"), QStringLiteral("-DateTimeOriginal"), path},
            &output) != 0)
        return {};
    return output.trimmed();
}

// Each assignment is an argument of its own, so the spaces in a date need no quoting.
bool SetTags(const QString& path, const QStringList& assignments) {
    QStringList argv{ExifTool, QStringLiteral("-q"), QStringLiteral("-overwrite_original")};
    argv << assignments << path;
    return testsupport::RunExifTool(argv) == 0;
}

QByteArray ReadDateCopies(const QString& path) {
    QByteArray output;
    // -a keeps duplicate tags, and -e leaves out the Composite ones, which exiftool computes and
    // the file doesn't store.
    if (testsupport::RunExifTool({ExifTool, QStringLiteral("-a"), QStringLiteral("-e"),
                                  QStringLiteral("-G1"), QStringLiteral("-s"),
                                  QStringLiteral("-time:all"), path},
                                 &output) != 0)
        return {};
    QByteArrayList lines;
    for (const QByteArray& line : output.split('\n')) {
        // The file system's times move with every write.
        if (line.startsWith("[System]"))
            continue;
        const int close = line.indexOf(']');
        // The search starts after the group, and only the first colon splits: "[IFD0] ModifyDate :
        // 2014:07:04 10:00:00" keeps the colons of its value.
        const int colon = line.indexOf(':', close);
        if (!line.startsWith('[') || close < 0 || colon < 0)
            continue;
        lines.push_back(line.left(close + 1) + ' ' +
                        line.mid(close + 1, colon - close - 1).trimmed() + ": " +
                        line.mid(colon + 1).trimmed() + '\n');
    }
    // The order of the copies in the file is the writer's choice.
    std::sort(lines.begin(), lines.end());
    return lines.join();
}

bool MakeVideo(const QString& path, const QString& creationTime, bool audio, QString& reason,
               const QString& keysCreationDate) {
    QStringList argv{QStringLiteral("/usr/bin/ffmpeg"),
                     QStringLiteral("-loglevel"),
                     QStringLiteral("error"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("testsrc=duration=1:size=64x48:rate=5")};
    if (audio)
        argv << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=duration=1") << QStringLiteral("-shortest")
             << QStringLiteral("-c:a") << QStringLiteral("aac");
    argv << QStringLiteral("-c:v") << QStringLiteral("mpeg4") << QStringLiteral("-metadata")
         << QStringLiteral("creation_time=") + creationTime;
    // Apple's own creation date, as a phone writes it: ffmpeg keeps it as a Keys entry.
    if (!keysCreationDate.isEmpty())
        argv << QStringLiteral("-movflags") << QStringLiteral("use_metadata_tags")
             << QStringLiteral("-metadata")
             << QStringLiteral("com.apple.quicktime.creationdate=") + keysCreationDate;
    argv << QStringLiteral("-y") << path;
    QByteArray output;
    const int code = testsupport::Run(argv, &output);
    // reason is set only on failure; 127 is the shell's code for a command not found.
    if (code != 0)
        reason = code < 0 || code == 127 ? QStringLiteral("ffmpeg could not be run")
                                         : QString::fromUtf8(output);
    return code == 0;
}

// A minimal QuickTime movie whose movie and media headers carry one creation moment, stored
// (as QuickTime does) in seconds since 1904 UTC.
QByteArray MinimalMovie(quint32 secondsSince1904) {
    const auto be32 = [](quint32 v) {
        const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                               static_cast<char>(v >> 8), static_cast<char>(v)};
        return QByteArray(bytes, 4);
    };
    const auto atom = [&](const char* type, const QByteArray& body) {
        // An atom's size counts its own 8 header bytes: the 12-byte ftyp body gives 20.
        return be32(static_cast<quint32>(body.size() + 8)) + QByteArray(type, 4) + body;
    };
    // The leading zero is version 0 with no flags, which makes the times 32 bits wide. The byte
    // strings need explicit lengths because they contain zeros. The finished body is 100 bytes.
    QByteArray mvhd = be32(0) + be32(secondsSince1904) + be32(secondsSince1904) + be32(600) +
                      be32(0) + be32(0x00010000) + QByteArray("\x01\x00", 2) + QByteArray(10, '\0');
    for (quint32 m : {0x00010000U, 0U, 0U, 0U, 0x00010000U, 0U, 0U, 0U, 0x40000000U})
        mvhd += be32(m);
    for (int i = 0; i < 6; ++i)
        mvhd += be32(0);
    mvhd += be32(2);
    const QByteArray mdhd = be32(0) + be32(secondsSince1904) + be32(secondsSince1904) + be32(600) +
                            be32(0) + QByteArray(4, '\0');
    return atom("ftyp", QByteArray("qt  ", 4) + be32(0) + QByteArray("qt  ", 4)) +
           atom("moov", atom("mvhd", mvhd) + atom("trak", atom("mdia", atom("mdhd", mdhd))));
}

// Returns true once the run has ended, even if files failed, so callers check each result. The
// wait has no time limit.
bool RunToEnd(CExecute& executor) {
    if (!executor.Start())
        return false;
    while (executor.IsRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    executor.WaitForWorker();
    return true;
}

} // namespace actionfixtures
