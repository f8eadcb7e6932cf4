// The executor base with a test action over a real display list: outcomes per row, pause
// and stop through the change run, a second run, the start check and the look-ups.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <mutex>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "testsupport.h"
#include "tsl/actions/execute.h"
#include "tsl/main/filedescriptor.h"
#include "tsl/main/filecollection.h"
#include "tsl/main/filelistgrid.h"
#include "tsl/main/ownerui.h"

namespace {

constexpr auto Patience = std::chrono::seconds(60);

// A list of real files, expanded by a real collection.
class Files {
public:
    explicit Files(int count) {
        for (int i = 0; i < count; ++i) {
            const QString path =
                m_dir.File(QStringLiteral("f%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
            EXPECT_TRUE(testsupport::WriteFile(path, "x"));
            EXPECT_TRUE(m_collection.AddPath(path));
        }
        m_collection.Rebuild(true, true, true, nullptr);
    }
    const CFileCollection::DisplayList* List() const { return m_collection.GetDisplayList(); }
    QString Path(int row) const { return (*List())[static_cast<size_t>(row)]->GetPath(); }

private:
    testsupport::TempDir m_dir;
    CFileCollection m_collection;
};

// Holds the worker inside ProcessFile at chosen rows until released.
class Gates {
public:
    void Hold(int row) {
        std::lock_guard lock(m_mutex);
        m_held[row] = false;
    }
    // Worker side.
    void Pass(int row) {
        std::unique_lock lock(m_mutex);
        const auto gate = m_held.find(row);
        if (gate == m_held.end())
            return;
        m_reached.insert(row);
        m_changed.notify_all();
        EXPECT_TRUE(m_changed.wait_for(lock, Patience, [&] { return gate->second; }));
    }
    bool WaitReached(int row) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, Patience, [&] { return m_reached.contains(row); });
    }
    bool Reached(int row) {
        std::lock_guard lock(m_mutex);
        return m_reached.contains(row);
    }
    void Release(int row) {
        std::lock_guard lock(m_mutex);
        m_held[row] = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, bool> m_held;
    std::set<int> m_reached;
};

class TestParent : public CVirtualFileListParent {
public:
    TestParent(CExecute* executor, bool* destroyed)
        : CVirtualFileListParent(executor), m_destroyed(destroyed) {}
    ~TestParent() override {
        if (m_destroyed)
            *m_destroyed = true;
    }
    QString GetSectionName() const override { return QStringLiteral("TestFileList"); }
    QString GetCellText(int, int) override { return {}; }
    void SetupColumns(IFileListGrid&) override {}

private:
    bool* m_destroyed;
};

// An action that fails or succeeds by a rule and records which paths it was given.
class TestAction : public CExecute {
public:
    TestAction(const DisplayList* files, Gates& gates, bool succeed,
               bool* parentDestroyed = nullptr)
        : CExecute(files), m_gates(gates), m_succeed(succeed), m_parentDestroyed(parentDestroyed) {}
    ~TestAction() override {
        RequestStop();
        WaitForWorker();
    }

    bool ProcessFile(CFileDescriptor& record) override {
        int row = 0;
        {
            std::lock_guard lock(m_mutex);
            row = static_cast<int>(m_processed.size());
            m_processed.push_back(record.GetPath());
        }
        // A worker copy starts fresh.
        EXPECT_FALSE(record.IsProcessed());
        EXPECT_TRUE(record.GetMessage().isEmpty());
        m_gates.Pass(row);
        if (!m_succeed)
            record.SetMessage(QStringLiteral("Cannot change ") + record.GetName());
        return m_succeed;
    }
    std::unique_ptr<CVirtualFileListParent> CreateFileListParent() override {
        return std::make_unique<TestParent>(this, m_parentDestroyed);
    }
    bool CanStart() override { return true; }

