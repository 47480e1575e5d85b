/*
 * Checks a first-in, first-out task queue that posts one task at a time and keeps the waiting ones
 * in a ring. submit appends a task and, if the queue is idle, posts the first one; startNext posts
 * the one after it, or turns the queue idle when none is left. No worker takes part: LoggedTask
 * records its post, cancel and deletion in a Log, whose strings the tests compare. A posted task
 * belongs to the Log, a queued one to the queue.
 */
#include "runtime/zelResults.h"
#include "runtime/zelTask.h"
#include "runtime/zelTaskFifo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Stands in for the workers: records what the queue does and keeps the tasks
// posted to it.
struct Log {
    std::string posted;
    std::string cancelled;
    std::string deleted;
    int postResult = zel::taskResult::ok;
    std::vector<std::unique_ptr<zelTask>> postedTasks; // last: goes before the texts
};

class LoggedTask : public zelTask {
public:
    LoggedTask(Log& log, char name, zelInt64 due = 0) : m_log(log), m_name(name) {
        setDueTime(due);
    }
    // Writes to the Log, which therefore must outlive its tasks. The tests declare it before the
    // queue, so the queue is destroyed first.
    ~LoggedTask() override { m_log.deleted += m_name; }
    // On success the task hands itself to the Log, so it must have been made with new and the
    // caller has to give up its pointer. On failure nothing is kept and ownership stays where it
    // was.
    int post() override {
        if (m_log.postResult == zel::taskResult::ok) {
            m_log.posted += m_name;
            m_log.postedTasks.emplace_back(this);
        }
        return m_log.postResult;
    }
    void cancel() override { m_log.cancelled += m_name; }
    void run() override {}

private:
    Log& m_log;
    char m_name;
};

// Posts `count` placeholder tasks and forgets them, so that the ring's next task goes into slot
// `count` and what follows wraps round its end.
void startAwayFromSlotZero(zelTaskFifo& fifo, Log& log, int count) {
    // `count` has to stay below the capacity, or the next task would land in slot 0 again or the
    // ring would grow. Afterwards the queue is empty but still counts as running, because the last
    // placeholder was posted and no further startNext followed.
    for (int i = 0; i < count; ++i)
        fifo.enqueue(new LoggedTask(log, '-'));
    for (int i = 0; i < count; ++i)
        fifo.startNext();
    log.posted.clear();
}

} // namespace

TEST(TaskFifo, PostsOneTaskAtATimeInSubmitOrder) {
    Log log;
    zelTaskFifo fifo(4);
    auto* b = new LoggedTask(log, 'b');
    EXPECT_EQ(fifo.submit(new LoggedTask(log, 'a')), 0);
    EXPECT_EQ(fifo.submit(b), 0);
    EXPECT_EQ(fifo.submit(new LoggedTask(log, 'c')), 0);
    EXPECT_EQ(log.posted, "a");
    EXPECT_TRUE(fifo.isRunning());
    // The posted task has left the ring, so peek shows the next one waiting.
    EXPECT_EQ(fifo.peek(), b);

    EXPECT_EQ(fifo.startNext(), 0);
    EXPECT_EQ(log.posted, "ab");
    EXPECT_EQ(fifo.startNext(), 0);
    EXPECT_EQ(log.posted, "abc");
    EXPECT_TRUE(fifo.isRunning());
    // Nothing is queued any more: the call posts nothing, still returns 0 and makes the queue
    // idle.
    EXPECT_EQ(fifo.startNext(), 0);
    EXPECT_FALSE(fifo.isRunning());
    EXPECT_EQ(fifo.peek(), nullptr);
    EXPECT_EQ(fifo.getCount(), 0);
}

TEST(TaskFifo, EnqueueAppendsWithoutPosting) {
    Log log;
    zelTaskFifo fifo(2);
    EXPECT_EQ(fifo.enqueue(new LoggedTask(log, 'a')), 0);
    EXPECT_EQ(log.posted, "");
    EXPECT_FALSE(fifo.isRunning());
    EXPECT_EQ(fifo.startNext(), 0);
    EXPECT_EQ(log.posted, "a");
}

