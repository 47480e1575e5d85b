// The eight interpolators: values at keys, between keys and outside them.

#include "SceneTestSupport.h"

#include "client2/scene/nodes/zelNodeFactory.h"
#include "client2/scene/zelFieldText.h"
#include "tests/runtime/TraceCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Field 0 set_fraction, 1 key, 2 keyValue, 3 value_changed.
struct Case {
    zelInt32 type;
    // Key and keyValue are kept as field text and parsed into the node, so a row can hold lists of
    // any element type.
    const char* key;
    const char* keyValue;
    float fraction;
    std::vector<float> expected; // empty: value_changed keeps its value
};

// Flattens an output field into plain floats, so that one loop can compare the results of all
// eight node types.
std::vector<float> numbers(const zelField& field) {
    switch (field.getTypeCode()) {
    case zel::fieldType::SFFloat:
        return {static_cast<const zelSFFloat&>(field).getValue()};
    case zel::fieldType::SFVec2f: {
        const float* v = static_cast<const zelSFVec2f&>(field).getValue();
        return {v[0], v[1]};
    }
    case zel::fieldType::SFVec3f:
    case zel::fieldType::SFColor: {
        const float* v = static_cast<const zelSFVec3f&>(field).getValue();
        return {v[0], v[1], v[2]};
    }
    case zel::fieldType::SFRotation: {
        const float* v = static_cast<const zelSFRotation&>(field).getValue();
        return {v[0], v[1], v[2], v[3]};
    }
    // What remains are the list outputs of the coordinate and normal interpolators. getFloatCount
    // counts single floats, not elements: three 3-D points give nine.
    default: {
        const auto& list = static_cast<const zelMFFloat&>(field);
        return std::vector<float>(list.getValues(), list.getValues() + list.getFloatCount());
    }
    }
}

std::unique_ptr<zelNode> interpolator(zelInt32 type, const char* key, const char* keyValue) {
    // The factory returns a plain pointer that the caller has to delete. The checks below are
    // EXPECT and not ASSERT, because a GoogleTest ASSERT returns without a value and cannot be
    // used in a function that returns one.
    std::unique_ptr<zelNode> node(createNode(type));
    EXPECT_TRUE(zel::text::parseFieldValue(*node->getField(1), key)) << key;
    EXPECT_TRUE(zel::text::parseFieldValue(*node->getField(2), keyValue)) << keyValue;
    return node;
}

std::string shown(const std::vector<float>& v) {
    std::string out;
    for (const float x : v)
        out += std::to_string(x) + " ";
    return out;
}

using namespace zel::nodeType;