    void SetSucceed(bool succeed) { m_succeed = succeed; }
    std::vector<QString> Processed() {
        std::lock_guard lock(m_mutex);
        return m_processed;
    }
    void ForgetProcessed() {
        std::lock_guard lock(m_mutex);
        m_processed.clear();
    }

private:
    Gates& m_gates;
    bool m_succeed;
    bool* m_parentDestroyed;
    std::mutex m_mutex;
    std::vector<QString> m_processed;
};

// An action without its own start check.
class BareAction : public CExecute {
public:
    using CExecute::CExecute;
    bool ProcessFile(CFileDescriptor&) override { return true; }
    std::unique_ptr<CVirtualFileListParent> CreateFileListParent() override { return nullptr; }
};

// The grid's side of the row refresh: the rows asked for, in order.
class RecordingGrid : public IRowRefresh {
public:
    void RefreshRow(int row) override {
        std::lock_guard lock(m_mutex);
        m_rows.push_back(row);
    }
    void ExecutorDestroyed(const CExecute* executor) override { destroyed = executor; }
    std::vector<int> Rows() {
        std::lock_guard lock(m_mutex);
        return m_rows;
    }
    const CExecute* destroyed = nullptr;

private:
    std::mutex m_mutex;
    std::vector<int> m_rows;
};

std::vector<int> Range(int count) {
    std::vector<int> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back(i);
    return rows;
}

std::vector<QString> PathsOf(const Files& files, int count) {
    std::vector<QString> paths;
    for (int i = 0; i < count; ++i)
        paths.push_back(files.Path(i));
    return paths;
}

TEST(Execute, EveryFileFailingMarksEveryRowAndTheRunEnds) {
    const Files files(6);
    Gates gates;
    RecordingGrid grid;
    TestAction action(files.List(), gates, false);
    action.SetGrid(&grid);
    ASSERT_TRUE(action.Start());
    action.WaitForWorker();

    EXPECT_FALSE(action.IsRunning());
    EXPECT_EQ(action.GetProcessedCount(), 6);
    EXPECT_EQ(action.Processed(), PathsOf(files, 6));
    EXPECT_EQ(grid.Rows(), Range(6));
    for (int row = 0; row < 6; ++row) {
        const CFileDescriptor* listed = action.GetDescriptor(row);
        ASSERT_NE(listed, nullptr);
        const CFileDescriptor* result = action.FindResult(listed->GetPath());
        ASSERT_NE(result, nullptr);
        EXPECT_NE(result, listed);
        EXPECT_TRUE(result->IsProcessed());
        EXPECT_FALSE(result->Succeeded());
        EXPECT_EQ(result->GetMessage(), "Cannot change " + listed->GetName());
        // The display list is never changed by a run.
        EXPECT_FALSE(listed->IsProcessed());
        EXPECT_TRUE(listed->GetMessage().isEmpty());
    }
}

// Rows no action takes never reach it: a folder (added or found inside one) and a link met
// inside a listed folder are not changed, which is no failure; a pipe named like a photo
// fails with the reason, never opened. The files beside them reach the action.
TEST(Execute, FoldersLinksAndPipesNeverReachTheAction) {
    testsupport::TempDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.File(QStringLiteral("trip/day.jpg"))));
    ASSERT_TRUE(QDir().mkpath(dir.File(QStringLiteral("elsewhere"))));
    const QString a = dir.File(QStringLiteral("trip/a.jpg"));
    const QString b = dir.File(QStringLiteral("trip/day.jpg/b.jpg"));
    for (const QString& file : {a, b, dir.File(QStringLiteral("elsewhere/o.jpg"))})
        ASSERT_TRUE(testsupport::WriteFile(file, "x"));
    ASSERT_TRUE(QFile::link(QStringLiteral("../elsewhere/o.jpg"),
                            dir.File(QStringLiteral("trip/link.jpg"))));
    ASSERT_EQ(
        mkfifo(QFile::encodeName(dir.File(QStringLiteral("trip/pipe.jpg"))).constData(), 0600), 0);
    CFileCollection collection;
    ASSERT_TRUE(collection.AddPath(dir.File(QStringLiteral("trip"))));
    collection.Rebuild(true, true, true, nullptr);

    const std::map<QString, std::pair<FileOutcome, QString>> expected = {
        {dir.File(QStringLiteral("trip")), {FileOutcome::NotChanged, "Folder: not changed."}},
        {a, {FileOutcome::Failed, "Cannot change a.jpg"}},
        {dir.File(QStringLiteral("trip/day.jpg")),
         {FileOutcome::NotChanged, "Folder: not changed."}},
        {b, {FileOutcome::Failed, "Cannot change b.jpg"}},
        {dir.File(QStringLiteral("trip/link.jpg")),
         {FileOutcome::NotChanged, "Link not followed: ../elsewhere/o.jpg"}},
        {dir.File(QStringLiteral("trip/pipe.jpg")),
         {FileOutcome::Failed,
          "Not a regular file (a pipe, socket or device): it is left as it is."}},
    };
    Gates gates;
    TestAction action(collection.GetDisplayList(), gates, false);
    ASSERT_EQ(action.GetCount(), static_cast<int>(expected.size()));
    ASSERT_TRUE(action.Start());
    action.WaitForWorker();
    EXPECT_EQ(action.Processed(), (std::vector<QString>{a, b}));
    for (const auto& [path, outcome] : expected) {
        SCOPED_TRACE(path.toStdString());
        const CFileDescriptor* result = action.FindResult(path);
        ASSERT_NE(result, nullptr);
        EXPECT_TRUE(result->IsProcessed());
        EXPECT_EQ(result->Outcome(), outcome.first);
        EXPECT_EQ(result->GetMessage(), outcome.second);
    }
}

