/*
 * Builds the About dialog once, in the constructor: the template's controls are shifted down, the
 * window grows by the picture's height, and paintEvent draws the picture in the strip freed at the
 * top. A null m_picture means neither step happens.
 */
#include "tsl/ui/window/aboutdlg.h"

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include "tsl/resources/bitmaps.h"
#include "tsl/settings/moduleversion.h"
#include "tsl/ui/messagebox.h"

CAboutDlg::CAboutDlg(const QString& libraryFile, QWidget* parent)
    : TemplateDialog(Template::About, parent) {
    setObjectName(QStringLiteral("AboutDlg"));
    setWindowIcon(LoadIconResource(Resource::ApplicationIcon));
    const QString logo =
        QFileInfo(libraryFile).absoluteDir().filePath(QString::fromLatin1(LogoFileName));
    QFile file(logo);
    if (!file.open(QIODevice::ReadOnly)) {
        // Taken before any other call can overwrite errno; zero is reported as ENOENT.
        const int error = errno;
        ShowMessage(nullptr, QStringLiteral("Error opening file: ") + logo,
                    QString::fromLocal8Bit(std::strerror(error ? error : ENOENT)),
                    QMessageBox::Critical);
    } else {
        QImage image;
        // Data that doesn't decode as BMP leaves m_picture null without a message.
        if (image.loadFromData(file.readAll(), "BMP"))
            m_picture = QPixmap::fromImage(image);
    }
    if (!m_picture.isNull()) {
        // A 400x100 picture on a 300 wide dialog adds 100 to both sizes, so children move 50 right
        // and 100 down; a narrower picture adds height only.
        const int addedWidth = std::max(0, m_picture.width() - width());
        const int addedHeight = m_picture.height();
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->move(child->pos() + QPoint(addedWidth / 2, addedHeight));
        resize(width() + addedWidth, height() + addedHeight);
    }
    // Fixed only after the growth above, which it would otherwise block.
    setFixedSize(size());
    const ModuleVersion version = ReadModuleVersion(libraryFile);
    if (auto* line = ControlAs<QLabel>(AboutControl::Version))
        line->setText(QString::asprintf("Version: %d.%d", int(version.major), int(version.build)));
}

void CAboutDlg::paintEvent(QPaintEvent* event) {
    TemplateDialog::paintEvent(event);
    if (!m_picture.isNull() && !isMinimized()) {
        QPainter painter(this);
        painter.drawPixmap(0, 0, m_picture);
    }
}
