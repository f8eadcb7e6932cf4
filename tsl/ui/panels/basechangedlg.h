#pragma once

#include <memory>
#include <vector>

#include <QPointer>

#include "tsl/main/filecollection.h"
#include "tsl/ui/panels/panehost.h"
#include "tsl/settings/registry.h"
#include "tsl/ui/templatedialog.h"
#include "tsl/resources/panelcontrols.h"

class CExecute;
class Registry;

// The display list of the file collection: the records the grid shows, in row order.
using DisplayList = CFileCollection::DisplayList;

// The base of every pane that the main dialog hosts (the four option panels and the
// file-selection pane). Built from its template with no parent; the main dialog sets the
// host, calls OnInitDialog once the widgets exist and puts the pane in place of a placeholder.
// Enter and Esc pressed inside a pane never close, hide or reset it. The pane belongs to the main
// dialog's widget tree; DestroyWindow stores what the pane keeps and deletes it, and nobody may use
// the pane afterwards. User-interface thread only.
class CBaseChildDlg : public TemplateDialog {
    Q_OBJECT
public:
    explicit CBaseChildDlg(int templateId);
    ~CBaseChildDlg() override;

    void SetHost(IPaneHost* host) { m_host = host; }
    [[nodiscard]] IPaneHost* Host() const { return m_host; }

    // Called once after the widgets exist. True on success.
    virtual bool OnInitDialog();
    // Stores what the pane keeps, then deletes the pane (deferred to the event loop, so the
    // caller may still be inside one of the pane's own handlers).
    virtual void DestroyWindow();

    // A pane never ends: OK and Cancel (Enter and Esc) go nowhere.
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    IPaneHost* m_host = nullptr;
};

// The base of the four action panels: a settings store, the executor factory and the
// handler for options that change what the grid shows.
class CBaseChangeDlg : public CBaseChildDlg {
    Q_OBJECT
public:
    using CBaseChildDlg::CBaseChildDlg;
    ~CBaseChangeDlg() override;

    // A new executor over the host's display list (not copied, not owned) with the options
    // read from the panel's controls now. The caller owns it. Never touches the registry.
    [[nodiscard]] virtual std::unique_ptr<CExecute> CreateExecute(const DisplayList* files) = 0;
    // Reads the action's values from Settings() and sets the controls; called once, at the
    // end of OnInitDialog.
    virtual void LoadSettings() {}
    // Reads the controls and writes every value of the action to Settings().
    virtual void SaveSettings() {}

    // Creates the settings store, then calls LoadSettings. Panels that override it call
    // this first and then do their own set-up.
    bool OnInitDialog() override;
    // SaveSettings, then deletes the panel.
    void DestroyWindow() override;

    // For options that change what the grid shows: SaveSettings; then, with a host, the
    // host's ReloadRows.
    void OnOptionChanged();
    // For options that change only the dates a run would write: the host's "New date" column
    // follows at once; the listed records, the dates they read and a run's outcome stay.
    void OnNewDateOptionChanged();

    // The panel's controls (or groups of them) in the order Tab visits them: those the panel
    // names first (LeadingParts), then the others as they read, by rows from the top and each
    // row from the left, and the agreement box last.
    [[nodiscard]] std::vector<QWidget*> ReadingOrder() const;

    // The least width at which every control shows whole: the notices (word-wrapped texts)
    // grow taller in a narrower panel and move what is under them down; the least height
    // follows the width.
    [[nodiscard]] int LeastWidth();

    // The panel's settings store; nullptr before OnInitDialog.
    [[nodiscard]] Registry* Settings() const { return m_settings.get(); }

    // Sets the two risk-notice texts into 1046 and 1050 and anchors them to keep their
    // position and grow with the panel's width.
    void SetRiskNoticeTexts();

    // The confirmation rule of the actions that write into image files: agreed -> true;
    // otherwise shows "Please Confirm" modally and returns false.
    [[nodiscard]] static bool ConfirmRisk(bool agreed, QWidget* parent);

    // The host's display list was rebuilt (files added or removed, other selection flags);
    // called before the host asks for the new executor. The list is the host's and lives
    // until its next rebuild. A panel that looks at the listed files overrides it; it must
    // not call the host back from here.
    virtual void ListedFilesChanged(const DisplayList* files) { (void)files; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Groups that read in columns rather than rows, in their order; none by default.
    [[nodiscard]] virtual std::vector<QWidget*> LeadingParts() const { return {}; }
    // Makes room for controls of the panel's own below the template's: every control whose
    // top is at or below top moves down by height, and the panel grows as much. Called from
    // a panel's constructor, before the drawn places are recorded.
    void OpenRows(int top, int height);

private:
    void RecordDrawnPlaces();
    void FlowNotices();

    std::unique_ptr<Registry> m_settings;
    // Each control's top and height as the template draws it, in reading order.
    struct DrawnPlace {
        QPointer<QWidget> widget;
        int top;
        int height;
    };
    std::vector<DrawnPlace> m_drawn;
};

// The risk notices of the panels that write into image files.
namespace PanelText {
inline constexpr const char* RiskNotice =
    "The JPEG picture files created by modern digital cameras store the date and time the "
    "picture was taken in their EXIF meta-data.";
inline constexpr const char* RiskDetails =
    "Changing this timestamp involves modifying the contents of the image file and even though "
    "unlikely, this could potentialy result in demage to the image file making it unreadable. We "
    "therefore recommend that you use this feature only on copies of your original files.";
} // namespace PanelText
