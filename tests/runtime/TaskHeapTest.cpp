/*
 * Tests a heap of tasks ordered by due time, with the precedence settling some ties. insert
 * reports whether a waiting worker has to be woken. pop removes the head whether it is due or not,
 * while take hands it out only once it is due and otherwise tells how long to wait. The fixture
 * starts the engine clock, prepares a heap for 16 tasks and owns the tasks it makes, so the heap
 * works with borrowed pointers.
 */
#include "runtime/zelClock.h"
#include "runtime/zelResults.h"
#include "runtime/zelTask.h"
#include "runtime/zelTaskHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

class NamedTask : public zelTask {
public:
    NamedTask(char name, zelInt64 due, zelUInt32 precedence = 0) : m_name(name) {
        setDueTime(due);
        setPrecedence(precedence);
        // The test owns the task, through a unique_ptr or as a local variable, so nothing else may
        // delete it.
        setAutoDelete(false);
    }
    void run() override {}
    char name() const { return m_name; }

private:
    char m_name;
};

class TaskHeapTest : public ::testing::Test {
protected:
    void SetUp() override {
        clockInit();
        ASSERT_EQ(m_heap.init(16), zel::taskResult::ok);
    }

    NamedTask* make(char name, zelInt64 due, zelUInt32 precedence = 0) {
        m_tasks.push_back(std::make_unique<NamedTask>(name, due, precedence));
        return m_tasks.back().get();
    }

    bool insert(char name, zelInt64 due, zelUInt32 precedence = 0) {
        bool wake = false;
        EXPECT_EQ(m_heap.insert(make(name, due, precedence), wake), zel::taskResult::ok);
        return wake;
    }

    std::string popAll() {
        std::string order;
        zelTask* task = nullptr;
        // pop does not look at the clock, so tasks come out at once whatever their due times. The
        // cast below holds because the tests insert nothing but NamedTask objects.
        while (m_heap.pop(task) == zel::taskResult::ok)
            order += static_cast<NamedTask*>(task)->name();
        return order;
    }

    static zelInt64 now() {
        zelInt64 ms = 0;
        clockNowMs(ms);
        return ms;
    }

    zelTaskHeap m_heap;
    std::vector<std::unique_ptr<NamedTask>> m_tasks;
};

} // namespace

TEST_F(TaskHeapTest, PopsByDueTime) {
    insert('d', 400);
    insert('a', 100);
    insert('e', 500);
    insert('b', 200);
    insert('c', 300);
    insert('z', -1); // never given a due time: sorts last as an unsigned value
    insert('f', 600);
    EXPECT_EQ(popAll(), "abcdefz");
    zelTask* task = nullptr;
    EXPECT_EQ(m_heap.pop(task), zel::taskResult::heapEmpty);
}

TEST_F(TaskHeapTest, LowerPrecedenceWinsATieWithTheParent) {
    insert('a', 100, 5);
    insert('b', 100, 1);
    EXPECT_EQ(popAll(), "ba");
    insert('a', 100, 1);
    insert('b', 100, 5);
    EXPECT_EQ(popAll(), "ab");
}

TEST_F(TaskHeapTest, SettlesATieOnlyOnceWhereTheClimbStopped) {
    insert('a', 100, 5);
    insert('b', 100, 9);
    // b and c are now the two children of a. d starts below b and wins that tie with 1 against 9,
    // but its climb ends there, although 1 is also lower than a's 5.
    insert('c', 100, 9);
    // Takes b's place under a, but is not compared with a.
    EXPECT_FALSE(insert('d', 100, 1));
    zelTask* task = nullptr;
    ASSERT_EQ(m_heap.pop(task), zel::taskResult::ok);
    EXPECT_EQ(static_cast<NamedTask*>(task)->name(), 'a');
}

TEST_F(TaskHeapTest, AsksForAWakeUpOnlyForANewHead) {
    EXPECT_TRUE(insert('a', 1000));
    EXPECT_FALSE(insert('b', 2000));
    EXPECT_TRUE(insert('c', 500));
    EXPECT_FALSE(insert('d', 500, 0)); // a tie does not make a new head
    EXPECT_FALSE(insert('e', 500, 0));
    EXPECT_EQ(m_heap.getCount(), 5u);
}

