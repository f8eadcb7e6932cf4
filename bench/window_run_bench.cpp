// Runs "Perform Changes" of "Adjust JPEG EXIF timestamp" (add 1 h) over the photos of one
// folder through the main dialog, as a user would: the dialog opened on the folder (files
// only, no folder rows), the action chosen, the span, "Add time" and the agreement set on the
// panel's widgets, the button pressed. Prints the seconds of the run, the processor seconds
// the dialog's own thread spent during it, and the run's account.
//
// Usage: tsl_bench_window_run FOLDER   (on the offscreen platform unless one is set; the
// settings it stores go where XDG_CONFIG_HOME says, so give it a folder of its own)

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "tsl/ui/panels/adjustjpegexiftimestampdlg.h"
#include "tsl/ui/window/maindlg.h"
#include "tsl/ui/panels/mainfileselection.h"
#include "tsl/ui/durationedit.h"

namespace {

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

constexpr int AdjustActionIndex = 3;
constexpr int FoldersBox = 1005;

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tsl_bench_window_run FOLDER\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);

    CMainDlg dialog(std::make_unique<QStringList>(QStringList{folder}));
    if (!dialog.Initialise())
        return 1;
    dialog.show();
    if (auto* folders = dialog.FileSelection()->ControlAs<QCheckBox>(FoldersBox))
        folders->setChecked(false);
    dialog.SelectAction(AdjustActionIndex);
    auto* panel = dynamic_cast<CAdjustJpegExifTimestampDlg*>(dialog.CurrentPanel());
    if (!panel)
        return 1;
    panel->Duration()->SetValue(1.0 / 24);
    panel->ControlAs<QRadioButton>(AdjustControl::AddTime)->setChecked(true);
    panel->ControlAs<QCheckBox>(PanelControl::Agreement)->setChecked(true);
    QApplication::processEvents(); // the first rows are drawn, as on a screen

    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuSeconds();
    dialog.ControlAs<QPushButton>(MainControl::PerformButton)->click();
    const double cpu = ThreadCpuSeconds() - cpuStart;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("run %.3f s, dialog thread %.3f cpu-s, %s\n", seconds, cpu,
                qPrintable(dialog.RunAccountLabel()->text()));
    dialog.done(0);
    return 0;
}
