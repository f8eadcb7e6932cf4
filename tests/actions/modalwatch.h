#pragma once

#include <functional>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>

namespace actionfixtures {

// Runs action while a modal window may open; the window's text (a message box's text,
// otherwise its title) is handed back and the window closed. Empty when none opened.
inline QString TextOfModal(const std::function<void()>& action) {
    QString seen;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->inherits("ProgressWindow"))
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            seen = box->text();
        else
            seen = modal->windowTitle();
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    });
    timer.start();
    action();
    timer.stop();
    return seen;
}

} // namespace actionfixtures
