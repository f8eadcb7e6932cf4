#include "tsl/ui/window/maindlg.h"

#include <dlfcn.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QSet>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <optional>
#include <thread>

#include "tsl/ui/panels/basechangedlg.h"
#include "tsl/actions/actionsupport.h"
#include "tsl/actions/execute.h"
#include "tsl/ui/window/aboutdlg.h"
#include "tsl/ui/window/runlistdlg.h"
#include "tsl/metadata/runjournal.h"
#include "tsl/actions/runundo.h"
#include "tsl/ui/panels/mainfileselection.h"
#include "tsl/ui/window/virtualfilelist.h"
#include "tsl/metadata/exiftoolbridge.h"
#include "tsl/resources/bitmaps.h"
#include "tsl/settings/registry.h"
#include "tsl/ui/anchorlayout.h"
#include "tsl/ui/droplist.h"
#include "tsl/ui/messagebox.h"
#include "tsl/ui/progresswindow.h"

namespace {

// The least size of the window, in dialog units: small enough for a 1024x700 screen at
// 120 DPI. What the left half lacks then, its option panel scrolls.
constexpr int MinimumWidthDu = 432;
constexpr int MinimumHeightDu = 250;
// A window narrower than its template narrows the grid first, as far as the buttons under it
// leave room (the small buttons and "Undo last run" meet), and then the left half.
constexpr int GridNarrowsFirstDu = 62;

// Set while a selection of the action selector is being handled.
bool selectingAction = false;

// A processed record as a result of its own: a copy keeps only the file, so the outcome and
// the message are given again.
std::unique_ptr<CFileDescriptor> CopyOfResult(const CFileDescriptor& result) {
    auto copy = std::make_unique<CFileDescriptor>(result);
    copy->SetOutcome(result.Outcome());
    copy->SetMessage(result.GetMessage());
    copy->MarkProcessed(true);
    return copy;
}

// Resets a flag on every way out of a scope.
struct FlagGuard {
    bool& flag;
    explicit FlagGuard(bool& f) : flag(f) { flag = true; }
    ~FlagGuard() { flag = false; }
};

} // namespace

QString LibraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    return QString();
}

QString LibraryFile() {
    return LibraryFolder() + QStringLiteral("/libtsl.so");
}

