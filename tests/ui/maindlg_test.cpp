#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QHeaderView>
#include <QScrollBar>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include "testsupport.h"
#include "tsl/ui/panels/confirmwarningdlg.h"
#include "tsl/ui/window/aboutdlg.h"
#include "tsl/ui/window/maindlg.h"
#include "tsl/ui/panels/mainfileselection.h"
#include "tsl/ui/window/virtualfilelist.h"
#include "tsl/settings/registry.h"
#include "tsl/ui/droplist.h"
#include "uitest.h"

using namespace uitest;

namespace {

class MainDlgTest : public ::testing::Test {
protected:
    // A main dialog over the test actions, shown (which initialises it).
    std::unique_ptr<CMainDlg> Open(std::unique_ptr<QStringList> files = nullptr) {
        auto dlg = std::make_unique<CMainDlg>(std::move(files), nullptr, &actions.table);
        dlg->show();
        return dlg;
    }
    QString MakeFile(const QString& name) {
        const QString path = dir.File(name);
        EXPECT_TRUE(testsupport::WriteFile(path, "data"));
        return path;
    }
    void Close(std::unique_ptr<CMainDlg>& dlg) {
        dlg->reject();
        dlg.reset();
    }

    testsupport::ScopedSettings settings;
    testsupport::TempDir dir;
    TestActions actions;
};

// LastActionIndex as stored -> the action opened.
class LastActionIndexTest : public MainDlgTest,
                            public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(LastActionIndexTest, OpensTheStoredActionAndStoresTheCurrentOneOnClose) {
    const auto [stored, opened] = GetParam();
    Registry().WriteInt(RegistryValue::LastActionIndex.Name(), stored);
    auto dlg = Open();
    EXPECT_EQ(dlg->CurrentActionIndex(), opened);
    EXPECT_EQ(dlg->ControlAs<QComboBox>(MainControl::ActionSelector)->count(), 4);
    ASSERT_NE(dlg->CurrentPanel(), nullptr);

    dlg->SelectAction(2);
    Close(dlg);
    EXPECT_EQ(Registry().ReadInt(RegistryValue::LastActionIndex.Name()), 2);
}

INSTANTIATE_TEST_SUITE_P(StoredValues, LastActionIndexTest,
                         ::testing::Values(std::pair{7, 0}, std::pair{4, 0}, std::pair{-1, 0},
                                           std::pair{3, 3}, std::pair{1, 1}));

TEST_F(MainDlgTest, FileSelectionStartsCheckedAndKeepsWhatTheUserChose) {
    auto dlg = Open();
    CMainDlgFileSelection* pane = dlg->FileSelection();
    ASSERT_NE(pane, nullptr);
    for (int id : {FileSelectionControl::Files, FileSelectionControl::Folders,
                   FileSelectionControl::Subfolders})
        EXPECT_TRUE(pane->ControlAs<QCheckBox>(id)->isChecked()) << id;
    QCheckBox* followLinks = pane->ControlAs<QCheckBox>(FileSelectionControl::FollowLinks);
    EXPECT_FALSE(followLinks->isChecked());

    // A folder with one file and a link to a photo elsewhere: with Folders checked the folder
    // is a row of its own; the link is a row that says where it leads, until links are
    // followed.
    QDir(dir.Path()).mkdir(QStringLiteral("album"));
    QDir(dir.Path()).mkdir(QStringLiteral("elsewhere"));
    testsupport::WriteFile(dir.File(QStringLiteral("album/a.jpg")), "x");
    testsupport::WriteFile(dir.File(QStringLiteral("elsewhere/far.jpg")), "x");
    ASSERT_TRUE(QFile::link(QStringLiteral("../elsewhere/far.jpg"),
                            dir.File(QStringLiteral("album/link.jpg"))));
    dlg->LoadDroppedFiles(DropList(QStringList{dir.File(QStringLiteral("album"))}));
    const QAbstractItemModel* rows = dlg->Grid().model();
    ASSERT_EQ(dlg->Grid().RowCount(), 3);
    EXPECT_EQ(rows->index(2, 0).data().toString(), QStringLiteral("link.jpg"));
    EXPECT_EQ(rows->index(2, rows->columnCount() - 1).data().toString(),
              QStringLiteral("Link not followed: ../elsewhere/far.jpg"));
    EXPECT_EQ(rows->index(2, 1).data().toString(), QString()) << "read through the link";
    followLinks->click(); // rebuilds at once
    ASSERT_EQ(dlg->Grid().RowCount(), 3);
    EXPECT_EQ(
        dlg->Grid().model()->index(2, dlg->Grid().model()->columnCount() - 1).data().toString(),
        QString());
    pane->ControlAs<QCheckBox>(FileSelectionControl::Folders)->click();
    EXPECT_EQ(dlg->Grid().RowCount(), 2);
    Close(dlg);

    Registry store;
    EXPECT_EQ(store.ReadInt(RegistryValue::Files.Name()), 1);
    EXPECT_EQ(store.ReadInt(RegistryValue::Folders.Name()), 0);
    EXPECT_EQ(store.ReadInt(RegistryValue::Subfolders.Name()), 1);
    EXPECT_EQ(store.ReadInt(RegistryValue::FollowLinks.Name()), 1);
    dlg = Open();
    EXPECT_FALSE(
        dlg->FileSelection()->ControlAs<QCheckBox>(FileSelectionControl::Folders)->isChecked());
    EXPECT_TRUE(
        dlg->FileSelection()->ControlAs<QCheckBox>(FileSelectionControl::Files)->isChecked());
    EXPECT_TRUE(
        dlg->FileSelection()->ControlAs<QCheckBox>(FileSelectionControl::FollowLinks)->isChecked());
    Close(dlg);
}

TEST_F(MainDlgTest, GrowingTheDialogWidensOnlyTheGrid) {
    auto dlg = Open();
    QWidget* grid = dlg->Control(MainControl::FileList);
    QWidget* panel = dlg->Control(MainControl::PanelPlace);
    QWidget* pane = dlg->Control(MainControl::FileSelectionPlace);
    QWidget* perform = dlg->Control(MainControl::PerformButton);
    QWidget* add = dlg->Control(MainControl::AddButton);
    ASSERT_TRUE(panel->isAncestorOf(dlg->CurrentPanel())); // the area it scrolls in
    // From a size above the template's (the offscreen screen is smaller than the template: a
    // first start fits the window to it).
    dlg->resize(1400, 800);
    const QRect g = grid->geometry(), p = panel->geometry(), s = pane->geometry(),
                b = perform->geometry(), a = add->geometry();
    dlg->resize(dlg->size() + QSize(200, 100));
    EXPECT_EQ(grid->geometry(), g.adjusted(0, 0, 200, 100));
    EXPECT_EQ(panel->geometry(), p.adjusted(0, 0, 0, 100));
    EXPECT_EQ(pane->geometry(), s.translated(0, 100));
    EXPECT_EQ(perform->geometry(), b.translated(200, 100));
    EXPECT_EQ(add->geometry(), a.translated(0, 100));

    // A panel chosen after the resize takes the place and size of the one before it.
    dlg->SelectAction(1);
    QApplication::processEvents();
    EXPECT_EQ(panel->geometry(), p.adjusted(0, 0, 0, 100));
    EXPECT_EQ(dlg->CurrentPanel()->size(), p.adjusted(0, 0, 0, 100).size());
    dlg->resize(dlg->size() - QSize(0, 50));
    QApplication::processEvents();
    EXPECT_EQ(dlg->CurrentPanel()->size(), p.adjusted(0, 0, 0, 50).size());
    Close(dlg);
}

// The columns fill the grid: the last one takes what the others leave; when they need more
// than the grid has (a small screen), the grid scrolls sideways rather than cut a column.
TEST_F(MainDlgTest, GridColumnsFillTheGridWidth) {
    // The real actions and their columns.
    auto dlg = std::make_unique<CMainDlg>(
        std::make_unique<QStringList>(QStringList{MakeFile(QStringLiteral("a.jpg"))}));
    dlg->show();
    QApplication::processEvents();
    CVirtualFileList& grid = dlg->Grid();
    const auto fills = [&](const char* when) {
        int sum = 0;
        for (int c = 0; c < grid.horizontalHeader()->count(); ++c)
            sum += grid.horizontalHeader()->sectionSize(c);
        if (sum == grid.viewport()->width())
            return;
        EXPECT_GT(sum, grid.viewport()->width()) << when;
        EXPECT_TRUE(grid.horizontalScrollBar()->isVisible()) << when;
        EXPECT_GT(grid.horizontalScrollBar()->maximum(), 0) << when;
    };
    fills("when shown");
    dlg->resize(dlg->size() + QSize(120, 0));
    QApplication::processEvents();
    fills("after a resize");
    dlg->SelectAction(1);
    QApplication::processEvents();
    fills("after another action");
    Close(dlg);
}

TEST_F(MainDlgTest, EachActionKeepsItsOwnColumnWidths) {
    auto dlg = Open(std::make_unique<QStringList>(QStringList{MakeFile(QStringLiteral("a.jpg"))}));
    dlg->resize(dlg->size() + QSize(100, 0));
    QHeaderView* header = dlg->Grid().horizontalHeader();
    ASSERT_EQ(header->count(), 3);
    header->resizeSection(1, 177);
    dlg->SelectAction(1);
    EXPECT_NE(header->sectionSize(1), 177);
    header->resizeSection(1, 66);
    dlg->SelectAction(0);
    EXPECT_EQ(header->sectionSize(1), 177);
    // A new executor of the same action (a file added) keeps the widths as they are.
    dlg->LoadDroppedFiles(DropList(QStringList{MakeFile(QStringLiteral("b.jpg"))}));
    EXPECT_EQ(header->sectionSize(1), 177);
    dlg->SelectAction(1);
    EXPECT_EQ(header->sectionSize(1), 66);
    Close(dlg);
    QSettings store(QStringLiteral("Oakhollow"), QStringLiteral("Tessel"));
    EXPECT_EQ(store.value(GridLayoutKey(QStringLiteral("ListA"))).toList().value(1).toInt(), 177);
    EXPECT_EQ(store.value(GridLayoutKey(QStringLiteral("ListB"))).toList().value(1).toInt(), 66);
}

TEST_F(MainDlgTest, AddRemoveClearAndDrop) {
    const QString a = MakeFile(QStringLiteral("a.jpg"));
    const QString b = MakeFile(QStringLiteral("b.jpg"));
    const QString c = MakeFile(QStringLiteral("c.jpg"));
    auto dlg = Open(std::make_unique<QStringList>(QStringList{a, b}));
    EXPECT_EQ(dlg->Grid().RowCount(), 2);

    auto pick = [&](const QString& name) {
        OnNextModal([&, name](QWidget* w) {
            auto* picker = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(picker, nullptr);
            picker->setDirectory(dir.Path());
            // Typed as a user types it: selectFile() can lose the name while the folder
            // is still being read.
            auto* edit = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(edit, nullptr);
            edit->setText(name);
            static_cast<QDialog*>(picker)->accept();
        });
        dlg->ControlAs<QPushButton>(MainControl::AddButton)->click();
    };
    pick(QStringLiteral("a.jpg")); // already listed: nothing added
    EXPECT_EQ(dlg->Grid().RowCount(), 2);
    EXPECT_EQ(dlg->LastFolder(), dir.Path());
    pick(QStringLiteral("c.jpg"));
    EXPECT_EQ(dlg->Grid().RowCount(), 3);

    // Remove without a selection changes nothing; with one it removes the row.
    dlg->Grid().clearSelection();
    dlg->ControlAs<QPushButton>(MainControl::RemoveButton)->click();
    EXPECT_EQ(dlg->Grid().RowCount(), 3);
    dlg->Grid().selectRow(1);
    dlg->ControlAs<QPushButton>(MainControl::RemoveButton)->click();
    ASSERT_EQ(dlg->Grid().RowCount(), 2);
    EXPECT_EQ(dlg->Grid().model()->index(0, 0).data().toString(), QStringLiteral("a.jpg"));
    EXPECT_EQ(dlg->Grid().model()->index(1, 0).data().toString(), QStringLiteral("c.jpg"));

    dlg->ControlAs<QPushButton>(MainControl::ClearButton)->click();
    EXPECT_EQ(dlg->Grid().RowCount(), 0);

    // A drop of files (and a web address, which is left out).
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(b), QUrl::fromLocalFile(c),
                  QUrl(QStringLiteral("https://example.org/x.jpg"))});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(dlg->acceptDrops());
    EXPECT_EQ(DropListFromMimeData(&data).Count(), 2);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QCoreApplication::sendEvent(dlg.get(), &drop);
    EXPECT_EQ(dlg->Grid().RowCount(), 2);
    EXPECT_EQ(dlg->Grid().model()->index(0, 0).data().toString(), QStringLiteral("b.jpg"));
    Close(dlg);
}

