/*
 * Checks two chained hash tables, one with 32-bit integer keys and one with pointer keys, along
 * with their enumerators. Beyond storing and finding, the tests fix the exact growth points and
 * the order of enumeration, so a change to the hashing, the growth rule or the place of insertion
 * in a chain shows up here. Several walk a table while it is being changed, which an enumerator
 * must survive without touching freed memory.
 */
#include "runtime/zelHashtable.h"
#include "runtime/zelHashtablevoid.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

struct Item : zelObject {
    explicit Item(int v) : value(v) {}
    int value;
};

// Returns the keys in enumeration order and not sorted, which lets tests read the bucket and chain
// layout from the result.
std::vector<zelInt32> keysOf(const zelHashtable& table) {
    std::vector<zelInt32> keys;
    EnumeratorKey e(table);
    while (e.hasMoreElements())
        keys.push_back(e.nextElement());
    return keys;
}

} // namespace

TEST(Hashtable, PutReturnsThePreviousValueAndNeverStoresNull) {
    zelHashtable table;
    // These items live on the stack and are destroyed before the table, so the table must neither
    // delete nor touch the objects it points to.
    Item a(1), b(2);
    EXPECT_EQ(table.put(7, nullptr), nullptr);
    EXPECT_EQ(table.size(), 0);
    EXPECT_EQ(table.get(7), nullptr);

    EXPECT_EQ(table.put(7, &a), nullptr);
    EXPECT_EQ(table.put(7, &b), &a);
    EXPECT_EQ(table.size(), 1);
    EXPECT_EQ(table.get(7), &b);
    EXPECT_EQ(table.put(7, nullptr), nullptr);
    EXPECT_EQ(table.get(7), &b) << "a null put must not erase the entry";

    EXPECT_EQ(table.remove(7), &b);
    EXPECT_EQ(table.remove(7), nullptr);
    EXPECT_EQ(table.size(), 0);
}

TEST(Hashtable, KeysDifferingOnlyInBit31ShareABucketButStayDistinct) {
    zelHashtable table(101, 0.75f);
    Item low(1), high(2);
    const zelInt32 lowKey = 5;
    // INT_MIN + 5 has the same low 31 bits as 5. Both keys land in the same bucket, and only a
    // comparison of the full key tells them apart.
    const zelInt32 highKey = INT_MIN + 5;
    table.put(lowKey, &low);
    table.put(highKey, &high);
    EXPECT_EQ(table.size(), 2);
    EXPECT_EQ(table.get(lowKey), &low);
    EXPECT_EQ(table.get(highKey), &high);
    // One chain, newest at its head.
    EXPECT_EQ(keysOf(table), (std::vector<zelInt32>{highKey, lowKey}));
    EXPECT_EQ(table.remove(lowKey), &low);
    EXPECT_EQ(table.get(highKey), &high);
}

TEST(Hashtable, RehashesTo203BucketsWhenThe76thEntryIsPut) {
    zelHashtable table(101, 0.75f);
    std::vector<std::unique_ptr<Item>> items;
    for (int i = 0; i < 76; ++i) {
        items.push_back(std::make_unique<Item>(i));
        table.put(i * 1000, items.back().get());
        // The threshold is 101 x 0.75 = 75.75, cut to 75. The 76th put finds 75 entries and grows
        // the table to 2 x 101 + 1 = 203 buckets before adding its own.
        EXPECT_EQ(table.bucketCount(), i < 75 ? 101 : 203) << "entry " << i + 1;
    }
    for (int i = 0; i < 76; ++i)
        EXPECT_EQ(table.get(i * 1000), items[i].get());
}

