#pragma once

#include <QPixmap>

#include "tsl/ui/templatedialog.h"
#include "tsl/resources/aboutcontrols.h"

// "About Tessel": the logo picture (LogoScreen.bmp beside the library), the version line
// "Version: major.build" of the library file, and OK. When the picture can't be opened a
// box "Error opening file: PATH" says why and the dialog shows no picture.
// Modal, user-interface thread only.
class CAboutDlg : public TemplateDialog {
    Q_OBJECT
public:
    CAboutDlg(const QString& libraryFile, QWidget* parent);

    [[nodiscard]] const QPixmap& Picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_picture;
};

inline constexpr const char* LogoFileName = "LogoScreen.bmp";
