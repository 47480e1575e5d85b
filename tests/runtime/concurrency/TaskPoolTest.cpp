/*
 * Runs tasks through the process-wide pool, through single groups and through a serial queue, and
 * checks order, timing, refusals and ownership. Recorder is the common witness: a RecordingTask
 * adds its letter, the time and its thread there, and the test waits for a number of records
 * before reading them. PoolUser pairs one start of the pool with one stop. Where tasks may still
 * be queued when a test ends, whatever they refer to is declared before the pool or group, because
 * locals are destroyed in reverse order.
 */
#include "runtime/zelClock.h"
#include "runtime/zelMutex.h"
#include "runtime/zelResults.h"
#include "runtime/zelTask.h"
#include "runtime/zelTaskFifo.h"
#include "runtime/zelTaskGroup.h"
#include "runtime/zelTaskHeap.h"
#include "runtime/zelTaskThreadPool.h"
#include "runtime/zelThread.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The application starts the engine clock before the pool; so does every test here.
zelInt64 nowMs() {
    // Called again on each use. The tests compare times from separate calls, so a repeated
    // clockInit() must not restart the clock.
    clockInit();
    zelInt64 ms = 0;
    clockNowMs(ms);
    return ms;
}

// What ran, in order, on which thread and when.
class Recorder {
public:
    void record(char name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_order += name;
        m_times.push_back(nowMs());
        m_threads.push_back(std::this_thread::get_id());
        // Notified with the lock held, so a waiting test cannot return and destroy the recorder
        // before this call is over.
        m_changed.notify_all();
    }
    // Returns true as soon as at least count records exist, at once if they already do, and false
    // when the timeout passes first.
    bool waitFor(size_t count, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_order.size() >= count; });
    }
    std::string order() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_order;
    }
    zelInt64 timeOf(size_t index) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // at() throws for a record that is not there yet, so waitFor() has to succeed before this
        // is called.
        return m_times.at(index);
    }
    std::thread::id threadOf(size_t index) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads.at(index);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_order;
    std::vector<zelInt64> m_times;
    std::vector<std::thread::id> m_threads;
};

// Holds its recorder by reference, so the recorder must live until run() has returned. Most tests
// post it with new and leave the deletion to the workers; a test that keeps the object itself
// calls setAutoDelete(false), or it would be freed twice.
class RecordingTask : public zelTask {
public:
    RecordingTask(Recorder& recorder, char name, zelTaskGroup* group, zelInt64 due,
                  zelUInt32 precedence = 0)
        : m_recorder(recorder), m_name(name) {
        setGroup(group);
        setDueTime(due);
        setPrecedence(precedence);
    }
    void run() override { m_recorder.record(m_name); }

private:
    Recorder& m_recorder;
    char m_name;
};

// One user of the pool for the lifetime of the object.
class PoolUser {
public:
    PoolUser() {
        nowMs();
        m_result = startTaskThreads(playerTaskThreadConfig());
        // Waits up to three seconds for the workers to come up. Running out of time is not
        // reported here; a test that depends on it checks allTaskThreadsStarted() itself.
        for (int i = 0; i < 300 && !allTaskThreadsStarted(); ++i)
            sleepMs(10);
    }
    ~PoolUser() { stopTaskThreads(); }
    PoolUser(const PoolUser&) = delete;
    PoolUser& operator=(const PoolUser&) = delete;
    int result() const { return m_result; }

private:
    int m_result;
};

// Asks the condition once more after the last sleep, so a change during that sleep still counts.
// The plain function pointer accepts functions such as allTaskThreadsStarted but no lambda with
// captures.
bool waitUntil(bool (*condition)(), int timeoutMs) {
    for (int waited = 0; waited < timeoutMs && !condition(); waited += 10)
        sleepMs(10);
    return condition();
}

} // namespace

