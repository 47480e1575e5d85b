/*
 * Checks thread objects, their priorities, real-time scheduling and CPU timing against what Linux
 * itself reports. A Probe is shared by a test and its thread: probeEntry() stores its nice value
 * and thread id there, then waits for release, so the test decides how long the thread lives. The
 * tests of refused rights lower a process-wide limit through a guard object and give up the
 * capability on a separate thread, which leaves the test runner's own thread with its rights.
 */
#include "runtime/zelResults.h"
#include "runtime/zelTaskGroup.h"
#include "runtime/zelTaskTiming.h"
#include "runtime/zelThread.h"
#include "tests/runtime/TraceCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <linux/capability.h>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Polls a condition for up to five seconds.
template <typename Condition> bool eventually(Condition condition) {
    // Tries once more after the last sleep, so a condition that turns true during it still counts.
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        sleepMs(10);
    }
    return condition();
}

// Written by the thread while the test reads it, hence the atomics. It must outlive the thread,
// even where the thread object is deleted earlier.
struct Probe {
    std::atomic<bool> release{false};
    std::atomic<bool> ran{false};
    std::atomic<int> nice{0};
    std::atomic<zelUInt32> threadId{0};
};

unsigned probeEntry(void* argument) {
    auto* probe = static_cast<Probe*>(argument);
    errno = 0;
    // On Linux the nice value belongs to the single thread and 0 stands for the caller, so this
    // reads the priority this thread really has.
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

// Takes from the calling thread (and the threads it creates) the right to
// raise a priority: its nice capability, which root holds, goes from its
// effective set. Capabilities are per thread, so the rest of the process keeps it.
bool dropNiceCapabilityOfThisThread() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the call spreads the capabilities over two 32-bit words, so the kernel reads
    // and writes two entries. CAP_SYS_NICE lies in the first.
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    data[0].effective &= ~(1u << CAP_SYS_NICE);
    return syscall(SYS_capset, &header, data) == 0;
}

// Without the capability, the nice limit decides how far a thread may raise
// its priority; 0 allows no raise at all. Put back afterwards.
class NoNiceRaise {
public:
    NoNiceRaise() {
        getrlimit(RLIMIT_NICE, &m_saved);
        rlimit none = m_saved;
        // Lowers the soft limit and keeps the hard one, so the destructor can raise it again
        // without special rights. The limit holds for the whole process while this object lives.
        none.rlim_cur = 0;
        m_set = setrlimit(RLIMIT_NICE, &none) == 0;
    }
    ~NoNiceRaise() { setrlimit(RLIMIT_NICE, &m_saved); }
    bool set() const { return m_set; }

private:
    rlimit m_saved{};
    bool m_set = false;
};

} // namespace

TEST(Thread, StartsOnceAndReportsWhenItsEntryReturned) {
    std::unique_ptr<zelThread> thread(createThread(zel::priority::normal));
    ASSERT_NE(thread, nullptr);
    // A thread that was not started also counts as finished; getState() is what tells it from one
    // whose entry has returned.
    EXPECT_TRUE(thread->isFinished());
    EXPECT_EQ(thread->getState(), zel::threadState::idle);

    Probe probe;
    EXPECT_EQ(thread->start(probeEntry, &probe), zel::result::success);
    EXPECT_EQ(thread->start(probeEntry, &probe), zel::result::nothingToDo);
    EXPECT_EQ(thread->getState(), zel::threadState::running);
    EXPECT_FALSE(thread->isFinished());
    EXPECT_NE(thread->getThreadId(), 0u); // known once start returned
    ASSERT_TRUE(eventually([&] { return probe.threadId.load() != 0; }));
    EXPECT_EQ(thread->getThreadId(), probe.threadId.load());

    probe.release = true;
    EXPECT_TRUE(eventually([&] { return thread->isFinished(); }));
    EXPECT_TRUE(probe.ran);
    // The state does not go back to idle when the entry returns, so the end has to be read from
    // isFinished().
    EXPECT_EQ(thread->getState(), zel::threadState::running);
}