CMainDlg::CMainDlg(std::unique_ptr<QStringList> initialFiles, QWidget* owner,
                   const std::vector<ActionEntry>* actions)
    : TemplateDialog(Template::MainDialog, owner),
      m_actionSource(actions ? actions : &DefaultActions()),
      m_initialFiles(std::move(initialFiles)) {
    setObjectName(QStringLiteral("MainDlg"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    setWindowIcon(LoadIconResource(Resource::ApplicationIcon));
    m_baseSize = size();
    setMinimumSize(MapDialogRect(QRect(0, 0, MinimumWidthDu, MinimumHeightDu)).size());
}

CMainDlg::~CMainDlg() {
    // The widgets that go with the base classes move the focus as they go: this part of the
    // window is gone by then.
    disconnect(m_focusFollower);
    if (m_initialised && !m_windowDestroyed)
        DestroyWindowContents();
    if (m_bridgeStarted)
        ExifToolBridge::Instance().Stop();
    m_actions.clear();
    m_settings.reset();
    m_executor.reset();
    m_collection.Clear();
}

bool CMainDlg::Initialise() {
    if (m_initialised)
        return !m_initFailed;
    m_initialised = true;

    // The grid in place of its placeholder.
    m_grid = new CVirtualFileList(this);
    ReplaceControl(MainControl::FileList, m_grid);
    m_grid->show();
    // The option panel's place: the panel scrolls there when the window is smaller than it.
    m_panelArea = new QScrollArea(this);
    m_panelArea->setFrameShape(QFrame::NoFrame);
    m_panelArea->setWidgetResizable(true);
    m_panelArea->setFocusPolicy(Qt::NoFocus);
    m_panelArea->setAccessibleName(QStringLiteral("Options"));
    ReplaceControl(MainControl::PanelPlace, m_panelArea);
    m_panelBaseWidth = m_panelArea->width();
    m_panelArea->setObjectName(QStringLiteral("OptionPanelArea"));
    m_panelArea->show();
    m_focusFollower = connect(qApp, &QApplication::focusChanged, this,
                              [this](QWidget*, QWidget* now) { ShowFocusedOption(now); });

    m_addButton = ControlAs<QPushButton>(MainControl::AddButton);
    m_removeButton = ControlAs<QPushButton>(MainControl::RemoveButton);
    m_clearButton = ControlAs<QPushButton>(MainControl::ClearButton);
    m_actionSelector = ControlAs<QComboBox>(MainControl::ActionSelector);
    const std::pair<QPushButton*, int> bitmaps[] = {{m_addButton, Resource::AddFilesBitmap},
                                                    {m_removeButton, Resource::RemoveFilesBitmap},
                                                    {m_clearButton, Resource::ClearFilesBitmap}};
    AddFolderButton();
    for (const auto& [button, bitmap] : bitmaps) {
        button->setIcon(LoadButtonIcon(bitmap));
        button->setIconSize(QSize(10, 10));
    }
    m_addButton->setToolTip(QStringLiteral("Add files (Ctrl+O)"));
    m_removeButton->setToolTip(QStringLiteral("Remove the selected files (Delete)"));
    m_clearButton->setToolTip(QStringLiteral("Clear the list"));
    m_addButton->setAccessibleName(QStringLiteral("Add files"));
    m_removeButton->setAccessibleName(QStringLiteral("Remove the selected files"));
    m_clearButton->setAccessibleName(QStringLiteral("Clear the list"));
    m_grid->setAccessibleName(QStringLiteral("Files"));
    connect(m_addButton, &QPushButton::clicked, this, &CMainDlg::AddFiles);
    connect(m_removeButton, &QPushButton::clicked, this, &CMainDlg::RemoveSelectedFiles);
    connect(m_clearButton, &QPushButton::clicked, this, &CMainDlg::ClearFiles);
    // Only the button itself starts a run (a click, Space on it, its mnemonic) and its own
    // shortcut: Enter is never taken for it, wherever the focus is, since a run rewrites the
    // files at once once the risk was accepted.
    auto* perform = ControlAs<QPushButton>(MainControl::PerformButton);
    perform->setDefault(false);
    perform->setAutoDefault(false);
    perform->setText(QString::fromLatin1(MainText::PerformChanges));
    perform->setToolTip(QString::fromLatin1(MainText::PerformToolTip));
    perform->setAccessibleName(QStringLiteral("Perform Changes"));
    connect(perform, &QPushButton::clicked, this, &CMainDlg::PerformChanges);
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return),
          QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Enter))}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, perform, [perform] {
            if (perform->isEnabled() && perform->isVisible())
                perform->click();
        });
    }
    // Closing the window with files listed is a deliberate act: the close box or Ctrl+Q
    // (Esc does not close it).
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, &QWidget::close);
    connect(m_actionSelector, &QComboBox::activated, this, &CMainDlg::OnActionActivated);

    // A failed start shows up later as failing metadata operations.
    (void)ExifToolBridge::Instance().Start(QFile::encodeName(DefaultExifToolPath()).toStdString());
    m_bridgeStarted = true;

    m_settings = std::make_unique<Registry>();

    auto* about = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(about, &QShortcut::activated, this, &CMainDlg::ShowAbout);
    AddKeyboardCommands();

    // The account of the last run below the grid, left of "Perform Changes", and the button
    // that goes from one failed row to the next above it, on the right.
    m_account = new QLabel(this);
    m_account->setObjectName(QStringLiteral("RunAccount"));
    m_account->setWordWrap(true);
    m_account->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_account->setGeometry(MapDialogRect(QRect(312, 275, 156, 22)));
    m_nextFailed = new QPushButton(QStringLiteral("Next failed"), this);
    m_nextFailed->setObjectName(QStringLiteral("NextFailed"));
    m_nextFailed->setAutoDefault(false);
    m_nextFailed->setToolTip(
        QStringLiteral("Select the next file that failed in the last run (F8)"));
    m_nextFailed->setGeometry(MapDialogRect(QRect(498, 259, 60, 13)));
    connect(m_nextFailed, &QPushButton::clicked, this, &CMainDlg::ShowNextFailedRow);
    // Any run kept in a journal, of this window or of batch mode, can be taken back.
    m_undoRun = new QPushButton(QString::fromLatin1(MainText::UndoRun), this);
    m_undoRun->setObjectName(QStringLiteral("UndoRun"));
    m_undoRun->setAutoDefault(false);
    m_undoRun->setToolTip(QString::fromLatin1(MainText::UndoRunToolTip));
    m_undoRun->setAccessibleName(QStringLiteral("Undo a run"));
    m_undoRun->setGeometry(MapDialogRect(QRect(432, 259, 62, 13)));
    connect(m_undoRun, &QPushButton::clicked, this, &CMainDlg::UndoRun);
    auto* undo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), this);
    connect(undo, &QShortcut::activated, this, &CMainDlg::UndoRun);
    auto* nextFailed = new QShortcut(QKeySequence(Qt::Key_F8), this);
    connect(nextFailed, &QShortcut::activated, this, &CMainDlg::ShowNextFailedRow);
    ShowRunAccount(nullptr);

    m_fileSelection = qobject_cast<CMainDlgFileSelection*>(CreateChildPane(
        [] { return new CMainDlgFileSelection(); }, MainControl::FileSelectionPlace));
    if (!m_fileSelection) {
        m_initFailed = true;
        TemplateDialog::done(QDialog::Rejected);
        return false;
    }
    m_fileSelection->setAccessibleName(QStringLiteral("Process"));

    for (const ActionEntry& entry : *m_actionSource)
        AddAction(entry);

    AnchorLayout& anchors = Anchors();
    const auto anchor = [&](int id, AnchorSpec shape) {
        if (QWidget* w = Control(id))
            anchors.Add(w, shape);
    };
    // Placed again on every resize, since a narrow window narrows them (PlaceForWidth).
    anchor(MainControl::ActionSelector, {0, 0, 0, 0});
    anchor(MainControl::ActionLine, {0, 0, 0, 0});
    anchor(MainControl::PanelPlace, {0, 0, 0, 100});
    anchor(MainControl::FileSelectionPlace, {0, 100, 0, 0});
    anchor(MainControl::FileList, {0, 0, 100, 100});
    for (int id : {MainControl::AddButton, MainControl::RemoveButton, MainControl::ClearButton})
        anchor(id, {0, 100, 0, 0});
    anchor(MainControl::PerformButton, {100, 100, 0, 0});
    anchor(MainControl::PanelLine, {0, 100, 0, 0});
    anchor(MainControl::BottomLine, {0, 100, 0, 0});
    anchor(MainControl::GridLine, {0, 100, 100, 0});
    anchor(MainControl::ButtonsLine, {0, 100, 100, 0});
    anchor(MainControl::DividerLine, {0, 0, 0, 100});
    anchors.Add(m_account, {0, 100, 100, 0});
    anchors.Add(m_nextFailed, {100, 100, 0, 0});
    anchors.Add(m_undoRun, {100, 100, 0, 0});
    anchor(MainControl::AddFolderButton, {0, 100, 0, 0});
    const bool placed = RestoreWindowPlacement();

    int index = m_settings->Read(RegistryValue::LastActionIndex);
    if (index < 0 || index >= static_cast<int>(m_actions.size()))
        index = 0;

    if (m_initialFiles) {
        m_collection.LoadPaths(*m_initialFiles, this);
        m_initialFiles.reset();
    }
    if (!m_actions.empty())
        SelectAction(index);
    RebuildExecutor();
    m_grid->SetRowCount(DisplayListSize());
    setAcceptDrops(true);
    UpdateTabOrder();
    if (!placed) {
        FitToScreen();
        WidenForColumns();
    }
    PlaceForWidth();
    return true;
}