TEST(TaskFifo, ClearCancelsEveryTaskBeforeDeletingAny) {
    Log log;
    {
        // The inner block destroys the queue while the Log can still be read. Three tasks in two
        // slots also make the ring grow.
        zelTaskFifo fifo(2);
        fifo.enqueue(new LoggedTask(log, 'a'));
        fifo.enqueue(new LoggedTask(log, 'b'));
        fifo.enqueue(new LoggedTask(log, 'c'));
        EXPECT_EQ(fifo.clear(), 0);
        EXPECT_EQ(log.cancelled, "abc");
        EXPECT_EQ(log.deleted, "abc");
        EXPECT_EQ(fifo.getCount(), 0);
        EXPECT_EQ(fifo.peek(), nullptr);

        fifo.enqueue(new LoggedTask(log, 'd'));
    }
    EXPECT_EQ(log.cancelled, "abcd"); // the destructor does the same
    EXPECT_EQ(log.deleted, "abcd");
}

TEST(TaskFifo, ShiftsTheDueTimeOfEveryQueuedTask) {
    Log log;
    zelTaskFifo fifo(2);
    auto* a = new LoggedTask(log, 'a', 100);
    auto* b = new LoggedTask(log, 'b', -50);
    fifo.enqueue(a);
    fifo.enqueue(b);
    // A negative due time is shifted like any other: -50 + 250 = 200. The result is the number of
    // tasks shifted.
    EXPECT_EQ(fifo.shiftDueTimes(250), 2);
    EXPECT_EQ(a->getDueTime(), 350);
    EXPECT_EQ(b->getDueTime(), 200);
    EXPECT_EQ(fifo.shiftDueTimes(-200), 2);
    EXPECT_EQ(b->getDueTime(), 0);
}

TEST(TaskFifo, DropsTheTasksDueFromATimeAndKeepsTheOthersInTheirOrder) {
    Log log;
    zelTaskFifo fifo(5);
    // What is kept wraps round the ring's end.
    startAwayFromSlotZero(fifo, log, 3);
    fifo.enqueue(new LoggedTask(log, 'a', 10));
    fifo.enqueue(new LoggedTask(log, 'b', 50));
    fifo.enqueue(new LoggedTask(log, 'c', 20));
    fifo.enqueue(new LoggedTask(log, 'd', 30));
    fifo.enqueue(new LoggedTask(log, 'e', 29));
    // The limit itself is included: 30 goes and 29 stays. The five tasks fill slots 3, 4, 0, 1 and
    // 2, so closing the gaps left by b and d moves tasks across the ring's end.
    EXPECT_EQ(fifo.dropFrom(30), 2);
    EXPECT_EQ(log.cancelled, "bd");
    EXPECT_EQ(log.deleted, "bd");
    EXPECT_EQ(fifo.getCount(), 3);
    fifo.enqueue(new LoggedTask(log, 'f', 40));
    while (fifo.getCount() > 0)
        fifo.startNext();
    EXPECT_EQ(log.posted, "acef");
    EXPECT_EQ(fifo.dropFrom(0), 0);
    EXPECT_EQ(fifo.peek(), nullptr);
}

TEST(TaskFifo, DropsItsFirstTaskOnlyWhenItIsTheOneNamed) {
    Log log;
    zelTaskFifo fifo(3);
    startAwayFromSlotZero(fifo, log, 2); // the ring wraps
    zelTask* const a = new LoggedTask(log, 'a');
    zelTask* const b = new LoggedTask(log, 'b');
    fifo.enqueue(a);
    fifo.enqueue(b);
    fifo.enqueue(new LoggedTask(log, 'c'));
    EXPECT_FALSE(fifo.dropHead(b));
    EXPECT_EQ(log.deleted, "");
    EXPECT_TRUE(fifo.dropHead(a));
    EXPECT_EQ(log.cancelled, "a");
    EXPECT_EQ(log.deleted, "a");
    EXPECT_EQ(fifo.peek(), b);
    fifo.startNext(); // b is posted: no longer queued
    EXPECT_FALSE(fifo.dropHead(b));
    fifo.startNext();
    EXPECT_EQ(log.posted, "bc");
    // Null must not count as a match for the missing first task, or the queue would drop something
    // it does not hold.
    EXPECT_FALSE(fifo.dropHead(nullptr)) << "an empty queue";
    EXPECT_EQ(fifo.peek(), nullptr);
}

