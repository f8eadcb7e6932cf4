// The one addition of the test build of libtsl.so. When TSL_TEST_ROWS_FILE names a file, the
// main dialog, once shown, writes the full path of each row to it (the bytes of the file
// system's name, one per line) as soon as its event loop runs, and closes. End-to-end tests of
// the host program and the file-manager path start the dialog in a process of its own: this is
// how they see what it was given, and how it ends without anyone at the keyboard.

#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QSaveFile>
#include <QPointer>
#include <QTimer>

#include "platform/files.h"
#include "tsl/ui/window/maindlg.h"

namespace {

constexpr const char* RowsReportVariable = "TSL_TEST_ROWS_FILE";

// The report appears whole or not at all (written aside, then renamed): a test that waits for
// the file reads every row, never a file just made and still empty.
void ReportRowsAndClose(CMainDlg& dialog, const QString& reportFile) {
    QSaveFile out(reportFile);
    if (out.open(QIODevice::WriteOnly)) {
        if (const CFileCollection::DisplayList* rows = dialog.Collection().GetDisplayList())
            for (const auto& row : *rows)
                out.write(platform::NativePath(row->GetPath()) + '\n');
        out.commit();
    }
    dialog.done(0);
}

// Watches the application's events for the main dialog being shown.
class RowsReport : public QObject {
public:
    RowsReport(QString reportFile, QObject* parent)
        : QObject(parent), m_reportFile(std::move(reportFile)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !m_armed) {
            if (auto* dialog = qobject_cast<CMainDlg*>(watched)) {
                m_armed = true;
                QPointer<CMainDlg> shown(dialog);
                QTimer::singleShot(0, dialog, [shown, file = m_reportFile] {
                    if (shown)
                        ReportRowsAndClose(*shown, file);
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QString m_reportFile;
    bool m_armed = false;
};

// Runs as each application object is made (the library makes one per dialog run when the
// host has none).
void InstallRowsReport() {
    const QString reportFile = platform::PathFromNative(qgetenv(RowsReportVariable));
    if (reportFile.isEmpty())
        return;
    QCoreApplication* app = QCoreApplication::instance();
    app->installEventFilter(new RowsReport(reportFile, app));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallRowsReport)
