/*
 * Checks the multi-value fields by driving them through inserts, replacements, removals and
 * assignments, then comparing their formatted text, counts and capacities with expected ones. The
 * first tests run the same steps over a table of list types, each row supplying a factory, an
 * element maker, the expected text and a capacity reader. In most of them a harness routes the
 * list under test to a copy on a second node, so the node's own notifications and the routed
 * events can be counted apart. Its reset has to come just before a step whose notifications or
 * marks are checked. The later tests cover behaviour of single list classes, such as raw float
 * arrays and in-place url elements.
 */
#include "SceneTestSupport.h"

#include "client2/scene/zelFieldText.h"

#include <gtest/gtest.h>

using namespace zel::fieldKind;

namespace {

// One row per list type. The lambdas in a row must agree with each other: the element has to be of
// the kind the made list accepts, and the text has to be what the formatter prints for it.
struct ListCase {
    const char* name;
    // Called several times per row, for the list, its route target and the lists it is assigned
    // from, so each call has to return a fresh, empty list.
    std::function<std::unique_ptr<zelMFType>()> make;
    // An element field holding value i, and its text in the list.
    std::function<std::unique_ptr<zelField>(int)> element;
    std::function<std::string(int)> text;
    // Appending (index -1) tells the node as well.
    bool appendNotifies;
    // Counted in elements, not floats, so that one expected number fits each row.
    std::function<zelInt32(const zelMFType&)> capacity;
};

template <typename L> std::function<std::unique_ptr<zelMFType>()> maker() {
    return [] { return std::make_unique<L>(); };
}

// The cast is unchecked, so L must be the very type the row's maker creates.
template <typename L> zelInt32 capacityOf(const zelMFType& list) {
    return static_cast<const L&>(list).getCapacity();
}

// Float lists report their capacity in floats. A three-component list with room for 15 floats
// therefore yields 15 / 3 = 5 elements.
zelInt32 floatCapacity(const zelMFType& list) {
    const auto& floats = static_cast<const zelMFFloat&>(list);
    return floats.getCapacity() / floats.getComponents();
}

// repeat(2, 3) gives "2 2 2", the text of a three-component element. The rows use whole numbers,
// so the float text carries no decimals.
std::string repeat(int i, int n) {
    std::string out;
    for (int k = 0; k < n; ++k)
        out += (k ? " " : "") + std::to_string(i);
    return out;
}

// The bool in each row is false for MFFloat, MFString and MFUrl, whose appends reach route targets
// but not their own node. MFBool shows just the parity of a value, so 1 and 3 both read TRUE, and
// an order mistake between two odd values would go unnoticed in that row.
const ListCase listCases[] = {
    {"MFBool", maker<zelMFBool>(), [](int i) { return std::make_unique<zelSFBool>(i % 2 == 1); },
     [](int i) { return std::string(i % 2 == 1 ? "TRUE" : "FALSE"); }, true, capacityOf<zelMFBool>},
    {"MFInt32", maker<zelMFInt32>(), [](int i) { return std::make_unique<zelSFInt32>(i); },
     [](int i) { return std::to_string(i); }, true, capacityOf<zelMFInt32>},
    {"MFTime", maker<zelMFTime>(), [](int i) { return std::make_unique<zelSFTime>(i); },
     [](int i) { return std::to_string(i); }, true, capacityOf<zelMFTime>},
    {"MFFloat", maker<zelMFFloat>(), [](int i) { return std::make_unique<zelSFFloat>(float(i)); },
     [](int i) { return std::to_string(i); }, false, floatCapacity},
    {"MFVec2f", maker<zelMFVec2f>(),
     [](int i) { return std::make_unique<zelSFVec2f>(float(i), float(i)); },
     [](int i) { return repeat(i, 2); }, true, floatCapacity},
    {"MFVec3f", maker<zelMFVec3f>(),
     [](int i) { return std::make_unique<zelSFVec3f>(float(i), float(i), float(i)); },
     [](int i) { return repeat(i, 3); }, true, floatCapacity},
    {"MFColor", maker<zelMFColor>(),
     [](int i) { return std::make_unique<zelSFColor>(float(i), float(i), float(i)); },
     [](int i) { return repeat(i, 3); }, true, floatCapacity},
    {"MFRotation", maker<zelMFRotation>(),
     [](int i) { return std::make_unique<zelSFRotation>(float(i), float(i), float(i), float(i)); },
     [](int i) { return repeat(i, 4); }, true, floatCapacity},
    {"MFString", maker<zelMFString>(),
     [](int i) { return std::make_unique<zelSFString>(std::to_string(i).c_str()); },
     [](int i) { return "\"" + std::to_string(i) + "\""; }, false, capacityOf<zelMFString>},
    {"MFUrl", maker<zelMFUrl>(),
     [](int i) {
         // Storing a number with a null text makes the url print as the bare number, without
         // quotes.
         auto url = std::make_unique<zelSFUrl>();
         url->storeValue(i, nullptr);
         return url;
     },
     [](int i) { return std::to_string(i); }, false, capacityOf<zelMFUrl>},
};

// A list as an exposedField of a probe node, routed to a second list.
struct Harness {
    ProbeNode node{"node"};
    ProbeNode sink{"sink"};
    // Plain pointers into fields that were handed over to the two nodes; they are for access and
    // must not be deleted here.
    zelMFType* list = nullptr;
    zelMFType* copy = nullptr;
    double stamp = 0;

