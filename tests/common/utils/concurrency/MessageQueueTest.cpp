/*
 * Checks with real threads when a messageQueue makes a writer or a reader wait, what ends the
 * wait, and who owns the block afterwards. A block carries one number: makeBlock packs it, the
 * queue passes it on, and takeValue unpacks it and deletes the block. An accepted block belongs to
 * the queue and a refused one stays with its caller. Waits are measured on steady_clock, apart
 * from the engine clock that dequeue deadlines are written in. A thread that has read a queue no
 * longer waits for room in it, so which thread writes matters.
 */
#include "common/utils/messageQueue.h"
#include "common/utils/messageBlock.h"
#include "runtime/zelClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

using zel::common::utils::messageBlock;
using zel::common::utils::messageQueue;

namespace {

using steadyClock = std::chrono::steady_clock;

messageBlock* makeBlock(zelUInt32 value) {
    auto* block = new messageBlock(sizeof value);
    std::memcpy(block->getWritePtr(), &value, sizeof value);
    // Copying through the write pointer does not move it; the advance is what makes the bytes
    // count as content.
    block->advanceWritePtr(sizeof value);
    return block;
}

// Takes over the block: the number is copied out before the delete, and the caller's pointer must
// not be used afterwards.
zelUInt32 takeValue(messageBlock* block) {
    zelUInt32 value = 0;
    std::memcpy(&value, block->getReadPtr(), sizeof value);
    delete block;
    return value;
}

zelTimeValue engineNowPlus(int milliseconds) {
    zelTimeValue now;
    clockNowTimeval(now.seconds, now.microseconds);
    // The microseconds may leave their range here, above it or below zero for a negative offset,
    // and normalize has to carry them into the seconds: 10 s 900000 us plus 300 ms is 10 s 1200000
    // us, meaning 11 s 200000 us.
    zelTimeValue deadline{now.seconds, now.microseconds + milliseconds * 1000};
    deadline.normalize();
    return deadline;
}

// Rounds down to whole milliseconds, so 59.9 ms reads as 59; the lower bounds in the tests leave
// some slack below the nominal wait.
long elapsedMs(steadyClock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(steadyClock::now() - since).count());
}

