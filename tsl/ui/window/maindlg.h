#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QStringList>

#include "tsl/ui/window/actiontable.h"
#include "tsl/main/filecollection.h"
#include "tsl/main/ownerui.h"
#include "platform/product.h"
#include "tsl/ui/panels/panehost.h"
#include "tsl/ui/templatedialog.h"
#include "tsl/resources/maincontrols.h"

struct RunAccount;
class CBaseChangeDlg;
class CBaseChildDlg;
class CExecute;
class CFileDescriptor;
class CMainDlgFileSelection;
class CVirtualFileList;
class ProgressWindow;
class QComboBox;
class QFileDialog;
class QLabel;
class QPushButton;
class QScrollArea;
class Registry;

// The main window: the action selector with the option panel of the selected action and the
// file-selection pane on the left, the file grid with its add, remove and clear buttons and
// "Perform Changes" on the right. It owns the file collection, the settings store and the
// executor of the selected action; it starts the ExifTool bridge when it initialises and
// stops it when it is destroyed. Long work (loading, the change run) runs on worker threads
// while this dialog, on the user-interface thread, polls them through a progress window.
// User-interface thread only.
class CMainDlg : public TemplateDialog, public IOwnerUi, public IPaneHost {
    Q_OBJECT
public:
    // initialFiles: handed-over paths, consumed by the initialisation. owner: the owner
    // window, or null. actions: the action table; null means DefaultActions().
    explicit CMainDlg(std::unique_ptr<QStringList> initialFiles = nullptr, QWidget* owner = nullptr,
                      const std::vector<ActionEntry>* actions = nullptr);
    ~CMainDlg() override;

    // Runs the initialisation if it has not run yet; false when the dialog had to end.
    bool Initialise();
    int exec() override;
    void done(int result) override;

    // IPaneHost
    void RebuildExecutor() override;
    void ReloadRows() override;
    // The grid's "New date" column shows the panel's options at once (the executor gets the
    // panel's preview; nothing is read again).
    void RefreshNewDates(const CBaseChangeDlg* panel) override;
    [[nodiscard]] Registry* Settings() const override { return m_settings.get(); }
    void SelectAction(int index);
    // Creates a pane, links it to this dialog, initialises it and puts it where the control
    // numbered placeholder is (which is destroyed). Null when the pane could not be made.
    CBaseChildDlg* CreateChildPane(const std::function<CBaseChildDlg*()>& create, int placeholder);

    void AddFiles();
    // Adds one folder picked in a folder dialog.
    void AddFolder();
    void RemoveSelectedFiles();
    void ClearFiles();
    void LoadDroppedFiles(DropList drop);
    void PerformChanges();
    // Selects the next row (after the current one, round to the top) whose file failed in the
    // last run, and shows it; nothing when there is none.
    void ShowNextFailedRow();
    void ShowAbout();

    [[nodiscard]] CVirtualFileList& Grid() const { return *m_grid; }
    [[nodiscard]] int DisplayListSize() const;
    [[nodiscard]] CFileCollection& Collection() { return m_collection; }
    [[nodiscard]] CExecute* Executor() const { return m_executor.get(); }
    [[nodiscard]] CBaseChangeDlg* CurrentPanel() const;
    [[nodiscard]] CMainDlgFileSelection* FileSelection() const;
    [[nodiscard]] int CurrentActionIndex() const;
    [[nodiscard]] const QString& LastFolder() const { return m_lastFolder; }
    // What the last run came to, in words ("Done: 12 changed, ..."); hidden before any run.
    [[nodiscard]] QLabel* RunAccountLabel() const { return m_account; }
    [[nodiscard]] QPushButton* NextFailedButton() const { return m_nextFailed; }
    [[nodiscard]] QPushButton* UndoRunButton() const { return m_undoRun; }
    // "Undo a Run...": lists the runs kept in journals, asks, then takes the one picked back
    // under a progress window that can stop it.
    void UndoRun();