    explicit Harness(const ListCase& c) {
        list = &node.adopt(c.make(), "list", exposedField);
        copy = &sink.adopt(c.make(), "copy", eventIn);
        list->addRouteTarget(copy);
    }
    // Clears the marks and counts, gives the next event its own stamp.
    void reset() {
        // Without clearing these, events from the setup inserts would be added to the counts of
        // the step under test. Just the first node's change marks are cleared; those of the copy
        // are left alone.
        node.notified.clear();
        sink.notified.clear();
        node.setAllChanged(false);
        list->setTimeStamp(++stamp);
    }
    std::string text() const { return zel::text::formatFieldValue(*list); }
};

// For MFVec2f and {1, 2} this builds "[1 1, 2 2]"; no values give "[]".
std::string listText(const ListCase& c, const std::vector<int>& values) {
    std::string out = "[";
    bool first = true;
    for (const int v : values) {
        out += (first ? "" : ", ") + c.text(v);
        first = false;
    }
    return out + "]";
}

} // namespace

TEST(ListFields, InsertPlacesElementsAndIgnoresBadIndexes) {
    for (const ListCase& c : listCases) {
        SCOPED_TRACE(c.name);
        Harness h(c);
        h.reset();
        // The temporary element dies at the end of this statement, so the list has to keep a copy
        // for the text checks below to hold.
        EXPECT_TRUE(h.list->insertValue(-1, c.element(1).get()));
        EXPECT_EQ(h.node.notified.size(), c.appendNotifies ? 1u : 0u);
        EXPECT_EQ(h.sink.notified.size(), 1u) << "appending propagates";
        EXPECT_TRUE(h.list->isChanged());
        h.list->insertValue(-1, c.element(3).get());
        h.reset();
        // The list holds 1 and 3 here, so index 1 puts 2 between them. Unlike an append, an
        // insertion at an index is expected to tell the node for each row.
        EXPECT_TRUE(h.list->insertValue(1, c.element(2).get()));
        EXPECT_EQ(h.text(), listText(c, {1, 2, 3}));
        EXPECT_EQ(h.node.notified.size(), 1u);
        EXPECT_EQ(h.sink.notified.size(), 1u);
        EXPECT_EQ(zel::text::formatFieldValue(*h.copy), h.text())
            << "targets see the finished list";
        EXPECT_TRUE(h.list->insertValue(3, c.element(4).get())) << "index = count appends";
        h.reset();
        // With four elements, 4 would still append; 5 is the first index that leaves a gap and is
        // refused.
        EXPECT_FALSE(h.list->insertValue(5, c.element(9).get()));
        EXPECT_FALSE(h.list->insertValue(0, nullptr));
        const zelSFRotation wrong;
        // A rotation is the wrong element for each row except MFRotation, where the insertion
        // succeeds. The second operand turns that row's result into false, so the expectation
        // holds there too.
        EXPECT_FALSE(h.list->insertValue(0, const_cast<zelSFRotation*>(&wrong)) &&
                     h.list->getTypeCode() != zel::fieldType::MFRotation);
        // The rotation list did take the element just now, so the checks that nothing changed
        // apply to the other rows.
        if (h.list->getTypeCode() != zel::fieldType::MFRotation) {
            EXPECT_EQ(h.text(), listText(c, {1, 2, 3, 4}));
            EXPECT_TRUE(h.node.notified.empty());
            EXPECT_FALSE(h.list->isChanged());
        }
    }
}

