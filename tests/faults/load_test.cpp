// Load in-process, through the real collection, executors and exiftool: a folder of 100,000
// files listed and the listing cancelled, a run over 10,000 photos paused, resumed and
// cancelled, and the memory of the process across two runs of 10,000 files. Each case checks
// that the work ends, that every file has an outcome or stays untouched, and nothing more
// about speed (that belongs to bench/).

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include "../actions/actionfixtures.h"
#include "testsupport.h"
#include "tsl/actions/actionsupport.h"
#include "tsl/actions/adjustjpegexif.h"
#include "tsl/actions/copyraworjpeg.h"
#include "tsl/main/filecollection.h"
#include "tsl/main/ownerui.h"
#include "tsl/metadata/exiftoolbridge.h"

#if defined(__SANITIZE_ADDRESS__)
#define TSL_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TSL_UNDER_ASAN 1
#endif
#endif

namespace {

using namespace actionfixtures;
using testsupport::TempDir;

constexpr std::chrono::seconds LoadPatience{120};

bool WaitUntil(const std::function<bool()>& done) {
    return testsupport::WaitUntil(done, LoadPatience);
}

// Empty files named like photos, made quickly.
bool MakeEmptyFiles(const QString& folder, int count) {
    QDir().mkpath(folder);
    const QByteArray base = QFile::encodeName(folder) + "/f";
    for (int i = 0; i < count; ++i) {
        const QByteArray name = base + QByteArray::number(i) + ".jpg";
        const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        close(fd);
    }
    return true;
}

// Copies of one dated photo.
QStringList MakePhotos(const QString& folder, int count) {
    QDir().mkpath(folder);
    const QString source = folder + QStringLiteral("/../source.jpg");
    if (!MakeJpeg(source) || !SetCaptureDate(source, "2014:07:04 10:00:00"))
        return {};
    const QByteArray bytes = testsupport::ReadFile(source);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/p%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
        if (!testsupport::WriteFile(path, bytes))
            return {};
        paths << path;
    }
    return paths;
}

// The user-interface side of a load: the loader is held before one step until the progress
// window is up, then Cancel is pressed once and the question answered Yes. The loader stays
// held until the question is asked, when the load is already paused: however the threads are
// scheduled, the cancel lands halfway, never after a loader that ran on to the end.
class CancellingOwner : public IOwnerUi, public ILoaderObserver {
public:
    explicit CancellingOwner(int cancelStep) : m_cancelStep(cancelStep) {}
    int questions = 0;
    bool heldUntilShown = false;
    bool heldUntilAsked = false;

    std::unique_ptr<IProgressWindow> ShowProgress(const ProgressSpec&) override {
        std::lock_guard lock(m_mutex);
        m_shown = true;
        m_changed.notify_all();
        return std::make_unique<Window>(*this);
    }
    bool AskYesNo(const QString&, const QString&, QuestionIcon) override {
        std::lock_guard lock(m_mutex);
        ++questions;
        m_changed.notify_all();
        return true;
    }
    void BeforeStep(int step) override {
        if (step != m_cancelStep)
            return;
        std::unique_lock lock(m_mutex);
        heldUntilShown = m_changed.wait_for(lock, LoadPatience, [&] { return m_shown; });
        m_reached = true;
        heldUntilAsked = m_changed.wait_for(lock, LoadPatience, [&] { return questions > 0; });
    }
    void WhilePaused(int) override {}

private:
    class Window : public IProgressWindow {
    public:
        explicit Window(CancellingOwner& owner) : m_owner(owner) {}
        void SetPosition(int) override {}
        void PumpEvents() override {}
        bool ConsumeCancel() override {
            std::lock_guard lock(m_owner.m_mutex);
            if (!m_owner.m_reached || m_owner.m_pressed)
                return false;
            m_owner.m_pressed = true;
            return true;
        }

    private:
        CancellingOwner& m_owner;
    };

    const int m_cancelStep;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_shown = false;
    bool m_reached = false;
    bool m_pressed = false;
};

TEST(Load, HundredThousandFilesListedAndTheListingCancelled) {
    constexpr int Count = 100'000;
    TempDir dir;
    const QString folder = dir.File(QStringLiteral("many"));
    ASSERT_TRUE(MakeEmptyFiles(folder, Count));

    CFileCollection collection;
    ASSERT_TRUE(collection.AddPath(folder));
    {
        // Cancelled halfway: the expansion stops and leaves no display list behind.
        CancellingOwner ui(Count / 2);
        collection.SetLoaderObserver(&ui);
        collection.Rebuild(true, false, true, &ui);
        collection.SetLoaderObserver(nullptr);
        EXPECT_TRUE(ui.heldUntilShown) << "no progress window came up";
        EXPECT_TRUE(ui.heldUntilAsked) << "Cancel asked nothing";
        EXPECT_EQ(ui.questions, 1);
        EXPECT_EQ(collection.GetDisplayList(), nullptr);
    }
    // Listed to the end.
    collection.Rebuild(true, false, true, nullptr);
    ASSERT_NE(collection.GetDisplayList(), nullptr);
    EXPECT_EQ(collection.GetDisplayList()->size(), static_cast<size_t>(Count));

    // The same paths dropped one by one and cancelled halfway keep the ones added so far.
    QStringList paths;
    for (const auto& record : *collection.GetDisplayList())
        paths << record->GetPath();
    CFileCollection dropped;
    CancellingOwner ui(Count / 2);
    dropped.SetLoaderObserver(&ui);
    dropped.LoadPaths(paths, &ui);
    dropped.SetLoaderObserver(nullptr);
    EXPECT_TRUE(ui.heldUntilAsked) << "Cancel asked nothing";
    EXPECT_EQ(ui.questions, 1);
    EXPECT_GT(dropped.GetItemCount(), 0);
    EXPECT_LT(dropped.GetItemCount(), Count);
}

class LoadRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        s_paths = MakePhotos(s_dir->File(QStringLiteral("photos")), 10'000);
        ASSERT_TRUE(ExifToolBridge::Instance().Start(
            QFile::encodeName(DefaultExifToolPath()).toStdString()));
    }
    static void TearDownTestSuite() {
        ExifToolBridge::Instance().Stop();
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(s_paths.size(), 10'000);
        m_collection.AddPath(s_dir->File(QStringLiteral("photos")));
        m_collection.Rebuild(true, false, true, nullptr);
        ASSERT_NE(m_collection.GetDisplayList(), nullptr);
        ASSERT_EQ(m_collection.GetDisplayList()->size(), 10'000u);
    }

    static TempDir* s_dir;
    static QStringList s_paths;
    CFileCollection m_collection;
};

TempDir* LoadRun::s_dir = nullptr;
QStringList LoadRun::s_paths;

TEST_F(LoadRun, TenThousandPhotosPausedResumedAndCancelled) {
    const QByteArray original = testsupport::ReadFile(s_paths.first());
    CAdjustJpegExifExecute executor(m_collection.GetDisplayList(), {3600, true});
    ASSERT_TRUE(executor.Start());
    ASSERT_TRUE(WaitUntil([&] { return executor.GetProcessedCount() >= 20; }));

    executor.SetPaused(true);
    const int atPause = executor.GetProcessedCount();
    // The file in progress completes, or the files written ahead with it (at most one share
    // of records), and the worker comes to rest; then nothing moves while paused.
    ASSERT_TRUE(WaitUntil([&] { return executor.Control().HeldWorkers() == 1; }))
        << "the worker did not stop for the pause";
    const int paused = executor.GetProcessedCount();
    EXPECT_LE(paused, atPause + static_cast<int>(CExecute::ReadAhead));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(executor.GetProcessedCount(), paused) << "the run went on while paused";
    EXPECT_EQ(executor.Control().HeldWorkers(), 1);
    EXPECT_TRUE(executor.IsRunning());

    executor.SetPaused(false);
    ASSERT_TRUE(WaitUntil([&] { return executor.GetProcessedCount() >= paused + 20; }))
        << "the run did not resume";
    executor.RequestStop();
    executor.WaitForWorker();
    EXPECT_FALSE(executor.IsRunning());
    const int done = executor.GetProcessedCount();
    EXPECT_LT(done, 10'000);

    // Every processed file succeeded; every other file is as it was.
    int processed = 0;
    QStringList written;
    for (int i = 0; i < executor.GetCount(); ++i) {
        const QString path = executor.GetDescriptor(i)->GetPath();
        const CFileDescriptor* result = executor.FindResult(path);
        if (result && result->IsProcessed()) {
            ++processed;
            EXPECT_TRUE(result->Succeeded())
                << path.toStdString() << ": " << result->GetMessage().toStdString();
            written << path;
        } else {
            EXPECT_TRUE(testsupport::ReadFile(path) == original)
                << path.toStdString() << " changed";
        }
    }
    EXPECT_EQ(processed, done);
    ASSERT_FALSE(written.isEmpty());
    for (const QString& path : {written.first(), written.last()})
        EXPECT_EQ(ReadCaptureDate(path), QByteArray("2014:07:04 11:00:00")) << path.toStdString();
    // Put the written files back for the next case.
    for (const QString& path : written)
        ASSERT_TRUE(testsupport::WriteFile(path, original));
}

long ResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

TEST_F(LoadRun, MemoryStaysFlatAcrossTwoRunsOfTenThousandFiles) {
#ifdef TSL_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so the resident size says "
                    "nothing here; LeakSanitizer checks this build for leaks";
#endif
    CCopyRawOrJPEGExecute executor(m_collection.GetDisplayList(), {});
    long after[2] = {0, 0};
    for (long& resident : after) {
        ASSERT_TRUE(RunToEnd(executor));
        ASSERT_EQ(executor.GetProcessedCount(), 10'000);
        resident = ResidentKiB();
        ASSERT_GT(resident, 0);
    }
    // Each file read its capture date through ExifTool; where the file system can't take a
    // creation date (ext4 here) the file fails with that reason, which is fine for this case.
    for (const QString& path : {s_paths.first(), s_paths.last()}) {
        const CFileDescriptor* result = executor.FindResult(path);
        ASSERT_NE(result, nullptr);
        EXPECT_TRUE(result->Succeeded() || !result->GetMessage().isEmpty()) << path.toStdString();
        EXPECT_NE(result->GetMessage(), QString::fromLatin1(ActionText::NoValidCaptureDate));
    }
    // The second run holds as much as the first (its results replace the first run's);
    // a leak of 1 KiB a file would show as 10 MiB.
    std::printf("resident after the first run: %ld KiB, after the second: %ld KiB\n", after[0],
                after[1]);
    EXPECT_LT(after[1] - after[0], 4 * 1024) << "KiB more after the second run";
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