TEST_F(MainDlgTest, PerformChangesWithAnEmptyListShowsNothing) {
    auto dlg = Open();
    int shown = 0;
    struct Watch : QObject {
        int& shown;
        explicit Watch(int& s) : shown(s) {}
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Show && o->isWidgetType() &&
                static_cast<QWidget*>(o)->isWindow())
                ++shown;
            return false;
        }
    } watch(shown);
    qApp->installEventFilter(&watch);
    dlg->PerformChanges();
    qApp->removeEventFilter(&watch);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(actions.configs[0].processed, 0);
    Close(dlg);
}

// Holds the worker at the first file, presses Cancel, and answers the question.
class CancelTest : public MainDlgTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CancelTest, CancelPausesAsksAndStopsOnlyOnYes) {
    const bool answerYes = GetParam();
    Gate gate;
    actions.configs[0].gate = &gate;
    auto dlg = Open(std::make_unique<QStringList>(QStringList{MakeFile(QStringLiteral("a.jpg")),
                                                              MakeFile(QStringLiteral("bad.jpg")),
                                                              MakeFile(QStringLiteral("c.jpg"))}));
    auto* perform = dlg->ControlAs<QPushButton>(MainControl::PerformButton);

    QString question, runningText, progressCaption, progressText;
    bool buttonDisabled = false;
    int startedWhenAsked = -1;
    int state = 0;
    Poll([&]() {
        if (state == 0) {
            QWidget* progress = FindTopLevel(QStringLiteral("ProgressWindow"));
            if (!progress || gate.Started() < 1)
                return false;
            progressCaption = progress->windowTitle();
            progressText = progress->findChild<QLabel*>()->text();
            buttonDisabled = !perform->isEnabled();
            // A second press while the run goes on is refused with a message.
            OnNextModal([&](QWidget* w) {
                runningText = static_cast<QMessageBox*>(w)->text();
                static_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click();
            });
            dlg->PerformChanges();
            state = 1;
            progress->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
            return false;
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return false;
        question = box->text();
        startedWhenAsked = gate.Started();
        if (answerYes) {
            gate.Release(1); // the file in progress completes; the worker is paused after it
            box->button(QMessageBox::Yes)->click();
        } else {
            box->button(QMessageBox::No)->click();
            gate.Release(3);
        }
        return true;
    });
    perform->click();

    EXPECT_EQ(progressCaption, QStringLiteral("Please wait..."));
    EXPECT_EQ(progressText, QStringLiteral("Processing files"));
    EXPECT_TRUE(buttonDisabled);
    EXPECT_TRUE(perform->isEnabled());
    EXPECT_EQ(runningText, QStringLiteral("There is an opearation already running."));
    EXPECT_EQ(question, QStringLiteral("Are you sure you want to cancel the current action?"));
    EXPECT_EQ(startedWhenAsked, 1);
    EXPECT_EQ(FindTopLevel(QStringLiteral("ProgressWindow")), nullptr);
    EXPECT_TRUE(dlg->isEnabled());
    EXPECT_EQ(actions.configs[0].processed, answerYes ? 1 : 3);
    QCoreApplication::processEvents(); // the queued row refreshes

    // Column 0: check mark for a processed file, cross for a failed one, none for the rest.
    // After a stop, the rows it never reached carry a mark of their own and say so.
    CVirtualFileList& grid = dlg->Grid();
    auto image = [&](int row) {
        return grid.model()->index(row, 0).data(Qt::DecorationRole).value<QPixmap>().toImage();
    };
    auto message = [&](int row) { return grid.model()->index(row, 2).data().toString(); };
    const QImage notProcessed = grid.Images()[ImageNotProcessed].toImage();
    for (int other : {ImageSucceeded, ImageFailed, ImagePartial, ImageNotChanged})
        EXPECT_NE(notProcessed, grid.Images()[static_cast<size_t>(other)].toImage());
    EXPECT_EQ(image(0), grid.Images()[ImageSucceeded].toImage());
    if (answerYes) {
        EXPECT_EQ(image(1), notProcessed);
        EXPECT_EQ(image(2), notProcessed);
        EXPECT_EQ(message(2),
                  QStringLiteral("Not processed: the run was stopped before this file."));
    } else {
        EXPECT_EQ(image(1), grid.Images()[ImageFailed].toImage());
        EXPECT_EQ(message(1), QStringLiteral("refused"));
        EXPECT_EQ(image(2), grid.Images()[ImageSucceeded].toImage());
    }
    // The account of the run.
    EXPECT_TRUE(dlg->RunAccountLabel()->isVisible());
    EXPECT_EQ(
        dlg->RunAccountLabel()->text(),
        answerYes
            ? QStringLiteral("Stopped: 1 changed, 0 failed, 0 left unchanged, 2 not processed")
            : QStringLiteral("Done: 2 changed, 1 failed, 0 left unchanged, 0 not processed"));
    EXPECT_EQ(dlg->NextFailedButton()->isEnabled(), !answerYes);
    Close(dlg);
}

INSTANTIATE_TEST_SUITE_P(Answers, CancelTest, ::testing::Values(false, true));

// A complete run: its account, the jump from one failed row to the next, the account kept
// while the action changes and gone once a new run starts.
TEST_F(MainDlgTest, TheAccountOfARunTellsWhatBecameOfEachRowAndFindsTheFailedOnes) {
    const QString folder = dir.File(QStringLiteral("trip"));
    ASSERT_TRUE(QDir().mkpath(folder));
    auto dlg = Open(std::make_unique<QStringList>(QStringList{
        MakeFile(QStringLiteral("a.jpg")), MakeFile(QStringLiteral("bad1.jpg")),
        MakeFile(QStringLiteral("c.jpg")), MakeFile(QStringLiteral("bad2.jpg")), folder}));
    QLabel* account = dlg->RunAccountLabel();
    QPushButton* next = dlg->NextFailedButton();
    EXPECT_FALSE(account->isVisible()); // no run yet
    EXPECT_FALSE(next->isVisible());
    CVirtualFileList& grid = dlg->Grid();
    ASSERT_EQ(grid.RowCount(), 5);

    dlg->ControlAs<QPushButton>(MainControl::PerformButton)->click();
    EXPECT_TRUE(account->isVisible());
    EXPECT_EQ(account->text(),
              QStringLiteral("Done: 2 changed, 2 failed, 1 left unchanged, 0 not processed"));
    ASSERT_TRUE(next->isVisible());
    ASSERT_TRUE(next->isEnabled());
    auto selectedName = [&] {
        const std::vector<int> rows = grid.SelectedRows();
        return rows.size() == 1 ? grid.model()->index(rows[0], 0).data().toString() : QString();
    };
    QStringList visited;
    for (int i = 0; i < 3; ++i) {
        next->click();
        visited << selectedName();
    }
    EXPECT_EQ(visited, (QStringList{QStringLiteral("bad1.jpg"), QStringLiteral("bad2.jpg"),
                                    QStringLiteral("bad1.jpg")}));

    // Another action keeps the account (and F8 still finds the failed files).
    dlg->SelectAction(1);
    EXPECT_EQ(account->text(),
              QStringLiteral("Done: 2 changed, 2 failed, 1 left unchanged, 0 not processed"));
    grid.selectRow(0);
    dlg->activateWindow();
    // Activation comes through the event loop; only a fault takes a minute.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get(), 60000));
    QTest::keyClick(&grid, Qt::Key_F8);
    EXPECT_EQ(selectedName(), QStringLiteral("bad1.jpg"));

    // A new run starts without the old account and ends with its own.
    Gate gate;
    actions.configs[1].gate = &gate;
    bool hiddenDuringRun = false;
    Poll([&]() {
        if (gate.Started() < 1)
            return false;
        hiddenDuringRun = !account->isVisible();
        gate.Release(5);
        return true;
    });
    dlg->ControlAs<QPushButton>(MainControl::PerformButton)->click();
    EXPECT_TRUE(hiddenDuringRun);
    EXPECT_TRUE(account->isVisible());
    Close(dlg);
}

// Enter never starts a run: not in the action list (where the focus starts), nor on a grid
// row, nor in the file-selection pane. Only the button does (Space on it, its mnemonic) and
// Ctrl+Return, which its tooltip names.
TEST_F(MainDlgTest, EnterStartsNothingOnlyTheButtonAndCtrlReturnDo) {
    auto dlg = Open(std::make_unique<QStringList>(
        QStringList{MakeFile(QStringLiteral("a.jpg")), MakeFile(QStringLiteral("b.jpg"))}));
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get(), 60000));
    auto* perform = dlg->ControlAs<QPushButton>(MainControl::PerformButton);
    EXPECT_FALSE(perform->isDefault());
    EXPECT_FALSE(perform->autoDefault());
    EXPECT_EQ(perform->text(), QStringLiteral("&Perform Changes"));
    EXPECT_TRUE(perform->toolTip().endsWith(QStringLiteral("(Ctrl+Return)")));

    auto* selector = dlg->ControlAs<QComboBox>(MainControl::ActionSelector);
    CVirtualFileList& grid = dlg->Grid();
    grid.selectRow(1);
    QWidget* files = dlg->Control(MainControl::FileSelectionPlace)->findChild<QCheckBox*>();
    ASSERT_NE(files, nullptr);
    for (QWidget* w : std::initializer_list<QWidget*>{selector, &grid, files, perform}) {
        w->setFocus();
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(w, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(actions.configs[0].processed, 0) << w->metaObject()->className();
    }
    EXPECT_EQ(FindTopLevel(QStringLiteral("ProgressWindow")), nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(grid.RowCount(), 2);

    grid.setFocus();
    QTest::keyClick(&grid, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(actions.configs[0].processed, 2);
    dlg->ClearFiles(); // no question about the files the run changed
    dlg->LoadDroppedFiles(DropList(QStringList{MakeFile(QStringLiteral("c.jpg"))}));
    perform->setFocus();
    QTest::keyClick(perform, Qt::Key_Space);
    EXPECT_EQ(actions.configs[0].processed, 3);
    dlg->ClearFiles();
    dlg->LoadDroppedFiles(DropList(QStringList{MakeFile(QStringLiteral("d.jpg"))}));
    dlg->activateWindow(); // the progress windows of the runs had the focus
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get(), 60000));
    selector->setFocus();
    QTest::keyClick(selector, Qt::Key_P, Qt::AltModifier);
    // A mnemonic presses the button as a click would be seen, a moment later.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        QApplication::processEvents();
        return actions.configs[0].processed == 4;
    }));
    Close(dlg);
}

