/*
 * C entry point of a batch run: converts the native arguments, makes sure a Qt application object
 * exists and turns a standard exception into exit status 1.
 */
#include <clocale>
#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QFile>

#include "tsl/batch/batch.h"
#include "exports.h"
#include "platform/files.h"

extern "C" int TslRunBatch(int argc, const char* const* argv) {
    std::setlocale(LC_ALL, "");
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance()) {
        // Static, because QCoreApplication refers to argc and argv for its whole life.
        static int appArgc = 1;
        static char appName[] = "tsl";
        static char* appArgv[] = {appName, nullptr};
        app = std::make_unique<QCoreApplication>(appArgc, appArgv);
    }
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << platform::PathFromNative(QByteArray(argv[i]));
    try {
        return RunBatch(arguments);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tsl: %s\n", e.what());
        return 1;
    }
}
