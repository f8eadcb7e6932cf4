// Taking runs back from the window, with real photos, the real exiftool and real journals:
// any kept run can be picked, the work shows its progress and can be stopped, and the rows
// show what the files hold afterwards.
#include <gtest/gtest.h>

#include <optional>

#include <sys/syscall.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

#include "../actions/actionfixtures.h"
#include "testsupport.h"
#include "tsl/actions/actionsupport.h"
#include "tsl/metadata/photowrite.h"
#include "tsl/resources/panelcontrols.h"
#include "tsl/ui/durationedit.h"
#include "tsl/ui/panels/adjustjpegexiftimestampdlg.h"
#include "tsl/ui/window/maindlg.h"
#include "tsl/ui/window/runlistdlg.h"
#include "tsl/ui/window/virtualfilelist.h"
#include "uitest.h"

using namespace actionfixtures;

namespace {

constexpr int AdjustAction = 3;
enum Column { NameColumn, TakenOnColumn, NewDateColumn };

class UndoTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_oldState = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.Path()));
    }
    void TearDown() override {
        if (dlg)
            dlg->done(0);
        dlg.reset();
        qputenv("XDG_STATE_HOME", m_oldState);
    }
    QString Photo(const QString& name) {
        const QString path = dir.File(name);
        EXPECT_TRUE(MakeJpeg(path));
        EXPECT_TRUE(SetCaptureDate(path, "2014:07:04 10:00:00"));
        return path;
    }
    // The window over files with "Adjust" moving the dates by an hour, its risk accepted.
    void Open(const QStringList& files) {
        dlg = std::make_unique<CMainDlg>(std::make_unique<QStringList>(files));
        dlg->show();
        dlg->SelectAction(AdjustAction);
        auto* panel = dynamic_cast<CAdjustJpegExifTimestampDlg*>(dlg->CurrentPanel());
        ASSERT_NE(panel, nullptr);
        panel->Duration()->Field(DurationEdit::Part::Hours)->setValue(1);
        panel->ControlAs<QCheckBox>(PanelControl::Agreement)->click();
    }
    void Perform() { dlg->ControlAs<QPushButton>(MainControl::PerformButton)->click(); }
    // Waits until the cell of the row shows text.
    bool CellShows(int row, int column, const QString& text) {
        const QModelIndex cell = dlg->Grid().model()->index(row, column);
        return testsupport::WaitUntil([&] {
            QApplication::processEvents();
            return cell.data().toString() == text;
        });
    }

    testsupport::ScopedSettings settings;
    testsupport::ScopedTimeZone zone{"UTC0"};
    testsupport::TempDir dir;
    testsupport::TempDir state;
    std::unique_ptr<CMainDlg> dlg;

private:
    QByteArray m_oldState;
};

// Whether a thread of this process waits in flock: the undo's worker at a file the test holds
// locked, past its look at the stop (which is what the test must press Cancel after).
bool AThreadWaitsInFlock() {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile syscall(tasks.filePath(task) + QStringLiteral("/syscall"));
        if (syscall.open(QIODevice::ReadOnly) &&
            syscall.readAll().split(' ').value(0).toLong() == SYS_flock)
            return true;
    }
    return false;
}

// What the user met while taking a run back.
struct UndoSeen {
    QStringList runs;         // the list's lines: start, action and files
    int progressMaximum = -1; // the progress bar's range
    QString stopQuestion;     // asked after Cancel
    QString report;           // the box at the end
};

// Takes back the run on line pickLine of the list, saying yes to it; with locks held on the
// files, presses Cancel in the progress window, says yes to stopping and then lets the files
// go (the file in progress completes).
// Notes the progress bar's range of the progress window when it is shown and when it goes:
// a quick undo may show it for less than one look of a timer.
class ProgressWatch : public QObject {
public:
    explicit ProgressWatch(UndoSeen& seen) : m_seen(seen) { qApp->installEventFilter(this); }
    ~ProgressWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
            auto* window = qobject_cast<QWidget*>(watched);
            if (window && window->isWindow() &&
                window->objectName() == QLatin1String("ProgressWindow"))
                if (auto* bar = window->findChild<QProgressBar*>())
                    m_seen.progressMaximum = bar->maximum();
        }
        return false;
    }

private:
    UndoSeen& m_seen;
};

UndoSeen TakeBack(CMainDlg& dlg, int pickLine, std::vector<std::optional<PhotoLock>>* locks) {
    UndoSeen seen;
    const ProgressWatch watch(seen);
    bool cancelled = false;
    QTimer answering;
    answering.setInterval(10);
    QObject::connect(&answering, &QTimer::timeout, [&] {
        if (QWidget* progress = uitest::FindTopLevel(QStringLiteral("ProgressWindow"))) {
            seen.progressMaximum = progress->findChild<QProgressBar*>()->maximum();
            if (locks && !cancelled && AThreadWaitsInFlock()) {
                cancelled = true;
                progress->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
                return;
            }
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* list = qobject_cast<RunListDlg*>(modal)) {
            QTreeWidget* lines = list->List();
            for (int i = 0; i < lines->topLevelItemCount(); ++i)
                seen.runs << lines->topLevelItem(i)->text(1) + QLatin1Char('/') +
                                 lines->topLevelItem(i)->text(2);
            lines->setCurrentItem(lines->topLevelItem(pickLine));
            list->TakeBackButton()->click();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (box->text().startsWith(QStringLiteral("Take back this run"))) {
                box->button(QMessageBox::Yes)->click();
            } else if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                seen.stopQuestion = box->text();
                yes->click();
                if (locks)
                    locks->clear();
            } else {
                seen.report = box->text();
                box->accept();
            }
        }
    });
    answering.start();
    dlg.UndoRunButton()->click();
    answering.stop();
    return seen;
}