TEST(ListFields, ReplaceChangesOneElementWithTheEventSequence) {
    for (const ListCase& c : listCases) {
        SCOPED_TRACE(c.name);
        Harness h(c);
        for (const int v : {1, 2, 3})
            h.list->insertValue(-1, c.element(v).get());
        h.reset();
        // Kept in a variable, unlike the other elements, because it is altered after the list has
        // taken its value.
        auto seven = c.element(7);
        EXPECT_TRUE(h.list->set1Value(1, seven.get()));
        EXPECT_EQ(h.text(), listText(c, {1, 7, 3}));
        EXPECT_EQ(h.node.notified.size(), 1u);
        EXPECT_EQ(h.sink.notified.size(), 1u);
        EXPECT_TRUE(h.list->isChanged());
        h.reset();
        // Replacement is stricter than insertion: an index equal to the count is refused, and -1
        // has no special meaning.
        EXPECT_FALSE(h.list->set1Value(3, c.element(9).get()));
        EXPECT_FALSE(h.list->set1Value(-1, c.element(9).get()));
        zelSFTime wrong(1);
        // A time element is wrong for each row but MFTime, which gets a null pointer instead, so
        // that each row tries an input it must refuse.
        EXPECT_FALSE(h.list->set1Value(0, h.list->getTypeCode() == zel::fieldType::MFTime
                                              ? static_cast<zelField*>(nullptr)
                                              : &wrong));
        EXPECT_EQ(h.text(), listText(c, {1, 7, 3}));
        EXPECT_TRUE(h.node.notified.empty());
        // The list keeps its own value: changing the field it was given changes nothing.
        seven->assign(c.element(8).get());
        EXPECT_EQ(h.text(), listText(c, {1, 7, 3}));
    }
}

TEST(ListFields, RemoveNotifiesWithoutMarkingAndLastIsSilent) {
    for (const ListCase& c : listCases) {
        SCOPED_TRACE(c.name);
        Harness h(c);
        for (const int v : {1, 2, 3, 4})
            h.list->insertValue(-1, c.element(v).get());
        h.reset();
        EXPECT_TRUE(h.list->removeValue(0));
        EXPECT_EQ(h.text(), listText(c, {2, 3, 4}));
        EXPECT_EQ(h.node.notified.size(), 1u);
        EXPECT_EQ(h.sink.notified.size(), 1u);
        EXPECT_FALSE(h.list->isChanged()) << "a removal marks nothing";
        h.reset();
        // Index -1 takes off the last element, and neither the node nor the route target hears of
        // it, in contrast to the indexed removal above.
        EXPECT_TRUE(h.list->removeValue(-1));
        EXPECT_EQ(h.text(), listText(c, {2, 3}));
        EXPECT_TRUE(h.node.notified.empty());
        EXPECT_TRUE(h.sink.notified.empty());
        EXPECT_FALSE(h.list->isChanged());
        // Two elements are left, so index 2 is just past the end. Of the negative indexes, -1 has
        // a meaning and -2 is refused.
        EXPECT_FALSE(h.list->removeValue(2));
        EXPECT_FALSE(h.list->removeValue(-2));
        h.list->removeValue(-1);
        h.list->removeValue(-1);
        EXPECT_FALSE(h.list->removeValue(-1)) << "empty";
        EXPECT_EQ(h.list->getCount(), 0);
    }
}

TEST(ListFields, SmallListsGrowByFiveElementsAndKeepTheOrder) {
    for (const ListCase& c : listCases) {
        SCOPED_TRACE(c.name);
        Harness h(c);
        // A new list has allocated nothing; the first append brings the capacity to five.
        EXPECT_EQ(c.capacity(*h.list), 0);
        for (const int v : {1, 2, 3, 4})
            h.list->insertValue(-1, c.element(v).get());
        EXPECT_EQ(c.capacity(*h.list), 5);
        // The insertion that grows the array leaves its place open while moving.
        h.list->insertValue(2, c.element(9).get());
        // Four of five places were used, so the new element would just have fitted. The list still
        // goes to 10, since growth comes before the last place is filled.
        EXPECT_EQ(c.capacity(*h.list), 10);
        EXPECT_EQ(h.text(), listText(c, {1, 2, 9, 3, 4}));
        h.list->removeValue(0);
        h.list->removeValue(0);
        EXPECT_EQ(c.capacity(*h.list), 10) << "lists never shrink";
    }
}