TEST(Hashtable, ConstructorDefaultsReplaceNonPositiveArguments) {
    struct Case {
        zelInt32 buckets;
        float loadFactor;
        int putsBeforeGrowth; // entries that fit before the first rehash
        zelInt32 initialBuckets;
    };
    const Case cases[] = {
        {0, 0.0f, 0, 1},  // 1 bucket, threshold 0: the first put rehashes
        {-5, 0.5f, 0, 1}, // 1 x 0.5 truncates to 0 as well
        {4, -1.0f, 3, 4}, // load factor 0.75: threshold 3
        {10, 1.0f, 10, 10},
    };
    for (const Case& c : cases) {
        zelHashtable table(c.buckets, c.loadFactor);
        Item item(0);
        EXPECT_EQ(table.bucketCount(), c.initialBuckets);
        for (int i = 0; i < c.putsBeforeGrowth; ++i)
            table.put(i, &item);
        EXPECT_EQ(table.bucketCount(), c.initialBuckets);
        // Key 1000 is not among those put above, so it counts as a new entry. With 10 buckets and
        // a factor of 1.0, ten entries fit and this eleventh takes the table to 21.
        table.put(1000, &item);
        EXPECT_EQ(table.bucketCount(), 2 * c.initialBuckets + 1) << c.buckets;
    }
}

TEST(Hashtable, EnumeratesBucketsFromLastToFirstAndChainsFromTheirHeads) {
    zelHashtable table(7, 1.0f);
    Item i1(1), i8(8), i3(3), i6(6);
    table.put(1, &i1);
    table.put(8, &i8); // bucket 1, ahead of 1
    table.put(3, &i3);
    table.put(6, &i6);
    // With 7 buckets, 6 and 3 have their own buckets while 8 and 1 share bucket 1. Walking from
    // bucket 6 down gives 6, 3, then 8 before 1.
    EXPECT_EQ(keysOf(table), (std::vector<zelInt32>{6, 3, 8, 1}));

    EnumeratorValue values(table);
    std::vector<zelObject*> seen;
    while (values.hasMoreElements())
        seen.push_back(values.nextElement());
    EXPECT_EQ(seen, (std::vector<zelObject*>{&i6, &i3, &i8, &i1}));
    EXPECT_EQ(values.nextElement(), nullptr);
}

// A rehash moves entries from the head of the old chain to the head of the new one, which turns
// their order round. The threshold here is 2, so the third put triggers it.
TEST(Hashtable, RehashReversesChains) {
    // 1, 22 and 43 share a bucket with 3 buckets and with 7.
    zelHashtable table(3, 0.75f);
    Item a(1), b(22), c(43);
    table.put(1, &a);
    table.put(22, &b); // chain 22, 1
    table.put(43, &c); // rehash to 7: chain 1, 22; then 43 at the head
    EXPECT_EQ(table.bucketCount(), 7);
    EXPECT_EQ(keysOf(table), (std::vector<zelInt32>{43, 1, 22}));
}

TEST(Hashtable, EnumeratorsOfAnEmptyTableReturnTheirEndValues) {
    zelHashtable table;
    EnumeratorKey keys(table);
    EnumeratorValue values(table);
    EXPECT_FALSE(keys.hasMoreElements());
    EXPECT_EQ(keys.nextElement(), -1);
    EXPECT_FALSE(values.hasMoreElements());
    EXPECT_EQ(values.nextElement(), nullptr);
}

TEST(Hashtable, EnumeratorEndsRatherThanReadAFreedBucketArray) {
    // Starting from one bucket, the first put already grows the table to 3. The enumerator below
    // captures that array, and the third entry frees it.
    zelHashtable table(1, 0.75f);
    std::vector<std::unique_ptr<Item>> items;
    for (int i = 0; i < 2; ++i) {
        items.push_back(std::make_unique<Item>(i));
        table.put(i, items.back().get());
    }
    EnumeratorKey keys(table);
    ASSERT_TRUE(keys.hasMoreElements());
    for (int i = 2; i < 20; ++i) { // several rehashes free the captured array
        items.push_back(std::make_unique<Item>(i));
        table.put(i, items.back().get());
    }
    EXPECT_FALSE(keys.hasMoreElements());
    EXPECT_EQ(keys.nextElement(), -1);

    // Clearing the table also ends an enumerator made earlier: it returns null and not an entry
    // that was there before.
    EnumeratorValue values(table);
    table.clear();
    EXPECT_EQ(values.nextElement(), nullptr);
    EXPECT_EQ(table.size(), 0);
}