TEST_F(TaskHeapTest, RefusesTasksBeyondItsCapacity) {
    zelTaskHeap small;
    ASSERT_EQ(small.init(3), zel::taskResult::ok);
    bool wake = false;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(small.insert(make('x', 100 + i), wake), zel::taskResult::ok);
    // Due at 1, y would become the new head, but a task that was refused must not ask for a
    // wake-up.
    EXPECT_EQ(small.insert(make('y', 1), wake), zel::taskResult::heapFull);
    EXPECT_FALSE(wake);
    EXPECT_EQ(small.getCount(), 3u);

    // Without init there is no room at all, which is reported as a full heap.
    zelTaskHeap unallocated;
    EXPECT_EQ(unallocated.insert(make('y', 1), wake), zel::taskResult::heapFull);
}

TEST_F(TaskHeapTest, TakesOnlyADueHead) {
    zelTask* task = nullptr;
    zelInt32 delay = -1;
    bool empty = false;
    EXPECT_EQ(m_heap.take(task, delay, empty), zel::taskResult::heapEmpty);
    EXPECT_EQ(task, nullptr);
    EXPECT_TRUE(empty);

    const zelInt64 start = now();
    insert('f', start + 10000);
    EXPECT_EQ(m_heap.take(task, delay, empty), zel::taskResult::ok);
    EXPECT_EQ(task, nullptr);
    EXPECT_FALSE(empty);
    // The delay is the time left until the head is due, at most 10000 ms. The lower bound leaves a
    // second for a slow machine.
    EXPECT_GT(delay, 9000);
    EXPECT_LE(delay, 10000);

    insert('p', start);
    EXPECT_EQ(m_heap.take(task, delay, empty), zel::taskResult::ok);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(static_cast<NamedTask*>(task)->name(), 'p');
    EXPECT_LE(delay, 0);
    EXPECT_FALSE(empty);
}

TEST_F(TaskHeapTest, HoldsWakeUpsBackWhileTheWorkerComesBackToTake) {
    const zelInt64 start = now();
    insert('p', start);
    insert('f', start + 10000);
    zelTask* task = nullptr;
    zelInt32 delay = 0;
    bool empty = true;
    ASSERT_EQ(m_heap.take(task, delay, empty), zel::taskResult::ok);
    ASSERT_NE(task, nullptr);
    EXPECT_FALSE(empty);
    // n goes ahead of f and becomes the head, which would normally ask for a wake-up.
    EXPECT_FALSE(insert('n', start + 100)); // the worker will see it when it takes again

    ASSERT_EQ(m_heap.take(task, delay, empty), zel::taskResult::ok);
    EXPECT_EQ(task, nullptr); // not due: the worker will wait
    // The last take handed out nothing, so wake-ups count again, and m at start + 50 goes ahead of
    // n at start + 100.
    EXPECT_TRUE(insert('m', start + 50));
}

// CTest runs each test in a process of its own, where nothing has started the
// engine clock yet: a task given a due time then still comes due.
TEST(TaskHeapBeforeClockStart, HandsOutATaskOnceItIsDue) {
    // A plain TEST is used because the fixture would call clockInit first.
    zelTaskHeap heap;
    ASSERT_EQ(heap.init(4), zel::taskResult::ok);
    NamedTask task('a', 50);
    bool wake = false;
    ASSERT_EQ(heap.insert(&task, wake), zel::taskResult::ok);

    // The limit is measured with the standard library's clock, so an engine clock that stood still
    // would fail the test instead of hanging it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    zelTask* taken = nullptr;
    while (!taken && std::chrono::steady_clock::now() < until) {
        zelInt32 delay = 0;
        bool empty = false;
        ASSERT_EQ(heap.take(taken, delay, empty), zel::taskResult::ok);
        // A delay of 0 would make the loop spin and a very long one would sleep past the limit, so
        // each sleep is kept between 1 and 100 ms.
        if (!taken)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(delay, 1, 100)));
    }
    EXPECT_EQ(taken, &task);
}