// Waits until `done` holds, for at most two seconds.
template <typename Condition> bool eventually(Condition done) {
    const auto until = steadyClock::now() + std::chrono::seconds(2);
    // The condition is tried before the time limit is looked at, so one that already holds
    // succeeds however late the thread gets here.
    while (!done()) {
        if (steadyClock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One timed wait of each kind, each expected to run out: the result and how long it took.
struct TimedWait {
    const char* name;
    // Returns the queue's own result, which is -1 when the time runs out.
    int (*run)(messageQueue& queue, int milliseconds);
};

int enqueueOnAFullQueue(messageQueue& queue, int milliseconds) {
    // With both marks at 1 the first block fills the queue, so the second has to wait. The first
    // stays queued when this returns.
    queue.setHighWaterMark(1);
    queue.setLowWaterMark(1);
    queue.enqueue(makeBlock(0));
    messageBlock* refused = makeBlock(1);
    const int result = queue.enqueue(refused, milliseconds);
    // The queue owns the block only if it took it.
    if (result != 0)
        delete refused;
    return result;
}

int dequeueUntilAnEngineDeadline(messageQueue& queue, int milliseconds) {
    const zelTimeValue deadline = engineNowPlus(milliseconds);
    messageBlock* block = nullptr;
    return queue.dequeue(block, &deadline);
}

int dequeueWithinATimeOut(messageQueue& queue, int milliseconds) {
    messageBlock* block = nullptr;
    return queue.dequeueWithin(block, milliseconds);
}

const TimedWait timedWaits[] = {{"enqueue", enqueueOnAFullQueue},
                                {"dequeue", dequeueUntilAnEngineDeadline},
                                {"dequeueWithin", dequeueWithinATimeOut}};

class MessageQueueTest : public ::testing::Test {
protected:
    // engineNowPlus reads the engine clock, so the fixture starts it before each test body.
    void SetUp() override { clockInit(); }
};

} // namespace

// CTest runs each test in a process of its own, where nothing has started the
// engine clock yet.
TEST(MessageQueueTimeOut, EndsBeforeTheEngineClockIsStarted) {
    for (const TimedWait& wait : timedWaits) {
        SCOPED_TRACE(wait.name);
        // A new queue for each kind of wait: the enqueue case leaves a block behind, and a dequeue
        // on that queue would return it at once instead of timing out.
        messageQueue queue;
        const auto started = steadyClock::now();
        EXPECT_EQ(wait.run(queue, 200), -1);
        EXPECT_GE(elapsedMs(started), 190);
        EXPECT_LT(elapsedMs(started), 3000);
    }
}

TEST(MessageQueueTimeOut, IsNotStretchedByARestartOfTheEngineClock) {
    clockInit();
    // A restart sets the engine time back by what it had counted: let it count 3 s.
    zelInt64 engineMs = 0;
    clockNowMs(engineMs);
    // Sleeps only for what is missing: with 1200 ms counted, 1800 ms remain.
    if (engineMs < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(3000 - engineMs));
    // The three waits run side by side, across one restart.
    constexpr std::size_t count = std::size(timedWaits);
    // Each thread writes only its own element, and the elements are read after the joins, so no
    // lock is needed.
    int results[count] = {};
    long tookMs[count] = {};
    std::vector<std::thread> waiters;
    for (std::size_t i = 0; i < count; ++i)
        waiters.emplace_back([&, i] {
            messageQueue queue;
            const auto started = steadyClock::now();
            results[i] = timedWaits[i].run(queue, 300);
            tookMs[i] = elapsedMs(started);
        });
    // Gives the waits time to begin, so that the restart falls inside their 300 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    clockRestart();
    for (std::thread& waiter : waiters)
        waiter.join();
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(timedWaits[i].name);
        EXPECT_EQ(results[i], -1);
        // A wait that followed the restarted engine time would last about 3300 ms, its own 300
        // plus the 3000 set back.
        EXPECT_LT(tookMs[i], 1500);
    }
}

TEST_F(MessageQueueTest, KeepsEachWritersOrderThroughTheWaterMark) {
    messageQueue queue; // marks at 64: the writers block and are released many times
    constexpr zelUInt32 writers = 4;
    constexpr zelUInt32 perWriter = 500;
    std::vector<std::thread> threads;
    for (zelUInt32 w = 0; w < writers; ++w)
        threads.emplace_back([&queue, w] {
            for (zelUInt32 i = 0; i < perWriter; ++i)
                ASSERT_EQ(queue.enqueue(makeBlock(w << 16 | i)), 0);
        });
    std::vector<zelUInt32> next(writers, 0);
    // Takes all 2000 blocks before joining: the writers stop at the high mark, so joining them
    // first would never end.
    for (zelUInt32 n = 0; n < writers * perWriter; ++n) {
        messageBlock* block = nullptr;
        ASSERT_EQ(queue.dequeue(block, nullptr), 0);
        const zelUInt32 value = takeValue(block);
        ASSERT_LT(value >> 16, writers);
        // The upper half names the writer and the lower half its running number: 2 << 16 | 5 is
        // 131077 and must arrive when next[2] is 5. Writers may interleave freely, but each one's
        // numbers must come without gap or repeat.
        EXPECT_EQ(value & 0xffff, next[value >> 16]++);
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(queue.getCount(), 0u);
}

TEST_F(MessageQueueTest, AWriterBlocksAtHighWaterUntilTheCountFallsBelowLowWater) {
    struct Case {
        zelUInt32 high;
        zelUInt32 low;
    };
    const Case cases[] = {{64, 64}, {8, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "high " << c.high << " low " << c.low);
        messageQueue queue;
        queue.setHighWaterMark(c.high);
        queue.setLowWaterMark(c.low);
        for (zelUInt32 i = 0; i < c.high; ++i)
            ASSERT_EQ(queue.enqueue(makeBlock(i)), 0);
        std::atomic<bool> appended{false};
        std::thread writer([&] {
            queue.enqueue(makeBlock(c.high));
            appended = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(appended);
        // Takes that leave the count at or above the low mark release nobody.
        messageBlock* block = nullptr;
        // With marks 8 and 4 this takes four blocks and leaves 4, which is not yet below the low
        // mark; the fifth take leaves 3 and releases the writer. With 64 and 64 the loop does not
        // run, and the first take releases.
        for (zelUInt32 count = c.high; count > c.low; --count) {
            ASSERT_EQ(queue.dequeue(block, nullptr), 0);
            delete block;
        }
        if (c.low < c.high) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(appended);
        }
        ASSERT_EQ(queue.dequeue(block, nullptr), 0); // below the low mark now
        delete block;
        EXPECT_TRUE(eventually([&] { return appended.load(); }));
        writer.join();
    }
}

TEST_F(MessageQueueTest, TheReadersOwnThreadNeverWaitsForRoom) {
    messageQueue queue;
    queue.setHighWaterMark(2);
    queue.setLowWaterMark(2);
    messageBlock* block = nullptr;
    queue.enqueue(makeBlock(0));
    // Without this read the third enqueue below would wait at the mark of 2 with nobody left to
    // make room.
    ASSERT_EQ(queue.dequeue(block, nullptr), 0); // this thread reads the queue
    delete block;
    for (zelUInt32 i = 0; i < 5; ++i)
        ASSERT_EQ(queue.enqueue(makeBlock(i)), 0);
    EXPECT_EQ(queue.getCount(), 5u);
    EXPECT_EQ(queue.enqueue(nullptr), -1);
}

TEST_F(MessageQueueTest, DequeueWaitsUntilItsDeadlineAndNoLonger) {
    messageQueue queue;
    messageBlock* block = nullptr;

    // A deadline already passed returns at once: -1 on an empty queue ...
    auto started = steadyClock::now();
    const zelTimeValue past = engineNowPlus(-500);
    EXPECT_EQ(queue.dequeue(block, &past), -1);
    EXPECT_EQ(block, nullptr);
    EXPECT_LT(elapsedMs(started), 50);
    // ... and the head block on a full one.
    queue.enqueue(makeBlock(7));
    ASSERT_EQ(queue.dequeue(block, &past), 0);
    EXPECT_EQ(takeValue(block), 7u);

    started = steadyClock::now();
    const zelTimeValue soon = engineNowPlus(100);
    // The pointer still holds the address of the block takeValue deleted; clearing it lets the
    // check below show that a timed-out dequeue hands out nothing.
    block = nullptr;
    EXPECT_EQ(queue.dequeue(block, &soon), -1);
    EXPECT_EQ(block, nullptr);
    EXPECT_GE(elapsedMs(started), 80);
    EXPECT_LT(elapsedMs(started), 2000);
}

TEST_F(MessageQueueTest, DequeueWithoutDeadlineReturnsWhenABlockArrives) {
    messageQueue queue;
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        queue.enqueue(makeBlock(42));
    });
    messageBlock* block = nullptr;
    ASSERT_EQ(queue.dequeue(block, nullptr), 0);
    EXPECT_EQ(takeValue(block), 42u);
    writer.join();

    // A far deadline ends early too.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        queue.enqueue(makeBlock(43));
    });
    const zelTimeValue far = engineNowPlus(60000);
    const auto started = steadyClock::now();
    ASSERT_EQ(queue.dequeue(block, &far), 0);
    EXPECT_EQ(takeValue(block), 43u);
    // Far below the 60 s deadline, so it was the arriving block that ended the wait.
    EXPECT_LT(elapsedMs(started), 5000);
    later.join();
}

