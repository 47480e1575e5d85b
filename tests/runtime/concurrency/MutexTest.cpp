#include "runtime/zelMutex.h"
#include "runtime/zelResults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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
