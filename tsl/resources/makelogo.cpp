// Build step: writes LogoScreen.bmp (the About box picture) beside the library.
#include <cstdio>

#include <QGuiApplication>

#include "tsl/resources/bitmaps.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tsl_makelogo OUTPUT.bmp\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return DrawLogo().save(QString::fromLocal8Bit(argv[1]), "BMP") ? 0 : 1;
}