// Esc in the window, the action list or the grid keeps the window and its list; the close
// box and Ctrl+Q close it.
TEST_F(MainDlgTest, EscKeepsTheWindowAndItsListCtrlQClosesIt) {
    auto dlg = Open(std::make_unique<QStringList>(QStringList{MakeFile(QStringLiteral("a.jpg"))}));
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get(), 60000));
    bool finished = false;
    QObject::connect(dlg.get(), &QDialog::finished, [&] { finished = true; });
    for (QWidget* w : std::initializer_list<QWidget*>{
             dlg.get(), dlg->Control(MainControl::ActionSelector), &dlg->Grid()}) {
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Escape);
        EXPECT_TRUE(dlg->isVisible()) << w->metaObject()->className();
    }
    EXPECT_FALSE(finished);
    EXPECT_EQ(dlg->Grid().RowCount(), 1);
    QTest::keyClick(&dlg->Grid(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(finished);
    dlg.reset();

    dlg = Open(std::make_unique<QStringList>(QStringList{MakeFile(QStringLiteral("a.jpg"))}));
    EXPECT_TRUE(dlg->close()); // the close box
    EXPECT_FALSE(dlg->isVisible());
}

// After a stopped run the next start asks: continue with the files the run did not change
// (the default), run over all of them again, or not run. A file is changed twice only when
// the user says so; after a complete run, all are asked about.
enum class GoOn { Continue, All, Cancel };
class GoOnTest : public MainDlgTest, public ::testing::WithParamInterface<GoOn> {};

TEST_P(GoOnTest, AfterAStopTheNextStartAsksToContinueOrRunOverAll) {
    const GoOn answer = GetParam();
    Gate gate;
    actions.configs[0].gate = &gate;
    auto dlg = Open(std::make_unique<QStringList>(QStringList{MakeFile(QStringLiteral("a.jpg")),
                                                              MakeFile(QStringLiteral("b.jpg")),
                                                              MakeFile(QStringLiteral("c.jpg"))}));
    auto* perform = dlg->ControlAs<QPushButton>(MainControl::PerformButton);
    // Stopped at the first file.
    Poll([&] {
        QWidget* progress = FindTopLevel(QStringLiteral("ProgressWindow"));
        if (!progress || gate.Started() < 1)
            return false;
        progress->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        OnNextModal([&](QWidget* w) {
            gate.Release(100);
            static_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click();
        });
        return true;
    });
    perform->click();
    ASSERT_EQ(actions.configs[0].processed, 1);
    ASSERT_EQ(dlg->RunAccountLabel()->text(),
              QStringLiteral("Stopped: 1 changed, 0 failed, 0 left unchanged, 2 not processed"));

    QString text, informative, defaultButton;
    OnNextModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        text = box->text();
        informative = box->informativeText();
        defaultButton = box->defaultButton()->text();
        const QString wanted = answer == GoOn::Continue ? QStringLiteral("&Continue")
                               : answer == GoOn::All    ? QStringLiteral("Run Over &All")
                                                        : box->button(QMessageBox::Cancel)->text();
        for (QAbstractButton* button : box->buttons())
            if (button->text() == wanted)
                button->click();
    });
    perform->click();
    EXPECT_EQ(text,
              QStringLiteral("The last run was stopped: it changed 1 of the 3 files listed."));
    EXPECT_EQ(informative,
              QStringLiteral("Continue with the 2 files it did not change, or run over all 3 "
                             "files again? Running over all changes the 1 files a second time (a "
                             "shift moves them twice)."));
    EXPECT_EQ(defaultButton, QStringLiteral("&Continue"));
    const int processed[] = {3, 4, 1};
    EXPECT_EQ(actions.configs[0].processed, processed[static_cast<int>(answer)]);
    if (answer == GoOn::Cancel) {
        EXPECT_TRUE(dlg->RunAccountLabel()->text().startsWith(QStringLiteral("Stopped:")));
        Close(dlg);
        return;
    }
    // A continued run gives the account of the whole: the row changed before keeps its mark.
    EXPECT_EQ(dlg->RunAccountLabel()->text(),
              QStringLiteral("Done: 3 changed, 0 failed, 0 left unchanged, 0 not processed"));
    CVirtualFileList& grid = dlg->Grid();
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(grid.model()->index(row, 0).data(Qt::DecorationRole).value<QPixmap>().toImage(),
                  grid.Images()[ImageSucceeded].toImage())
            << row;

    // Every file changed: a start asks whether to change them all again, and no is the default.
    OnNextModal([&](QWidget* w) {
        auto* box = static_cast<QMessageBox*>(w);
        text = box->text();
        defaultButton = box->defaultButton()->text();
        box->defaultButton()->click();
    });
    perform->click();
    EXPECT_EQ(text, QStringLiteral("The last run changed all 3 files listed."));
    EXPECT_EQ(defaultButton, QMessageBox().addButton(QMessageBox::Cancel)->text());
    EXPECT_EQ(actions.configs[0].processed, processed[static_cast<int>(answer)]);
    // Another action is not asked about.
    dlg->SelectAction(1);
    dlg->ControlAs<QPushButton>(MainControl::PerformButton)->click();
    EXPECT_EQ(actions.configs[1].processed, 3);
    Close(dlg);
}

