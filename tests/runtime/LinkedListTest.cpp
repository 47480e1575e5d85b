/*
 * Exercises two linked lists of pointers: zelLinkedList, whose constructor flag decides whether it
 * deletes its data, and zelLList_zelInt32, which is only appended to here. The zelLinkedList tests
 * mostly go through walk, which follows the links from the head, compares each stored index and
 * back link on the way, and returns the data for one comparison with the expected order. Deletion
 * is observed with Counted, whose objects add to a counter owned by the test.
 */
#include "runtime/zelLList.h"
#include "runtime/zelLinkedList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Keeps a reference, so the counter has to outlive the objects; the tests declare it before the
// list or the objects that use it.
struct Counted {
    explicit Counted(int& deaths) : m_deaths(deaths) {}
    virtual ~Counted() { ++m_deaths; }
    int& m_deaths;
};

// The data in order, after checking that links and positions agree.
template <typename T> std::vector<T*> walk(const zelLinkedList<T>& list) {
    std::vector<T*> data;
    const typename zelLinkedList<T>::Node* previous = nullptr;
    zelInt32 index = 0;
    for (auto* n = list.head(); n; n = n->next, ++index) {
        EXPECT_EQ(n->index, index);
        EXPECT_EQ(n->previous, previous);
        previous = n;
        data.push_back(n->data);
    }
    // On an empty list the loop never runs, so these two checks then require a null tail and a
    // count of 0.
    EXPECT_EQ(list.tail(), previous);
    EXPECT_EQ(index, list.count());
    return data;
}

} // namespace

TEST(LinkedList, InsertsAtAnIndexAndRenumbersTheNodesAfterIt) {
    int a = 0, b = 1, c = 2, x = 9;
    struct Case {
        zelInt32 index;
        std::vector<int*> expected;
    };
    // With three items, 0 to 3 are valid positions; 4, 5 and -1 leave the list as it was.
    const Case cases[] = {
        {0, {&x, &a, &b, &c}}, {1, {&a, &x, &b, &c}}, {2, {&a, &b, &x, &c}},
        {3, {&a, &b, &c, &x}}, // the end appends
        {5, {&a, &b, &c}},     {4, {&a, &b, &c}},     {-1, {&a, &b, &c}},
    };
    for (const Case& k : cases) {
        zelLinkedList<int> list(false);
        for (int* p : {&a, &b, &c})
            list.append(p);
        list.insertAt(k.index, &x);
        EXPECT_EQ(walk(list), k.expected) << "insertAt(" << k.index << ")";
    }
}

TEST(LinkedList, InsertsIntoAnEmptyList) {
    int x = 0;
    zelLinkedList<int> list(false);
    list.insertAt(1, &x);
    EXPECT_EQ(list.count(), 0);
    list.insertAt(0, &x);
    EXPECT_EQ(walk(list), (std::vector<int*>{&x}));
}

TEST(LinkedList, RemovesByIndexOrDataAndDeletesOwnedData) {
    int deaths = 0;
    zelLinkedList<Counted> list(true);
    std::vector<Counted*> items;
    for (int i = 0; i < 4; ++i) {
        items.push_back(new Counted(deaths));
        EXPECT_EQ(list.append(items.back()), i + 1);
    }
    // A null entry is a node like the others: it counts, and removeElement(nullptr) finds it.
    list.append(nullptr);

    list.removeAt(1);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(walk(list), (std::vector<Counted*>{items[0], items[2], items[3], nullptr}));

    // Four entries remain, so 4 is one past the end and, like -1, changes nothing.
    list.removeAt(4);
    list.removeAt(-1);
    EXPECT_EQ(list.count(), 4);

    list.removeElement(items[3]);
    EXPECT_EQ(deaths, 2);
    list.removeElement(nullptr);
    EXPECT_EQ(walk(list), (std::vector<Counted*>{items[0], items[2]}));

    EXPECT_EQ(list.getAt(1), items[2]);
    EXPECT_EQ(list.getAt(2), nullptr);
    EXPECT_EQ(list.getAt(-1), nullptr);

    list.clear();
    // The removals made two deaths and clear adds the two items still listed.
    EXPECT_EQ(deaths, 4);
    EXPECT_EQ(list.head(), nullptr);
    EXPECT_EQ(list.tail(), nullptr);
    EXPECT_EQ(list.count(), 0);
}

TEST(LinkedList, LeavesDataAloneWhenNotOwning) {
    int deaths = 0;
    Counted a(deaths), b(deaths);
    {
        zelLinkedList<Counted> list(false);
        list.append(&a);
        list.append(&b);
        list.removeAt(0);
        std::vector<Counted*> seen;
        for (Counted* c : list)
            seen.push_back(c);
        EXPECT_EQ(seen, (std::vector<Counted*>{&b}));
    }
    // Checked after the list is gone but while a and b still live, so a deletion by removeAt or by
    // the list's destructor would show.
    EXPECT_EQ(deaths, 0);
}

TEST(LList, AppendsAtTheTailAndNeverDeletesTheData) {
    zelInt32 values[] = {3, 1, 4};
    zelLList_zelInt32 list;
    EXPECT_EQ(list.head(), nullptr);
    for (zelInt32& v : values)
        list.append(&v);
    EXPECT_EQ(list.count(), 3);
    std::vector<zelInt32> seen;
    for (const zelInt32* v : list)
        seen.push_back(*v);
    EXPECT_EQ(seen, (std::vector<zelInt32>{3, 1, 4}));
    EXPECT_EQ(list.tail()->data, &values[2]);
}
