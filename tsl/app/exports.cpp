/*
 * Turns C calls from a host into one modal dialog run. The entry points differ just in what they
 * pass on: a path array is copied into a Qt list first, then RunMainDialog enters the module
 * state, finishes interrupted writes and blocks until the dialog closes. Exceptions thrown during
 * the run end as a line on standard error instead of crossing into the C caller, which gets no
 * result either way.
 */
#include "exports.h"

#include <cstdio>
#include <exception>
#include <memory>

#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include "tsl/app/tslapp.h"
#include "tsl/ui/window/maindlg.h"
#include "tsl/metadata/photowrite.h"

namespace {

// Copies the first count paths; with a count of 0 or less the array is not read.
std::unique_ptr<QStringList> CopyPaths(const char16_t* const* paths, int count) {
    if (count < 1)
        return nullptr;
    auto list = std::make_unique<QStringList>();
    list->reserve(count);
    for (int i = 0; i < count; ++i)
        list->push_back(paths[i] ? QString::fromUtf16(paths[i]) : QString());
    return list;
}

void RunMainDialog(std::unique_ptr<QStringList> files, void* owner, const char16_t* droplet) {
    try {
        // Declared before the dialog so that it is destroyed after it, also when an exception
        // unwinds: widgets need a living QApplication.
        CTslDllApp::ModuleState state;
        // Writes that an earlier run was stopped in the middle of are finished first.
        QStringList recovered;
        for (const QString& line : RecoverInterruptedWrites()) {
            std::fprintf(stderr, "tsl: %s\n", line.toLocal8Bit().constData());
            recovered.push_back(line);
        }
        auto dialog = std::make_unique<CMainDlg>(std::move(files), static_cast<QWidget*>(owner));
        if (!recovered.isEmpty()) {
            CMainDlg* shown = dialog.get();
            // Fires once exec() runs the event loop; with the dialog as context, the call is
            // dropped if the dialog is destroyed first.
            QTimer::singleShot(0, shown, [shown, recovered] {
                auto* box =
                    new QMessageBox(QMessageBox::Information, shown->windowTitle(),
                                    recovered.join(QLatin1Char('\n')), QMessageBox::Ok, shown);
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->open();
            });
        }
        // The droplet text is taken and dropped: it changes nothing.
        (void)QString::fromUtf16(droplet ? droplet : u"");
        dialog->exec();
        dialog.reset();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tsl: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tsl: unexpected failure\n");
    }
}

} // namespace

extern "C" {
void HandleChange(void* owner, const char16_t* const* paths, int count) {
    RunMainDialog(CopyPaths(paths, count), owner, nullptr);
}

void HandleDroplet(const char16_t* droplet) {
    RunMainDialog(nullptr, nullptr, droplet);
}

void HandleDropletChange(const char16_t* droplet, const char16_t* const* paths, int count) {
    RunMainDialog(CopyPaths(paths, count), nullptr, droplet);
}
}