TEST(Thread, AppliesThePriorityRecordedWhileIdleAtStart) {
    std::unique_ptr<zelThread> thread(createThread(zel::priority::normal));
    EXPECT_EQ(thread->setPriority(zel::priority::lowest), zel::result::success);
    EXPECT_EQ(thread->getPriority(), zel::priority::lowest);

    Probe probe;
    // Released in advance, so the entry stores its values and returns without waiting for the
    // test.
    probe.release = true;
    const int creatorNice = niceOfThisThread();
    ASSERT_EQ(thread->start(probeEntry, &probe), zel::result::success);
    ASSERT_TRUE(eventually([&] { return thread->isFinished(); }));
    // Lowest adds 10 to the creator's nice value, and 19 is the highest there is: a creator at 0
    // gives 10, one at 12 gives 19 and not 22.
    EXPECT_EQ(probe.nice.load(), std::min(creatorNice + 10, 19));
}

TEST(Thread, ReportsARefusedPriorityAtStartAndRunsAtTheOneItBeganWith) {
    const NoNiceRaise noRaise;
    ASSERT_TRUE(noRaise.set());
    TraceCapture capture;
    Probe probe;
    probe.release = true;
    std::unique_ptr<zelThread> thread(createThread(zel::priority::timeCritical));
    int started = 0;
    int creatorNice = 0;
    bool dropped = false;
    // Created from a thread without the capability, which the new thread inherits.
    std::thread creator([&] {
        dropped = dropNiceCapabilityOfThisThread();
        creatorNice = niceOfThisThread();
        started = thread->start(probeEntry, &probe);
    });
    creator.join();
    ASSERT_TRUE(dropped);
    // A failure from start() does not mean that nothing runs: the thread was created and only its
    // priority was refused. The argument must therefore stay valid after this result too.
    EXPECT_EQ(started, zel::result::failure);
    EXPECT_EQ(thread->getState(), zel::threadState::running);
    EXPECT_TRUE(eventually([&] { return probe.ran.load(); }));
    EXPECT_EQ(probe.nice.load(), creatorNice);
    EXPECT_NE(capture.out().find("priority refused"), std::string::npos) << capture.out();
}

// Without the capability, the real-time priority limit decides whether a thread may enter the
// real-time round; 0 allows none. Put back afterwards.
class NoRealTime {
public:
    NoRealTime() {
        getrlimit(RLIMIT_RTPRIO, &m_saved);
        rlimit none = m_saved;
        // As with the nice limit, only the soft value drops, so that it can be put back.
        none.rlim_cur = 0;
        m_set = setrlimit(RLIMIT_RTPRIO, &none) == 0;
    }
    ~NoRealTime() { setrlimit(RLIMIT_RTPRIO, &m_saved); }
    bool set() const { return m_set; }

private:
    rlimit m_saved{};
    bool m_set = false;
};

TEST(Thread, EntersTheRealTimeRoundBelowEveryOtherRealTimeLevelOrStaysAsItWas) {
    const NoRealTime noRealTime;
    ASSERT_TRUE(noRealTime.set());
    // With the limit at 0, the capability (root's) decides: only with it can a thread enter.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    const bool privileged = (data[0].effective & (1u << CAP_SYS_NICE)) != 0;
    struct Case {
        const char* name;
        bool dropCapability;
        bool enters;
    };
    for (const Case c : {Case{"with the process's rights", false, privileged},
                         Case{"without the capability", true, false}}) {
        SCOPED_TRACE(c.name);
        // Begins as the opposite of what is expected, so a thread that leaves early, before
        // storing its answer, fails the comparison below.
        bool entered = !c.enters;
        int policy = -1;
        int level = -1;
        // Each case gets a fresh thread, since both the dropped capability and the new policy stay
        // with the thread that took them.
        std::thread thread([&] {
            if (c.dropCapability) {
                // Returns from the lambda only; the test goes on to the join and the checks.
                ASSERT_TRUE(dropNiceCapabilityOfThisThread());
            }
            entered = runCurrentThreadInRealTime();
            sched_param parameter{};
            pthread_getschedparam(pthread_self(), &policy, &parameter);
            level = parameter.sched_priority;
        });
        thread.join();
        EXPECT_EQ(entered, c.enters);
        EXPECT_EQ(policy, c.enters ? SCHED_FIFO : SCHED_OTHER);
        if (c.enters) {
            // The lowest level, so any thread of a higher real-time level runs before it.
            EXPECT_EQ(level, sched_get_priority_min(SCHED_FIFO));
            EXPECT_LT(level, sched_get_priority_max(SCHED_FIFO)); // a sound device's thread
        }
    }
}