INSTANTIATE_TEST_SUITE_P(Answers, GoOnTest,
                         ::testing::Values(GoOn::Continue, GoOn::All, GoOn::Cancel));

// The account belongs to the run it tells of: it goes when the list changes.
TEST_F(MainDlgTest, TheAccountGoesWhenTheListChanges) {
    const QString a = MakeFile(QStringLiteral("a.jpg"));
    const QString b = MakeFile(QStringLiteral("b.jpg"));
    const std::pair<const char*, std::function<void(CMainDlg&)>> changes[] = {
        {"clear", [](CMainDlg& dlg) { dlg.ClearFiles(); }},
        {"remove",
         [](CMainDlg& dlg) {
             dlg.Grid().selectRow(0);
             dlg.RemoveSelectedFiles();
         }},
        {"drop", [&](CMainDlg& dlg) { dlg.LoadDroppedFiles(DropList(QStringList{b})); }},
    };
    for (const auto& [name, change] : changes) {
        auto dlg = Open(std::make_unique<QStringList>(QStringList{a, b}));
        dlg->ControlAs<QPushButton>(MainControl::PerformButton)->click();
        ASSERT_TRUE(dlg->RunAccountLabel()->isVisible()) << name;
        change(*dlg);
        EXPECT_FALSE(dlg->RunAccountLabel()->isVisible()) << name;
        EXPECT_FALSE(dlg->NextFailedButton()->isVisible()) << name;
        Close(dlg);
    }
}

