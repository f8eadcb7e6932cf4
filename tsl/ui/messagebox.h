#pragma once

#include <QMessageBox>
#include <QString>

// Message boxes of the library. Boxes shown for the application carry the application
// title "tsl" (the library's file name without extension); boxes shown without a caption
// of their own carry the default caption "Error". User-interface thread only.
inline constexpr const char* ApplicationTitle = "tsl";
inline constexpr const char* DefaultCaption = "Error";

// Shows a modal box and returns the button pressed. An empty caption means DefaultCaption.
QMessageBox::StandardButton
ShowMessage(QWidget* parent, const QString& caption, const QString& text, QMessageBox::Icon icon,
            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// The same with the application title as caption.
QMessageBox::StandardButton
AppMessage(QWidget* parent, const QString& text, QMessageBox::Icon icon,
           QMessageBox::StandardButtons buttons = QMessageBox::Ok,
           QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