TEST(TaskFifo, GrowsAFullRingByAHundredSlotsKeepingTheOrder) {
    Log log;
    zelTaskFifo fifo(10);
    // Growing has to unwrap the ring.
    startAwayFromSlotZero(fifo, log, 4);
    // a to f fill slots 4 to 9 and g to j slots 0 to 3, so k finds the ring full. Copying the
    // slots as they lie would leave a gap between f and g.
    const std::string names = "abcdefghijkl";
    for (char name : names)
        fifo.enqueue(new LoggedTask(log, name));
    EXPECT_EQ(fifo.getCapacity(), 110);
    EXPECT_EQ(fifo.getCount(), 12);
    while (fifo.getCount() > 0)
        fifo.startNext();
    EXPECT_EQ(log.posted, names);
}

TEST(TaskFifo, GrowsARingMadeWithoutSlots) {
    Log log;
    zelTaskFifo fifo(0);
    // Without slots there is no valid index to write to, so the ring has to grow before the task
    // is placed.
    EXPECT_EQ(fifo.getCapacity(), 0);
    EXPECT_EQ(fifo.submit(new LoggedTask(log, 'a')), 0);
    EXPECT_EQ(fifo.getCapacity(), 100);
    EXPECT_EQ(log.posted, "a");
}

TEST(TaskFifo, KeepsATaskThatCouldNotBePostedFirstAndGoesIdle) {
    Log log;
    zelTaskFifo fifo(4);
    log.postResult = zel::taskResult::noRunningWorker;
    auto* a = new LoggedTask(log, 'a');
    // A failed post does not undo the append. The task still belongs to the queue, so a caller
    // must not delete it on this error.
    EXPECT_EQ(fifo.submit(a), zel::taskResult::noRunningWorker);
    EXPECT_FALSE(fifo.isRunning());
    EXPECT_EQ(fifo.peek(), a);
    EXPECT_EQ(fifo.getCount(), 1);

    log.postResult = zel::taskResult::ok;
    auto* b = new LoggedTask(log, 'b');
    // The queue is idle, so this submit posts its first task, which is a, and leaves b waiting.
    EXPECT_EQ(fifo.submit(b), 0);
    EXPECT_EQ(log.posted, "a");
    EXPECT_TRUE(fifo.isRunning());
    EXPECT_EQ(fifo.peek(), b);
}

TEST(TaskFifo, OwnsAHeldTaskOnceAppendedEvenWhenItsPostFails) {
    Log log;
    zelTaskFifo fifo(4);
    log.postResult = zel::taskResult::noRunningWorker;
    // Ownership has already moved from the unique_ptr to the queue when the post fails, so the
    // error must not lead to a deletion.
    EXPECT_EQ(fifo.submit(std::make_unique<LoggedTask>(log, 'a')), zel::taskResult::noRunningWorker);
    EXPECT_EQ(log.deleted, "");
    EXPECT_EQ(fifo.getCount(), 1);

    log.postResult = zel::taskResult::ok;
    EXPECT_EQ(fifo.submit(std::make_unique<LoggedTask>(log, 'b')), 0);
    EXPECT_EQ(log.posted, "a");
    EXPECT_EQ(fifo.getCount(), 1);
    EXPECT_EQ(log.deleted, "");
}

TEST(Task, PostOfAHeldTaskHandsItOverOrDeletesItWhenRefused) {
    struct Case {
        int postResult;
        const char* posted;
        const char* deletedAtOnce;
    };
    const Case cases[] = {
        {zel::taskResult::ok, "a", ""},
        {zel::taskResult::noRunningWorker, "", "a"},
    };
    for (const Case& c : cases) {
        Log log;
        log.postResult = c.postResult;
        EXPECT_EQ(zelTask::post(std::make_unique<LoggedTask>(log, 'a')), c.postResult);
        EXPECT_EQ(log.posted, c.posted);
        EXPECT_EQ(log.deleted, c.deletedAtOnce);
        // An accepted task is destroyed here and a refused one already was, so in both cases the
        // Log shows exactly one deletion.
        log.postedTasks.clear();
        EXPECT_EQ(log.deleted, "a");
    }
}
