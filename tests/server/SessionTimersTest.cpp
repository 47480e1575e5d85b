/*
 * These tests pin down the timer queue that orders sessions by due time. Each one fills a queue
 * through set() and remove(), empties it with takeDue() at a chosen time, and compares what comes
 * out with a fixed list or, in the last test, with a plain array kept alongside. No clock is read,
 * so the results don't depend on timing.
 */
#include "server/zelSessionTimers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using timers = zelSessionTimers<int>;

// Splits microseconds into the two fields: at(300) is 0 s and 300 us, at(5000000) is 5 s and 0 us.
zelTimeValue at(zelInt64 microseconds) {
    zelTimeValue t;
    t.seconds = static_cast<decltype(t.seconds)>(microseconds / 1000000);
    t.microseconds = static_cast<decltype(t.microseconds)>(microseconds % 1000000);
    return t;
}

std::vector<zelUInt32> handlesOf(const std::vector<timers::entry>& entries) {
    std::vector<zelUInt32> handles;
    for (const auto& e : entries)
        handles.push_back(e.handle);
    return handles;
}

} // namespace

// The times are set out of order, so insertion order can't pass for due order. The entry due at
// exactly 300 must come out at 300: the limit is inclusive.
TEST(SessionTimers, GivesTheDueOnesEarliestFirstAndKeepsTheRest) {
    timers t;
    t.set(0x10003, at(300), 3);
    t.set(0x10001, at(100), 1);
    t.set(0x10002, at(200), 2);
    t.set(0x10004, at(400), 4);
    EXPECT_EQ(t.earliest(), at(100));
    std::vector<timers::entry> due;
    t.takeDue(at(300), due);
    EXPECT_EQ(handlesOf(due), (std::vector<zelUInt32>{0x10001, 0x10002, 0x10003}));
    // The value must travel with its handle through the sorting.
    EXPECT_EQ(due[1].value, 2);
    EXPECT_EQ(t.size(), 1u);
    EXPECT_FALSE(t.has(0x10001));
    EXPECT_TRUE(t.has(0x10004));
    EXPECT_EQ(t.earliest(), at(400));
}

TEST(SessionTimers, MovesAndRemovesBySessionAndTellsAReusedSlotApart) {
    struct step {
        enum { set, remove } what;
        zelUInt32 handle;
        // Not used by a remove step; the table gives 0 there.
        zelInt64 due;
    };
    struct Case {
        const char* name;
        std::vector<step> steps;
        std::vector<zelUInt32> expected; // every handle left, earliest first
    };
    const Case cases[] = {
        {"a later time moves the session back",
         {{step::set, 0x1, 10}, {step::set, 0x2, 20}, {step::set, 0x1, 30}},
         {0x2, 0x1}},
        {"an earlier time moves it forward",
         {{step::set, 0x1, 10}, {step::set, 0x2, 20}, {step::set, 0x2, 5}},
         {0x2, 0x1}},
        {"a removed session is gone",
         {{step::set, 0x1, 10}, {step::set, 0x2, 20}, {step::set, 0x3, 30}, {step::remove, 0x1, 0}},
         {0x2, 0x3}},
        // Handle 0x20001 holds the slot of 0x10001 after it: neither is the other.
        {"a slot's later handle is another session",
         {{step::set, 0x10001, 10}, {step::remove, 0x20001, 0}, {step::set, 0x20002, 5}},
         {0x20002, 0x10001}},
        {"a slot's later handle takes the slot's time over",
         {{step::set, 0x10001, 10}, {step::set, 0x20001, 20}},
         {0x20001}},
        {"removing one not there changes nothing",
         {{step::remove, 0x7, 0}, {step::set, 0x7, 1}},
         {0x7}},
    };
    for (const Case& c : cases) {
        timers t;
        for (const step& s : c.steps) {
            if (s.what == step::set)
                t.set(s.handle, at(s.due), 0);
            else
                t.remove(s.handle);
        }
        std::vector<timers::entry> due;
        // One second lies far beyond the table's latest due time of 30 us, so this empties the
        // queue and shows its whole order.
        t.takeDue(at(1000000), due);
        EXPECT_EQ(handlesOf(due), c.expected) << c.name;
        EXPECT_TRUE(t.empty()) << c.name;
    }
}

TEST(SessionTimers, StaysInOrderThroughManyMovesAndRemovals) {
    timers t;
    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::vector<zelInt64> dueOf(512, -1); // by slot, -1 none
    for (int round = 0; round < 20000; ++round) {
        const zelUInt32 slot = random() % dueOf.size();
        // Slots stay below 512, so the OR leaves the upper part alone: slot 5 gives 0x30005.
        const zelUInt32 handle = 0x30000 | slot;
        // About one step in four removes, sometimes from a slot that holds nothing, which must do
        // no harm.
        if (random() % 4 == 0) {
            t.remove(handle);
            dueOf[slot] = -1;
        } else {
            const zelInt64 due = random() % 5000000;
            // The slot goes in as the value, so an entry can be looked up in dueOf without taking
            // its handle apart.
            t.set(handle, at(due), static_cast<int>(slot));
            dueOf[slot] = due;
        }
    }
    std::vector<timers::entry> due;
    // Ten seconds is past the largest possible due time of 4999999 us, so no entry may stay
    // behind.
    t.takeDue(at(10000000), due);
    const auto expected = static_cast<std::size_t>(
        std::count_if(dueOf.begin(), dueOf.end(), [](zelInt64 d) { return d >= 0; }));
    ASSERT_EQ(due.size(), expected);
    for (std::size_t i = 0; i < due.size(); ++i) {
        EXPECT_EQ(due[i].due, at(dueOf[due[i].value])); // each with its own last time
        // Two slots may draw the same time, so equal neighbours are allowed and only a step
        // backwards fails.
        if (i > 0)
            EXPECT_FALSE(due[i].due < due[i - 1].due);
    }
}