TEST_F(MessageQueueTest, FlushDeletesEveryBlockAndReleasesBlockedWriters) {
    messageQueue queue;
    queue.flush(); // empty: nothing to wait for
    queue.setHighWaterMark(4);
    queue.setLowWaterMark(4);
    for (zelUInt32 i = 0; i < 4; ++i)
        queue.enqueue(makeBlock(i));
    std::atomic<bool> appended{false};
    std::thread writer([&] {
        queue.enqueue(makeBlock(99));
        appended = true;
    });
    // Should the writer be slower than this, it finds room after the flush, and the final count is
    // 1 either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.flush();
    EXPECT_TRUE(eventually([&] { return appended.load(); }));
    writer.join();
    EXPECT_EQ(queue.getCount(), 1u); // the released writer's block; the queue deletes it
}

TEST_F(MessageQueueTest, AWriterGivesUpWhenItsTimeOutRunsOutAtHighWater) {
    messageQueue queue;
    queue.setHighWaterMark(1);
    queue.setLowWaterMark(1);
    ASSERT_EQ(queue.enqueue(makeBlock(1), 0), 0);
    std::unique_ptr<messageBlock> refused(makeBlock(2));
    // A time-out of 0 tries once without waiting. The unique_ptr keeps the block through both
    // refusals, so the same one can be offered again.
    EXPECT_EQ(queue.enqueue(refused.get(), 0), -1);
    const auto start = steadyClock::now();
    EXPECT_EQ(queue.enqueue(refused.get(), 60), -1);
    EXPECT_GE(elapsedMs(start), 50);
    EXPECT_EQ(queue.getCount(), 1u);

    // Room made while the writer waits lets it through within its time-out.
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        messageBlock* block = nullptr;
        if (queue.dequeue(block, nullptr) == 0)
            delete block;
    });
    EXPECT_EQ(queue.enqueue(refused.release(), 2000), 0);
    reader.join();
    EXPECT_EQ(queue.getCount(), 1u);
}

