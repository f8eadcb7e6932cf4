// Opens the main window over COUNT photos and measures how it answers while their dates are
// read: the time until the first row shows its date, the longest time the window's thread was
// held (a 1 ms heartbeat timer: the longest gap between its ticks) while the grid is scrolled
// to the end in 40 steps, 16 ms apart, and the time until the last rows show their dates.
// It does so twice in one run: with the grid's date reader (dates read off the window's
// thread), and, as the peer, with every cell read where it is drawn; and prints the ratios.
// Usage: tsl_bench_window FOLDER   (the photos: FOLDER/*.jpg; bench/window_bench.sh makes them)
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include "tsl/actions/celldatereader.h"
#include "tsl/ui/window/maindlg.h"
#include "tsl/ui/window/virtualfilelist.h"

namespace {

struct Result {
    double listedMs = 0;    // the rows are listed
    double firstDateMs = 0; // the first row shows its date
    double longestStallMs = 0;
    double lastDatesMs = 0; // after the scroll reached the end, the last row shows its date
};

Result Measure(const QStringList& files, bool reader) {
    CellDateReader::SetEnabled(reader);
    Result result;
    QElapsedTimer clock;
    clock.start();
    CMainDlg dlg(std::make_unique<QStringList>(files));
    dlg.resize(1100, 700);
    dlg.show();
    result.listedMs = clock.nsecsElapsed() / 1e6;
    CVirtualFileList& grid = dlg.Grid();
    QAbstractItemModel* model = grid.model();
    const int rows = model->rowCount();
    QScrollBar* bar = grid.verticalScrollBar();

    enum class Phase { FirstDate, Scrolling, LastDates, Done } phase = Phase::FirstDate;
    QEventLoop loop;
    QElapsedTimer beat;
    beat.start();
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const double gap = beat.nsecsElapsed() / 1e6;
        beat.restart();
        if (phase == Phase::Scrolling || phase == Phase::LastDates)
            result.longestStallMs = std::max(result.longestStallMs, gap);
    });
    QTimer step;
    step.setInterval(16);
    int steps = 0;
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (phase == Phase::FirstDate) {
            // What the user sees: the cell as the grid last drew it asks the same.
            if (!model->index(grid.rowAt(0), 1).data().toString().isEmpty()) {
                result.firstDateMs = clock.nsecsElapsed() / 1e6;
                phase = Phase::Scrolling;
                beat.restart();
            }
            return;
        }
        if (phase == Phase::Scrolling) {
            ++steps;
            bar->setValue(bar->maximum() * steps / 40);
            if (steps >= 40) {
                phase = Phase::LastDates;
                clock.restart();
            }
            return;
        }
        if (phase == Phase::LastDates && !model->index(rows - 1, 1).data().toString().isEmpty()) {
            result.lastDatesMs = clock.nsecsElapsed() / 1e6;
            phase = Phase::Done;
            loop.quit();
        }
    });
    heartbeat.start();
    step.start();
    QTimer::singleShot(600'000, &loop, &QEventLoop::quit);
    loop.exec();
    dlg.reject();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tsl_bench_window FOLDER\n");
        return 2;
    }
    // The window's remembered place and widths go to a store of the benchmark's own.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QStringList files;
    for (const QString& name : folder.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        files.push_back(folder.filePath(name));

    const Result read = Measure(files, true);
    const Result peer = Measure(files, false);
    const auto print = [](const char* name, const Result& r) {
        std::printf("%-28s listed %7.1f ms, first date %7.1f ms, longest stall while scrolling "
                    "%7.1f ms, last rows dated %7.1f ms after the end\n",
                    name, r.listedMs, r.firstDateMs, r.longestStallMs, r.lastDatesMs);
    };
    std::printf("photos: %lld (platform %s)\n", static_cast<long long>(files.size()),
                qPrintable(QApplication::platformName()));
    print("dates read off the thread:", read);
    print("peer, read where drawn:", peer);
    std::printf("first date: %.1f ms (goal: under 1000 ms); longest stall: %.1f ms; "
                "stall ratio peer / reader: %.1f\n",
                read.firstDateMs, read.longestStallMs,
                peer.longestStallMs / std::max(0.1, read.longestStallMs));
    return 0;
}