int CMainDlg::exec() {
    if (!Initialise())
        return QDialog::Rejected;
    return TemplateDialog::exec();
}

void CMainDlg::showEvent(QShowEvent* event) {
    Initialise();
    TemplateDialog::showEvent(event);
}

void CMainDlg::done(int result) {
    if (m_initialised && !m_windowDestroyed)
        DestroyWindowContents();
    TemplateDialog::done(result);
}

// What happens when the window goes: the panel and the pane store their states, the grid
// its layout.
void CMainDlg::DestroyWindowContents() {
    m_windowDestroyed = true;
    if (m_panel)
        m_panel->SaveSettings();
    if (m_settings && m_actionSelector)
        m_settings->Write(RegistryValue::LastActionIndex, m_actionSelector->currentIndex());
    if (m_fileSelection)
        m_fileSelection->DestroyWindow();
    m_fileSelection = nullptr;
    if (m_grid && m_executor)
        m_grid->SaveLayout(m_executor->GetListParent()->GetSectionName());
    if (m_settings)
        m_settings->Settings().setValue(QString::fromLatin1(MainWindowPlacementKey),
                                        saveGeometry());
}

void CMainDlg::AddAction(const ActionEntry& entry) {
    m_actions.push_back(entry);
    m_actionSelector->addItem(entry.name);
}

CBaseChildDlg* CMainDlg::CreateChildPane(const std::function<CBaseChildDlg*()>& create,
                                         int placeholder) {
    CBaseChildDlg* pane = create ? create() : nullptr;
    if (!pane)
        return nullptr;
    pane->SetHost(this);
    pane->setParent(this);
    if (!pane->OnInitDialog()) {
        delete pane;
        return nullptr;
    }
    if (auto* area = qobject_cast<QScrollArea*>(Control(placeholder))) {
        // The pane fills the area and is never smaller than it was drawn for: the width of
        // the area in the window's template and the height its controls take.
        if (auto* previous = qobject_cast<CBaseChildDlg*>(area->takeWidget()))
            previous->DestroyWindow();
        int bottom = 0;
        for (const QWidget* child : pane->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->isWindow())
                bottom = std::max(bottom, child->geometry().bottom());
        const QRect margin = MapDialogRect(QRect(0, 0, 0, 2));
        auto* panel = qobject_cast<CBaseChangeDlg*>(pane);
        pane->setMinimumSize(panel ? std::min(panel->LeastWidth(), m_panelBaseWidth)
                                   : m_panelBaseWidth,
                             bottom + margin.height());
        area->setWidget(pane);
        pane->show();
        return pane;
    }
    if (auto* previous = qobject_cast<CBaseChildDlg*>(Control(placeholder)))
        previous->DestroyWindow(); // stores its state; ReplaceControl deletes it
    ReplaceControl(placeholder, pane);
    pane->show();
    return pane;
}

