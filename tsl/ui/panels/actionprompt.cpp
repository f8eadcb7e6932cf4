/*
 * Answers an executor's start questions by passing refusals to the shared message box and the risk
 * question to the panels' common rule.
 */
#include "actionprompt.h"

#include "tsl/ui/panels/basechangedlg.h"
#include "tsl/ui/messagebox.h"

CPanelStartPrompt& CPanelStartPrompt::Instance() {
    static CPanelStartPrompt prompt;
    return prompt;
}

void CPanelStartPrompt::ShowError(const QString& text) {
    ShowMessage(nullptr, QString(), text, QMessageBox::Critical);
}

bool CPanelStartPrompt::ConfirmRisk(bool agreed) {
    return CBaseChangeDlg::ConfirmRisk(agreed, nullptr);
}