TEST(TaskThreadPool, BuildsTheGroupsOfTheConfiguredCategories) {
    // The pool is shared by the whole process, so this holds only if the tests run before it have
    // given back every start.
    EXPECT_FALSE(allTaskThreadsStarted());
    PoolUser pool;
    ASSERT_EQ(pool.result(), zel::taskResult::ok);
    ASSERT_TRUE(allTaskThreadsStarted());
    for (int category : {1, 2, 5, 6, 7}) {
        zelTaskGroup* group = getTaskGroup(category);
        ASSERT_NE(group, nullptr) << category;
        EXPECT_EQ(group->getCategory(), category);
        EXPECT_STREQ(group->getName(), taskCategoryName(category));
        EXPECT_EQ(group->getWorkerCount(), 1u);
    }
    EXPECT_STREQ(getTaskGroup(zelTaskCategoryControlPlane)->getName(), "control plane");
    EXPECT_STREQ(taskCategoryName(8), "unknown");
    EXPECT_EQ(getTaskGroup(8), nullptr);
}

// The scheduling policy of the thread that runs a task.
class PolicyTask : public zelTask {
public:
    PolicyTask(zelTaskGroup* group, std::atomic<int>& policy) : m_policy(policy) {
        setGroup(group);
        setDueTime(nowMs());
        setAutoDelete(false);
    }
    void run() override { m_policy.store(sched_getscheduler(0)); }

private:
    std::atomic<int>& m_policy;
};

TEST(TaskThreadPool, RunsThePresentationsTheSoundsAndTheControlTasksInTheRealTimeRoundWhereThreadsMayEnterIt) {
    // Whether this process may put a thread there at all.
    bool permitted = false;
    // Tried on a thread of its own, because success changes the policy of the thread that calls it
    // and the test's thread must keep its own.
    std::thread probe([&] { permitted = runCurrentThreadInRealTime(); });
    probe.join();
    // The tasks and what they record outlive the pool: a worker still looks at a task once its
    // run() has returned, so none may go before the workers have stopped.
    std::list<std::atomic<int>> policies;
    // Tasks hold references to the atomics and the workers hold pointers to the tasks. Adding to a
    // list leaves earlier elements where they are, which a growing vector would not.
    std::list<PolicyTask> tasks;
    PoolUser pool;
    ASSERT_EQ(pool.result(), zel::taskResult::ok);
    struct Case {
        int category;
        bool realTime;
    };
    for (const Case c :
         {Case{zelTaskCategoryPresentation, permitted}, Case{zelTaskCategoryDataPlane, false},
          Case{zelTaskCategoryVideo, false}, Case{zelTaskCategoryAudio, permitted},
          Case{zelTaskCategoryControlPlane, permitted}}) {
        SCOPED_TRACE(taskCategoryName(c.category));
        // -2 means the task has not run yet. sched_getscheduler() answers -1 on failure, so even a
        // failed query ends the wait below and then fails the comparison.
        std::atomic<int>& policy = policies.emplace_back(-2);
        PolicyTask& task = tasks.emplace_back(getTaskGroup(c.category), policy);
        ASSERT_EQ(task.post(), zel::taskResult::ok);
        for (int i = 0; i < 500 && policy.load() == -2; ++i)
            sleepMs(10);
        EXPECT_EQ(policy.load(), c.realTime ? SCHED_FIFO : SCHED_OTHER);
    }
}

TEST(TaskThreadPool, RefusesATaskOfACategoryWithoutGroup) {
    PoolUser pool;
    zelTaskGroup* group = getTaskGroup(zelTaskCategoryDataDelivery);
    EXPECT_EQ(group, nullptr); // neither it nor the generic category has workers
    Recorder recorder;
    RecordingTask task(recorder, 'x', group, nowMs());
    task.setAutoDelete(false);
    EXPECT_EQ(task.post(), zel::taskResult::noGroup);
}