// Lists that do not match the keys are treated differently by type. The scalar type reads a
// missing value as 0, so halfway from 10 to nothing gives 5, while the vector, rotation and 2-D
// coordinate rows with too few values send nothing. The coordinate types divide the element count
// by the key count: 7 points for 2 keys make 3 per key, and the seventh is ignored. A fraction
// that is not a number ends up at the last value.
const Case cases[] = {
    // Scalar: at, between and outside the keys; equal keys hand over to the later value.
    {ScalarInterpolator, "[0, 0.5, 1]", "[0, 10, 20]", 0.25f, {5}},
    {ScalarInterpolator, "[0, 0.5, 1]", "[0, 10, 20]", 0.5f, {10}},
    {ScalarInterpolator, "[0, 0.5, 1]", "[0, 10, 20]", 1.0f, {20}},
    {ScalarInterpolator, "[0, 0.5, 1]", "[0, 10, 20]", 1.5f, {20}},
    {ScalarInterpolator, "[0, 0.5, 1]", "[0, 10, 20]", -1.0f, {0}},
    {ScalarInterpolator, "[0, 0.5, 0.5, 1]", "[0, 10, 20, 30]", 0.5f, {20}},
    {ScalarInterpolator, "[0, 0.5, 0.5, 1]", "[0, 10, 20, 30]", 0.25f, {5}},
    {ScalarInterpolator, "[0.3]", "[7]", 0.9f, {7}},
    {ScalarInterpolator, "[0.3]", "[7]", 0.1f, {7}},
    // A missing value counts as 0.
    {ScalarInterpolator, "[0, 1]", "[10]", 0.5f, {5}},
    {ScalarInterpolator, "[0, 1]", "[10, 20]", std::numeric_limits<float>::quiet_NaN(), {20}},
    {ScalarInterpolator, "[]", "[10, 20]", 0.5f, {}},
    // Position, 2-D and 3-D, and colour, component by component in RGB.
    {PositionInterpolator, "[0, 1]", "[0 0 0, 2 4 -8]", 0.25f, {0.5f, 1, -2}},
    {PositionInterpolator, "[0, 1]", "[0 0 0, 2 4 -8]", 2.0f, {2, 4, -8}},
    {PositionInterpolator, "[0, 1]", "[0 0 0, 2 4 -8]", -2.0f, {0, 0, 0}},
    {PositionInterpolator, "[0, 1]", "[1 2 3]", 0.5f, {}},
    {PositionInterpolator2D, "[0, 0.5, 1]", "[0 0, 1 2, 3 2]", 0.75f, {2, 2}},
    {PositionInterpolator2D, "[0, 0.5, 1]", "[0 0, 1 2, 3 2]", 0.5f, {1, 2}},
    {PositionInterpolator2D, "[0, 1]", "[0 0]", 0.5f, {}},
    {ColorInterpolator, "[0, 1]", "[1 0 0, 0 0 1]", 0.5f, {0.5f, 0, 0.5f}},
    {ColorInterpolator, "[0, 1]", "[1 0 0, 0 0 1]", 1.0f, {0, 0, 1}},
    // Lists: values per key from the element count, an odd element left out.
    {CoordinateInterpolator,
     "[0, 1]",
     "[0 0 0, 1 1 1, 2 2 2, 4 4 4, 5 5 5, 6 6 6]",
     0.5f,
     {2, 2, 2, 3, 3, 3, 4, 4, 4}},
    {CoordinateInterpolator,
     "[0, 1]",
     "[0 0 0, 1 1 1, 2 2 2, 4 4 4, 5 5 5, 6 6 6, 9 9 9]",
     0.5f,
     {2, 2, 2, 3, 3, 3, 4, 4, 4}},
    {CoordinateInterpolator,
     "[0, 1]",
     "[0 0 0, 1 1 1, 2 2 2, 4 4 4, 5 5 5, 6 6 6]",
     1.0f,
     {4, 4, 4, 5, 5, 5, 6, 6, 6}},
    {CoordinateInterpolator2D, "[0, 1]", "[0 0, 2 2, 4 4, 6 6]", 0.25f, {1, 1, 3, 3}},
    {CoordinateInterpolator2D, "[0, 1]", "[0 0]", 0.25f, {}},
    // Normals come out of unit length unless too short to scale.
    {NormalInterpolator, "[0, 1]", "[1 0 0, 0 1 0]", 0.5f, {0.70710677f, 0.70710677f, 0}},
    {NormalInterpolator, "[0, 1]", "[1 0 0, -1 0 0]", 0.5f, {0, 0, 0}},
    {NormalInterpolator, "[0, 1]", "[2 0 0, 0 1 0]", 0.0f, {1, 0, 0}},
    {NormalInterpolator, "[0, 1]", "[0 1 0, 2 0 0]", 1.0f, {2, 0, 0}},
    // Rotations by the shorter arc.
    {OrientationInterpolator, "[0, 1]", "[0 0 1 0, 0 0 1 1.5708]", 0.5f, {0, 0, 1, 0.7854f}},
    {OrientationInterpolator, "[0, 1]", "[0 0 1 1, 0 0 1 7.2832]", 0.5f, {0, 0, 1, 1}},
    {OrientationInterpolator, "[0, 1]", "[0 0 1 0.5, 0 0 1 -0.5]", 0.25f, {0, 0, 1, 0.25f}},
    {OrientationInterpolator, "[0, 1]", "[1 0 0 3, 1 0 0 -3]", 0.5f, {1, 0, 0, 3.1415927f}},
    {OrientationInterpolator, "[0, 1]", "[0 1 0 1, 0 1 0 2]", 1.0f, {0, 1, 0, 2}},
    {OrientationInterpolator, "[0, 1]", "[0 1 0 1, 0 1 0 2]", -1.0f, {0, 1, 0, 1}},
    {OrientationInterpolator, "[0, 1]", "[0 1 0 1]", 0.5f, {}},
};

} // namespace

TEST(Interpolators, OutputTheValueAtBetweenAndOutsideTheKeys) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(zel::nodeType::name(c.type)) + " key " + c.key + " keyValue " +
                     c.keyValue + " f " + std::to_string(c.fraction));
        auto node = interpolator(c.type, c.key, c.keyValue);
        // Taken before the event, since a row without expected numbers means that the output must
        // stay exactly as it was.
        const std::vector<float> before = numbers(*node->getField(3));
        auto& fraction = static_cast<zelSFFloat&>(*node->getField(0));
        // The output takes over the stamp of the fraction event, so it must be set before setValue
        // starts the calculation.
        fraction.setTimeStamp(4.5);
        fraction.setValue(c.fraction);
        const zelField& out = *node->getField(3);
        if (c.expected.empty()) {
            EXPECT_EQ(numbers(out), before);
            EXPECT_FALSE(out.isChanged());
            continue;
        }
        const std::vector<float> got = numbers(out);
        ASSERT_EQ(got.size(), c.expected.size()) << shown(got);
        // The tolerance allows for table angles rounded to four decimals. Two groups of rows need
        // care. Angles 1 and 7.2832 differ by a full turn, so halfway is still 1, and from 3 to -3
        // the shorter way leads through pi and not through 0. The normal 2 0 0 is scaled to length
        // 1 at fraction 0, where interpolation runs with weight 0, but comes out unscaled at the
        // last key.
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.expected[i], 2e-4) << shown(got);
        EXPECT_TRUE(out.isChanged());
        EXPECT_EQ(out.getTimeStamp(), 4.5);
    }
}

