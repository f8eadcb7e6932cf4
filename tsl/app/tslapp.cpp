/*
 * Prepares the process-wide Qt state for a dialog run and undoes the part it owns. InitInstance
 * creates a QApplication when the process has no application object, then sets the names and the
 * look on whichever one exists; its result tells the caller whether ExitInstance is due. A host's
 * own application keeps those names and that look afterwards.
 */
#include "tsl/app/tslapp.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace {

QPalette LightPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xf0, 0xf0, 0xf0));
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xf5, 0xf7, 0xfa));
    p.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xdc));
    p.setColor(QPalette::ToolTipText, Qt::black);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Button, QColor(0xf0, 0xf0, 0xf0));
    p.setColor(QPalette::ButtonText, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x33, 0x78, 0xd6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    // These follow the general colours because setColor without a group writes all groups and
    // would overwrite them.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x90, 0x90, 0x90));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x90, 0x90, 0x90));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x90, 0x90, 0x90));
    return p;
}

// QApplication keeps references to these, so they have static storage and outlive it.
int appArgc = 1;
char appName[] = "tsl";
char* appArgv[] = {appName, nullptr};

} // namespace

CTslDllApp& CTslDllApp::Instance() {
    static CTslDllApp app;
    return app;
}

bool CTslDllApp::InitInstance() {
    bool created = false;
    if (!QCoreApplication::instance()) {
        m_ownApplication = std::make_unique<QApplication>(appArgc, appArgv);
        created = true;
    }
    QCoreApplication::setOrganizationName(QString::fromLatin1(OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(ApplicationName));
    QCoreApplication::setApplicationVersion(QStringLiteral(TSL_VERSION_TEXT));
    // A host with a plain QCoreApplication gets the names but no style or palette, which need a
    // QApplication.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Window managers and docks match the windows to the installed tessel.desktop by it.
        QGuiApplication::setDesktopFileName(QStringLiteral("tessel"));
        if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
            QApplication::setStyle(fusion);
        QApplication::setPalette(LightPalette());
    }
    return created;
}

void CTslDllApp::ExitInstance() {
    m_ownApplication.reset();
}