TEST(TaskThreadPool, CountsItsUsers) {
    ASSERT_EQ(startTaskThreads(playerTaskThreadConfig()), zel::taskResult::ok);
    zelTaskThreadConfig ignored;
    // The pool is already running, so this configuration only adds a user: the generic category
    // must still have no group afterwards.
    ignored.workerCounts[zelTaskCategoryGeneric] = 3;
    EXPECT_EQ(startTaskThreads(ignored), zel::taskResult::ok);
    EXPECT_EQ(startTaskThreads(ignored), zel::taskResult::ok);
    ASSERT_TRUE(waitUntil(allTaskThreadsStarted, 3000));
    EXPECT_EQ(getTaskGroup(zelTaskCategoryGeneric), nullptr);

    // Three starts minus two stops leave one user, so the workers must still run and take a task.
    // The third stop ends them.
    stopTaskThreads();
    stopTaskThreads();
    EXPECT_TRUE(allTaskThreadsStarted());
    Recorder recorder;
    EXPECT_EQ(
        (new RecordingTask(recorder, 'a', getTaskGroup(zelTaskCategoryAudio), nowMs()))->post(),
        zel::taskResult::ok);
    EXPECT_TRUE(recorder.waitFor(1));

    stopTaskThreads();
    EXPECT_FALSE(allTaskThreadsStarted());
    EXPECT_EQ(getTaskGroup(zelTaskCategoryAudio), nullptr);
    stopTaskThreads(); // one stop too many does nothing
}

TEST(TaskThreadPool, CountsUsersThatStartAndStopOnSeveralThreads) {
    nowMs();
    ASSERT_EQ(startTaskThreads(playerTaskThreadConfig()), zel::taskResult::ok);
    std::vector<std::thread> players;
    for (int i = 0; i < 4; ++i) {
        players.emplace_back([] {
            for (int round = 0; round < 5; ++round) {
                // The start made before these threads keeps the number of users between 1 and 5,
                // so none of the stops here may bring the pool down.
                startTaskThreads(playerTaskThreadConfig());
                stopTaskThreads();
            }
        });
    }
    for (auto& player : players)
        player.join();
    EXPECT_TRUE(waitUntil(allTaskThreadsStarted, 3000)); // the first user still holds it
    stopTaskThreads();
    EXPECT_FALSE(allTaskThreadsStarted());
}

TEST(TaskThreadPool, RunsTasksOfEqualDueTimeInPrecedenceOrder) {
    PoolUser pool;
    zelTaskGroup* group = getTaskGroup(zelTaskCategoryControlPlane);
    ASSERT_NE(group, nullptr);
    struct Case {
        zelUInt32 firstPrecedence, secondPrecedence;
        const char* order;
    };
    // The lower precedence runs first: 3 then 1 gives "21". Equal values keep the order of
    // posting, so 2 and 2 give "12".
    const Case cases[] = {{3, 1, "21"}, {1, 3, "12"}, {2, 2, "12"}};
    for (const Case& c : cases) {
        Recorder recorder;
        // Due 150 ms ahead, so that both tasks are queued before either may run. With a due time
        // already reached, the first could run before the second was posted, whatever their
        // precedence.
        const zelInt64 due = nowMs() + 150;
        ASSERT_EQ((new RecordingTask(recorder, '1', group, due, c.firstPrecedence))->post(), 0);
        ASSERT_EQ((new RecordingTask(recorder, '2', group, due, c.secondPrecedence))->post(), 0);
        ASSERT_TRUE(recorder.waitFor(2));
        EXPECT_EQ(recorder.order(), c.order)
            << "precedence " << c.firstPrecedence << " then " << c.secondPrecedence;
        EXPECT_GE(recorder.timeOf(0), due);
    }
}

TEST(TaskThreadPool, WakesAWaitingWorkerForAnEarlierTask) {
    PoolUser pool;
    zelTaskGroup* group = getTaskGroup(zelTaskCategoryVideo);
    Recorder recorder;
    const zelInt64 start = nowMs();
    ASSERT_EQ((new RecordingTask(recorder, 'l', group, start + 500))->post(), 0);
    sleepMs(20); // the worker now waits for the late task
    ASSERT_EQ((new RecordingTask(recorder, 'e', group, start + 50))->post(), 0);
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(recorder.order(), "el");
    EXPECT_GE(recorder.timeOf(0), start + 50);
    // A worker that slept on until the late task's time would run this one at about start + 500;
    // the limit of 400 tells the two cases apart.
    EXPECT_LT(recorder.timeOf(0), start + 400);
    EXPECT_GE(recorder.timeOf(1), start + 500);
}

