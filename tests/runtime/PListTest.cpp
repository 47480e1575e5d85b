/*
 * Tests a growing list of untyped pointers as a stack, as an indexed array and under assignment.
 * The entries are small integers cast to pointers by p, so they may be compared but never
 * dereferenced. listOf fills a list through push, and items reads it back in order. Calls that add
 * a value return the new count, or -1 for a bad index; taking or looking up a value that is not
 * there gives nullptr.
 */
#include "runtime/zelPList.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// Use values from 1 up: 0 would typically become a null pointer, which looks the same as no value.
void* p(std::uintptr_t v) {
    return reinterpret_cast<void*>(v);
}

zelPList listOf(std::initializer_list<std::uintptr_t> values) {
    zelPList list;
    for (auto v : values)
        list.push(p(v));
    return list;
}

std::vector<void*> items(const zelPList& list) {
    std::vector<void*> out;
    // get is used only below the count; indexes that may be out of range go through getChecked.
    for (zelInt32 i = 0; i < list.count(); ++i)
        out.push_back(list.get(i));
    return out;
}

} // namespace

TEST(PList, StackOperationsOnAnEmptyListReturnNull) {
    zelPList list;
    EXPECT_EQ(list.capacity(), 4);
    EXPECT_EQ(list.pop(), nullptr);
    EXPECT_EQ(list.top(), nullptr);
    EXPECT_EQ(list.count(), 0);
}

TEST(PList, PushPopAndTopWorkAtTheEnd) {
    zelPList list;
    for (std::uintptr_t v = 1; v <= 5; ++v)
        EXPECT_EQ(list.push(p(v)), static_cast<zelInt32>(v));
    EXPECT_EQ(list.capacity(), 8); // 4 full, grown to hold 6
    EXPECT_EQ(list.top(), p(5));
    EXPECT_EQ(list.pop(), p(5));
    EXPECT_EQ(list.pop(), p(4));
    EXPECT_EQ(list.add(p(9)), 4);
    EXPECT_EQ(items(list), (std::vector<void*>{p(1), p(2), p(3), p(9)}));
}

TEST(PList, TruncateDropsTheLastValues) {
    struct Case {
        zelInt32 n;
        std::vector<void*> expected;
    };
    // The argument is the number of values to drop, not to keep: 1 of 3 leaves two, 3 or more
    // leave none, and 0 or less drops nothing.
    const Case cases[] = {
        {0, {p(1), p(2), p(3)}},  {1, {p(1), p(2)}}, {2, {p(1)}}, {3, {}}, {10, {}},
        {-1, {p(1), p(2), p(3)}},
    };
    for (const Case& c : cases) {
        zelPList list = listOf({1, 2, 3});
        list.truncate(c.n);
        EXPECT_EQ(items(list), c.expected) << "truncate(" << c.n << ")";
        EXPECT_EQ(list.getChecked(static_cast<zelInt32>(c.expected.size())), nullptr);
    }
}

TEST(PList, InsertsAndRemovesAtAnIndex) {
    zelPList list = listOf({1, 2, 3, 4});
    EXPECT_EQ(list.insertAt(p(7), 0), 5);
    // An index equal to the count appends.
    EXPECT_EQ(list.insertAt(p(8), 5), 6);
    EXPECT_EQ(list.insertAt(p(9), 3), 7);
    EXPECT_EQ(items(list), (std::vector<void*>{p(7), p(1), p(2), p(9), p(3), p(4), p(8)}));
    // With 7 entries, 8 is the first index past the end that insertAt refuses; 7 would append, so
    // only removeAt is tried with it.
    for (const zelInt32 bad : {-1, 8, INT_MAX, INT_MIN}) {
        EXPECT_EQ(list.insertAt(p(5), bad), -1) << bad;
        EXPECT_EQ(list.removeAt(bad), nullptr) << bad;
        EXPECT_EQ(list.getChecked(bad), nullptr) << bad;
    }
    EXPECT_EQ(list.removeAt(7), nullptr);
    EXPECT_EQ(list.removeAt(0), p(7));
    // Removing the first entry moved the others down, so p(8) went from index 6 to 5.
    EXPECT_EQ(list.removeAt(5), p(8));
    EXPECT_EQ(items(list), (std::vector<void*>{p(1), p(2), p(9), p(3), p(4)}));
    EXPECT_EQ(list.getChecked(4), p(4));
}

TEST(PList, GrowsAgainAfterItsStorageWasFreed) {
    zelPList list = listOf({1, 2});
    // Passing true gives up the storage as well, so the next push has to grow from a capacity of
    // 0.
    list.clear(true);
    EXPECT_EQ(list.capacity(), 0);
    EXPECT_EQ(list.top(), nullptr);
    list.truncate(1);
    EXPECT_EQ(list.push(p(3)), 1);
    EXPECT_EQ(list.capacity(), 2);
    EXPECT_EQ(list.insertAt(p(4), 0), 2);
    EXPECT_EQ(items(list), (std::vector<void*>{p(4), p(3)}));

    zelPList empty;
    empty.clear(true);
    EXPECT_EQ(empty.insertAt(p(5), 0), 1);
    EXPECT_EQ(empty.top(), p(5));
}

TEST(PList, AssignmentCopiesTheValues) {
    zelPList big = listOf({1, 2, 3, 4, 5, 6, 7, 8, 9});
    zelPList small = listOf({7});
    small = big;
    EXPECT_EQ(items(small), items(big));
    EXPECT_GE(small.capacity(), 9);
    const zelPList& same = big;
    // Assigns the list to itself through the reference, which must not lose its nine values.
    big = same;
    EXPECT_EQ(big.count(), 9);

    zelPList freed;
    freed.clear(true);
    zelPList other = listOf({1});
    // The source has no storage at all, and the target must still be able to grow afterwards.
    other = freed;
    EXPECT_EQ(other.count(), 0);
    EXPECT_EQ(other.push(p(2)), 1);
}
