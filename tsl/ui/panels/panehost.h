#pragma once

class CBaseChangeDlg;
class Registry;

// What a pane needs from the window that hosts it. The window implements it and hands itself
// to each pane it creates (CBaseChildDlg::SetHost); panes never see the window's own class.
// User-interface thread only.
class IPaneHost {
public:
    // The window's settings store; null before the window has initialised.
    [[nodiscard]] virtual Registry* Settings() const = 0;
    // Makes the grid and the executor reflect the current files, flags and action.
    virtual void RebuildExecutor() = 0;
    // Empties the grid, rebuilds the executor and lists the rows of the display list again.
    virtual void ReloadRows() = 0;
    // The options of a panel changed what a run would write: the "New date" column follows.
    // Calls from another panel than the current one are ignored.
    virtual void RefreshNewDates(const CBaseChangeDlg* panel) = 0;

protected:
    ~IPaneHost() = default;
};