TEST(TaskThreadPool, RefusesTheTaskAfterAFullWorkerHeap) {
    Recorder recorder;
    std::vector<std::unique_ptr<RecordingTask>> tasks; // outlives the pool: heaps keep pointers
    PoolUser pool;
    zelTaskGroup* group = getTaskGroup(zelTaskCategoryDataPlane);
    // An hour ahead, so no task comes due and leaves the heap while it is being filled.
    const zelInt64 later = nowMs() + 3600 * 1000;
    // Makes one task more than a heap holds. The category has a single worker, so that heap's
    // capacity is the limit of the whole group.
    for (zelUInt32 i = 0; i <= zelTaskHeap::workerCapacity; ++i) {
        tasks.push_back(std::make_unique<RecordingTask>(recorder, 'x', group, later));
        // The vector owns the tasks, so neither a refused post nor the stop with a full heap may
        // delete them.
        tasks.back()->setAutoDelete(false);
    }
    for (zelUInt32 i = 0; i < zelTaskHeap::workerCapacity; ++i)
        ASSERT_EQ(tasks[i]->post(), zel::taskResult::ok) << i;
    EXPECT_EQ(tasks.back()->post(), zel::taskResult::heapFull);
    EXPECT_EQ(recorder.order(), "");
}

TEST(TaskGroup, HandsTasksToItsWorkersInTurn) {
    Recorder recorder;
    zelTaskGroup group;
    ASSERT_EQ(group.createWorkers(2, true, zel::priority::normal), zel::taskResult::ok);
    // A group gets its workers once; a second call is refused and leaves the first two in place.
    EXPECT_EQ(group.createWorkers(2, true, zel::priority::normal), zel::taskResult::noGroup);
    for (int i = 0; i < 300 && !group.allRunning(); ++i)
        sleepMs(10);
    ASSERT_TRUE(group.allRunning());
    // One due time for all four, so each worker has both its tasks before it runs the first.
    const zelInt64 due = nowMs() + 100;
    for (char name : std::string("abcd"))
        ASSERT_EQ(group.post(new RecordingTask(recorder, name, &group, due)), 0);
    ASSERT_TRUE(recorder.waitFor(4));
    std::set<std::thread::id> threads;
    // Two workers may record in any interleaving, such as "badc", so threads are compared by the
    // letters found at each position and not by the positions.
    const std::string order = recorder.order();
    for (size_t i = 0; i < order.size(); ++i) {
        threads.insert(recorder.threadOf(i));
        for (size_t j = 0; j < order.size(); ++j) {
            // a and c went to one worker, b and d to the other
            const bool sameWorker = (order[i] - 'a') % 2 == (order[j] - 'a') % 2;
            EXPECT_EQ(recorder.threadOf(i) == recorder.threadOf(j), sameWorker);
        }
    }
    EXPECT_EQ(threads.size(), 2u);
}

TEST(TaskGroup, RefusesTasksWhileNoWorkerRuns) {
    zelTaskGroup empty;
    Recorder recorder;
    RecordingTask task(recorder, 'x', &empty, 0);
    task.setAutoDelete(false);
    EXPECT_EQ(empty.post(&task), zel::taskResult::noRunningWorker);
    EXPECT_EQ(empty.stopWorkers(), zel::taskResult::noGroup);

    zelTaskGroup idle;
    // The workers exist but are not started, which must be refused just like a group that has
    // none.
    ASSERT_EQ(idle.createWorkers(2, false, zel::priority::normal), zel::taskResult::ok);
    EXPECT_FALSE(idle.allRunning());
    EXPECT_EQ(idle.post(&task), zel::taskResult::noRunningWorker);
}