// A user without the right to raise priorities still gets working task workers:
// they run at the priority they began with.
TEST(TaskGroup, StartsWorkersWhosePriorityIsRefused) {
    const NoNiceRaise noRaise;
    ASSERT_TRUE(noRaise.set());
    TraceCapture capture;
    zelTaskGroup group;
    int created = -1;
    bool dropped = false;
    std::thread creator([&] {
        dropped = dropNiceCapabilityOfThisThread();
        created = group.createWorkers(2, true, zel::priority::timeCritical);
    });
    creator.join();
    ASSERT_TRUE(dropped);
    // Unlike start() on a single thread, createWorkers() still answers ok; the refusal shows only
    // in the trace.
    EXPECT_EQ(created, zel::taskResult::ok);
    EXPECT_TRUE(eventually([&] { return group.allRunning(); }));
    EXPECT_NE(capture.out().find("priority refused"), std::string::npos) << capture.out();
}

TEST(Thread, RefusesForcedEndingSuspendAndResumeAndTracesEachRefusal) {
    TraceCapture capture;
    std::unique_ptr<zelThread> thread(createThread(zel::priority::normal));
    EXPECT_EQ(thread->terminate(), zel::result::nothingToDo);
    EXPECT_EQ(thread->suspend(), zel::result::nothingToDo);
    EXPECT_EQ(thread->resume(), zel::result::nothingToDo);
    EXPECT_EQ(capture.out(), ""); // nothing to act on is no refusal

    Probe probe;
    ASSERT_EQ(thread->start(probeEntry, &probe), zel::result::success);
    EXPECT_EQ(thread->terminate(), zel::result::failure);
    EXPECT_EQ(thread->suspend(), zel::result::failure);
    EXPECT_EQ(thread->resume(), zel::result::failure);
    const std::string trace = capture.out();
    for (const char* refused : {"terminate refused", "suspend refused", "resume refused"})
        EXPECT_NE(trace.find(refused), std::string::npos) << refused << " in\n" << trace;
    // The three refused calls must have left the thread as it was, still waiting for its release.
    EXPECT_FALSE(thread->isFinished());
    probe.release = true;
    EXPECT_TRUE(eventually([&] { return thread->isFinished(); }));
}

TEST(Thread, LetsARunningThreadGoOnWhenTheObjectIsDeleted) {
    // Declared outside the block, because the thread goes on using it after its object is gone.
    Probe probe;
    {
        std::unique_ptr<zelThread> thread(createThread(zel::priority::normal));
        ASSERT_EQ(thread->start(probeEntry, &probe), zel::result::success);
    }
    probe.release = true;
    // No thread object is left to ask, so the end is seen through the probe.
    EXPECT_TRUE(eventually([&] { return probe.ran.load(); }));
    sleepMs(20); // the thread's last steps after the entry returned
}

TEST(TaskTiming, MeasuresTheCallingThreadsCpuTime) {
    std::unique_ptr<zelTaskTiming> timing(createTaskTiming());
    ASSERT_NE(timing, nullptr);
    // Set to 1, so that the zeros below prove that getTimes() wrote both values.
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
    // Loops on the thread's own CPU time and not on the wall clock, so a busy machine makes the
    // test longer without reducing the work measured.
    while (cpuMs() - begin < 200)
        sink = sink + 1;
    timing->stop();
    timing->getTimes(user, kernel);
    // The loop burns 200 ms; the bounds leave room for coarse accounting below and extra work
    // above. The sum is checked because the split between user and kernel time is not fixed.
    EXPECT_GE(user + kernel, 150u);
    EXPECT_LE(user + kernel, 1000u);
}
