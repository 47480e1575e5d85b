#include "ScriptHarness.h"

#include "client2/scene/nodes/zelNodeFactory.h"
#include "client2/scene/zelFieldTypes.h"
#include "client2/scene/zelMFTypes.h"
#include "client2/scene/zelNodeTypeCodes.h"
#include "client2/scene/zelSFTypes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace scripttest;

namespace {

constexpr zelInt32 bapType = 103;
constexpr zelInt32 mediaControlType = 116;
constexpr zelInt32 mediaControlLoop = 4;

// How a script sees a field of a fresh node, by the field's type: values as their type of
// script value, the list types scripts index as Arrays, the rest as objects of the classes.
const char* scriptKind(zelUInt8 type) {
    namespace code = zel::fieldType;
    switch (type) {
    case code::SFBool:
        return "boolean";
    case code::SFInt32:
    case code::SFFloat:
    case code::SFTime:
        return "number";
    case code::SFString:
        return "string";
    case code::SFNode:
        return "null";
    case code::MFScript:
        return "undefined";
    case code::MFString:
        return "object";
    default:
        return type >= code::MFNode ? "array" : "object";
    }
}

std::vector<std::string> lines(const char* text) {
    std::istringstream in(text ? text : "");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

} // namespace

// For every node type: the class of its name makes a node whose property i, by index and by
// the i-th listed name, is the i-th field of the node the factory makes, by name and by kind
// of value; an index past the last ends the function.
TEST(ScriptNodeClasses, PropertyIIsFieldIOfTheFactorysNodeForEveryType) {
    HandBuiltScript s;
    auto& probe = s.eventIn<zelSFString>("probe");
    auto& out = s.eventOut<zelSFString>("out");
    auto& past = s.eventOut<zelSFBool>("past");
    s.start("function kind(v) {"
            "  if (v === null) return 'null';"
            "  if (Array.isArray(v)) return 'array';"
            "  return typeof v;"
            "}"
            "function probe(v) {"
            "  var words = v.split(' ');"
            "  var o = new globalThis[words[0]]();"
            "  var count = Number(words[1]);"
            "  var names = Object.keys(o);"
            "  var text = names.length + '\\n';"
            "  for (var i = 0; i < count; ++i)"
            "    text += (i < names.length ? names[i] + ' ' + kind(o[names[i]]) : '-') +"
            "            ' ' + kind(o[i]) + '\\n';"
            "  out = text;"
            "  past = false;"
            "  var x = o[count];"
            "  past = true;"
            "}");
    double time = 1.0;
    for (zelInt32 type = 0; type < 119; ++type) {
        const zelRef<zelNode> node(createNode(type));
        ASSERT_TRUE(node) << type;
        const char* name = zel::nodeType::name(type);
        SCOPED_TRACE(name);
        // The properties stand for the fields in order, MediaControl's loop left out.
        std::vector<zelField*> fields;
        for (zelInt32 i = 0; i < node->getFieldVectorSize(); ++i) {
            if (type == mediaControlType && i == mediaControlLoop)
                continue;
            fields.push_back(node->getField(i));
        }
        const std::size_t listed = type == bapType ? 128 : fields.size();
        out.setText("");
        past.storeValue(true);
        probe.setText((std::string(name) + " " + std::to_string(fields.size())).c_str());
        s.deliver(probe, time);
        time += 1.0;
        const std::vector<std::string> got = lines(out.getText());
        ASSERT_EQ(got.size(), fields.size() + 1);
        EXPECT_EQ(got[0], std::to_string(listed));
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const std::string kind = scriptKind(fields[i]->getTypeCode());
            const std::string want =
                i < listed ? std::string(fields[i]->getName()) + " " + kind + " " + kind
                           : "- " + kind;
            EXPECT_EQ(got[i + 1], want) << "property " << i;
        }
        EXPECT_FALSE(past.getValue());
    }
}