TEST(Interpolators, NearlyEqualRotationsUseLinearWeights) {
    // Angles 0 and 0.02: d = cos(0.01) > 0.9999, so the weights are 1 - t and t;
    // the sum, short of unit length, still gives the halfway angle about the axis.
    auto node = interpolator(OrientationInterpolator, "[0, 1]", "[0 0 1 0, 0 0 1 0.02]");
    auto& o = static_cast<zelOrientationInterpolator&>(*node);
    o.set_fraction.setValue(0.5f);
    // A quaternion holds half the rotation angle, so 0.02 becomes the 0.01 in the cosine above.
    // The 0.01 expected here is something else: the midpoint between the angles 0 and 0.02.
    EXPECT_NEAR(o.value_changed.getValue()[3], 0.01f, 1e-4);
    EXPECT_NEAR(o.value_changed.getValue()[2], 1.0f, 1e-4);
}

TEST(Interpolators, KeyOrKeyValueEventsReevaluateAtTheCurrentFraction) {
    SceneBuilder b;
    auto* scalar = b.add(1, new zelScalarInterpolator());
    auto* sink = b.add(2, new zelScalarInterpolator());
    b.route(1, 1, "value_changed", 2, "set_fraction");
    zel::text::parseFieldValue(scalar->key, "[0, 1]");
    zel::text::parseFieldValue(scalar->keyValue, "[0, 1]");
    // Stored without an event, so value_changed is not calculated until the lists change below.
    scalar->set_fraction.storeValue(0.3f);

    zelMFFloat values;
    zel::text::parseFieldValue(values, "[10, 20]");
    scalar->keyValue.setTimeStamp(8.0);
    // Assigning the list is itself the event: the node recalculates with the stored fraction, 10 +
    // 0.3 * 10 = 13, and the output takes the stamp of keyValue instead of that of set_fraction.
    scalar->keyValue.assign(&values);
    EXPECT_FLOAT_EQ(scalar->value_changed.getValue(), 13.0f);
    EXPECT_EQ(scalar->value_changed.getTimeStamp(), 8.0);
    // Sent along the route with the same stamp.
    EXPECT_FLOAT_EQ(sink->set_fraction.getValue(), 13.0f);
    EXPECT_EQ(sink->set_fraction.getTimeStamp(), 8.0);

    zel::text::parseFieldValue(values, "[0, 0.5]");
    scalar->key.setTimeStamp(9.0);
    scalar->key.assign(&values);
    // The last key is now 0.5, so the same fraction lies 0.3 / 0.5 = 0.6 of the way along: 10 +
    // 0.6 * 10 = 16.
    EXPECT_FLOAT_EQ(scalar->value_changed.getValue(), 16.0f);
    EXPECT_EQ(sink->set_fraction.getTimeStamp(), 9.0);
}

TEST(Interpolators, EveryTypeHasItsFourFieldsWithEmptyKeys) {
    for (const zelInt32 type : {ColorInterpolator, CoordinateInterpolator, CoordinateInterpolator2D,
                                NormalInterpolator, OrientationInterpolator, PositionInterpolator,
                                PositionInterpolator2D, ScalarInterpolator}) {
        std::unique_ptr<zelNode> node(createNode(type));
        ASSERT_EQ(node->getFieldVectorSize(), 4);
        // The order matters as much as the names, because the helpers above reach the fields by
        // index.
        const char* const names[] = {"set_fraction", "key", "keyValue", "value_changed"};
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(node->getField(i)->hasName(names[i])) << type;
        // The cast goes to the common list class, since the element type of the key list is of no
        // interest for its count.
        EXPECT_EQ(static_cast<zelMFType*>(node->getField(1))->getCount(), 0);
        // An event with no keys sends nothing.
        static_cast<zelSFFloat*>(node->getField(0))->setValue(0.5f);
        EXPECT_FALSE(node->getField(3)->isChanged()) << type;
    }
}

TEST(Interpolators, PositionInterpolatorTracesItsKeysAndValueInDetail) {
    TraceCapture capture;
    // Detail level has to be switched on before the first event, or the updates would leave no
    // text to compare.
    getTraceRegistry()->setMask("zelNode", zel::trace::detail);
    auto node = interpolator(PositionInterpolator, "[0, 1]", "[0 0 0, 2 4 -8]");
    auto& position = static_cast<zelPositionInterpolator&>(*node);
    position.set_fraction.setValue(0.25f);
    position.set_fraction.setValue(3.0f);
    // The two updates are traced in different forms. Between keys the line gives both keys, the
    // weight and the result, here 0.25 times 2 4 -8. Fraction 3 lies past the last key, where
    // nothing is interpolated, so only the value is shown.
    EXPECT_EQ(capture.out(), " #### PositionInterpolator updated ### key1= 0, key2= 1, t=0.25, "
                             "0.5 1 -2\n"
                             " #### PositionInterpolator updated ### 2 4 -8\n");
}
