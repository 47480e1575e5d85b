#include "runtime/zelMutex.h"
#include "runtime/zelResults.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

TEST(Mutex, IsRecursiveForItsOwner) {
    zelMutexObj mutex;
    EXPECT_EQ(mutex.lock(-1), zel::wait::signalled);
    EXPECT_EQ(mutex.lock(0), zel::wait::signalled);
    EXPECT_TRUE(mutex.unlock());
    EXPECT_TRUE(mutex.unlock());
}

TEST(Mutex, TimesOutWhileAnotherThreadHoldsIt) {
    std::unique_ptr<zelMutex> mutex(createMutex(nullptr));
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(mutex->lock(-1), zel::wait::signalled);
    int zeroWait = -1;
    int shortWait = -1;
    std::thread other([&] {
        zeroWait = mutex->lock(0);
        shortWait = mutex->lock(30);
    });
    other.join();
    EXPECT_EQ(zeroWait, zel::wait::timeout);
    EXPECT_EQ(shortWait, zel::wait::timeout);
    EXPECT_TRUE(mutex->unlock());
}

TEST(Mutex, ReportsAnOwnerThatEndedWithoutUnlockingAsAbandoned) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer reports the deliberately abandoned lock";
#endif
    std::unique_ptr<zelMutex> mutex(createMutex(nullptr));
    std::thread owner([&] { mutex->lock(-1); });
    owner.join();
    EXPECT_EQ(mutex->lock(100), zel::wait::abandoned);
    EXPECT_TRUE(mutex->unlock());
    EXPECT_EQ(mutex->lock(0), zel::wait::signalled);
    EXPECT_TRUE(mutex->unlock());
}

