#include "runtime/zelResults.h"
#include "runtime/zelTaskTiming.h"
#include "runtime/zelThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Polls a condition for up to five seconds.
template <typename Condition> bool eventually(Condition condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        sleepMs(10);
    }
    return condition();
}

struct Probe {
    std::atomic<bool> release{false};
    std::atomic<bool> ran{false};
    std::atomic<int> nice{0};
    std::atomic<zelUInt32> threadId{0};
};

unsigned probeEntry(void* argument) {
    auto* probe = static_cast<Probe*>(argument);
    errno = 0;
    probe->nice = getpriority(PRIO_PROCESS, 0);
    probe->threadId = static_cast<zelUInt32>(gettid());
    while (!probe->release)
        sleepMs(1);
    probe->ran = true;
    return 7;
}

int niceOfThisThread() {
    return getpriority(PRIO_PROCESS, 0);
}

} // namespace

TEST(Thread, StartsOnceAndReportsWhenItsEntryReturned) {
    std::unique_ptr<zelThread> thread(createThread(zel::priority::normal));
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(thread->isFinished());
    EXPECT_EQ(thread->getState(), zel::threadState::idle);

    Probe probe;
    EXPECT_EQ(thread->start(probeEntry, &probe), zel::result::success);
    EXPECT_EQ(thread->start(probeEntry, &probe), zel::result::nothingToDo);
    EXPECT_EQ(thread->getState(), zel::threadState::running);
    EXPECT_FALSE(thread->isFinished());
    ASSERT_TRUE(eventually([&] { return thread->getThreadId() != 0; }));
    EXPECT_EQ(thread->getThreadId(), probe.threadId.load());

    probe.release = true;
    EXPECT_TRUE(eventually([&] { return thread->isFinished(); }));
    EXPECT_TRUE(probe.ran);
    EXPECT_EQ(thread->getState(), zel::threadState::running);
}

TEST(Thread, AppliesThePriorityRecordedWhileIdleAtStart) {
    std::unique_ptr<zelThread> thread(createThread(zel::priority::normal));
    EXPECT_EQ(thread->setPriority(zel::priority::lowest), zel::result::success);
    EXPECT_EQ(thread->getPriority(), zel::priority::lowest);

    Probe probe;
    probe.release = true;
    const int creatorNice = niceOfThisThread();
    ASSERT_EQ(thread->start(probeEntry, &probe), zel::result::success);
    ASSERT_TRUE(eventually([&] { return thread->isFinished(); }));
    EXPECT_EQ(probe.nice.load(), std::min(creatorNice + 10, 19));
}

TEST(Thread, StartsEvenWhenARaisedPriorityMayNotBeHad) {
    std::unique_ptr<zelThread> thread(createThread(zel::priority::timeCritical));
    Probe probe;
    probe.release = true;
    EXPECT_EQ(thread->start(probeEntry, &probe), zel::result::success);
    EXPECT_TRUE(eventually([&] { return probe.ran.load(); }));
}

TEST(Thread, RefusesForcedEndingSuspendAndResume) {
    std::unique_ptr<zelThread> thread(createThread(zel::priority::normal));
    EXPECT_EQ(thread->terminate(), zel::result::nothingToDo);
    EXPECT_EQ(thread->suspend(), zel::result::nothingToDo);
    EXPECT_EQ(thread->resume(), zel::result::nothingToDo);

    Probe probe;
    ASSERT_EQ(thread->start(probeEntry, &probe), zel::result::success);
    EXPECT_EQ(thread->terminate(), zel::result::failure);
    EXPECT_EQ(thread->suspend(), zel::result::failure);
    EXPECT_EQ(thread->resume(), zel::result::failure);
    EXPECT_FALSE(thread->isFinished());
    probe.release = true;
    EXPECT_TRUE(eventually([&] { return thread->isFinished(); }));
}

TEST(Thread, LetsARunningThreadGoOnWhenTheObjectIsDeleted) {
    Probe probe;
    {
        std::unique_ptr<zelThread> thread(createThread(zel::priority::normal));
        ASSERT_EQ(thread->start(probeEntry, &probe), zel::result::success);
    }
    probe.release = true;
    EXPECT_TRUE(eventually([&] { return probe.ran.load(); }));
    sleepMs(20); // the thread's last steps after the entry returned
}

TEST(TaskTiming, MeasuresTheCallingThreadsCpuTime) {
    std::unique_ptr<zelTaskTiming> timing(createTaskTiming());
    ASSERT_NE(timing, nullptr);
    zelUInt64 user = 1;
    zelUInt64 kernel = 1;
    timing->getTimes(user, kernel);
    EXPECT_EQ(user, 0u);
    EXPECT_EQ(kernel, 0u);

    const auto cpuMs = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return now.tv_sec * 1000 + now.tv_nsec / 1000000;
    };
    timing->start();
    const auto begin = cpuMs();
    volatile unsigned sink = 0;
    while (cpuMs() - begin < 200)
        sink = sink + 1;
    timing->stop();
    timing->getTimes(user, kernel);
    EXPECT_GE(user + kernel, 150u);
    EXPECT_LE(user + kernel, 1000u);
}
