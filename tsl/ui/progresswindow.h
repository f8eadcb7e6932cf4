#pragma once

#include <QDialog>
#include <QPointer>

#include "tsl/main/ownerui.h"

class QLabel;
class QProgressBar;

// The progress window: caption, one text line, a bar (a range with percentage or a
// marquee) and Cancel. Modeless; its owner is disabled while it is shown and enabled again
// when it is destroyed. User-interface thread only.
class ProgressWindow : public QDialog, public IProgressWindow {
    Q_OBJECT
public:
    ProgressWindow(const ProgressSpec& shape, QWidget* owner);
    ~ProgressWindow() override;

    void SetPosition(int position) override;
    void PumpEvents() override;
    [[nodiscard]] bool ConsumeCancel() override;

protected:
    void reject() override; // Esc and the close box count as Cancel

private:
    QPointer<QWidget> m_owner;
    bool m_ownerWasEnabled = false;
    QLabel* m_text;
    QProgressBar* m_bar;
    bool m_cancelPressed = false;
};