TEST(Execute, SecondRunClearsTheResultsFirst) {
    const Files files(4);
    Gates gates;
    TestAction action(files.List(), gates, true);
    ASSERT_TRUE(action.Start());
    action.WaitForWorker();
    ASSERT_EQ(action.GetProcessedCount(), 4);

    action.ForgetProcessed();
    action.SetSucceed(false);
    gates.Hold(0);
    ASSERT_TRUE(action.Start());
    ASSERT_TRUE(gates.WaitReached(0));
    EXPECT_TRUE(action.IsRunning());
    EXPECT_FALSE(action.Start()); // a run is going on
    EXPECT_EQ(action.GetProcessedCount(), 0);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(action.FindResult(files.Path(row)), nullptr);
    gates.Release(0);
    action.WaitForWorker();
    EXPECT_EQ(action.Processed(), PathsOf(files, 4));
    for (int row = 0; row < 4; ++row)
        EXPECT_FALSE(action.FindResult(files.Path(row))->Succeeded());
}

TEST(Execute, LookUpsOutsideTheListGiveNone) {
    const Files files(3);
    Gates gates;
    TestAction action(files.List(), gates, true);
    EXPECT_EQ(action.GetCount(), 3);
    EXPECT_EQ(action.GetDescriptor(-1), nullptr);
    EXPECT_EQ(action.GetDescriptor(3), nullptr);
    EXPECT_EQ(action.GetDescriptor(2), (*files.List())[2].get());
    EXPECT_EQ(action.FindResult(files.Path(0)), nullptr);

    TestAction unlisted(nullptr, gates, true);
    EXPECT_EQ(unlisted.GetCount(), 0);
    EXPECT_EQ(unlisted.GetDescriptor(0), nullptr);
    ASSERT_TRUE(unlisted.Start());
    unlisted.WaitForWorker();
    EXPECT_FALSE(unlisted.IsRunning());
    EXPECT_EQ(unlisted.GetProcessedCount(), 0);
}

// An action for runs with several workers: gates by list row, and a record of how many
// workers were inside ProcessFile on the same file at once.
class ParallelAction : public CExecute {
public:
    ParallelAction(const DisplayList* files, Gates& gates) : CExecute(files), m_gates(gates) {}
    ~ParallelAction() override {
        RequestStop();
        WaitForWorker();
    }
    bool ProcessFile(CFileDescriptor& record) override {
        const QString target = QFileInfo(record.GetPath()).canonicalFilePath();
        int row = -1;
        for (int i = 0; i < GetCount(); ++i)
            if (GetDescriptor(i)->GetPath() == record.GetPath())
                row = i;
        {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(record.GetPath());
            m_mostOnOneFile = std::max(m_mostOnOneFile, ++m_inside[target]);
        }
        m_gates.Pass(row);
        std::lock_guard lock(m_mutex);
        --m_inside[target];
        return true;
    }
    std::unique_ptr<CVirtualFileListParent> CreateFileListParent() override { return nullptr; }
    bool CanStart() override { return true; }
    std::vector<QString> Seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    int MostOnOneFile() {
        std::lock_guard lock(m_mutex);
        return m_mostOnOneFile;
    }

private:
    Gates& m_gates;
    std::mutex m_mutex;
    std::vector<QString> m_seen;
    std::map<QString, int> m_inside;
    int m_mostOnOneFile = 0;
};

// Forty files, some of them the same file under other names: row 20 is a link to row 0,
// row 25 a hard link to row 3, and row 2 a link to row 35 (the link comes first in the list),
// row 10 a dangling link. Run by one worker and by three, which take sixteen rows at a time
// (rows 0, 16 and 32 start their shares), the first row of each file is processed, the later
// ones are marked "not changed" with the earlier path and never reach ProcessFile.
class SameFileRows : public ::testing::TestWithParam<int> {};

