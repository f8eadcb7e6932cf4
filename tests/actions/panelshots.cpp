// Draws each action's option panel, as a first start shows it, into PNG files for the
// documentation: tsl_panel_shots FOLDER. Uses a settings folder of its own, so the user's
// settings neither show nor change.

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "tsl/ui/panels/adjustjpegexiftimestampdlg.h"
#include "tsl/ui/panels/copyfilecreationdatetoexifdlg.h"
#include "tsl/ui/panels/copyraworjpegdlg.h"
#include "tsl/ui/panels/setexifjpegtimestampdlg.h"

namespace {

bool Shoot(CBaseChangeDlg* panel, const QString& file) {
    panel->OnInitDialog();
    panel->show();
    QApplication::processEvents();
    const bool saved = panel->grab().save(file, "PNG");
    panel->DestroyWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    if (argc != 2) {
        std::fprintf(stderr, "usage: tsl_panel_shots FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = Shoot(new CSetExifJPEGTimestampDlg(), out.filePath(QStringLiteral("panel-set.png")));
    ok =
        Shoot(new CCopyRawOrJPEGDlg(), out.filePath(QStringLiteral("panel-copy-to-created.png"))) &&
        ok;
    ok = Shoot(new CCopyFileCreationDateToExifDlg(),
               out.filePath(QStringLiteral("panel-copy-file-date.png"))) &&
         ok;
    ok = Shoot(new CAdjustJpegExifTimestampDlg(),
               out.filePath(QStringLiteral("panel-adjust.png"))) &&
         ok;
    return ok ? 0 : 1;
}
