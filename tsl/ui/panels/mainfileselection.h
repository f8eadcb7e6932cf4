#pragma once

#include <utility>
#include <vector>

#include <QRect>

#include "tsl/ui/panels/basechangedlg.h"
#include "tsl/resources/fileselectioncontrols.h"

class QCheckBox;

// The pane under the option panel: "Files", "Folders", "Subfolders and their contents",
// the flags with which the collection expands the listed items, and "Follow links", whether
// the links met inside listed folders are followed. Read from the main dialog's settings
// store when the pane initialises (a missing value means checked for the first three, not
// checked for "Follow links"), stored as 1 or 0 when its window is destroyed; each click
// rebuilds the list. User-interface thread only.
class CMainDlgFileSelection : public CBaseChildDlg {
    Q_OBJECT
public:
    CMainDlgFileSelection();

    bool OnInitDialog() override;
    void DestroyWindow() override; // stores the four states first

    [[nodiscard]] bool Files() const;
    [[nodiscard]] bool Folders() const;
    [[nodiscard]] bool Subfolders() const;
    [[nodiscard]] bool FollowLinks() const;

    // How many rows the boxes take in a pane of that width: one where they fit side by side
    // as drawn; a box that would pass the right edge starts a new row under the first box.
    [[nodiscard]] int RowsForWidth(int width) const;
    // The step from one row of boxes to the next, in dialog units.
    static constexpr int RowStepDu = 12;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void StoreStates();
    int Flow(int width, bool place) const;

    QCheckBox* m_files;
    QCheckBox* m_folders;
    QCheckBox* m_subfolders;
    QCheckBox* m_followLinks;
    // The boxes' places as drawn, in reading order.
    std::vector<std::pair<QCheckBox*, QRect>> m_boxes;
};
