/*
 * Shows the progress of work done on the user-interface thread and collects presses of Cancel. The
 * work calls SetPosition or PumpEvents to let events through, then ConsumeCancel to learn of a
 * press. A press only sets m_cancelPressed: the window stays up, and the work has to stop by
 * itself.
 */
#include "tsl/ui/progresswindow.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

ProgressWindow::ProgressWindow(const ProgressSpec& shape, QWidget* owner)
    : QDialog(nullptr), m_owner(owner), m_text(new QLabel(shape.text, this)),
      m_bar(new QProgressBar(this)) {
    // No parent: a disabled owner would disable its child windows too.
    setObjectName(QStringLiteral("ProgressWindow"));
    setWindowTitle(shape.caption);
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    if (shape.marquee) {
        m_bar->setRange(0, 0);
        m_bar->setTextVisible(false);
    } else {
        m_bar->setRange(0, shape.rangeMax);
        m_bar->setValue(0);
        m_bar->setTextVisible(true);
        m_bar->setFormat(QStringLiteral("%p%"));
    }
    layout->addWidget(m_bar);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { m_cancelPressed = true; });
    layout->addWidget(buttons);
    setMinimumWidth(320);
    if (m_owner) {
        // Kept so that the destructor does not enable an owner that was already disabled before
        // this window came.
        m_ownerWasEnabled = m_owner->isEnabled();
        // Creates the native window now; before that windowHandle() would be null and the
        // transient parent could not be set.
        winId();
        if (QWindow* w = windowHandle(); w && m_owner->window()->windowHandle())
            w->setTransientParent(m_owner->window()->windowHandle());
        m_owner->setEnabled(false);
    }
    show();
    if (m_owner) {
        const QRect frame = m_owner->window()->geometry();
        move(frame.center() - rect().center());
    }
    PumpEvents();
}

ProgressWindow::~ProgressWindow() {
    hide();
    if (m_owner && m_ownerWasEnabled)
        m_owner->setEnabled(true);
}

void ProgressWindow::SetPosition(int position) {
    // A marquee has the maximum 0; a value is not set there, but events are still handled.
    if (m_bar->maximum() > 0)
        m_bar->setValue(position);
    PumpEvents();
}

void ProgressWindow::PumpEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool ProgressWindow::ConsumeCancel() {
    // Reading clears the flag, so several presses between two calls count as one.
    return std::exchange(m_cancelPressed, false);
}

void ProgressWindow::reject() {
    m_cancelPressed = true;
}
