// Build step: draws the pictures that are installed as files.
//
//   tsl_makelogo OUTPUT.bmp      LogoScreen.bmp, the About box picture, beside the library
//   tsl_makelogo --icons DIR     the application icon as DIR/SIZExSIZE/apps/tessel.png, for
//                                the hicolor icon theme
#include <cstdio>
#include <cstring>

#include <QDir>
#include <QGuiApplication>

#include "tsl/resources/bitmaps.h"

namespace {

// The sizes the desktops ask the hicolor theme for; 64 and up are what software centres show.
constexpr int IconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

bool WriteIcons(const QString& root) {
    for (int size : IconSizes) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        if (!QDir().mkpath(folder) ||
            !DrawApplicationIcon(size).save(folder + QStringLiteral("/tessel.png"), "PNG")) {
            std::fprintf(stderr, "tsl_makelogo: cannot write the %dx%d icon into %s\n", size, size,
                         qPrintable(folder));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const bool icons = argc == 3 && std::strcmp(argv[1], "--icons") == 0;
    if (argc != 2 && !icons) {
        std::fprintf(stderr, "usage: tsl_makelogo OUTPUT.bmp\n       tsl_makelogo --icons DIR\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (icons)
        return WriteIcons(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    return DrawLogo().save(QString::fromLocal8Bit(argv[1]), "BMP") ? 0 : 1;
}