TEST_P(SameFileRows, AreProcessedOnceWhicheverWorkerTakesThem) {
    constexpr int RowCount = 40;
    testsupport::TempDir dir;
    const auto name = [&](int i) {
        return dir.File(QStringLiteral("a%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
    };
    const std::map<int, int> laterToFirst = {{20, 0}, {25, 3}, {35, 2}};
    for (int i = 0; i < RowCount; ++i) {
        if (i != 20 && i != 25 && i != 2 && i != 10) {
            ASSERT_TRUE(testsupport::WriteFile(name(i), "x"));
        }
    }
    ASSERT_TRUE(QFile::link(name(0), name(20)));
    ASSERT_EQ(link(QFile::encodeName(name(3)).constData(), QFile::encodeName(name(25)).constData()),
              0);
    ASSERT_TRUE(QFile::link(name(35), name(2)));
    ASSERT_TRUE(QFile::link(dir.File(QStringLiteral("gone.jpg")), name(10)));
    CFileCollection collection;
    for (int i = 0; i < RowCount; ++i)
        ASSERT_TRUE(collection.AddPath(name(i)));
    collection.Rebuild(true, true, true, nullptr);
    const CFileCollection::DisplayList* list = collection.GetDisplayList();
    ASSERT_EQ(list->size(), static_cast<size_t>(RowCount));

    Gates gates;
    ParallelAction action(list, gates);
    action.SetWorkers(GetParam());
    ASSERT_TRUE(action.Start());
    action.WaitForWorker();

    EXPECT_FALSE(action.IsRunning());
    EXPECT_EQ(action.GetProcessedCount(), RowCount);
    std::vector<QString> seen = action.Seen();
    std::sort(seen.begin(), seen.end());
    std::vector<QString> expected;
    for (int i = 0; i < RowCount; ++i) {
        if (!laterToFirst.contains(i))
            expected.push_back(name(i));
    }
    EXPECT_EQ(seen, expected) << "the first row of each file once, the dangling link too";
    for (const auto& [later, first] : laterToFirst) {
        const CFileDescriptor* result = action.FindResult(name(later));
        ASSERT_NE(result, nullptr) << later;
        EXPECT_TRUE(result->IsProcessed());
        // Changed through its first row: neither a success nor a failure of its own.
        EXPECT_EQ(result->Outcome(), FileOutcome::NotChanged);
        EXPECT_EQ(result->GetMessage(),
                  QStringLiteral("Same file as %1; not changed again.").arg(name(first)));
    }
    EXPECT_TRUE(action.FindResult(name(0))->Succeeded());
    EXPECT_EQ(action.MostOnOneFile(), 1);

    // A second run starts afresh: the same rows are first again.
    ASSERT_TRUE(action.Start());
    action.WaitForWorker();
    EXPECT_EQ(action.FindResult(name(0))->Outcome(), FileOutcome::Succeeded);
    EXPECT_EQ(action.FindResult(name(20))->Outcome(), FileOutcome::NotChanged);
}

INSTANTIATE_TEST_SUITE_P(Workers, SameFileRows, ::testing::Values(1, 3));

TEST(Execute, SeveralWorkersRunTheirScopesOnTheirOwnThreads) {
    const Files files(40);
    Gates gates;
    ParallelAction action(files.List(), gates);
    std::atomic<int> scopesMade{0};
    std::atomic<int> scopesGone{0};
    std::mutex threadsLock;
    std::set<std::thread::id> scopeThreads;
    action.SetWorkers(3, [&](int) -> std::shared_ptr<void> {
        ++scopesMade;
        std::lock_guard lock(threadsLock);
        scopeThreads.insert(std::this_thread::get_id());
        return std::shared_ptr<void>(nullptr, [&](void*) { ++scopesGone; });
    });
    // Each of the three shares is held at its first row until all three are there.
    for (int row : {0, 16, 32})
        gates.Hold(row);
    ASSERT_TRUE(action.Start());
    for (int row : {0, 16, 32})
        ASSERT_TRUE(gates.WaitReached(row));
    for (int row : {0, 16, 32})
        gates.Release(row);
    action.WaitForWorker();

    EXPECT_EQ(action.GetProcessedCount(), 40);
    EXPECT_EQ(scopesMade.load(), 3);
    EXPECT_EQ(scopesGone.load(), 3);
    EXPECT_EQ(scopeThreads.size(), 3u);
}

TEST(Execute, StopWithSeveralWorkersFinishesTheRowsInProgressOnly) {
    const Files files(40);
    Gates gates;
    ParallelAction action(files.List(), gates);
    action.SetWorkers(2);
    gates.Hold(0);
    gates.Hold(16);
    ASSERT_TRUE(action.Start());
    ASSERT_TRUE(gates.WaitReached(0));
    ASSERT_TRUE(gates.WaitReached(16));
    action.RequestStop();
    gates.Release(0);
    gates.Release(16);
    action.WaitForWorker();
    EXPECT_FALSE(action.IsRunning());
    EXPECT_EQ(action.GetProcessedCount(), 2);
    EXPECT_NE(action.FindResult(files.Path(0)), nullptr);
    EXPECT_NE(action.FindResult(files.Path(16)), nullptr);
}

TEST(Execute, BaseStartCheckRefuses) {
    const Files files(1);
    BareAction action(files.List());
    EXPECT_FALSE(action.CanStart());
}

TEST(Execute, AdapterIsMadeOnceAndTheGridIsToldOfTheEnd) {
    const Files files(1);
    Gates gates;
    RecordingGrid grid;
    bool destroyed = false;
    const CExecute* address = nullptr;
    {
        TestAction action(files.List(), gates, true, &destroyed);
        action.SetGrid(&grid);
        EXPECT_EQ(action.GetGrid(), &grid);
        CVirtualFileListParent* parent = action.GetListParent();
        ASSERT_NE(parent, nullptr);
        EXPECT_EQ(action.GetListParent(), parent);
        EXPECT_EQ(parent->Executor(), &action);
        EXPECT_EQ(parent->GetImageIndex(0, 0), -1); // the base rule: no image
        address = &action;
    }
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(grid.destroyed, address);
}

// The change run's user-interface side, scripted: Cancel is pressed while the worker is
// held at a chosen row, and each question releases that row, waits until the worker has
// published it (it is then paused before the next row) and answers.
class ScriptedRun : public IOwnerUi {
public:
    ScriptedRun(CExecute& executor, Gates& gates, std::vector<int> holdRows,
                std::vector<bool> answers)
        : m_executor(executor), m_gates(gates), m_holdRows(std::move(holdRows)),
          m_answers(std::move(answers)) {
        for (const int row : m_holdRows)
            m_gates.Hold(row);
    }

    struct Question {
        QString caption;
        QString text;
        QuestionIcon icon;
    };
    std::vector<ProgressSpec> shown;
    std::vector<Question> questions;
    std::vector<int> positions;

    std::unique_ptr<IProgressWindow> ShowProgress(const ProgressSpec& shape) override {
        shown.push_back(shape);
        return std::make_unique<Window>(*this);
    }

    bool AskYesNo(const QString& caption, const QString& text, QuestionIcon icon) override {
        const size_t index = questions.size();
        questions.push_back({caption, text, icon});
        const int row = m_holdRows.at(index);
        m_gates.Release(row);
        // The worker publishes the held row, then waits before the next one.
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (m_executor.GetProcessedCount() < row + 1 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(m_executor.GetProcessedCount(), row + 1);
        EXPECT_TRUE(m_executor.IsRunning());
        return m_answers.at(index);
    }

private:
    class Window : public IProgressWindow {
    public:
        explicit Window(ScriptedRun& owner) : m_owner(owner) {}
        void SetPosition(int position) override {
            m_owner.positions.push_back(position);
            std::this_thread::yield();
        }
        void PumpEvents() override {}
        bool ConsumeCancel() override {
            const size_t next = m_owner.questions.size();
            return next < m_owner.m_holdRows.size() &&
                   m_owner.m_gates.Reached(m_owner.m_holdRows[next]);
        }

    private:
        ScriptedRun& m_owner;
    };

    CExecute& m_executor;
    Gates& m_gates;
    const std::vector<int> m_holdRows;
    const std::vector<bool> m_answers;
};

TEST(ChangeRun, CancelAnsweredNoResumesAndYesStopsAfterTheFileInProgress) {
    const Files files(10);
    Gates gates;
    TestAction action(files.List(), gates, true);
    ScriptedRun ui(action, gates, {1, 4}, {false, true});
    RunWithProgress(action, ui, QStringLiteral("tsl"));

    EXPECT_FALSE(action.IsRunning());
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].caption, "Please wait...");
    EXPECT_EQ(ui.shown[0].text, "Processing files");
    EXPECT_FALSE(ui.shown[0].marquee);
    EXPECT_EQ(ui.shown[0].rangeMax, 10);
    ASSERT_EQ(ui.questions.size(), 2u);
    for (const auto& q : ui.questions) {
        EXPECT_EQ(q.caption, "tsl");
        EXPECT_EQ(q.text, "Are you sure you want to cancel the current action?");
        EXPECT_EQ(q.icon, QuestionIcon::Warning);
    }
    // Every file up to the one in progress at Yes, each once; none after it.
    EXPECT_EQ(action.Processed(), PathsOf(files, 5));
    for (int row = 0; row < 10; ++row)
        EXPECT_EQ(action.FindResult(files.Path(row)) != nullptr, row < 5) << row;
    ASSERT_FALSE(ui.positions.empty());
    EXPECT_TRUE(std::is_sorted(ui.positions.begin(), ui.positions.end()));
    EXPECT_LE(ui.positions.back(), 5);
}

TEST(ChangeRun, RunsToTheEndWithoutCancel) {
    const Files files(5);
    Gates gates;
    TestAction action(files.List(), gates, true);
    ScriptedRun ui(action, gates, {}, {});
    RunWithProgress(action, ui, QStringLiteral("tsl"));
    EXPECT_EQ(action.Processed(), PathsOf(files, 5));
    EXPECT_EQ(action.GetProcessedCount(), 5);
    EXPECT_TRUE(ui.questions.empty());
}

// The progress loop's wait: a worker held at a file gives no news, each published file
// and the end of the run do; and the account tells the rows apart after a stop.
TEST(ChangeRun, WaitForProgressWakesOnEachPublishedFileAndOnTheEnd) {
    const Files files(3);
    Gates gates;
    gates.Hold(1);
    TestAction action(files.List(), gates, true);
    ASSERT_TRUE(action.Start());
    ASSERT_TRUE(gates.WaitReached(1)); // row 0 published, row 1 held
    const int patience =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Patience).count());
    EXPECT_TRUE(action.WaitForProgress(patience));
    EXPECT_FALSE(action.WaitForProgress(1)); // consumed; nothing new while held
    EXPECT_FALSE(action.RunEnded());
    action.RequestStop();
    gates.Release(1);
    // Row 1 completes (published), then the worker stops and ends the run.
    while (action.IsRunning())
        EXPECT_TRUE(action.WaitForProgress(patience));
    action.WaitForWorker();
    EXPECT_TRUE(action.RunEnded());

    const RunAccount account = AccountOfRun(action);
    EXPECT_TRUE(account.stopped);
    EXPECT_EQ(account.changed, 2);
    EXPECT_EQ(account.failed, 0);
    EXPECT_EQ(account.notProcessed, 1);
    EXPECT_EQ(RunAccountText(account),
              QStringLiteral("Stopped: 2 changed, 0 failed, 0 left unchanged, 1 not processed"));
}

