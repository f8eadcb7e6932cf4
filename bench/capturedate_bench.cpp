// Reads the capture dates of 1,000 distinct JPEGs three ways and prints the two ratios:
//   through the ExifTool bridge (one stay-open ExifTool, one request per file),
//   with one exiftool process over all the files,
//   with one exiftool process per file.
// Goal: the bridge takes at most 1.3 times as long as the single process, and is at least 10
// times faster than a process per file.
//
// Usage: tsl_bench_capturedate [file count, default 1000] [files run with a process each,
//        default all; fewer gives a time scaled up to all files, said so in the output]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "tsl/metadata/capturedate.h"
#include "tsl/metadata/exiftoolbridge.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char TemplateDate[] = "2000:01:01 00:00:00";

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

QByteArray DateOf(int i) {
    // Distinct dates, all valid: one file per minute from 2001-01-01.
    const int day = 1 + (i / 1440) % 28, hour = (i / 60) % 24, minute = i % 60;
    char text[32];
    std::snprintf(text, sizeof text, "2001:01:%02d %02d:%02d:%02d", day, hour, minute, i % 60);
    return QByteArray(text);
}

int RunExifTool(const QString& program, const QStringList& args, QByteArray* output) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForFinished(-1))
        return -1;
    if (output)
        *output = p.readAllStandardOutput();
    return p.exitCode();
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int perFileCount = argc > 2 ? std::min(count, std::atoi(argv[2])) : count;
    if (count <= 0 || perFileCount <= 0)
        return 1;
    const QString program = DefaultExifToolPath();
    if (program.isEmpty()) {
        std::fprintf(stderr, "No exiftool found\n");
        return 1;
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    // One JPEG with a known DateTimeOriginal, copied with a distinct date patched into each copy.
    const QString templatePath = dir.filePath(QStringLiteral("template.jpg"));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    if (!image.save(templatePath, "JPEG", 85) ||
        RunExifTool(program,
                    {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                     QStringLiteral("-DateTimeOriginal=") + QLatin1String(TemplateDate),
                     templatePath},
                    nullptr) != 0) {
        std::fprintf(stderr, "Cannot make the template JPEG\n");
        return 1;
    }
    QFile templateFile(templatePath);
    templateFile.open(QIODevice::ReadOnly);
    const QByteArray bytes = templateFile.readAll();
    const qsizetype at = bytes.indexOf(TemplateDate);
    if (at < 0)
        return 1;
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        QByteArray copy = bytes;
        copy.replace(at, 19, DateOf(i));
        const QString path =
            dir.filePath(QStringLiteral("img%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(copy) != copy.size())
            return 1;
        paths << path;
    }
    std::printf("%d JPEGs, exiftool %s\n", count, QFile::encodeName(program).constData());

    // Through the bridge, one request per file, as the file list and the actions read them.
    ExifToolBridge& bridge = ExifToolBridge::Instance();
    auto start = Clock::now();
    const bool started = bridge.Start(QFile::encodeName(program).toStdString());
    if (!started) {
        std::fprintf(stderr, "%s\n", bridge.LastErrorText().c_str());
        return 1;
    }
    // ExifTool starts once, when the main dialog opens; its start (finished by the first
    // answer) is timed apart from the reading.
    (void)ExtractCaptureDate(paths.first(), false);
    const double startTime = Seconds(start);
    start = Clock::now();
    int wrong = 0;
    for (int i = 0; i < count; ++i) {
        const COleDateTime date = ExtractCaptureDate(paths[i], false);
        if (date.Format("%Y:%m:%d %H:%M:%S").toLatin1() != DateOf(i))
            ++wrong;
    }
    const double bridgeTime = Seconds(start);
    bridge.Stop();

    // One exiftool process over all the files.
    QFile list(dir.filePath(QStringLiteral("files.txt")));
    list.open(QIODevice::WriteOnly);
    for (const QString& path : paths)
        list.write(QFile::encodeName(path) + "\n");
    list.close();
    start = Clock::now();
    QByteArray output;
    RunExifTool(program,
                {QStringLiteral("-DateTimeOriginal"), QStringLiteral("-@"), list.fileName()},
                &output);
    const double batchTime = Seconds(start);
    const int batchFound = static_cast<int>(output.count("Date/Time Original"));

    // One exiftool process per file.
    start = Clock::now();
    int perFileFound = 0;
    for (int i = 0; i < perFileCount; ++i) {
        RunExifTool(program, {QStringLiteral("-DateTimeOriginal"), paths[i]}, &output);
        perFileFound += output.contains("Date/Time Original") ? 1 : 0;
    }
    const double perFileTime = Seconds(start) * count / perFileCount;

    std::printf("bridge:               %8.3f s (%.2f ms per file, %d wrong)\n", bridgeTime,
                1000.0 * bridgeTime / count, wrong);
    std::printf("bridge start (once):  %8.3f s (not in the ratios)\n", startTime);
    std::printf("one process, all:     %8.3f s (%d dates)\n", batchTime, batchFound);
    if (perFileCount == count)
        std::printf("one process per file: %8.3f s (%d dates)\n", perFileTime, perFileFound);
    else
        std::printf("one process per file: %8.3f s (%d dates; measured on %d files, scaled)\n",
                    perFileTime, perFileFound, perFileCount);
    std::printf("bridge / one process:          %.2f (goal: at most 1.3)\n",
                bridgeTime / batchTime);
    std::printf("process per file / bridge:     %.1f (goal: at least 10)\n",
                perFileTime / bridgeTime);
    return wrong == 0 && batchFound == count && perFileFound == perFileCount ? 0 : 2;
}
