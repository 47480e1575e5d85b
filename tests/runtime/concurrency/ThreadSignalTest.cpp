/*
 * Checks setting, resetting, pulsing and waiting on an event in its manual-reset and auto-reset
 * forms. makeEvent() supplies a created event, and Waiters starts threads that each wait on it
 * once and counts those released. The tests with waiters keep one order: start the threads, sleep
 * until they should be blocked, signal, join, and only then read the count.
 */
#include "runtime/zelResults.h"
#include "runtime/zelThread.h"
#include "runtime/zelThreadSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Returns null when the object or the event inside it cannot be created.
std::unique_ptr<zelThreadSignal> makeEvent(bool manualReset, bool initiallySet) {
    std::unique_ptr<zelThreadSignal> signal(createThreadSignal());
    if (signal && signal->create(manualReset, initiallySet) != zel::result::success)
        signal.reset();
    return signal;
}

// Threads that each wait once on the event and count how many were released.
class Waiters {
public:
    Waiters(zelThreadSignal& signal, int count, int timeoutMs) {
        for (int i = 0; i < count; ++i) {
            // The threads use signal and this object until they are joined, so the event must be
            // declared before its Waiters. The counter is initialised before this body starts the
            // first thread.
            m_threads.emplace_back([&signal, timeoutMs, this] {
                if (signal.wait(timeoutMs) == zel::wait::signalled)
                    ++m_released;
            });
        }
    }
    ~Waiters() { join(); }
    void join() {
        for (auto& thread : m_threads) {
            // Lets the destructor join again after a test has already done so.
            if (thread.joinable())
                thread.join();
        }
    }
    int released() const { return m_released.load(); }

private:
    std::vector<std::thread> m_threads;
    std::atomic<int> m_released{0};
};

// Long enough for freshly started threads to be waiting, even on a busy machine.
constexpr zelUInt32 settleMs = 300;

} // namespace

TEST(ThreadSignal, AnswersNothingToDoWithoutEvent) {
    std::unique_ptr<zelThreadSignal> signal(createThreadSignal());
    ASSERT_NE(signal, nullptr);
    EXPECT_EQ(signal->wait(0), zel::result::nothingToDo);
    EXPECT_EQ(signal->set(), zel::result::failure);
    EXPECT_EQ(signal->create(false, false), zel::result::success);
    // A second create() is turned down and leaves the first event in place.
    EXPECT_EQ(signal->create(false, false), zel::result::nothingToDo);
    EXPECT_EQ(signal->close(), zel::result::success);
    EXPECT_EQ(signal->wait(0), zel::result::nothingToDo);
}

TEST(ThreadSignal, TimesOutOnAResetEvent) {
    auto signal = makeEvent(true, false);
    ASSERT_NE(signal, nullptr);
    EXPECT_EQ(signal->wait(0), zel::wait::timeout);
    EXPECT_EQ(signal->wait(30), zel::wait::timeout);
}

TEST(ThreadSignal, ManualResetStaysSetUntilReset) {
    auto signal = makeEvent(true, true);
    EXPECT_EQ(signal->wait(0), zel::wait::signalled);
    EXPECT_EQ(signal->wait(0), zel::wait::signalled);
    EXPECT_EQ(signal->reset(), zel::result::success);
    EXPECT_EQ(signal->wait(0), zel::wait::timeout);

    Waiters waiters(*signal, 3, 5000);
    sleepMs(settleMs);
    EXPECT_EQ(signal->set(), zel::result::success);
    waiters.join();
    EXPECT_EQ(waiters.released(), 3);
}

TEST(ThreadSignal, AutoResetReleasesOneWaiterPerSet) {
    auto signal = makeEvent(false, true);
    EXPECT_EQ(signal->wait(0), zel::wait::signalled);
    EXPECT_EQ(signal->wait(0), zel::wait::timeout);

    // One of the two is meant to time out, so the wait is short; it must still be well above
    // settleMs, or both could give up before the set.
    Waiters waiters(*signal, 2, 1500);
    sleepMs(settleMs);
    signal->set();
    waiters.join();
    EXPECT_EQ(waiters.released(), 1);
}

TEST(ThreadSignal, ManualPulseReleasesEveryWaiterAndLeavesTheEventReset) {
    auto signal = makeEvent(true, false);
    Waiters waiters(*signal, 3, 5000);
    sleepMs(settleMs);
    EXPECT_EQ(signal->pulse(), zel::result::success);
    waiters.join();
    EXPECT_EQ(waiters.released(), 3);
    // The pulse released the waiters without leaving the event set, so a later wait finds nothing.
    EXPECT_EQ(signal->wait(0), zel::wait::timeout);
}

TEST(ThreadSignal, AutoPulseReleasesOneWaiter) {
    auto signal = makeEvent(false, false);
    Waiters waiters(*signal, 2, 1500);
    sleepMs(settleMs);
    signal->pulse();
    waiters.join();
    EXPECT_EQ(waiters.released(), 1);
    EXPECT_EQ(signal->wait(0), zel::wait::timeout);
}

TEST(ThreadSignal, PulseWithoutWaitersIsLost) {
    for (const bool manualReset : {true, false}) {
        // Starts set, so the pulse has to clear the event in both forms even with nobody waiting.
        auto signal = makeEvent(manualReset, true);
        EXPECT_EQ(signal->pulse(), zel::result::success);
        EXPECT_EQ(signal->wait(0), zel::wait::timeout) << "manual reset " << manualReset;
    }
}

TEST(ThreadSignal, WakesAWaiterThatArrivesBeforeTheSet) {
    auto signal = makeEvent(false, false);
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = signal->wait(zel::wait::infinite); });
    // Gives the waiter time to block first. If it is late, the result is the same, since the event
    // stays set until a wait takes it.
    sleepMs(50);
    signal->set();
    waiter.join();
    EXPECT_EQ(result.load(), zel::wait::signalled);
}
