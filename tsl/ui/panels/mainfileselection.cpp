/*
 * Holds the four check boxes that steer how listed items are expanded, and wraps them into rows
 * when the pane is narrow. Flow does the wrapping for both RowsForWidth, which only counts, and
 * resizeEvent, which also places the boxes, so the two agree for the same width. The states come
 * from the host's store in OnInitDialog and go back to it in DestroyWindow.
 */
#include "tsl/ui/panels/mainfileselection.h"

#include <QCheckBox>

#include "tsl/settings/registry.h"

CMainDlgFileSelection::CMainDlgFileSelection()
    : CBaseChildDlg(Template::FileSelection),
      m_files(ControlAs<QCheckBox>(FileSelectionControl::Files)),
      m_folders(ControlAs<QCheckBox>(FileSelectionControl::Folders)),
      m_subfolders(ControlAs<QCheckBox>(FileSelectionControl::Subfolders)),
      m_followLinks(ControlAs<QCheckBox>(FileSelectionControl::FollowLinks)) {
    setObjectName(QStringLiteral("FileSelectionPane"));
    // The rectangles are recorded before Flow moves a box. Flow works from these and not from
    // current places, so a wrapped box returns to its drawn place when the pane widens again.
    for (QCheckBox* box : {m_files, m_folders, m_subfolders, m_followLinks})
        if (box)
            m_boxes.emplace_back(box, box->geometry());
}

int CMainDlgFileSelection::RowsForWidth(int width) const {
    return Flow(width, false);
}

void CMainDlgFileSelection::resizeEvent(QResizeEvent* event) {
    CBaseChildDlg::resizeEvent(event);
    Flow(width(), true);
}

int CMainDlgFileSelection::Flow(int width, bool place) const {
    if (m_boxes.empty())
        return 1;
    // Wrapped rows start at the left edge of the first box as drawn.
    const int rowStart = m_boxes.front().second.left();
    const int rowStep = MapDialogRect(QRect(0, 0, 0, RowStepDu)).height();
    int rows = 1;
    int right = 0; // of the box placed last
    for (size_t i = 0; i < m_boxes.size(); ++i) {
        const auto& [box, drawn] = m_boxes[i];
        int left = drawn.left();
        if (i > 0) {
            const QRect& before = m_boxes[i - 1].second;
            // The drawn gap to the previous box is kept. With a first box at 10, 50 wide (right
            // edge 59), and a second drawn at 70, 40 wide, left is 59 + 11 = 70; in a pane 100
            // wide, 110 passes the edge, so the box goes to 10 in row 2. The first box isn't
            // tested, so it stays in row 1 however narrow the pane is.
            left = right + (drawn.left() - before.right());
            if (left + drawn.width() > width) {
                left = rowStart;
                ++rows;
            }
        }
        if (place)
            box->setGeometry(left, drawn.top() + (rows - 1) * rowStep, drawn.width(),
                             drawn.height());
        // Counted like QRect::right(), the last pixel inside the box, so that it matches
        // before.right() in the gap above.
        right = left + drawn.width() - 1;
    }
    return rows;
}

bool CMainDlgFileSelection::OnInitDialog() {
    CBaseChildDlg::OnInitDialog();
    Registry* settings = Host() ? Host()->Settings() : nullptr;
    auto restore = [settings](QCheckBox* box, const StoredValue& value) {
        // Without a store, the value's own default for a missing entry decides.
        box->setChecked(settings ? settings->Read(value) != 0 : value.missing != 0);
    };
    restore(m_files, RegistryValue::Files);
    restore(m_folders, RegistryValue::Folders);
    restore(m_subfolders, RegistryValue::Subfolders);
    restore(m_followLinks, RegistryValue::FollowLinks);
    m_followLinks->setToolTip(QStringLiteral(
        "Follow the links met inside the listed folders. When not checked, each such link is "
        "a row that says where it leads, and nothing it leads to is changed."));
    // The signal is clicked, so the setChecked calls above don't rebuild the list. The host is
    // looked up at the time of the click.
    for (QCheckBox* box : {m_files, m_folders, m_subfolders, m_followLinks})
        connect(box, &QCheckBox::clicked, this, [this] {
            if (Host())
                Host()->RebuildExecutor();
        });
    return true;
}

void CMainDlgFileSelection::StoreStates() {
    Registry* settings = Host() ? Host()->Settings() : nullptr;
    if (!settings)
        return;
    settings->Write(RegistryValue::Files, m_files->isChecked() ? 1 : 0);
    settings->Write(RegistryValue::Folders, m_folders->isChecked() ? 1 : 0);
    settings->Write(RegistryValue::Subfolders, m_subfolders->isChecked() ? 1 : 0);
    settings->Write(RegistryValue::FollowLinks, m_followLinks->isChecked() ? 1 : 0);
}

void CMainDlgFileSelection::DestroyWindow() {
    StoreStates();
    CBaseChildDlg::DestroyWindow();
}

bool CMainDlgFileSelection::Files() const {
    return m_files->isChecked();
}
bool CMainDlgFileSelection::Folders() const {
    return m_folders->isChecked();
}
bool CMainDlgFileSelection::Subfolders() const {
    return m_subfolders->isChecked();
}
bool CMainDlgFileSelection::FollowLinks() const {
    return m_followLinks->isChecked();
}
