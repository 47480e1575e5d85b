/*
 * Checks how script values turn into field values and back, at the edges: wrong kinds, fractions,
 * overflow, odd lengths and indices without a listed name. The scripts either write to eventOuts
 * in initialize() or write, on an event, to a node that holdNode put in a field. Those tests
 * compare what the C++ field stores with what the script reads back, as the two can differ.
 */
#include "ScriptHarness.h"

#include "client2/scene/nodes/zelNodeFactory.h"
#include "client2/scene/zelMFTypes.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelSFTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace scripttest;

namespace {

// A node of the type in an SFNode field of the Script node.
zelNode* holdNode(HandBuiltScript& s, const char* name, zelInt32 type) {
    // The field's holder goes to the script node, and the raw pointer returned is only for looking
    // at the node while `s` lives. Call this before start(), as the tests do, so that the name is
    // there for the script.
    auto holder = std::make_unique<zelSFNode>();
    zelNode* node = createNode(type);
    holder->setNode(node);
    s.field(name, std::move(holder));
    return node;
}

// Type numbers for createNode. The tests cast the fields they look up by name without a check, so
// a number must stay paired with the field names used with it.
constexpr zelInt32 colorType = 17;
constexpr zelInt32 switchType = 86;
constexpr zelInt32 bapType = 103;
constexpr zelInt32 mediaControlType = 116;

} // namespace

TEST(ScriptValues, AnImageTakesItsPixelsLowByteFirstAndRefusesAWrongPixelCount) {
    HandBuiltScript s;
    auto& image = s.eventOut<zelSFImage>("image");
    auto& n = s.eventOut<zelSFInt32>("n");
    s.start("function initialize() {"
            "  image = new SFImage(2, 1, 2, [258, 772]);"
            "  n = 1;"
            "  var bad = new SFImage(2, 2, 1, [1, 2, 3]);"
            "  n = 2;"
            "}");
    // The second image needs 2 x 2 = 4 pixels and gets 3, which ends the function before n becomes
    // 2.
    EXPECT_EQ(n.getValue(), 1);
    ASSERT_EQ(image.getWidth(), 2);
    ASSERT_EQ(image.getHeight(), 1);
    ASSERT_EQ(image.getComponents(), 2);
    ASSERT_NE(image.getPixels(), nullptr);
    // Two pixels of two components make four bytes. 258 is 1 * 256 + 2 and gives 2, 1; 772 is 3 *
    // 256 + 4 and gives 4, 3.
    const std::vector<int> bytes(image.getPixels(), image.getPixels() + 4);
    EXPECT_EQ(bytes, (std::vector<int>{2, 1, 4, 3}));
}

TEST(ScriptValues, ArrayElementsOfTheWrongKindCountAsZeroInNumberEventOuts) {
    HandBuiltScript s;
    auto& ints = s.eventOut<zelMFInt32>("ints");
    auto& floats = s.eventOut<zelMFFloat>("floats");
    auto& bools = s.eventOut<zelMFBool>("bools");
    s.start("function initialize() {"
            "  var a = [1, 2.5, 'x', true];"
            "  ints = a; floats = a; bools = a;"
            "}");
    ASSERT_EQ(ints.getCount(), 4);
    ASSERT_EQ(floats.getCount(), 4);
    ASSERT_EQ(bools.getCount(), 4);
    // Nothing is rounded or converted here: 2.5 becomes 0 among the integers, not 2, and `true`
    // becomes 0 in both number lists. The bool list takes 1 and `true` as true and the other two
    // as false.
    const zelInt32 wantInts[] = {1, 0, 0, 0};
    const float wantFloats[] = {1.0f, 2.5f, 0.0f, 0.0f};
    const bool wantBools[] = {true, false, false, true};
    for (zelInt32 i = 0; i < 4; ++i) {
        EXPECT_EQ(ints.getValue(i), wantInts[i]) << i;
        EXPECT_FLOAT_EQ(floats.getValues()[i], wantFloats[i]) << i;
        EXPECT_EQ(bools.getValue(i) != 0, wantBools[i]) << i;
    }
}