// A user interface whose progress window can't be created.
class NoWindow : public IOwnerUi {
public:
    std::unique_ptr<IProgressWindow> ShowProgress(const ProgressSpec&) override { return nullptr; }
    bool AskYesNo(const QString&, const QString&, QuestionIcon) override { return true; }
};

TEST(ChangeRun, NoRunWithoutAProgressWindow) {
    const Files files(2);
    Gates gates;
    TestAction action(files.List(), gates, true);
    NoWindow ui;
    RunWithProgress(action, ui, QString());
    EXPECT_FALSE(action.IsRunning());
    EXPECT_TRUE(action.Processed().empty());
}

TEST(Execute, StartFailsCleanlyWhenNoThreadCanStart) {
    const Files files(2);
    const auto* list = files.List();
    const int rc = testsupport::RunAsNobody([&] {
        rlimit limit{};
        if (getrlimit(RLIMIT_NPROC, &limit) != 0)
            return 10;
        const rlimit none{0, limit.rlim_max};
        if (setrlimit(RLIMIT_NPROC, &none) != 0)
            return 11;
        Gates gates;
        TestAction action(list, gates, true);
        if (action.Start())
            return 12;
        if (action.IsRunning())
            return 13;
        if (setrlimit(RLIMIT_NPROC, &limit) != 0)
            return 14;
        if (!action.Start())
            return 15;
        action.WaitForWorker();
        return action.GetProcessedCount() == 2 ? 0 : 16;
    });
    EXPECT_EQ(rc, 0);
}

} // namespace
