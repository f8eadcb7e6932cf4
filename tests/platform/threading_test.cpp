#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tsl/metadata/threading.h"

using Generics::Threading::CriticalSection;
using Generics::Threading::Event;

namespace {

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
    std::thread waiter([&] {
        event.Lock();
        released = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(released.load());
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
    std::thread setter([&] { second.Set(true); });
    EXPECT_EQ(first.Lock(), 0);
    setter.join();
}

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
    CriticalSection section;
    section.Lock();
    section.Lock();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        section.Lock();
        entered = true;
        section.Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    section.Unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load()) << "still held once";
    section.Unlock();
    other.join();
    EXPECT_TRUE(entered.load());
}

} // namespace