TEST(Mutex, TimedLockTakesTheMutexOnceTheHolderReleasesIt) {
    std::unique_ptr<zelMutex> mutex(createMutex(nullptr));
    ASSERT_EQ(mutex->lock(-1), zel::wait::signalled);
    int result = -1;
    std::thread other([&] {
        result = mutex->lock(5000);
        if (result == zel::wait::signalled)
            mutex->unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(mutex->unlock());
    other.join();
    EXPECT_EQ(result, zel::wait::signalled);
}

TEST(Mutex, LentHoldLetsTheBorrowerReenterWhileOtherThreadsStillWait) {
    std::unique_ptr<zelMutex> mutex(createMutex(nullptr));
    ASSERT_EQ(mutex->lock(-1), zel::wait::signalled);
    ASSERT_EQ(mutex->lock(-1), zel::wait::signalled);
    int borrowed = -1;
    int nested = -1;
    bool released = false;
    int outsider = -1;
    std::atomic<bool> lent{false};
    std::thread borrower([&] {
        while (!lent.load())
            std::this_thread::yield();
        borrowed = mutex->lock(-1);
        nested = mutex->lock(0);
        // A third thread is still kept out while the hold is lent.
        std::thread third([&] { outsider = mutex->lock(0); });
        third.join();
        released = mutex->unlock() && mutex->unlock();
    });
    ASSERT_TRUE(mutex->lendTo(borrower.get_id()));
    lent.store(true);
    borrower.join();
    EXPECT_TRUE(mutex->takeBack());
    EXPECT_EQ(borrowed, zel::wait::signalled);
    EXPECT_EQ(nested, zel::wait::signalled);
    EXPECT_TRUE(released);
    EXPECT_EQ(outsider, zel::wait::timeout);
    // The lender's own two holds are intact.
    EXPECT_TRUE(mutex->unlock());
    EXPECT_TRUE(mutex->unlock());
    EXPECT_FALSE(mutex->unlock());
}

TEST(Mutex, LendsOnlyWhatTheCallerHoldsAndOnlyOnce) {
    std::unique_ptr<zelMutex> mutex(createMutex(nullptr));
    std::thread idle([] {});
    const std::thread::id other = idle.get_id();
    EXPECT_FALSE(mutex->lendTo(other)); // not held
    ASSERT_EQ(mutex->lock(-1), zel::wait::signalled);
    EXPECT_FALSE(mutex->lendTo(std::this_thread::get_id()));
    EXPECT_TRUE(mutex->lendTo(other));
    EXPECT_FALSE(mutex->lendTo(other)); // a loan is out
    EXPECT_TRUE(mutex->takeBack());
    EXPECT_FALSE(mutex->takeBack()); // nothing lent
    EXPECT_TRUE(mutex->unlock());
    idle.join();
}

TEST(Mutex, TakingBackReportsABorrowerThatKeptAHold) {
    std::unique_ptr<zelMutex> mutex(createMutex(nullptr));
    ASSERT_EQ(mutex->lock(-1), zel::wait::signalled);
    std::atomic<bool> lent{false};
    std::thread borrower([&] {
        while (!lent.load())
            std::this_thread::yield();
        mutex->lock(-1);
    });
    ASSERT_TRUE(mutex->lendTo(borrower.get_id()));
    lent.store(true);
    borrower.join();
    EXPECT_FALSE(mutex->takeBack());
    // The borrower's leftover hold ended with the loan; the owner's remains.
    EXPECT_TRUE(mutex->unlock());
    EXPECT_EQ(mutex->lock(0), zel::wait::signalled);
    EXPECT_TRUE(mutex->unlock());
}

namespace {

// Runs the calling thread on one processor, at a real-time priority when `priority` > 0 (taken
// first: a normal thread moved to the spinner's processor would not run again to take it).
bool runOn(int cpu, int priority) {
    if (priority > 0) {
        sched_param parameter{};
        parameter.sched_priority = priority;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) != 0)
            return false;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// The inversion a real-time thread meets on one processor: a normal thread holds the lock, a
// real-time thread of middle priority spins, and one of high priority waits for the lock.
// Unless the waiter lends its priority to the holder, the holder never runs again while the
// spinner does. True when the waiter got the lock while the spinner still spun (it gives up
// after 800 ms, below the system's 950 ms bound for real-time threads in a second); skipped
// where threads may not be made real-time or the process has a single processor.
template <typename Take, typename Give>
void expectTheHolderToRunWithTheWaitersPriority(Take take, Give give) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2)
        GTEST_SKIP() << "one processor: the test's own thread must run beside the spinner";
    int cpu = 0;
    while (!CPU_ISSET(cpu, &allowed))
        ++cpu;
    // This thread stays off that processor, and is given back its own ones at the end.
    cpu_set_t others = allowed;
    CPU_CLR(cpu, &others);
    ASSERT_EQ(sched_setaffinity(0, sizeof others, &others), 0);
    struct restore {
        cpu_set_t set;
        ~restore() { sched_setaffinity(0, sizeof set, &set); }
    } const restoreAtEnd{allowed};

    std::atomic<bool> held{false}, mayRelease{false}, spinning{false}, asking{false};
    std::atomic<bool> waiterGotIt{false}, spinnerGaveUp{false}, refused{false};
    std::thread holder([&] {
        if (!runOn(cpu, 0)) {
            refused = true;
            held = true;
            return;
        }
        take();
        held = true;
        while (!mayRelease)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        give();
    });
    while (!held)
        std::this_thread::yield();
    std::thread spinner([&] {
        if (refused || !runOn(cpu, 1)) {
            refused = true;
            spinning = true;
            return;
        }
        spinning = true;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
        while (!waiterGotIt)
            if (std::chrono::steady_clock::now() > giveUp) {
                spinnerGaveUp = true;
                break;
            }
    });
    while (!spinning)
        std::this_thread::yield();
    std::thread waiter([&] {
        if (refused || !runOn(cpu, 2)) {
            refused = true;
            asking = true;
            return;
        }
        asking = true;
        take();
        waiterGotIt = true;
        give();
    });
    // The waiter, first on its processor, goes from here straight to its wait; the holder sees
    // the release only once it runs again.
    while (!asking)
        std::this_thread::yield();
    mayRelease = true;
    waiter.join();
    spinner.join();
    holder.join();
    if (refused)
        GTEST_SKIP() << "threads may not be made real-time here";
    EXPECT_TRUE(waiterGotIt);
    EXPECT_FALSE(spinnerGaveUp) << "the holder did not run while a real-time thread waited";
}

} // namespace

TEST(Mutex, AWaitingRealTimeThreadLendsItsPriorityToTheHolder) {
    zelMutexObj mutex;
    expectTheHolderToRunWithTheWaitersPriority([&] { mutex.lock(-1); }, [&] { mutex.unlock(); });
}

TEST(PriorityLock, AWaitingRealTimeThreadLendsItsPriorityToTheHolder) {
    for (const bool recursive : {false, true}) {
        zelPriorityLock lock(recursive);
        expectTheHolderToRunWithTheWaitersPriority([&] { lock.lock(); }, [&] { lock.unlock(); });
    }
}

TEST(PriorityLock, IsRecursiveWhenAskedAndWorksWithTheStandardGuards) {
    zelPriorityLock recursive(true);
    {
        std::lock_guard<zelPriorityLock> outer(recursive);
        std::unique_lock<zelPriorityLock> inner(recursive);
        EXPECT_TRUE(inner.owns_lock());
    }
    zelPriorityLock plain;
    std::unique_lock<zelPriorityLock> held(plain);
    bool other = true;
    std::thread([&] { other = plain.try_lock(); }).join();
    EXPECT_FALSE(other);
    held.unlock();
    std::thread([&] {
        other = plain.try_lock();
        if (other)
            plain.unlock();
    }).join();
    EXPECT_TRUE(other);
}
