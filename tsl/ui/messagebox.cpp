/*
 * Both calls end in one modal QMessageBox: AppMessage fills in the application title and hands
 * over to ShowMessage, which blocks until the box is answered.
 */
#include "tsl/ui/messagebox.h"

QMessageBox::StandardButton ShowMessage(QWidget* parent, const QString& caption,
                                        const QString& text, QMessageBox::Icon icon,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    QMessageBox box(icon, caption.isEmpty() ? QString::fromLatin1(DefaultCaption) : caption, text,
                    buttons, parent);
    // With NoButton, Qt picks the default button itself.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // exec() returns the pressed button's value as an int.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox::StandardButton AppMessage(QWidget* parent, const QString& text, QMessageBox::Icon icon,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton) {
    return ShowMessage(parent, QString::fromLatin1(ApplicationTitle), text, icon, buttons,
                       defaultButton);
}
