#pragma once

#include "tsl/actions/actionsupport.h"

// The start prompt of the panels: refusals as message boxes without owner and with the
// default caption and the error icon, the risk through the "Please Confirm" dialog.
// Stateless; user-interface thread only.
class CPanelStartPrompt final : public IStartPrompt {
public:
    [[nodiscard]] static CPanelStartPrompt& Instance();
    void ShowError(const QString& text) override;
    [[nodiscard]] bool ConfirmRisk(bool agreed) override;
};