TEST(ListFields, ManyAppendsRegrowTheArrayFewTimes) {
    for (const ListCase& c : listCases) {
        SCOPED_TRACE(c.name);
        Harness h(c);
        int regrowths = 0;
        // Starts at 0, so the very first allocation counts as a regrowth too.
        zelInt32 capacity = c.capacity(*h.list);
        for (int i = 0; i < 20000; ++i) {
            h.list->insertValue(-1, c.element(i).get());
            if (c.capacity(*h.list) != capacity) {
                ++regrowths;
                capacity = c.capacity(*h.list);
            }
        }
        EXPECT_EQ(h.list->getCount(), 20000);
        // A fixed step would regrow thousands of times, copying the whole array each time.
        EXPECT_LE(regrowths, 30);
        // Caps the spare room at half the count plus ten, here 30010 elements. Growing by half
        // each time needs roughly twenty steps to pass 20000, which stays within the limit of 30
        // above.
        EXPECT_LE(capacity, 20000 * 3 / 2 + 10);
    }
}

TEST(ListFields, RemovalsFromEitherEndKeepTheOrderForLaterChanges) {
    for (const ListCase& c : listCases) {
        SCOPED_TRACE(c.name);
        Harness h(c);
        std::vector<int> model;
        // Applies one change to both the list and a plain vector, which serves as the expected
        // result. A negative index means the end in both.
        const auto insert = [&](int index, int value) {
            h.list->insertValue(index, c.element(value).get());
            model.insert(index < 0 ? model.end() : model.begin() + index, value);
        };
        const auto remove = [&](int index) {
            h.list->removeValue(index);
            model.erase(index < 0 ? model.end() - 1 : model.begin() + index);
        };
        for (int v = 0; v < 10; ++v)
            insert(-1, v);
        // Front removals leave room before the first element, back ones after the last.
        remove(0);
        remove(0);
        remove(-1);
        EXPECT_EQ(h.text(), listText(c, model));
        // The list is 2 to 8 at this point. The next two insertions make it 21, 2, 20, 3, 4, 5, 6,
        // 7, 8, and removing index 5 takes out the 5.
        insert(1, 20);
        insert(0, 21);
        remove(5);
        EXPECT_EQ(h.text(), listText(c, model));
        // Growing past the array moves every element once, in order.
        for (int v = 30; v < 45; ++v)
            insert(-1, v);
        remove(2);
        insert(3, 22);
        EXPECT_EQ(h.text(), listText(c, model));
        while (!model.empty())
            remove(0);
        // Emptying from the front may leave the free room before the first element, so an append
        // must still find its place; the expected text holds the 50 alone.
        insert(-1, 50);
        EXPECT_EQ(h.text(), listText(c, model));
    }
}

TEST(ListFields, AssignmentCopiesTheOtherListExactly) {
    for (const ListCase& c : listCases) {
        SCOPED_TRACE(c.name);
        Harness h(c);
        auto small = c.make();
        for (const int v : {5, 6})
            small->insertValue(-1, c.element(v).get());
        for (const int v : {1, 2, 3})
            h.list->insertValue(-1, c.element(v).get());
        h.reset();
        h.list->assign(small.get());
        EXPECT_EQ(h.text(), listText(c, {5, 6}));
        EXPECT_EQ(h.node.notified.size(), 1u);
        EXPECT_EQ(h.sink.notified.size(), 1u);
        // Two elements fit the five places already there, so the array stays.
        EXPECT_EQ(c.capacity(*h.list), 5) << "a large enough array is kept";

        auto big = c.make();
        for (const int v : {1, 2, 3, 4, 5, 6, 7})
            big->insertValue(-1, c.element(v).get());
        h.list->assign(big.get());
        // Seven do not fit in five. Assignment allocates without the spare room that insertion
        // adds.
        EXPECT_EQ(c.capacity(*h.list), 7) << "a new array of exactly the size";
        big->set1Value(0, c.element(9).get());
        EXPECT_EQ(h.text(), listText(c, {1, 2, 3, 4, 5, 6, 7})) << "the copy is independent";

        h.reset();
        zelMFInt32 other;
        zelMFString strings;
        // A list of another type must be ignored. MFInt32 gets the strings because the integer
        // list would be a valid source for it.
        h.list->assign(h.list->getTypeCode() == zel::fieldType::MFInt32
                           ? static_cast<zelField*>(&strings)
                           : &other);
        // Assigning a list to itself must neither empty it nor notify, as the count of 7 and the
        // silent node show.
        h.list->assign(h.list);
        EXPECT_EQ(h.list->getCount(), 7);
        EXPECT_TRUE(h.node.notified.empty());
    }
}