void CMainDlg::OnActionActivated(int index) {
    if (selectingAction || index < 0)
        return;
    FlagGuard guard(selectingAction);
    SelectAction(index);
}

void CMainDlg::SelectAction(int index) {
    if (index < 0 || index >= static_cast<int>(m_actions.size()))
        return;
    m_actionSelector->setCurrentIndex(index);
    const ActionEntry& entry = m_actions[static_cast<size_t>(index)];
    auto* panel = qobject_cast<CBaseChangeDlg*>(CreateChildPane(
        [&entry]() -> CBaseChildDlg* { return entry.createPanel ? entry.createPanel() : nullptr; },
        MainControl::PanelPlace));
    if (panel)
        panel->setAccessibleName(QStringLiteral("Options of %1").arg(entry.name));
    m_panel = panel;
    UpdateTabOrder();
    if (m_panel)
        RebuildExecutor();
}

void CMainDlg::RebuildExecutor() {
    if (!m_panel)
        return;
    m_grid->SetRowCount(0);
    const bool files = !m_fileSelection || m_fileSelection->Files();
    const bool folders = !m_fileSelection || m_fileSelection->Folders();
    const bool subfolders = !m_fileSelection || m_fileSelection->Subfolders();
    m_collection.SetFollowLinks(m_fileSelection && m_fileSelection->FollowLinks());
    m_collection.Rebuild(files, folders, subfolders, this);
    m_panel->ListedFilesChanged(m_collection.GetDisplayList());
    std::unique_ptr<CExecute> executor = m_panel->CreateExecute(m_collection.GetDisplayList());
    if (!executor)
        return;
    m_grid->Attach(executor.get());
    m_executor = std::move(executor);
}

void CMainDlg::ReloadRows() {
    m_grid->SetRowCount(0);
    RebuildExecutor();
    m_grid->SetRowCount(DisplayListSize());
}

void CMainDlg::RefreshNewDates(const CBaseChangeDlg* panel) {
    if (!panel || panel != m_panel || !m_executor || m_executor->IsRunning())
        return;
    m_executor->SetPreview(m_panel->CreateExecute(m_collection.GetDisplayList()));
    m_grid->RefreshAllRows();
}

int CMainDlg::DisplayListSize() const {
    const CFileCollection::DisplayList* list = m_collection.GetDisplayList();
    return list ? static_cast<int>(list->size()) : 0;
}

CBaseChangeDlg* CMainDlg::CurrentPanel() const {
    return m_panel;
}
CMainDlgFileSelection* CMainDlg::FileSelection() const {
    return m_fileSelection;
}
int CMainDlg::CurrentActionIndex() const {
    return m_actionSelector ? m_actionSelector->currentIndex() : -1;
}

void CMainDlg::AddFiles() {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    AddPicked(dialog);
}

// Opens the picker in the last folder and adds what was picked. The next pick starts where
// this one ended: in the folder of the files picked, or in the folder picked.
void CMainDlg::AddPicked(QFileDialog& dialog) {
    if (!m_lastFolder.isEmpty())
        dialog.setDirectory(m_lastFolder);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList picked = dialog.selectedFiles();
    if (picked.isEmpty())
        return;
    ShowRunAccount(nullptr);
    m_grid->SetRowCount(0);
    for (const QString& path : picked)
        m_collection.AddPath(path);
    const QString& last = picked.back();
    if (dialog.fileMode() == QFileDialog::Directory) {
        m_lastFolder = last;
    } else {
        const qsizetype slash = last.lastIndexOf(QLatin1Char('/'));
        m_lastFolder = slash < 0 ? last : last.left(slash);
    }
    RebuildExecutor();
}

void CMainDlg::RemoveSelectedFiles() {
    const std::vector<int> rows = m_grid->SelectedRows();
    if (rows.empty())
        return;
    ShowRunAccount(nullptr);
    m_grid->SetRowCount(0);
    m_collection.RemoveRows(rows);
    RebuildExecutor();
}

void CMainDlg::ClearFiles() {
    ShowRunAccount(nullptr);
    m_lastRun = {};
    m_grid->SetRowCount(0);
    m_collection.Clear();
    RebuildExecutor();
}

void CMainDlg::LoadDroppedFiles(DropList drop) {
    ShowRunAccount(nullptr);
    m_grid->SetRowCount(0);
    m_collection.LoadDrop(std::move(drop), this);
    RebuildExecutor();
    m_grid->SetRowCount(DisplayListSize());
}

