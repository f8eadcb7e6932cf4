#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QString>

namespace Generics {

// Raised by the constructors of the threading wrappers.
struct Exception {
    int code = -1; // errno value, or -1 when none applies
    std::string detail;
    QString message;
};

namespace Threading {

class SyncObject {
public:
    virtual ~SyncObject() = default;
    virtual int Lock() = 0;
    virtual int Unlock() = 0;
};

// A manual-reset event that starts signalled. Events made with the same non-empty name
// share one state within the process. Any thread may call Lock, Unlock and Set.
class Event final : public SyncObject {
public:
    explicit Event(const std::string& name = {});
    ~Event() override;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Waits without time limit until signalled; 0 then.
    int Lock() override;
    // Signals; nonzero on success.
    int Unlock() override;
    void Set(bool on);
    // Waits at most timeoutMs; true when signalled.
    bool Wait(int timeoutMs);
    [[nodiscard]] bool IsSet();

    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool signalled = true;
    };

private:
    std::string m_name;
    std::shared_ptr<State> m_state;
};

// A re-entrant critical section; the thread that holds it may enter again and must leave
// as often.
class CriticalSection final : public SyncObject {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    int Lock() override {
        m_mutex.lock();
        return 0;
    }
    int Unlock() override {
        m_mutex.unlock();
        return 0;
    }
    // BasicLockable, for std::lock_guard and std::unique_lock.
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// The stop and pause of a cancellable run (loading files, a change run, a batch): the thread
// that controls the run pauses it, resumes it or asks it to stop; the threads that do its
// work call Proceed before each step, which waits while the run is paused and tells them when
// to end. The step in progress always completes. A cancel asks the user while the work waits:
// pause, ask, then stop or resume (ConfirmStop).
//
// Threads: any thread. Its own lock is a leaf: no other lock is taken under it, and no
// callback runs while it is held.
class RunControl {
public:
    // How long a paused worker waits at most between two looks (a resume or a stop ends the
    // wait at once).
    static constexpr std::chrono::milliseconds PausePoll{100};

    RunControl() = default;
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // Neither stopping nor paused, for a new run; called before its work starts.
    void Reset();
    void RequestStop();
    void SetPaused(bool paused);
    // Whether the run was asked to stop since the last Reset.
    [[nodiscard]] bool StopRequested() const;

    // A cancel: the work is paused while ask runs (it ends its step in progress and waits),
    // then asked to stop when ask says yes, or resumed. True when the run is to stop.
    bool ConfirmStop(const std::function<bool()>& ask);

    // The look before each step of the work: false when the run is to stop, true when the
    // step may go ahead. While the run is paused it waits, calling whilePaused (when given)
    // once per look, at least every PausePoll.
    [[nodiscard]] bool Proceed(const std::function<void()>& whilePaused = {});
    // The threads waiting in Proceed for the pause to end: a paused run has really come to
    // rest once each of its workers is held there.
    [[nodiscard]] int HeldWorkers() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_paused = false;
    int m_held = 0;
};

} // namespace Threading
} // namespace Generics
