/*
 * Sends one value into an input of a Valuator and checks the text its outputs then hold.
 * RoutedValuator gives every eventOut a route first, because an output without one is not written,
 * as the last test shows. The table test stores factors, offsets and the sum switch silently,
 * sends a single stamped input and reads the outputs by name. Fields are found by index, which
 * means the same field in any two Valuators.
 */
#include "SceneTestSupport.h"

#include "client2/scene/zelFieldText.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace {

// A Valuator whose every output feeds a route into a sink field of its type.
struct RoutedValuator {
    zelValuator valuator;
    // Owns whole Valuator nodes through their zelField base. A route's target is a field inside
    // such a node, so the node has to be kept as long as the route may be used.
    std::vector<std::unique_ptr<zelField>> sinks;

    RoutedValuator() {
        for (zelInt32 i = 0; i < valuator.getFieldVectorSize(); ++i) {
            zelField* out = valuator.getField(i);
            // Inputs, factors and offsets get no route; only outputs need one to be written.
            if (out->getKind() != zel::fieldKind::eventOut)
                continue;
            std::unique_ptr<zelNode> twin(new zelValuator());
            // A sink of the same type: the matching field of an unrouted twin.
            sinks.push_back(std::move(twin));
            // twin is empty after the move, so the node is reached through the list and cast back
            // to get at its fields.
            out->addRouteTarget(static_cast<zelNode*>(sinks.back().get())->getField(i));
        }
    }
    std::string out(const char* name) const {
        for (zelInt32 i = 0; i < valuator.getFieldVectorSize(); ++i) {
            if (valuator.getField(i)->hasName(name))
                return zel::text::formatFieldValue(*valuator.getField(i));
        }
        // No field formats to this text in the table, so a misspelt output name fails the
        // comparison.
        return "?";
    }
    // Sends text into the named field, stamped.
    void send(const char* name, const char* text, double stamp = 1.0) {
        for (zelInt32 i = 0; i < valuator.getFieldVectorSize(); ++i) {
            zelField* in = valuator.getField(i);
            if (!in->hasName(name))
                continue;
            // Parsing stores silently; the event is the assign from a copy.
            std::unique_ptr<zelNode> source(new zelValuator());
            // Taking the same index in a second Valuator lets the text be parsed by the input's
            // own field type.
            zelField* value = source->getField(i);
            // A failed ASSERT leaves only send(), not the test that called it, so the output
            // checks still run afterwards.
            ASSERT_TRUE(zel::text::parseFieldValue(*value, text)) << name << " " << text;
            // The stamp goes on before the assign, since the assign is what raises the event and
            // the outputs take over the input's stamp.
            in->setTimeStamp(stamp);
            in->assign(value);
            return;
        }
        FAIL() << name;
    }
};

} // namespace