TEST(TaskGroup, StopsSafelyRightAfterStarting) {
    for (int round = 0; round < 20; ++round) {
        zelTaskGroup group;
        ASSERT_EQ(group.createWorkers(3, true, zel::priority::normal), zel::taskResult::ok);
        // Odd rounds destroy the group without a stop, so its destructor too meets threads that
        // may not have reached their loops.
        if (round % 2 == 0) {
            EXPECT_EQ(group.stopWorkers(), zel::taskResult::ok);
        }
    }
}

// A task posted the moment the workers are started is taken even when their threads have not
// reached their loops yet, and runs once they do; the loops are not waited for here.
TEST(TaskGroup, TakesTasksFromTheStartOfItsWorkers) {
    // With one worker both tasks share a heap; with three, a and b go to different workers.
    for (zelUInt32 workers : {1u, 3u}) {
        for (int round = 0; round < 100; ++round) {
            // Declared before the group, so it is still there for a worker that is finishing its
            // task when the group is destroyed.
            Recorder recorder;
            zelTaskGroup group;
            ASSERT_EQ(group.createWorkers(workers, true, zel::priority::normal), 0);
            for (char name : std::string("ab"))
                ASSERT_EQ(group.post(new RecordingTask(recorder, name, &group, nowMs())), 0)
                    << workers << " workers, round " << round << ", task " << name;
            ASSERT_TRUE(recorder.waitFor(2)) << workers << " workers, round " << round;
        }
    }
}

// Tasks a worker was given before its thread reached its loop, and that a stop keeps from
// running, are freed with the group; once stopped, the group takes no more.
TEST(TaskGroup, FreesTheTasksOfWorkersStoppedBeforeTheirLoopsAndRefusesLaterOnes) {
    // Counts runs and deletions separately, since a queued task may be freed without having run.
    class CountedTask : public zelTask {
    public:
        CountedTask(std::atomic<int>& ran, std::atomic<int>& freed, zelTaskGroup* group)
            : m_ran(ran), m_freed(freed) {
            setGroup(group);
            setDueTime(nowMs());
        }
        ~CountedTask() override { ++m_freed; }
        void run() override { ++m_ran; }

    private:
        std::atomic<int>& m_ran;
        std::atomic<int>& m_freed;
    };
    std::atomic<int> ran{0};
    std::atomic<int> freed{0};
    for (int round = 0; round < 20; ++round) {
        Recorder recorder;
        RecordingTask late(recorder, 'x', nullptr, 0);
        late.setAutoDelete(false);
        {
            zelTaskGroup group;
            ASSERT_EQ(group.createWorkers(2, true, zel::priority::normal), 0);
            ASSERT_EQ((new CountedTask(ran, freed, &group))->post(), 0) << round;
            // Races with the worker's start: the task may have run by now or may still be queued,
            // and the test accepts both.
            ASSERT_EQ(group.stopWorkers(), zel::taskResult::ok);
            late.setGroup(&group);
            EXPECT_EQ(late.post(), zel::taskResult::noRunningWorker) << round;
        }
        // Checked after the group is gone, when this round's task must have been freed exactly
        // once, whether or not it ran.
        EXPECT_EQ(freed.load(), round + 1);
        EXPECT_EQ(recorder.order(), "");
    }
    // At most one run for each of the 20 rounds. No exact number can be expected, because the stop
    // may come first.
    EXPECT_LE(ran.load(), 20);
}

// The pool's first user posts as soon as its start returns, as the application's first open
// posts the attach of its presentation.
TEST(TaskThreadPool, TakesATaskRightAfterItsStart) {
    nowMs();
    for (int round = 0; round < 20; ++round) {
        Recorder recorder;
        ASSERT_EQ(startTaskThreads(playerTaskThreadConfig()), zel::taskResult::ok);
        // Passes ownership in with the unique_ptr, so the test has nothing to free, whatever the
        // result.
        const int posted = zelTask::post(std::make_unique<RecordingTask>(
            recorder, 'a', getTaskGroup(zelTaskCategoryControlPlane), nowMs()));
        const bool ran = posted == zel::taskResult::ok && recorder.waitFor(1);
        // Stopped before the assertions, because a failing ASSERT returns from the test and would
        // leave the pool running for the tests after it. The recorder also has to outlive the
        // workers.
        stopTaskThreads();
        ASSERT_EQ(posted, zel::taskResult::ok) << "round " << round;
        ASSERT_TRUE(ran) << "round " << round;
    }
}

