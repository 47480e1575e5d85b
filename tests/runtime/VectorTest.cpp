/*
 * Checks how zelVector grows, treats bad indexes and deletes its items, and that a zelStack told
 * not to own leaves them alone. Deletions show up in a counter that each item holds by reference,
 * so the counter must be declared before the container that may delete the item.
 */
#include "runtime/zelVector.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// Counts its own destruction, to see which items a container deletes.
struct Counted : zelObject {
    explicit Counted(int& deaths) : m_deaths(deaths) {}
    ~Counted() override { ++m_deaths; }
    int& m_deaths;
};

std::vector<zelInt32> capacitiesWhileAdding(zelInt32 step, int count) {
    zelVector vector(0, step, false);
    std::vector<zelInt32> capacities;
    for (int i = 0; i < count; ++i) {
        vector.addElement(nullptr);
        capacities.push_back(vector.capacity());
    }
    return capacities;
}

} // namespace

TEST(Vector, GrowsByItsStepOrByDoubling) {
    // Step 0 doubles a full vector, starting with 1, so the fifth item takes it from 4 to 8. Step
    // 3 adds three slots each time, so the fourth and seventh items take it to 6 and 9.
    EXPECT_EQ(capacitiesWhileAdding(0, 8), (std::vector<zelInt32>{1, 2, 4, 4, 8, 8, 8, 8}));
    EXPECT_EQ(capacitiesWhileAdding(3, 7), (std::vector<zelInt32>{3, 3, 3, 6, 6, 6, 9}));
}

TEST(Vector, StartsWithItsInitialSizeOfNullSlots) {
    int deaths = 0; // outlives the vector, which deletes what it holds
    zelVector vector(3, 0, true);
    EXPECT_EQ(vector.size(), 3);
    EXPECT_EQ(vector.capacity(), 3);
    EXPECT_EQ(vector.elementAt(2), nullptr);
    // The three null slots count as items, so this one becomes the fourth, and the full capacity
    // of 3 doubles to 6.
    EXPECT_EQ(vector.addElement(new Counted(deaths)), 4);
    EXPECT_EQ(vector.capacity(), 6);
}

TEST(Vector, IndexesOutsideTheItemsTouchNothing) {
    int deaths = 0;
    zelVector vector;
    auto* item = new Counted(deaths);
    vector.addElement(item);
    // Index 1 equals the size, so it is the first one past the only item.
    for (const zelInt32 index : {-1, 1, 4, INT_MAX, INT_MIN}) {
        EXPECT_EQ(vector.elementAt(index), nullptr) << index;
        vector.removeElementAt(index);
    }
    EXPECT_EQ(vector.size(), 1);
    EXPECT_EQ(vector.elementAt(0), item);
    EXPECT_EQ(deaths, 0);
}

TEST(Vector, RemovalMovesLaterItemsDownAndDeletesOwnedOnes) {
    int deaths = 0;
    zelVector vector;
    zelObject* items[3];
    for (auto*& item : items) {
        item = new Counted(deaths);
        vector.addElement(item);
    }
    vector.addElement(nullptr);
    vector.removeElementAt(1);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(vector.size(), 3);
    EXPECT_EQ(vector.elementAt(0), items[0]);
    EXPECT_EQ(vector.elementAt(1), items[2]);
    EXPECT_EQ(vector.elementAt(2), nullptr);

    // Deletes the two remaining objects, bringing the count from 1 to 3; the null item adds
    // nothing. The storage goes too, but the vector can be filled again.
    vector.removeAllElements();
    EXPECT_EQ(deaths, 3);
    EXPECT_EQ(vector.size(), 0);
    EXPECT_EQ(vector.capacity(), 0);
    EXPECT_EQ(vector.addElement(new Counted(deaths)), 1); // the destructor deletes it
}

TEST(Stack, LeavesItsItemsToTheirOwner) {
    int deaths = 0;
    Counted a(deaths), b(deaths);
    {
        // The items are local variables, so a stack that owned them would delete memory that never
        // came from new.
        zelStack stack(0, 0, false);
        stack.addElement(&a);
        stack.addElement(&b);
        stack.removeElementAt(stack.size() - 1);
        EXPECT_EQ(stack.elementAt(stack.size() - 1), &a);
    }
    EXPECT_EQ(deaths, 0);
}