TEST(ListFields, FloatListCountsWholeElements) {
    zelMFVec3f list;
    const float floats[7] = {1, 2, 3, 4, 5, 6, 7};
    // Seven floats make two whole elements of three, with one float left over. The float count
    // includes the leftover, while the element count is 7 / 3 = 2.
    list.setValuesAtNoRoute(floats, 0, 7);
    EXPECT_EQ(list.getFloatCount(), 7);
    EXPECT_EQ(list.getCount(), 2);
    EXPECT_EQ(list.getElement(2), nullptr);
    // A write to the partial element would run past the floats: refused.
    zelSFVec3f value(9, 9, 9);
    EXPECT_FALSE(list.set1Value(2, &value));
    EXPECT_TRUE(list.set1Value(1, &value));
    EXPECT_EQ(zel::text::formatFieldValue(list), "[1 2 3, 9 9 9]");
}

TEST(ListFields, WritesPastTheEndGrowTheFloatList) {
    ProbeNode node;
    auto& list = node.add<zelMFVec3f>("list", exposedField);
    const float two[6] = {1, 1, 1, 2, 2, 2};
    list.setValuesNoRoute(const_cast<float*>(two), 6, true);
    const float three[3] = {3, 3, 3};
    // The position counts floats, not elements: 6 is the place right after the two elements
    // present.
    list.setValuesAtNoRoute(three, 6, 3);
    EXPECT_EQ(list.getCount(), 3);
    EXPECT_EQ(zel::text::formatFieldValue(list), "[1 1 1, 2 2 2, 3 3 3]");
    // Nine floats are present and the write starts at 12, so floats 9 to 11 are filled with zeros
    // and appear as the element 0 0 0.
    list.setValuesAtNoRoute(three, 12, 3);
    EXPECT_EQ(zel::text::formatFieldValue(list), "[1 1 1, 2 2 2, 3 3 3, 0 0 0, 3 3 3]");
    // One notification for each of the three writes: leaving out the routes does not silence the
    // node.
    EXPECT_EQ(node.notified.size(), 3u);
}

TEST(ListFields, FloatAppendPropagatesWithoutTellingTheNode) {
    ProbeNode node;
    ProbeNode sink("sink");
    auto& list = node.add<zelMFFloat>("list", exposedField);
    auto& copy = sink.add<zelMFFloat>("copy", eventIn);
    list.addRouteTarget(&copy);
    list.setTimeStamp(1);
    list.append(2.5f);
    EXPECT_TRUE(node.notified.empty());
    EXPECT_EQ(sink.notified.size(), 1u);
    EXPECT_EQ(zel::text::formatFieldValue(copy), "[2.5]");
}

TEST(ListFields, SetValuesAdoptsOrCopiesTheFloats) {
    zelMFFloat list;
    // With false the list takes over the array, so it must come from new[] and not be freed here.
    // With true the floats are copied and the caller keeps the array.
    list.setValues(new float[3]{1, 2, 3}, 3, false);
    EXPECT_EQ(zel::text::formatFieldValue(list), "[1, 2, 3]");
    float mine[2] = {4, 5};
    list.setValues(mine, 2, true);
    EXPECT_EQ(zel::text::formatFieldValue(list), "[4, 5]");
    EXPECT_EQ(list.getCapacity(), 3) << "copied in place";
    // Taking over an array replaces the old one together with its capacity, so 3 drops to 1.
    list.setValues(new float[1]{6}, 1, false);
    EXPECT_EQ(list.getCapacity(), 1);
    // The source is the list's own array. Freeing or clearing it before the copy would lose the
    // value.
    list.setValues(const_cast<float*>(list.getValues()), 1, true);
    EXPECT_EQ(zel::text::formatFieldValue(list), "[6]");
}