TEST_F(UndoTest, AnyKeptRunIsTakenBackUnderAProgressWindowThatStopsIt) {
    const QStringList trip{Photo(QStringLiteral("a.jpg")), Photo(QStringLiteral("b.jpg")),
                           Photo(QStringLiteral("c.jpg"))};
    const QString other = Photo(QStringLiteral("d.jpg"));
    const QString shifted = FormatCellDate(COleDateTime(2014, 7, 4, 11, 0, 0));

    // The first run: the rows it changed show what their files hold, not a second shift.
    Open(trip);
    Perform();
    for (const QString& photo : trip)
        ASSERT_EQ(ReadCaptureDate(photo), QByteArray("2014:07:04 11:00:00"));
    EXPECT_TRUE(CellShows(0, TakenOnColumn, shifted));
    EXPECT_TRUE(CellShows(0, NewDateColumn, shifted));
    // A second run, over another file.
    dlg->ClearFiles();
    dlg->LoadDroppedFiles(DropList(QStringList{other}));
    Perform();
    ASSERT_EQ(ReadCaptureDate(other), QByteArray("2014:07:04 11:00:00"));
    dlg->ClearFiles();
    dlg->LoadDroppedFiles(DropList(trip));
    Perform(); // asks nothing: the list was cleared since the first run
    for (const QString& photo : trip)
        ASSERT_EQ(ReadCaptureDate(photo), QByteArray("2014:07:04 12:00:00"));
    ASSERT_TRUE(dlg->RunAccountLabel()->isVisible());

    // The run over the other file is not the last one, and is taken back alone.
    UndoSeen seen = TakeBack(*dlg, 1, nullptr);
    EXPECT_EQ(seen.runs, (QStringList{QStringLiteral("Adjust JPEG EXIF timestamp/3"),
                                      QStringLiteral("Adjust JPEG EXIF timestamp/1"),
                                      QStringLiteral("Adjust JPEG EXIF timestamp/3")}));
    EXPECT_EQ(seen.progressMaximum, 1);
    EXPECT_EQ(seen.report, QStringLiteral("The run was taken back: 1 restored, 0 not changed, "
                                          "0 left alone, 0 failed."));
    EXPECT_EQ(ReadCaptureDate(other), QByteArray("2014:07:04 10:00:00"));
    EXPECT_FALSE(dlg->RunAccountLabel()->isVisible());

    // The last run (below the undo just made), stopped after its first file: the others keep
    // the run's dates.
    std::vector<std::optional<PhotoLock>> locks;
    for (const QString& photo : trip) {
        int error = 0;
        locks.push_back(PhotoLock::Acquire(photo, false, error));
        ASSERT_TRUE(locks.back()) << error;
    }
    seen = TakeBack(*dlg, 1, &locks);
    EXPECT_EQ(seen.runs.value(0), QStringLiteral("Undo/1"));
    EXPECT_EQ(seen.progressMaximum, 3);
    EXPECT_EQ(seen.stopQuestion, QString::fromLatin1(MainText::StopTakingBack));
    EXPECT_EQ(seen.report,
              QStringLiteral("Taking the run back was stopped: 1 restored, 0 not changed, 0 left "
                             "alone, 0 failed, 2 not reached. Take the same run back again to "
                             "finish it."));
    int back = 0;
    for (const QString& photo : trip)
        back += ReadCaptureDate(photo) == QByteArray("2014:07:04 11:00:00");
    EXPECT_EQ(back, 1);

    // Taken back again, it ends; the rows show the dates read again, and what a run would
    // write now.
    seen = TakeBack(*dlg, 2, nullptr);
    EXPECT_EQ(seen.runs.size(), 5);
    EXPECT_EQ(seen.report, QStringLiteral("The run was taken back: 2 restored, 1 not changed, "
                                          "0 left alone, 0 failed."));
    for (const QString& photo : trip)
        EXPECT_EQ(ReadCaptureDate(photo), QByteArray("2014:07:04 11:00:00"));
    EXPECT_TRUE(CellShows(0, TakenOnColumn, shifted));
    EXPECT_TRUE(CellShows(0, NewDateColumn, FormatCellDate(COleDateTime(2014, 7, 4, 12, 0, 0))));
    EXPECT_FALSE(dlg->RunAccountLabel()->isVisible());
}

} // namespace