// Holds a load before each of its steps until released.
class HeldLoad : public ILoaderObserver {
public:
    void BeforeStep(int) override {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_released; });
    }
    void WhilePaused(int) override {}
    void Release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
};

// The question that Cancel asks while files load and while an action runs belongs to the
// progress window the user pressed Cancel in: it is the box's parent, the box is transient
// for it and modal, so a window manager keeps it over that window while the work waits for
// the answer (the main dialog is disabled then and owns no question).
TEST_F(MainDlgTest, CancelQuestionsBelongToTheProgressWindow) {
    auto dlg = Open();
    const QString photo = MakeFile(QStringLiteral("a.jpg"));
    HeldLoad load;
    Gate run;
    actions.configs[0].gate = &run;
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(photo)});

    struct Case {
        const char* question;
        std::function<void()> start;   // shows the progress window and waits in it
        std::function<void()> release; // lets the held work end
    };
    const Case cases[] = {
        {"Are you sure you want to cancel loading of the files?",
         [&] {
             dlg->Collection().SetLoaderObserver(&load);
             dlg->LoadDroppedFiles(DropListFromMimeData(&dropped));
             dlg->Collection().SetLoaderObserver(nullptr);
         },
         [&] { load.Release(); }},
        {"Are you sure you want to cancel the current action?",
         [&] { dlg->ControlAs<QPushButton>(MainControl::PerformButton)->click(); },
         [&] { run.Release(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        QPointer<QWidget> progress;
        QString question;
        bool ownedByProgress = false;
        bool transientForProgress = false;
        bool modal = false;
        bool ownerDisabled = false;
        Poll([&] {
            if (!progress) {
                progress = FindTopLevel(QStringLiteral("ProgressWindow"));
                if (!progress)
                    return false;
                progress->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
                return false;
            }
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return false;
            question = box->text();
            ownedByProgress = box->parentWidget() == progress;
            transientForProgress =
                box->windowHandle() && progress->windowHandle() &&
                box->windowHandle()->transientParent() == progress->windowHandle();
            modal = box->isModal();
            ownerDisabled = !dlg->isEnabled();
            box->button(QMessageBox::No)->click();
            c.release();
            return true;
        });
        c.start();
        EXPECT_EQ(question, QString::fromLatin1(c.question));
        EXPECT_TRUE(ownedByProgress);
        EXPECT_TRUE(transientForProgress);
        EXPECT_TRUE(modal);
        EXPECT_TRUE(ownerDisabled);
        EXPECT_EQ(FindTopLevel(QStringLiteral("ProgressWindow")), nullptr);
    }
    // Both answered No: the file was loaded and processed.
    EXPECT_EQ(dlg->Grid().RowCount(), 1);
    EXPECT_EQ(actions.configs[0].processed, 1);
    Close(dlg);
}

TEST_F(MainDlgTest, AnUnconfirmedRiskShowsPleaseConfirmEachTimeAndProcessesNothing) {
    actions.configs[0].agreed = false;
    auto dlg = Open(std::make_unique<QStringList>(QStringList{MakeFile(QStringLiteral("a.jpg"))}));
    for (int press = 0; press < 2; ++press) {
        QString caption, heading, warning;
        bool bold = false;
        OnNextModal([&](QWidget* w) {
            auto* confirm = qobject_cast<CConfirmWarningDlg*>(w);
            ASSERT_NE(confirm, nullptr);
            caption = confirm->windowTitle();
            auto* first = confirm->ControlAs<QLabel>(ConfirmControl::Heading);
            heading = first->text();
            bold = first->font().bold();
            warning = confirm->ControlAs<QLabel>(ConfirmControl::Warning)->text();
            confirm->reject(); // Esc ends it like OK
        });
        dlg->PerformChanges();
        EXPECT_EQ(caption, QStringLiteral("Please Confirm"));
        EXPECT_EQ(
            heading,
            QStringLiteral(
                "Please confirm that you are using this feature at your own risk and discretion."));
        EXPECT_TRUE(bold);
        EXPECT_EQ(warning, QString::fromLatin1(ConfirmText::Warning));
    }
    EXPECT_EQ(actions.configs[0].processed, 0);
    actions.configs[0].agreed = true;
    dlg->PerformChanges();
    EXPECT_EQ(actions.configs[0].processed, 1);
    Close(dlg);
}

TEST_F(MainDlgTest, EnterAndEscInsideAPaneLeaveItInPlace) {
    auto dlg = Open();
    CBaseChangeDlg* panel = dlg->CurrentPanel();
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(panel, &press);
        panel->reject();
        panel->accept();
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(dlg->CurrentPanel(), panel);
    }
    Close(dlg);
}

TEST_F(MainDlgTest, AboutShowsMajorAndBuildOfTheLibraryVersion) {
    auto dlg = Open();
    QString version, caption;
    bool picture = false;
    OnNextModal([&](QWidget* w) {
        auto* about = qobject_cast<CAboutDlg*>(w);
        ASSERT_NE(about, nullptr);
        caption = about->windowTitle();
        version = about->ControlAs<QLabel>(AboutControl::Version)->text();
        picture = !about->Picture().isNull();
        about->accept();
    });
    dlg->ShowAbout();
    EXPECT_EQ(caption, QStringLiteral("About Tessel"));
    EXPECT_EQ(version, QStringLiteral("Version: 1.20")); // the library's version is 1.0.20.0
    EXPECT_TRUE(picture);
    Close(dlg);
}

TEST_F(MainDlgTest, AboutWithoutThePictureSaysWhichFileCouldNotBeOpened) {
    // A copy of the library in a folder without LogoScreen.bmp.
    const QString library = dir.File(QStringLiteral("libtsl.so"));
    ASSERT_TRUE(QFile::copy(LibraryFile(), library));
    QString caption, text;
    OnNextModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle();
        text = box->text();
        box->accept();
    });
    CAboutDlg about(library, nullptr);
    EXPECT_EQ(caption,
              QStringLiteral("Error opening file: ") + dir.File(QStringLiteral("LogoScreen.bmp")));
    EXPECT_EQ(text, QStringLiteral("No such file or directory"));
    EXPECT_TRUE(about.Picture().isNull());
    EXPECT_EQ(about.ControlAs<QLabel>(AboutControl::Version)->text(),
              QStringLiteral("Version: 1.20"));
}

} // namespace

