#include "runtime/zelMutex.h"
#include "runtime/zelResults.h"

#include <gtest/gtest.h>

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