TEST(TaskGroup, LetsATaskPostFurtherTasksToItsOwnWorker) {
    class ChainTask : public zelTask {
    public:
        ChainTask(Recorder& recorder, zelTaskGroup* group, int left)
            : m_recorder(recorder), m_left(left) {
            setGroup(group);
            setDueTime(nowMs());
        }
        void run() override {
            m_recorder.record(static_cast<char>('0' + m_left));
            // The task with 0 left posts nothing, so a start at 3 gives the four records "3210".
            // With a single worker, each follower waits for the thread that is still inside this
            // run().
            if (m_left > 0)
                (new ChainTask(m_recorder, getGroup(), m_left - 1))->post();
        }

    private:
        Recorder& m_recorder;
        int m_left;
    };
    Recorder recorder;
    zelTaskGroup group;
    ASSERT_EQ(group.createWorkers(1, true, zel::priority::normal), 0);
    for (int i = 0; i < 300 && !group.allRunning(); ++i)
        sleepMs(10);
    ASSERT_EQ((new ChainTask(recorder, &group, 3))->post(), 0);
    ASSERT_TRUE(recorder.waitFor(4));
    EXPECT_EQ(recorder.order(), "3210");
}

TEST(TaskFifo, RunsItsTasksOneAfterAnotherOnAGroupWithSeveralWorkers) {
    // The owner's lock serialises the queue's calls, as the engine's owners do.
    struct Owner {
        zelMutexObj lock;
        zelTaskFifo fifo{4};
        std::atomic<int> running{0};
        std::atomic<bool> overlapped{false};
    };
    class SerialTask : public zelTask {
    public:
        SerialTask(Owner& owner, Recorder& recorder, char name, zelTaskGroup* group)
            : m_owner(owner), m_recorder(recorder), m_name(name) {
            setGroup(group);
            setDueTime(nowMs());
        }
        void run() override {
            // The count passes 1 only when two tasks are inside run() together. The sleep keeps
            // each task there long enough for an overlap to be seen.
            if (++m_owner.running > 1)
                m_owner.overlapped = true;
            sleepMs(20);
            m_recorder.record(m_name);
            // Must come before startNext(): the next task may begin on another worker at once, and
            // would find the count at 1 and report an overlap that did not happen.
            --m_owner.running;
            zelMutexGuard guard(m_owner.lock);
            m_owner.fifo.startNext();
        }

    private:
        Owner& m_owner;
        Recorder& m_recorder;
        char m_name;
    };

    Recorder recorder;
    zelTaskGroup group;
    ASSERT_EQ(group.createWorkers(3, true, zel::priority::normal), 0);
    for (int i = 0; i < 300 && !group.allRunning(); ++i)
        sleepMs(10);
    Owner owner;
    {
        // Held over all six submissions. The first task may already run meanwhile, but its
        // startNext() waits for this lock and so finds the other five queued.
        zelMutexGuard guard(owner.lock);
        for (char name : std::string("abcdef"))
            ASSERT_EQ(owner.fifo.submit(new SerialTask(owner, recorder, name, &group)), 0);
    }
    ASSERT_TRUE(recorder.waitFor(6));
    EXPECT_EQ(recorder.order(), "abcdef");
    EXPECT_FALSE(owner.overlapped);
    // The sixth record is made before that task calls startNext(), so the queue may still be in
    // use here. Stopping the workers first lets isRunning() see the final state, and keeps them
    // away from owner, which is destroyed before the group.
    group.stopWorkers();
    zelMutexGuard guard(owner.lock);
    EXPECT_FALSE(owner.fifo.isRunning());
}
