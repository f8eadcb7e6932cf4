#pragma once

#include <memory>

#include <QString>

// What the long-running work of the main dialog (loading files, the change run) needs from
// the user interface, without depending on widgets: a progress window and a question.
// The main dialog implements it with Qt widgets; tests implement it to press Cancel and to
// answer Yes or No. Called on the user-interface thread only.

struct ProgressSpec {
    QString caption;      // "Please wait..."
    QString text;         // "Loading files", "Processing files"
    bool marquee = false; // an indeterminate bar without percentage
    int rangeMax = 0;     // with marquee false: the bar's range is 0..rangeMax, percentage shown
};

class IProgressWindow {
public:
    virtual ~IProgressWindow() = default; // closes the window and enables its owner again
    // Moves the bar; also processes the pending window messages, as PumpEvents does.
    virtual void SetPosition(int position) = 0;
    // Processes the pending window messages without waiting for new ones.
    virtual void PumpEvents() = 0;
    // True once for each press of Cancel: reading it consumes the press.
    [[nodiscard]] virtual bool ConsumeCancel() = 0;
};

enum class QuestionIcon { Question, Warning };

class IOwnerUi {
public:
    virtual ~IOwnerUi() = default;
    // A modeless progress window with a Cancel button; the owner stays disabled while it is
    // shown. nullptr when it can't be created.
    [[nodiscard]] virtual std::unique_ptr<IProgressWindow>
    ShowProgress(const ProgressSpec& shape) = 0;
    // A Yes/No question with No as the default button. caption empty means the default
    // caption. True for Yes. Asked while a progress window of this owner is shown, the
    // question is owned by that window (over it, and modal), not by the disabled owner.
    [[nodiscard]] virtual bool AskYesNo(const QString& caption, const QString& text,
                                        QuestionIcon icon) = 0;
};
