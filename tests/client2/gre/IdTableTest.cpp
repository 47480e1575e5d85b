/*
 * Checks a table from non-zero keys to pointers that also finds runs of free keys. nextFreeKeys
 * returns the first key of a run but reserves nothing: a key is taken only once put stores a value
 * under it.
 */
#include "client2/gre/zelIdTable.h"

#include <gtest/gtest.h>

#include <set>

namespace {
int a, b, c;
}

TEST(IdTable, HandsOutKeysInIncreasingOrderWithoutReusingRemovedOnes) {
    zelIdTable table;
    EXPECT_EQ(table.nextFreeKeys(3), 1u);
    table.put(1, &a);
    table.put(2, &b);
    table.put(3, &c);
    table.remove(2);
    EXPECT_EQ(table.nextFreeKeys(1), 4u);
    EXPECT_EQ(table.find(2), nullptr);
    EXPECT_EQ(table.find(3), &c);
    table.clear();
    EXPECT_EQ(table.nextFreeKeys(1), 1u);
    EXPECT_EQ(table.find(1), nullptr);
}

TEST(IdTable, IgnoresKeyZeroAndReplacesValuesOfKnownKeys) {
    zelIdTable table;
    table.put(0, &a);
    EXPECT_EQ(table.find(0), nullptr);
    EXPECT_EQ(table.maximumKey(), 0u);
    table.put(7, &a);
    table.put(7, &b);
    EXPECT_EQ(table.find(7), &b);
    table.remove(7);
    EXPECT_EQ(table.find(7), nullptr); // one entry only: nothing left behind the first
}

TEST(IdTable, KeepsKeysOfOneBucketApart) {
    zelIdTable table;
    table.put(5, &a);
    // 69 is 5 + 64 and shares a bucket with 5, so remove has to compare keys.
    table.put(69, &b);
    table.remove(69);
    EXPECT_EQ(table.find(5), &a);
    EXPECT_EQ(table.find(69), nullptr);
}

TEST(IdTable, SearchesFromOneWhenTheKeysRunOut) {
    zelIdTable table;
    // No run of two fits above this key, so the search restarts at 1. Even a single key is then
    // taken from the gap at 2.
    table.put(0xFFFFFFFEu, &a);
    table.put(1, &a);
    table.put(3, &b);
    table.put(4, &b);
    // Keys 1, 3, 4 are taken: the first run of two free keys starts at 5.
    EXPECT_EQ(table.nextFreeKeys(2), 5u);
    EXPECT_EQ(table.nextFreeKeys(1), 2u);
}

TEST(IdTable, IteratesEveryValueOnceAndNothingWhenEmpty) {
    zelIdTable table;
    auto empty = table.iterate();
    EXPECT_FALSE(empty.hasMore());
    EXPECT_EQ(empty.next(), nullptr);

    static int values[200];
    for (zelUInt32 k = 1; k <= 200; ++k) {
        table.put(k, &values[k - 1]);
    }
    std::set<void*> seen;
    for (auto it = table.iterate(); it.hasMore();) {
        seen.insert(it.next());
    }
    EXPECT_EQ(seen.size(), 200u);
    auto it = table.iterate();
    // reset ends the iteration; it does not rewind it.
    it.reset();
    EXPECT_FALSE(it.hasMore());
}