TEST(Hashtable, RemovingTheLastReturnedEntryKeepsTheWalkGoing) {
    zelHashtable table(7, 1.0f);
    Item item(0);
    for (int k : {1, 8, 15, 3})
        table.put(k, &item);
    EnumeratorKey keys(table);
    std::vector<zelInt32> seen;
    while (keys.hasMoreElements()) {
        seen.push_back(keys.nextElement());
        // Removes the entry just returned while the walk goes on. Keys 15, 8 and 1 form one chain,
        // so the enumerator must have moved past an entry before handing it out.
        table.remove(seen.back());
    }
    EXPECT_EQ(seen, (std::vector<zelInt32>{3, 15, 8, 1}));
    EXPECT_EQ(table.size(), 0);
}

TEST(Hashtablevoid, ComparesWholePointersWhileHashingTheirLowBits) {
    zelHashtablevoid table;
    int a = 0, b = 0;
    // Neither made-up address is ever dereferenced; they serve purely as keys. With 8-byte
    // pointers the second is 0x100000010, which looks like 0x10 if cut to 32 bits, so comparing
    // shortened keys would mix up the two entries.
    const auto low = reinterpret_cast<const void*>(std::uintptr_t{0x10});
    // On 64-bit builds this key has the same low 32 bits as low.
    const auto high = reinterpret_cast<const void*>(
        std::uintptr_t{0x10} |
        (sizeof(void*) > 4 ? (std::uintptr_t{1} << (sizeof(void*) * 4)) : 0x1000u));
    table.put(low, &a);
    table.put(high, &b);
    EXPECT_EQ(table.size(), 2);
    EXPECT_TRUE(table.containsKey(low));
    EXPECT_TRUE(table.containsKey(high));
    EXPECT_EQ(table.get(low), &a);
    EXPECT_EQ(table.get(high), &b);
    EXPECT_EQ(table.remove(high), &b);
    EXPECT_FALSE(table.containsKey(high));
    EXPECT_EQ(table.get(low), &a);
    EXPECT_EQ(table.put(low, nullptr), nullptr);
    EXPECT_EQ(table.size(), 1);
}

TEST(Hashtablevoid, ResetEnumeratorsSeeTheTableAfterARehash) {
    zelHashtablevoid table(101, 0.75f);
    // The vector has its full size from the start, so the element addresses used as keys do not
    // change.
    std::vector<int> values(200);
    for (auto& v : values)
        table.put(&v, &v);
    EXPECT_GT(table.bucketCount(), 101);

    // The table keeps its own enumerators, and reset() makes them start over on the present
    // buckets. Without it they could still refer to the array from before the growth.
    table.keys().reset();
    int keyCount = 0;
    while (table.keys().hasMoreElements()) {
        const std::intptr_t key = table.keys().nextElement();
        EXPECT_TRUE(table.containsKey(reinterpret_cast<const void*>(key)));
        ++keyCount;
    }
    EXPECT_EQ(keyCount, 200);
    EXPECT_EQ(table.keys().nextElement(), -1);

    table.elements().reset();
    int valueCount = 0;
    // Null can mark the end here because the table never stores a null value. For keys, -1 could
    // be a real key, so the loop above asks hasMoreElements() instead.
    while (void* v = table.elements().nextElement()) {
        EXPECT_EQ(table.get(v), v);
        ++valueCount;
    }
    EXPECT_EQ(valueCount, 200);

    table.clear();
    table.keys().reset();
    EXPECT_FALSE(table.keys().hasMoreElements());
    EXPECT_EQ(table.elements().nextElement(), nullptr);
}
