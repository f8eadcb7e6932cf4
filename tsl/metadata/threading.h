#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <QString>

namespace Generics {

// Raised by the constructors of the threading wrappers.
struct Exception {
    int code = -1;          // errno value, or -1 when none applies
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

} // namespace Threading
} // namespace Generics