void CMainDlg::PerformChanges() {
    auto* button = ControlAs<QPushButton>(MainControl::PerformButton);
    button->setEnabled(false);
    struct Enable {
        QPointer<QPushButton> button;
        ~Enable() {
            if (button)
                button->setEnabled(true);
        }
    } enableAgain{button};

    if (m_executor && m_executor->IsRunning()) {
        AppMessage(this, QString::fromLatin1(MainText::AlreadyRunning), QMessageBox::Information);
        return;
    }
    RebuildExecutor();
    if (!m_executor || !m_executor->CanStart())
        return;
    if (m_executor->GetCount() == 0)
        return;
    std::optional<std::vector<std::unique_ptr<CFileDescriptor>>> carried = AskHowToGoOn();
    if (!carried)
        return;
    // What the run replaces is kept, so that the run can be taken back (tsl --batch undo).
    const int action = CurrentActionIndex();
    QString journalError;
    const std::unique_ptr<RunJournal> journal =
        RunJournal::Begin(action >= 0 && action < static_cast<int>(m_actions.size())
                              ? m_actions[static_cast<size_t>(action)].name
                              : QString(),
                          {QStringLiteral("window")}, journalError);
    if (!journal) {
        AppMessage(this, journalError, QMessageBox::Warning);
        return;
    }
    PruneJournals();
    ShowRunAccount(nullptr);
    m_executor->CarryOver(std::move(*carried));
    RunJournal::SetActive(journal.get());
    RunWithProgress(*m_executor, *this, QString::fromLatin1(ApplicationTitle));
    RunJournal::SetActive(nullptr);
    if (m_executor->RunEnded()) {
        RememberRun(action);
        const RunAccount account = AccountOfRun(*m_executor);
        ShowRunAccount(&account);
    }
}

// The files the run changed (partly included), with their results, so that the next run of
// the same action can go on where this one stopped instead of changing them a second time.
void CMainDlg::RememberRun(int action) {
    m_lastRun = {};
    m_lastRun.action = action;
    m_lastRun.stopped = m_executor->StopRequested();
    const int count = m_executor->GetCount();
    for (int row = 0; row < count; ++row) {
        const CFileDescriptor* listed = m_executor->GetDescriptor(row);
        const CFileDescriptor* result =
            listed ? m_executor->FindResult(listed->GetPath()) : nullptr;
        if (result && result->IsProcessed() &&
            (result->Outcome() == FileOutcome::Succeeded ||
             result->Outcome() == FileOutcome::Partly))
            m_lastRun.changed.emplace(result->GetPath(), CopyOfResult(*result));
    }
}

