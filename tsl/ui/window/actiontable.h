#pragma once

#include <functional>
#include <vector>

#include <QString>

class CBaseChangeDlg;

// One entry of the main dialog's action selector: the name shown, the factory of the option
// panel and the panel's template number. The index in the table is the selector position.
struct ActionEntry {
    QString name;
    std::function<CBaseChangeDlg*()> createPanel;
    int panelTemplate = 0;
};

// The four actions in selector order.
[[nodiscard]] const std::vector<ActionEntry>& DefaultActions();