TEST(ListFields, FloatIteratorRepeatsTheLastElementAtTheEnd) {
    zelMFVec2f list;
    const float floats[4] = {1, 2, 3, 4};
    list.setValuesAtNoRoute(floats, 0, 4);
    zelMFIteratorFloat& it = list.iterator();
    it.reset();
    ASSERT_TRUE(it.hasNext());
    EXPECT_EQ(it.next()[0], 1);
    EXPECT_EQ(it.next()[0], 3);
    EXPECT_FALSE(it.hasNext());
    // Past the end, next() returns the last element again instead of a null pointer, so a caller
    // may still read from it.
    EXPECT_EQ(it.next()[0], 3);
    it.reset();
    EXPECT_EQ(it.next()[1], 2);
}

TEST(ListFields, StringListHoldsCopiesOfWhatItIsGiven) {
    zelMFString five;
    for (const char* text : {"a", "b", "c", "d", "e"})
        five.appendString(text);
    zelMFString two;
    two.appendString("x");
    two.appendString("y");
    // The target holds more strings than the source; the three surplus ones must vanish from its
    // text.
    five.assign(&two);
    EXPECT_EQ(zel::text::formatFieldValue(five), "[\"x\", \"y\"]");
    two.getElement(0)->setValue("changed");
    EXPECT_STREQ(five.getText(0), "x");
    const zelSFString values[2] = {zelSFString("p"), zelSFString("q")};
    five.setValues(values, 2);
    EXPECT_EQ(zel::text::formatFieldValue(five), "[\"p\", \"q\"]");
    // The elements must be the list's own objects, since the array passed in is a local of this
    // test.
    EXPECT_NE(five.getElement(0), &values[0]);
}

TEST(ListFields, UrlReplacementsWriteIntoTheElementsInPlace) {
    ProbeNode node;
    auto& urls = node.add<zelMFUrl>("url", exposedField);
    urls.appendField(std::make_unique<zelSFUrl>("first"));
    // Remembered so that the checks below can tell a write into the existing element from a swap
    // for a new one.
    zelSFUrl* const kept = urls.getElement(0);
    zelSFUrl replacement("second");
    replacement.setObjectIdNoRoute(4);
    EXPECT_TRUE(urls.replaceValue(0, &replacement));
    EXPECT_EQ(urls.getElement(0), kept);
    // Both parts of the replacement, its object id and its text, must arrive in the kept element.
    EXPECT_EQ(urls.getFirstObjectId(), 4);
    EXPECT_STREQ(kept->getUrl().getText(), "second");
    EXPECT_FALSE(urls.replaceValue(1, &replacement));

    zelMFUrl three;
    for (int i = 1; i <= 3; ++i) {
        auto url = std::make_unique<zelSFUrl>();
        url->storeValue(i, nullptr);
        three.appendField(std::move(url));
    }
    // The list grows from one element to three, and the first one is still the same object, so
    // pointers to it stay valid.
    EXPECT_TRUE(urls.replaceAll(&three));
    EXPECT_EQ(zel::text::formatFieldValue(urls), "[1, 2, 3]");
    EXPECT_EQ(urls.getElement(0), kept);
    zelMFString notUrls;
    EXPECT_FALSE(urls.replaceAll(&notUrls));
}

TEST(ListFields, ScriptListDoesNotTellItsNodeOfInsertions) {
    ProbeNode node;
    auto& scripts = node.add<zelMFScript>("url", exposedField);
    zelSFScript element;
    scripts.insertValue(-1, &element);
    scripts.insertValue(0, &element);
    EXPECT_EQ(scripts.getCount(), 2);
    EXPECT_TRUE(node.notified.empty());
    scripts.removeValue(0);
    // Removal does tell the node, so the silence checked above belongs to insertions alone, both
    // the append and the one at index 0.
    EXPECT_EQ(node.notified.size(), 1u);
}
