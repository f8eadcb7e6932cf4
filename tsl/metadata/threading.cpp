/*
 * Gives threads named flags to wait on, and the stop and pause flags that steer a long run. Events
 * of one name meet through a process-wide table of weak references, so a shared state ends with
 * its last Event. In a run, workers call Proceed between steps while another thread changes the
 * flags and wakes them. Flags change under their mutex, and waiters are notified after it is
 * released.
 */
#include "threading.h"

#include <chrono>
#include <map>

namespace Generics::Threading {

namespace {

// Named events of this process. An entry lives while some Event refers to it.
std::mutex g_namedLock;
std::map<std::string, std::weak_ptr<Event::State>> g_named;

} // namespace

Event::Event(const std::string& name) : m_name(name) {
    try {
        if (m_name.empty()) {
            m_state = std::make_shared<State>();
            return;
        }
        std::lock_guard lock(g_namedLock);
        // A new name gets an empty slot here, and lock() gives null for it just as for an expired
        // one, so both lead to a fresh state.
        std::weak_ptr<State>& slot = g_named[m_name];
        m_state = slot.lock();
        if (!m_state) {
            m_state = std::make_shared<State>();
            slot = m_state;
        }
    } catch (const std::exception&) {
        throw Exception{-1, {}, QStringLiteral("Failed to create event")};
    }
}

Event::~Event() {
    if (m_name.empty())
        return;
    std::lock_guard lock(g_namedLock);
    // This reference must go before expired() is tested, or the Event would itself keep its entry
    // alive.
    m_state.reset();
    auto it = g_named.find(m_name);
    if (it != g_named.end() && it->second.expired())
        g_named.erase(it);
}

int Event::Lock() {
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait(lock, [this] { return m_state->signalled; });
    return 0;
}

int Event::Unlock() {
    Set(true);
    return 1;
}

void Event::Set(bool on) {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->signalled = on;
    }
    if (on)
        m_state->changed.notify_all();
}

bool Event::Wait(int timeoutMs) {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [this] { return m_state->signalled; });
}

bool Event::IsSet() {
    std::lock_guard lock(m_state->mutex);
    return m_state->signalled;
}

void RunControl::Reset() {
    std::lock_guard lock(m_mutex);
    m_stop = false;
    m_paused = false;
}

void RunControl::RequestStop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
}

void RunControl::SetPaused(bool paused) {
    {
        std::lock_guard lock(m_mutex);
        m_paused = paused;
    }
    m_changed.notify_all();
}

bool RunControl::StopRequested() const {
    std::lock_guard lock(m_mutex);
    return m_stop;
}

bool RunControl::ConfirmStop(const std::function<bool()>& ask) {
    SetPaused(true);
    if (ask()) {
        // Paused stays set: the work sees the stop at its next look either way.
        RequestStop();
        return true;
    }
    SetPaused(false);
    return false;
}

bool RunControl::Proceed(const std::function<void()>& whilePaused) {
    std::unique_lock lock(m_mutex);
    bool held = false;
    for (;;) {
        if (m_stop || !m_paused) {
            if (held)
                --m_held;
            return !m_stop;
        }
        if (!held) {
            held = true;
            ++m_held;
        }
        if (whilePaused) {
            lock.unlock();
            whilePaused();
            lock.lock();
            // The flags may have changed while the lock was released, when a notification would
            // have missed this thread; without this second look it could sleep a full PausePoll
            // for nothing.
            if (m_stop || !m_paused)
                continue;
        }
        m_changed.wait_for(lock, PausePoll);
    }
}

int RunControl::HeldWorkers() const {
    std::lock_guard lock(m_mutex);
    return m_held;
}

} // namespace Generics::Threading