// Each input becomes four numbers, and number N is multiplied by FactorN, then OffsetN is added: 2
// * 3 + 1 = 7. A scalar fills all four, so -3 with Offset2 = 1 and Factor3 = 0 gives -3 -2 0; a
// shorter vector leaves the rest at 0. With Sum, 1 2 becomes 1 + 2 + 0 + 0 = 3 in every vector
// component, while outSFFloat and the list outputs keep the unsummed numbers. Integers drop the
// fraction towards zero, so -7.5 gives -7.
TEST(Valuator, ConvertsOneInputIntoEveryOutputThroughFactorsAndOffsets) {
    const struct Case {
        const char* input;
        const char* value;
        std::map<std::string, std::string> factors; // FactorN/OffsetN/Sum values
        // Only the outputs named here are compared; a case says nothing about the others.
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"inSFFloat",
         "2",
         {{"Factor1", "3"}, {"Offset1", "1"}},
         {{"outSFFloat", "7"},
          {"outSFInt32", "7"},
          {"outSFBool", "TRUE"},
          {"outSFTime", "7"},
          {"outSFString", "\"7.000000\""},
          {"outMFInt32", "[7]"},
          {"outMFFloat", "[7]"}}},
        {"inSFFloat", "-2.5", {{"Factor1", "3"}}, {{"outSFInt32", "-7"}, {"outSFFloat", "-7.5"}}},
        {"inSFVec2f",
         "1 2",
         {{"Sum", "TRUE"}},
         {{"outSFVec3f", "3 3 3"},
          {"outSFVec2f", "3 3"},
          {"outSFRotation", "3 3 3 3"},
          {"outMFVec3f", "[1 2 0]"},
          {"outSFString", "\"3.000000\""},
          {"outSFFloat", "1"}}},
        {"inSFBool",
         "TRUE",
         {},
         {{"outSFColor", "1 1 1"},
          {"outMFString", "[\"1.000000\", \"1.000000\", \"1.000000\", \"1.000000\"]"},
          {"outMFRotation", "[1 1 1 1]"}}},
        {"inSFFloat", "0.000005", {}, {{"outSFBool", "FALSE"}}},
        {"inSFFloat", "0.00002", {}, {{"outSFBool", "TRUE"}}},
        {"inSFInt32",
         "-3",
         {{"Offset2", "1"}, {"Factor3", "0"}},
         {{"outSFVec3f", "-3 -2 0"}, {"outMFColor", "[-3 -2 0]"}}},
        {"inSFRotation",
         "1 2 3 4",
         {{"Factor4", "2"}},
         {{"outSFRotation", "1 2 3 8"}, {"outSFColor", "1 2 3"}, {"outMFVec2f", "[1 2]"}}},
        {"inSFColor", "0.5 0.25 1", {{"Offset4", "9"}}, {{"outSFRotation", "0.5 0.25 1 9"}}},
        {"inSFTime", "1e9", {}, {{"outSFInt32", "1000000000"}}},
        // Past the integer range the output holds at its end.
        {"inSFFloat", "1e20", {}, {{"outSFInt32", "2147483647"}, {"outMFInt32", "[2147483647]"}}},
        // A list input: its first four numbers, outputs 1 to 8 only.
        {"inMFVec2f",
         "[1 2, 3 4]",
         {},
         {{"outSFRotation", "1 2 3 4"},
          {"outSFFloat", "1"},
          {"outSFString", "\"\""},
          {"outMFFloat", "[]"}}},
        {"inMFInt32", "[5]", {{"Sum", "TRUE"}}, {{"outSFColor", "5 5 5"}, {"outSFInt32", "5"}}},
        // A factor or the sum switch acts as an input of its own type (Factor2
        // already holding the new value).
        {"Factor2", "4", {}, {{"outSFVec2f", "4 16"}, {"outSFFloat", "4"}}},
        {"Sum", "TRUE", {}, {{"outSFVec3f", "4 4 4"}, {"outSFFloat", "1"}}},
        // Strings give nothing.
        {"inSFString", "\"12\"", {}, {{"outSFFloat", "0"}, {"outSFString", "\"\""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.value);
        RoutedValuator v;
        // Parsing stores without raising an event. That matters here because a factor that is sent
        // acts as an input itself and would write the outputs before the real input does.
        for (const auto& [name, text] : c.factors)
            ASSERT_TRUE(zel::text::parseFieldValue(
                *v.valuator.getField(fieldIndex(v.valuator, name.c_str())), text.c_str()));
        v.send(c.input, c.value, 5.0);
        for (const auto& [name, text] : c.expected)
            EXPECT_EQ(v.out(name.c_str()), text) << name;
    }
}

TEST(Valuator, WritesOnlyRoutedOutputsWithTheInputStamp) {
    zelValuator v;
    zelSFFloat sink;
    v.outSFFloat.addRouteTarget(&sink);
    // setValue runs the whole conversion before it returns, so the stamp must be in place by now
    // to reach the output and the sink.
    v.inSFInt32.setTimeStamp(6.5);
    v.inSFInt32.setValue(3);
    EXPECT_EQ(sink.getValue(), 3.0f);
    EXPECT_EQ(v.outSFFloat.getTimeStamp(), 6.5);
    EXPECT_EQ(sink.getTimeStamp(), 6.5);
    // Without a route this output keeps its initial 0, although the input would have made it 3.
    EXPECT_EQ(v.outSFInt32.getValue(), 0);
    EXPECT_FALSE(v.outSFInt32.isChanged());
    EXPECT_FALSE(v.outMFVec3f.isChanged());
}