// Before a run of the action that the last run ran, over files that run changed: continue
// with the files it did not change (the default after a stop), run over all of them again,
// or not run. The results carried over into the run (none for a run over all), or nullopt
// for no run.
std::optional<std::vector<std::unique_ptr<CFileDescriptor>>> CMainDlg::AskHowToGoOn() {
    std::vector<std::unique_ptr<CFileDescriptor>> carried;
    if (m_lastRun.changed.empty() || m_lastRun.action != CurrentActionIndex())
        return carried;
    int files = 0;
    const int count = m_executor->GetCount();
    for (int row = 0; row < count; ++row) {
        const CFileDescriptor* listed = m_executor->GetDescriptor(row);
        if (!listed || listed->IsFolder())
            continue;
        ++files;
        const auto done = m_lastRun.changed.find(listed->GetPath());
        if (done != m_lastRun.changed.end())
            carried.push_back(CopyOfResult(*done->second));
    }
    if (carried.empty())
        return carried;
    const int changed = static_cast<int>(carried.size());
    const int others = files - changed;
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(ApplicationTitle), QString(),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("GoOnQuestion"));
    QPushButton* goOn = nullptr;
    if (others > 0) {
        box.setText((m_lastRun.stopped ? QStringLiteral("The last run was stopped: it changed %1 "
                                                        "of the %2 files listed.")
                                       : QStringLiteral("The last run changed %1 of the %2 files "
                                                        "listed."))
                        .arg(changed)
                        .arg(files));
        box.setInformativeText(
            QStringLiteral("Continue with the %1 files it did not change, or run over all %2 "
                           "files again? Running over all changes the %3 files a second time "
                           "(a shift moves them twice).")
                .arg(others)
                .arg(files)
                .arg(changed));
        goOn = box.addButton(QStringLiteral("&Continue"), QMessageBox::AcceptRole);
    } else {
        box.setText(QStringLiteral("The last run changed all %1 files listed.").arg(files));
        box.setInformativeText(
            QStringLiteral("Run over all of them again? Each file is changed a second time (a "
                           "shift moves it twice)."));
    }
    QPushButton* all = box.addButton(QStringLiteral("Run Over &All"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(goOn ? goOn : cancel);
    box.setEscapeButton(cancel);
    box.exec();
    if (goOn && box.clickedButton() == goOn)
        return carried;
    if (box.clickedButton() == all)
        return std::vector<std::unique_ptr<CFileDescriptor>>();
    return std::nullopt;
}

void CMainDlg::ShowRunAccount(const RunAccount* account) {
    m_failedPaths = account ? account->failedPaths : QStringList();
    m_account->setText(account ? RunAccountText(*account) : QString());
    m_account->setVisible(account != nullptr);
    m_nextFailed->setVisible(account != nullptr);
    m_nextFailed->setEnabled(!m_failedPaths.isEmpty());
}

void CMainDlg::UndoRun() {
    if (m_executor && m_executor->IsRunning()) {
        AppMessage(this, QString::fromLatin1(MainText::AlreadyRunning), QMessageBox::Information);
        return;
    }
    std::vector<JournalRun> runs = ReadJournals();
    if (runs.empty()) {
        AppMessage(this, QString::fromLatin1(MainText::NoRunToTakeBack), QMessageBox::Information);
        return;
    }
    RunListDlg list(std::move(runs), this);
    if (list.exec() != QDialog::Accepted || !list.Picked())
        return;
    const JournalRun& run = *list.Picked();
    // The same confirmation as a change: the files themselves are rewritten.
    const QString question =
        QStringLiteral("Take back this run (%1, started %2, %3 files)?\n\nEach file that still "
                       "holds the dates the run wrote gets its old dates and times again; a file "
                       "changed since is left alone. This rewrites the image files themselves: "
                       "do you accept the full responsibility for it?")
            .arg(RunActionName(run), RunStartText(run))
            .arg(RunFilesWritten(run));
    if (AppMessage(this, question, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::No) != QMessageBox::Yes)
        return;
    QString error;
    const std::unique_ptr<RunJournal> journal =
        RunJournal::Begin(QStringLiteral("undo"), {QStringLiteral("window"), run.id}, error);
    if (!journal) {
        AppMessage(this, error, QMessageBox::Warning);
        return;
    }
    // The files are put back off the window's thread, under a progress window as a run: its
    // Cancel holds the work while it asks, and stops it after the file in progress.
    const int total = FilesToTakeBack(run);
    std::unique_ptr<IProgressWindow> progress = ShowProgress(ProgressSpec{
        PleaseWaitCaption.toString(), QString::fromLatin1(MainText::TakingBack), false, total});
    if (!progress)
        return;
    UndoCounts counts;
    QStringList notBack;
    std::atomic<int> reached{0};
    std::atomic<bool> finished{false};
    Generics::Threading::RunControl control;
    Generics::Threading::Event news;
    std::thread worker([&] {
        counts = TakeRunBack(
            run, *journal, ExifToolBridge::Instance(),
            [&](const QString& path, const UndoOutcome& outcome) {
                if (outcome.status != QLatin1String("ok") &&
                    outcome.status != QLatin1String("not changed"))
                    notBack << path + QStringLiteral(": ") + outcome.message;
                ++reached;
                news.Set(true);
            },
            &control);
        finished = true;
        news.Set(true);
    });
    while (!finished) {
        if (progress->ConsumeCancel())
            (void)control.ConfirmStop([&] {
                return AskYesNo(QString::fromLatin1(ApplicationTitle),
                                QString::fromLatin1(MainText::StopTakingBack),
                                QuestionIcon::Warning);
            });
        progress->SetPosition(reached);
        news.Wait(ProgressWaitMs);
        news.Set(false);
    }
    worker.join();
    progress->SetPosition(reached);
    progress.reset();
    (void)journal->End();

    // The files hold other dates now: the rows are read again, and the account of the run
    // before is no longer theirs.
    ShowRunAccount(nullptr);
    m_lastRun = {};
    ReloadRows();
    const int notReached = total - reached;
    const QString counted = QStringLiteral("%1 restored, %2 not changed, %3 left alone, %4 failed")
                                .arg(counts.restored)
                                .arg(counts.unchanged)
                                .arg(counts.left)
                                .arg(counts.failed);
    QString report =
        control.StopRequested() && notReached > 0
            ? QStringLiteral("Taking the run back was stopped: %1, %2 not reached. Take the same "
                             "run back again to finish it.")
                  .arg(counted)
                  .arg(notReached)
            : QStringLiteral("The run was taken back: %1.").arg(counted);
    constexpr int ShownLines = 10;
    if (!notBack.isEmpty())
        report += QStringLiteral("\n\n") + notBack.mid(0, ShownLines).join(QLatin1Char('\n')) +
                  (notBack.size() > ShownLines ? QStringLiteral("\n...") : QString());
    AppMessage(this, report,
               counts.left || counts.failed ? QMessageBox::Warning : QMessageBox::Information);
}

void CMainDlg::ShowNextFailedRow() {
    const CFileCollection::DisplayList* list = m_collection.GetDisplayList();
    if (!list || list->empty() || m_failedPaths.isEmpty())
        return;
    const QSet<QString> failed(m_failedPaths.begin(), m_failedPaths.end());
    const int rows = static_cast<int>(list->size());
    const QModelIndex current = m_grid->currentIndex();
    const int from = current.isValid() ? current.row() : -1;
    for (int step = 1; step <= rows; ++step) {
        const int row = (from + step) % rows;
        if (!failed.contains((*list)[static_cast<size_t>(row)]->GetPath()))
            continue;
        m_grid->selectRow(row);
        m_grid->scrollTo(m_grid->model()->index(row, 0));
        m_grid->setFocus();
        return;
    }
}

void CMainDlg::ShowAbout() {
    CAboutDlg about(LibraryFile(), this);
    about.exec();
}

std::unique_ptr<IProgressWindow> CMainDlg::ShowProgress(const ProgressSpec& shape) {
    auto progress = std::make_unique<ProgressWindow>(shape, this);
    m_progress = progress.get();
    return progress;
}

bool CMainDlg::AskYesNo(const QString& caption, const QString& text, QuestionIcon icon) {
    // While a progress window is up the user looks at it, and the run waits for the answer:
    // the question belongs to that window, so that it comes up over it and stays there. This
    // dialog is disabled then, and a box of its own would be disabled too.
    QWidget* parent = nullptr;
    if (m_progress && m_progress->isVisible())
        parent = m_progress;
    else if (isEnabled())
        parent = this;
    return ShowMessage(parent, caption, text,
                       icon == QuestionIcon::Warning ? QMessageBox::Warning : QMessageBox::Question,
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

// Esc never closes the window (nor loses its list), and Enter never starts a run: the close
// box, Ctrl+Q, "Perform Changes" and Ctrl+Return do.
void CMainDlg::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            return;
        default:
            break;
        }
    }
    TemplateDialog::keyPressEvent(event);
}

void CMainDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CMainDlg::dropEvent(QDropEvent* event) {
    DropList drop = DropListFromMimeData(event->mimeData());
    QStringList refused;
    for (const QUrl& url : event->mimeData()->urls())
        if (!url.isLocalFile())
            refused.push_back(url.toDisplayString());
    event->acceptProposedAction();
    if (drop.Count() > 0)
        LoadDroppedFiles(std::move(drop));
    if (!refused.isEmpty()) {
        // Told once the drop is over, so that the program the items came from is not held.
        QMetaObject::invokeMethod(
            this, [this, refused] { RefuseDroppedItems(refused); }, Qt::QueuedConnection);
    }
}

// Items that are not files on this computer (on a phone, on a server, web pages) can't have
// their dates changed here: the user is told which were left out.
void CMainDlg::RefuseDroppedItems(const QStringList& items) {
    constexpr int Shown = 10;
    QString list = items.mid(0, Shown).join(QLatin1Char('\n'));
    if (items.size() > Shown)
        list += QStringLiteral("\n(and %1 more)").arg(items.size() - Shown);
    AppMessage(this, QString::fromLatin1(MainText::NotLocalFiles) + QStringLiteral("\n\n") + list,
               QMessageBox::Warning);
}

void CMainDlg::AddFolder() {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowTitle(QStringLiteral("Add a folder"));
    AddPicked(dialog);
}

// The add-folder button beside the add, remove and clear buttons.
void CMainDlg::AddFolderButton() {
    auto* button = new QPushButton(this);
    button->setAutoDefault(false);
    ReplaceControl(MainControl::AddFolderButton, button);
    button->setGeometry(MapDialogRect(QRect(354, 260, 13, 11)));
    button->setIcon(LoadButtonIcon(Resource::AddFolderBitmap));
    button->setIconSize(QSize(10, 10));
    button->setToolTip(QStringLiteral("Add a folder (Ctrl+Shift+O)"));
    button->setAccessibleName(QStringLiteral("Add a folder"));
    button->show();
    connect(button, &QPushButton::clicked, this, &CMainDlg::AddFolder);
}

void CMainDlg::AddKeyboardCommands() {
    auto* open = new QShortcut(QKeySequence::Open, this);
    connect(open, &QShortcut::activated, this, &CMainDlg::AddFiles);
    auto* openFolder = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), this);
    connect(openFolder, &QShortcut::activated, this, &CMainDlg::AddFolder);
    // Delete removes the selected rows while the grid has the focus (in a field it deletes
    // text as usual).
    auto* remove = new QShortcut(QKeySequence::Delete, m_grid);
    remove->setContext(Qt::WidgetShortcut);
    connect(remove, &QShortcut::activated, this, &CMainDlg::RemoveSelectedFiles);
}