    // IOwnerUi
    [[nodiscard]] std::unique_ptr<IProgressWindow> ShowProgress(const ProgressSpec& shape) override;
    [[nodiscard]] bool AskYesNo(const QString& caption, const QString& text,
                                QuestionIcon icon) override;

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QMetaObject::Connection m_focusFollower; // scrolls the focused option into view
    void AddAction(const ActionEntry& entry);
    void OnActionActivated(int index);
    void DestroyWindowContents();
    void ShowRunAccount(const RunAccount* account);
    void RememberRun(int action);
    [[nodiscard]] std::optional<std::vector<std::unique_ptr<CFileDescriptor>>> AskHowToGoOn();
    void AddFolderButton();
    void AddPicked(QFileDialog& dialog);
    void AddKeyboardCommands();
    void UpdateTabOrder();
    bool RestoreWindowPlacement();
    void WidenForColumns();
    void FitToScreen();
    void PlaceForWidth();
    void ShowFocusedOption(QWidget* now);
    void RefuseDroppedItems(const QStringList& items);

    QPointer<CMainDlgFileSelection> m_fileSelection;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    QComboBox* m_actionSelector = nullptr;
    CVirtualFileList* m_grid = nullptr;
    std::vector<ActionEntry> m_actions;
    const std::vector<ActionEntry>* m_actionSource;
    QPointer<CBaseChangeDlg> m_panel;
    // The option panel scrolls in its place when the window is smaller than the panel.
    QScrollArea* m_panelArea = nullptr;
    // The window's size as its template draws it: the anchors' starting point.
    QSize m_baseSize;
    // The option panel's width in the window's template: the least width of every panel.
    int m_panelBaseWidth = 0;
    // The progress window shown last, while it lives: the owner of the questions asked
    // during a load or a run.
    QPointer<ProgressWindow> m_progress;
    std::unique_ptr<CExecute> m_executor;
    std::unique_ptr<Registry> m_settings;
    CFileCollection m_collection;
    QString m_lastFolder;
    // The account of the last run: kept through changes of the action and the list until
    // the next run starts.
    QLabel* m_account = nullptr;
    QPushButton* m_nextFailed = nullptr;
    QPushButton* m_undoRun = nullptr;
    QStringList m_failedPaths;
    // The files the last run changed (its results), and of which action: a run of the same
    // action over them asks first. Forgotten when the list is cleared and when a run is taken
    // back.
    struct LastRun {
        int action = -1;
        bool stopped = false;
        std::map<QString, std::shared_ptr<CFileDescriptor>> changed;
    } m_lastRun;
    std::unique_ptr<QStringList> m_initialFiles;
    bool m_initialised = false;
    bool m_initFailed = false;
    bool m_windowDestroyed = false;
    bool m_bridgeStarted = false;
};

namespace MainText {
inline constexpr const char* AlreadyRunning = "There is an opearation already running.";
inline constexpr const char* PerformChanges = "&Perform Changes";
inline constexpr const char* PerformToolTip =
    "Change the dates of the listed files as the options say (Ctrl+Return)";
inline constexpr const char* UndoRun = "Undo a Run...";
inline constexpr const char* UndoRunToolTip =
    "Pick one of the kept runs and give its files their old dates again (Ctrl+Z)";
inline constexpr const char* NoRunToTakeBack = "There is no run to take back.";
inline constexpr const char* TakingBack = "Taking the run back";
inline constexpr const char* StopTakingBack =
    "Are you sure you want to stop taking the run back? The files not reached keep the dates "
    "the run gave them.";
inline constexpr const char* AboutItem = "About " TSL_PRODUCT_NAME "...";
inline constexpr const char* NotLocalFiles =
    "Only files and folders on this computer can be added. These dropped items were left "
    "out:";
} // namespace MainText

// Where the dialog's size and position are kept, in the settings store.
inline constexpr const char* MainWindowPlacementKey = "WindowPlacement/MainDlg";

// The folder of the library file (libtsl.so), where LogoScreen.bmp and exiftool lie.
[[nodiscard]] QString LibraryFolder();
// The library file whose version the About box shows.
[[nodiscard]] QString LibraryFile();
