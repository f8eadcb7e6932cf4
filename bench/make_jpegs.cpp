// Writes N small, distinct JPEG files into a folder: the photos of the benchmarks.
#include <cstdio>
#include <cstdlib>

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>

// Derives each picture and its file name from the index alone, so a rerun repeats the same set;
// the first failed save ends the run, leaving earlier files.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tsl_make_jpegs COUNT FOLDER\n");
        return 2;
    }
    // Must come before the application object, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int count = std::atoi(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 7 % 360, 200, 120 + i % 100));
        // Fill colours repeat after 1800 files; the white pixel, moving row by row (i = 70 gives x
        // 6, y 1), still differs.
        image.setPixel(i % 64, i / 64 % 48, qRgb(255, 255, 255));
        const QString path =
            QStringLiteral("%1/img%2.jpg").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
        if (!image.save(path, "JPEG", 85)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