TEST_F(MessageQueueTest, ClosingSendsWaitingWritersAwayAndTheStopsMessageStillGoesIn) {
    messageQueue queue;
    queue.setHighWaterMark(1);
    queue.setLowWaterMark(1);
    ASSERT_EQ(queue.enqueue(makeBlock(1)), 0);
    // Starts at 1, which is neither result the enqueue is checked for, so a change shows that the
    // call has returned.
    std::atomic<int> waited{1};
    std::thread writer([&] {
        std::unique_ptr<messageBlock> block(makeBlock(2));
        waited = queue.enqueue(block.get()); // no time-out: only the close ends the wait
        if (waited == 0)
            static_cast<void>(block.release());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.close();
    EXPECT_TRUE(eventually([&] { return waited.load() != 1; }));
    writer.join();
    EXPECT_EQ(waited.load(), -1);
    EXPECT_TRUE(queue.isClosed());

    // A later writer that finds no room gives up at once; the stop's message goes in anyway.
    std::unique_ptr<messageBlock> refused(makeBlock(3));
    EXPECT_EQ(queue.enqueue(refused.get()), -1);
    // Goes in past both the close and the high mark of 1, which brings the count to 2.
    ASSERT_EQ(queue.enqueueAlways(makeBlock(4)), 0);
    EXPECT_EQ(queue.getCount(), 2u);
    messageBlock* block = nullptr;
    ASSERT_EQ(queue.dequeue(block, nullptr), 0);
    EXPECT_EQ(takeValue(block), 1u);
    ASSERT_EQ(queue.dequeue(block, nullptr), 0);
    EXPECT_EQ(takeValue(block), 4u);

    // Open again, a full queue makes its writers wait as before (this thread reads, and a
    // reader never waits: another writes).
    queue.open();
    EXPECT_FALSE(queue.isClosed());
    ASSERT_EQ(queue.enqueue(makeBlock(5)), 0);
    std::thread late([&] {
        const auto start = steadyClock::now();
        // The block was refused while the queue was closed, so it is still owned here and can be
        // offered once more.
        EXPECT_EQ(queue.enqueue(refused.get(), 40), -1);
        EXPECT_GE(elapsedMs(start), 30);
    });
    late.join();
}