// Tab walks the window as it reads: the action, its options, what to process, the grid, the
// buttons below it and "Perform Changes".
void CMainDlg::UpdateTabOrder() {
    // The controls that take the focus by Tab inside each block, in the block's own order.
    std::vector<QWidget*> chain;
    const auto add = [&](QWidget* block) {
        if (!block)
            return;
        QWidget* w = block;
        do {
            if ((w == block || block->isAncestorOf(w)) && (w->focusPolicy() & Qt::TabFocus) &&
                !w->focusProxy())
                chain.push_back(w);
            w = w->nextInFocusChain();
        } while (w && w != block);
    };
    add(m_actionSelector);
    if (m_panel)
        for (QWidget* part : m_panel->ReadingOrder())
            add(part);
    add(m_fileSelection);
    add(m_grid);
    for (int id : {MainControl::AddButton, MainControl::RemoveButton, MainControl::ClearButton,
                   MainControl::AddFolderButton, MainControl::PerformButton})
        add(Control(id));
    for (size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

bool CMainDlg::RestoreWindowPlacement() {
    const QByteArray placement =
        m_settings->Settings().value(QString::fromLatin1(MainWindowPlacementKey)).toByteArray();
    return !placement.isEmpty() && restoreGeometry(placement);
}

// A first start makes the window wide enough for every column of the grid, a message of a
// usual length included, as far as the screen allows, so that no date and no message is cut.
void CMainDlg::WidenForColumns() {
    const QHeaderView* header = m_grid->horizontalHeader();
    const int last = header->count() - 1;
    if (last < 0)
        return;
    int needed = 0;
    for (int c = 0; c < last; ++c)
        needed += header->sectionSize(c);
    needed +=
        std::max(m_grid->ColumnMinimumWidth(last),
                 m_grid->CellTextWidth(QString::fromLatin1(ActionText::ExtensionNotSupported)));
    // The frame, and room for the scroll bar of a long list.
    needed += 2 * m_grid->frameWidth() +
              m_grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_grid);
    const int missing = needed - m_grid->width();
    if (missing <= 0)
        return;
    int room = missing;
    if (const QScreen* screen = this->screen())
        room = std::min(missing, screen->availableGeometry().width() - frameGeometry().width());
    if (room > 0)
        resize(width() + room, height());
}

// A first start on a screen smaller than the window's template: the window takes the screen,
// down to its least size.
void CMainDlg::FitToScreen() {
    const QScreen* screen = this->screen();
    if (!screen)
        return;
    // Before the window is shown the window system has not framed it yet: a title bar is
    // left room for.
    QSize frame = frameGeometry().size() - size();
    if (frame.isEmpty())
        frame = QSize(0, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this));
    const QSize fitted =
        size().boundedTo(screen->availableGeometry().size() - frame).expandedTo(minimumSize());
    if (fitted != size())
        resize(fitted);
}

void CMainDlg::resizeEvent(QResizeEvent* event) {
    TemplateDialog::resizeEvent(event);
    PlaceForWidth();
}

// The anchors place the window for its size; a window narrower than its template then takes
// what the grid can't give from the left half: the action selector, the option panel (which
// scrolls) and the file selection (whose boxes wrap onto a second row) narrow, and the right
// half moves left.
void CMainDlg::PlaceForWidth() {
    if (!m_initialised || !m_fileSelection)
        return;
    const int narrower = m_baseSize.width() - width();
    const int gridGives = MapDialogRect(QRect(0, 0, GridNarrowsFirstDu, 0)).width();
    const int left = std::max(0, narrower - gridGives);
    if (left > 0) {
        for (int id :
             {MainControl::ActionSelector, MainControl::ActionLine, MainControl::PanelPlace,
              MainControl::FileSelectionPlace, MainControl::PanelLine, MainControl::BottomLine})
            if (QWidget* w = Control(id))
                w->resize(std::max(0, w->width() - left), w->height());
        const auto moveLeft = [left](QWidget* w, bool keepRightEdge) {
            if (!w)
                return;
            QRect r = w->geometry().translated(-left, 0);
            if (keepRightEdge)
                r.setWidth(r.width() + left);
            w->setGeometry(r);
        };
        for (int id : {MainControl::DividerLine, MainControl::AddButton, MainControl::RemoveButton,
                       MainControl::ClearButton, MainControl::AddFolderButton})
            moveLeft(Control(id), false);
        for (int id : {MainControl::FileList, MainControl::GridLine, MainControl::ButtonsLine})
            moveLeft(Control(id), true);
        moveLeft(m_account, true);
    }
    // Wrapped boxes take the room under the pane; the line under it moves down with it.
    QWidget* pane = m_fileSelection;
    const int rows = m_fileSelection->RowsForWidth(pane->width());
    const int extra =
        (rows - 1) * MapDialogRect(QRect(0, 0, 0, CMainDlgFileSelection::RowStepDu)).height();
    if (extra > 0) {
        pane->resize(pane->width(), pane->height() + extra);
        if (QWidget* line = Control(MainControl::BottomLine))
            line->move(line->x(), line->y() + extra);
    }
}

// An option reached by the keyboard is scrolled into view.
void CMainDlg::ShowFocusedOption(QWidget* now) {
    if (now && m_panelArea && m_panelArea->widget() && m_panelArea->widget()->isAncestorOf(now))
        m_panelArea->ensureWidgetVisible(now);
}

void CMainDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(QString::fromLatin1(MainText::AboutItem), this, &CMainDlg::ShowAbout);
    menu.exec(event->globalPos());
}