namespace {

// The real "Copy file creation or modified date to JPEG EXIF timestamp" action over a real
// photo: with its agreement box clear, every press shows "Please Confirm" and the photo stays
// as it was.
TEST(RealActions, WritingActionWithoutAgreementChangesNothing) {
    testsupport::ScopedSettings settings;
    testsupport::TempDir dir;
    const QString photo = dir.File(QStringLiteral("photo.jpg"));
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(photo, "JPEG"));
    const QByteArray before = testsupport::ReadFile(photo);

    CMainDlg dlg(std::make_unique<QStringList>(QStringList{photo}));
    dlg.show();
    dlg.SelectAction(2);
    auto* agreement = dlg.CurrentPanel()->ControlAs<QCheckBox>(PanelControl::Agreement);
    ASSERT_NE(agreement, nullptr);
    EXPECT_FALSE(agreement->isChecked());
    for (int press = 0; press < 2; ++press) {
        QString caption;
        OnNextModal([&](QWidget* w) {
            caption = w->windowTitle();
            static_cast<QDialog*>(w)->accept();
        });
        dlg.ControlAs<QPushButton>(MainControl::PerformButton)->click();
        EXPECT_EQ(caption, QStringLiteral("Please Confirm"));
    }
    EXPECT_EQ(testsupport::ReadFile(photo), before);
    EXPECT_FALSE(dlg.Grid().model()->index(0, 0).data(Qt::DecorationRole).isValid());
    dlg.reject();
}

} // namespace