TEST(ScriptValues, IntegerFieldsOfNodesTakeNumbersTruncatedToTheirLow32Bits) {
    struct Case {
        const char* value;
        zelInt32 stored;
    };
    // Fractions are cut toward zero, so -2.9 gives -2. 2^32 + 5 keeps only its low 32 bits, which
    // are 5; NaN and the infinity have no such bits and give 0. The string '12' is converted to a
    // number first.
    const Case cases[] = {
        {"2.9", 2},
        {"-2.9", -2},
        {"NaN", 0},
        {"Math.pow(2, 32) + 5", 5},
        {"-Infinity", 0},
        {"'12'", 12},
        {"-1073741823", -1073741823},
    };
    for (const Case& c : cases) {
        HandBuiltScript s;
        auto& go = s.eventIn<zelSFFloat>("go");
        zelNode* node = holdNode(s, "target", switchType);
        auto& back = s.eventOut<zelSFInt32>("back");
        s.start(std::string("function go() { target.whichChoice = ") + c.value +
                "; back = target.whichChoice; }");
        s.send(go, 1.0f, 1.0);
        auto* whichChoice = static_cast<zelSFInt32*>(node->findField("whichChoice"));
        EXPECT_EQ(whichChoice->getValue(), c.stored) << c.value;
        EXPECT_EQ(back.getValue(), c.stored) << c.value;
    }
}

// A colour takes three floats, so seven make two whole colours and one float over. The field
// stores all seven, but its count is 7 / 3 = 2, and the script sees 2 * 3 = 6 numbers.
TEST(ScriptValues, SevenNumbersWrittenToAColourListKeepAllButReadBackSix) {
    HandBuiltScript s;
    auto& go = s.eventIn<zelSFFloat>("go");
    zelNode* node = holdNode(s, "colors", colorType);
    auto& length = s.eventOut<zelSFInt32>("length");
    s.start("function go() { colors.color = [1, 0.5, 0, 0, 1, 0.25, 1];"
            "  length = colors.color.length; }");
    s.send(go, 1.0f, 1.0);
    auto* list = static_cast<zelMFFloat*>(node->findField("color"));
    EXPECT_EQ(list->getFloatCount(), 7);
    EXPECT_EQ(list->getCount(), 2);
    EXPECT_EQ(length.getValue(), 6);
}

// Object.keys lists 128 names for the first node, yet index 200 still reads and writes its field
// 200.
TEST(ScriptValues, IndicesReachTheFieldsNamesDoNotListAndSkipTheOneLeftOut) {
    HandBuiltScript s;
    auto& go = s.eventIn<zelSFFloat>("go");
    zelNode* bap = holdNode(s, "bap", bapType);
    zelNode* media = holdNode(s, "media", mediaControlType);
    auto& back = s.eventOut<zelSFInt32>("back");
    auto& keys = s.eventOut<zelSFInt32>("keys");
    s.start("function go() {"
            "  bap[200] = 77; back = bap[200]; keys = Object.keys(bap).length;"
            "  media[4] = true;"
            "}");
    s.send(go, 1.0f, 1.0);
    EXPECT_EQ(static_cast<zelSFInt32*>(bap->getField(200))->getValue(), 77);
    EXPECT_EQ(back.getValue(), 77);
    EXPECT_EQ(keys.getValue(), 128);
    // The left-out `loop` is field 4, so property 4 is the field after it, preRoll. Had the index
    // not skipped it, the write would have set `loop` instead.
    EXPECT_TRUE(static_cast<zelSFBool*>(media->findField("preRoll"))->getValue());
    EXPECT_FALSE(static_cast<zelSFBool*>(media->findField("loop"))->getValue());
}
