/*
 * Drives the event, the reentrant lock and the pause-and-stop control from two threads and checks
 * who blocks and who gets through. Blocking is shown by publishing the other thread's id and then
 * waiting until that thread sleeps, rather than guessed from a delay. In the cancel tests
 * CancelScript is the meeting point: the worker reports its progress under the script's mutex, and
 * the test's question releases a held step and waits for the pause. Checks made before a join are
 * non-fatal, because leaving a test with a joinable std::thread would end the process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"
#include "tsl/metadata/threading.h"

using Generics::Threading::CriticalSection;
using Generics::Threading::Event;
using Generics::Threading::RunControl;

namespace {

// A successful Lock does not use up the signal, so the second call returns 0 as well; Set(false)
// is what makes a wait time out.
TEST(Event, StartsSignalledAndStaysSoUntilReset) {
    Event event;
    EXPECT_EQ(event.Lock(), 0);
    EXPECT_EQ(event.Lock(), 0);
    event.Set(false);
    EXPECT_FALSE(event.Wait(10));
}

TEST(Event, BlocksAnotherThreadUntilSet) {
    Event event;
    event.Set(false);
    std::atomic<bool> released{false};
    std::atomic<pid_t> waiterId{0};
    std::thread waiter([&] {
        // The id is published before Lock, so the test can first wait for a non-zero id and then
        // for that thread to sleep.
        waiterId = testsupport::ThreadId();
        event.Lock();
        released = true;
    });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return waiterId != 0; }) &&
                testsupport::WaitThreadSleeping(waiterId))
        << "the waiter never blocked";
    EXPECT_FALSE(released.load());
    // Unlock is what signals the event here, and it reports success as non-zero, whereas Lock
    // reports it as 0.
    EXPECT_NE(event.Unlock(), 0);
    waiter.join();
    EXPECT_TRUE(released.load());
}

TEST(Event, EventsOfOneNameShareOneState) {
    Event first("tsl-test-shared");
    Event second("tsl-test-shared");
    Event other("tsl-test-other");
    first.Set(false);
    EXPECT_FALSE(second.IsSet());
    EXPECT_TRUE(other.IsSet());
    // The signal is given through the second object and waited for through the first, so Lock
    // returns only if both share one state.
    std::thread setter([&] { second.Set(true); });
    EXPECT_EQ(first.Lock(), 0);
    setter.join();
}

// Two Lock calls by the owner need two Unlock calls before another thread can enter.
TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
    CriticalSection section;
    section.Lock();
    section.Lock();
    std::atomic<bool> entered{false};
    std::atomic<pid_t> otherId{0};
    std::thread other([&] {
        otherId = testsupport::ThreadId();
        section.Lock();
        entered = true;
        section.Unlock();
    });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return otherId != 0; }) &&
                testsupport::WaitThreadSleeping(otherId))
        << "the other thread never blocked";
    EXPECT_FALSE(entered.load());
    section.Unlock();
    // Still held once: the other thread must not get in. A moment's chance to show a fault.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load()) << "still held once";
    section.Unlock();
    other.join();
    EXPECT_TRUE(entered.load());
}

// A worker of steps 0..steps-1 that looks at the run's control before each step, and a user
// who presses Cancel while the worker is held in step holds[i] and answers answers[i]. Each
// question releases the held step, then waits until the worker is paused before the next
// step, and notes how many steps were done by then.
struct CancelCase {
    const char* name;
    // Steps in rising order, one per answer. A hold must leave a later step to pause before: with
    // 10 steps the highest usable hold is 8, as the question then waits for a pause before step 9.
    // A true answer must come last, since the test asks nothing after it.
    std::vector<int> holds;
    std::vector<bool> answers;
    // The last hold plus one after a yes, otherwise all steps: holds {1, 5} with answers {false,
    // true} give 6.
    int stepsDone;
};

class CancelScript {
public:
    // Only a fault waits this long.
    static constexpr auto Bound = std::chrono::seconds(60);

    // Worker thread.
    void Work(RunControl& control, int steps) {
        for (int step = 0; step < steps; ++step) {
            if (!control.Proceed([&] {
                    // Runs on the worker thread while the run is paused, so the worker must not
                    // hold m_mutex when it calls Proceed.
                    std::lock_guard lock(m_mutex);
                    m_pausedBefore = step;
                    m_changed.notify_all();
                }))
                break;
            // The lock lasts until the end of this pass and is released before the next Proceed,
            // whose callback takes the same mutex.
            std::unique_lock lock(m_mutex);
            m_done = step + 1;
            if (m_holdNext < m_holds.size() && m_holds[m_holdNext] == step) {
                m_heldAt = step;
                m_changed.notify_all();
                // Holds are numbered from 0 and m_released is a count, so hold 0 waits until the
                // count is 1. The wait gives up the mutex, which lets the test's thread read the
                // progress.
                const size_t hold = m_holdNext++;
                EXPECT_TRUE(m_changed.wait_for(lock, Bound, [&] { return m_released > hold; }))
                    << "no question released step " << step;
            }
        }
    }

    // Set before the worker starts and not changed afterwards; the fields below that both threads
    // use are guarded by m_mutex.
    std::vector<int> m_holds;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_holdNext = 0;
    size_t m_released = 0;
    // -1 stands for no step yet, because 0 is a valid step.
    int m_heldAt = -1;
    int m_pausedBefore = -1;
    int m_done = 0;
};

class RunControlCancel : public testing::TestWithParam<CancelCase> {};

TEST_P(RunControlCancel, PausesWhileAskingThenStopsOrResumes) {
    const CancelCase& c = GetParam();
    constexpr int Steps = 10;
    RunControl control;
    control.RequestStop();
    control.Reset(); // a new run starts neither stopping nor paused
    CancelScript script;
    script.m_holds = c.holds;
    std::thread worker([&] { script.Work(control, Steps); });

    std::vector<int> doneWhileAsked;
    for (size_t i = 0; i < c.holds.size(); ++i) {
        {
            std::unique_lock lock(script.m_mutex);
            if (!script.m_changed.wait_for(lock, CancelScript::Bound,
                                           [&] { return script.m_heldAt == c.holds[i]; })) {
                ADD_FAILURE() << "the worker never reached step " << c.holds[i];
                control.RequestStop();
                // Releasing every hold together with the stop request lets the worker run out, so
                // the join below returns even after a failure.
                script.m_released = c.holds.size();
                script.m_changed.notify_all();
                break;
            }
        }
        // The run must already be paused when ConfirmStop calls the question; otherwise the worker
        // would go on and the wait inside would time out. For a hold at 2, step 2 completes, the
        // done count becomes 3 and the worker pauses before step 3.
        const bool stop = control.ConfirmStop([&] {
            std::unique_lock lock(script.m_mutex);
            script.m_released = i + 1;
            script.m_changed.notify_all();
            // The step in progress completes; the next one waits for the answer.
            EXPECT_TRUE(script.m_changed.wait_for(
                lock, CancelScript::Bound, [&] { return script.m_pausedBefore == c.holds[i] + 1; }))
                << "the worker did not pause before step " << c.holds[i] + 1;
            doneWhileAsked.push_back(script.m_done);
            return c.answers[i];
        });
        EXPECT_EQ(stop, c.answers[i]);
        EXPECT_EQ(control.StopRequested(), c.answers[i]);
        if (stop)
            break;
    }
    worker.join();

    // Fatal on purpose: the loop below indexes the holds by the number of questions that were
    // really asked.
    ASSERT_EQ(doneWhileAsked.size(), c.answers.size());
    for (size_t i = 0; i < doneWhileAsked.size(); ++i)
        EXPECT_EQ(doneWhileAsked[i], c.holds[i] + 1) << "question " << i;
    EXPECT_EQ(script.m_done, c.stepsDone);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Sequences, RunControlCancel, testing::Values(
    CancelCase{"NoResumes",            {2},       {false},              10},
    CancelCase{"YesStopsAfterTheStep", {2},       {true},               3},
    CancelCase{"NoThenYes",            {1, 5},    {false, true},        6},
    CancelCase{"NoTwiceRunsToTheEnd",  {0, 8},    {false, false},       10},
    CancelCase{"YesAtTheFirstStep",    {0},       {true},               1}),
    [](const testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(RunControl, StopEndsAPausedWaitAndPauseAloneNeverStops) {
    RunControl control;
    control.SetPaused(true);
    std::atomic<int> looks{0};
    // Starts as true so that the false expected later can only come from Proceed.
    std::atomic<bool> proceeded{true};
    std::thread worker([&] { proceeded = control.Proceed([&] { ++looks; }); });
    // Two looks show that the callback is repeated during the wait, so the worker is certainly
    // inside the pause when HeldWorkers is read.
    while (looks.load() < 2)
        std::this_thread::yield();
    EXPECT_EQ(control.HeldWorkers(), 1);
    EXPECT_FALSE(control.StopRequested());
    control.RequestStop();
    worker.join();
    EXPECT_FALSE(proceeded.load());
    EXPECT_EQ(control.HeldWorkers(), 0);
    // A stop outlasts a resume until the next run's Reset.
    control.SetPaused(false);
    EXPECT_FALSE(control.Proceed());
    control.Reset();
    EXPECT_TRUE(control.Proceed());
    EXPECT_EQ(control.HeldWorkers(), 0) << "a worker that never waited was never held";
}

} // namespace
