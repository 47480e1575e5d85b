/*
 * Tests a table that stores values in list order and names each one by a handle. A handle carries
 * a slot index in its low 16 bits and a use count in the upper 16, which rises with each insertion
 * into the table. The cases check the exact handle values, that handles of removed elements are
 * refused, the list order, growth up to the largest size and the wrap of the count.
 */
#include "common/utils/zelHandleTable.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using table = zelHandleTable<int>;

std::vector<int> contents(table& t) {
    std::vector<int> values;
    for (auto it = t.begin(); it != t.end(); ++it)
        values.push_back(*it);
    return values;
}

} // namespace

TEST(HandleTable, HandsOutTheHighestFreeSlotFirstWithTheUseCounterAbove) {
    table t;
    ASSERT_TRUE(t.reserve(0x7fff));
    EXPECT_EQ(t.capacity(), 0x7fffu);
    EXPECT_EQ(t.size(), 0u);
    EXPECT_TRUE(t.begin() == t.end());

    // A capacity of 0x7fff has slots 0 to 0x7ffe; the first insertion takes the top one under
    // count 1, giving 0x17ffe. The next takes slot 0x7ffd under count 2, so the count belongs to
    // the table, not to the slot.
    const auto [first, firstHandle] = t.insert(t.end(), 10);
    EXPECT_EQ(firstHandle, 0x17ffeu);
    EXPECT_EQ(first.handle(), 0x17ffeu);
    const auto second = t.insert(t.end(), 20);
    EXPECT_EQ(second.second, 0x27ffdu);
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(*t.find(firstHandle), 10);
}

TEST(HandleTable, RefusesTheHandleOfARemovedElementAfterItsSlotIsReused) {
    table t;
    t.reserve(0x7fff);
    const zelUInt32 a = t.insert(t.end(), 1).second;
    const zelUInt32 b = t.insert(t.end(), 2).second;
    t.erase(t.find(a));
    EXPECT_FALSE(t.contains(a));
    const zelUInt32 c = t.insert(t.end(), 3).second;
    EXPECT_EQ(a, 0x17ffeu);
    EXPECT_EQ(c, 0x37ffeu); // the slot freed last, under the third use count
    EXPECT_FALSE(t.contains(a));
    EXPECT_TRUE(t.contains(b));
    EXPECT_EQ(*t.find(c), 3);
    EXPECT_EQ(contents(t), (std::vector<int>{2, 3}));

    // Free slots, also never used ones, match no handle, 0 included.
    EXPECT_FALSE(t.contains(0));
    EXPECT_FALSE(t.contains(0x10000));
    EXPECT_FALSE(t.contains(0xffffffffu));
    EXPECT_FALSE(t.contains(0x18000)); // slot index beyond the capacity
}

TEST(HandleTable, KeepsListOrderThroughInsertEraseAndMoves) {
    table t;
    t.reserve(8);
    t.insert(t.end(), 1);
    const zelUInt32 two = t.insert(t.end(), 2).second;
    t.insert(t.begin(), 0);
    t.insert(t.find(two), 15); // before 2
    EXPECT_EQ(contents(t), (std::vector<int>{0, 1, 15, 2}));

    auto it = t.begin();
    t.moveAfter(it, t.find(two)); // head after tail
    EXPECT_EQ(contents(t), (std::vector<int>{1, 15, 2, 0}));
    // The handle still finds its element after the move above: moving changes the order, not the
    // handle.
    t.moveAfter(t.find(two), t.end()); // to the front
    EXPECT_EQ(contents(t), (std::vector<int>{2, 1, 15, 0}));

    // Erasing the last element gives the end; erasing every element empties the list.
    auto last = t.begin();
    for (int i = 0; i < 3; ++i)
        ++last;
    const auto afterLast = t.erase(last);
    EXPECT_TRUE(afterLast == t.end());
    auto next = t.erase(t.begin());
    EXPECT_EQ(*next, 1);
    t.eraseRange(t.begin(), t.end());
    EXPECT_TRUE(t.begin() == t.end());
    EXPECT_EQ(t.size(), 0u);

    // Stepping back from the end reaches the tail.
    t.insert(t.end(), 7);
    t.insert(t.end(), 8);
    auto back = t.end();
    back.decrement();
    EXPECT_EQ(*back, 8);
}

TEST(HandleTable, GrowsByItsStepUpToTheLargestTableAndThenRefuses) {
    // Two steps of 0x7fff reach 0xfffe, so the third can add just one slot before the largest size
    // of 0xffff.
    zelHandleTable<void*> t(0x7fff);
    std::vector<zelUInt32> handles;
    for (zelUInt32 i = 0; i < 0xffff; ++i) {
        const auto [it, handle] = t.insert(t.end(), nullptr);
        ASSERT_NE(handle, t.invalidHandle) << i;
        handles.push_back(handle);
    }
    EXPECT_EQ(t.capacity(), 0xffffu);
    EXPECT_EQ(t.size(), 0xffffu);
    EXPECT_TRUE(t.end() == decltype(t)::iterator(&t, nullptr));
    const auto refused = t.insert(t.end(), nullptr);
    EXPECT_EQ(refused.second, t.invalidHandle);
    for (zelUInt32 handle : handles)
        ASSERT_TRUE(t.contains(handle));
    // A full table takes a new element again once a slot is free.
    t.erase(t.find(handles[100]));
    EXPECT_NE(t.insert(t.end(), nullptr).second, t.invalidHandle);
    EXPECT_FALSE(t.reserve(0x10000));
}

TEST(HandleTable, UseCounterWrapsAfter65536Insertions) {
    table t;
    t.reserve(1);
    const zelUInt32 first = t.insert(t.end(), 1).second;
    t.erase(t.begin());
    zelUInt32 handle = 0;
    // With one slot, handles differ only in the count. It goes from 1 through 0xffff to 0 in these
    // 65535 rounds, so the next insertion is back at 1 and gives the first handle again.
    for (int i = 0; i < 0xffff; ++i) {
        handle = t.insert(t.end(), 1).second;
        ASSERT_NE(handle, first);
        t.erase(t.begin());
    }
    EXPECT_EQ(t.insert(t.end(), 1).second, first);
    (void)handle;
}
