// Every scene of the fixture set decodes without error, and its text equals the
// fixture's own decode (the encoder's tool) once both are normalised.

#include "BifsTestSupport.h"
#include "BtCompare.h"

#include "client2/decoders/bifs/zelSceneStreamFile.h"
#include "client2/scene/nodes/zelNodeFactory.h"
#include "client2/scene/zelNode.h"
#include "runtime/zelTraceRegistry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace {

const std::string dataDir = std::string(KEMRO_TEST_DATA_DIR) + "/bifs/";

// Each name stands for a pair of files, name.bifs and name.dump.bt, and also becomes the test's
// name, so it must be unique and hold only letters, digits and underscores.
const char* const fixtures[] = {
    "audio_buffer_routes",
    "audio_nodes",
    "commands_nodes",
    "commands_routes",
    "face_body",
    "geometry2d",
    "grouping3d",
    "interpolators2d",
    "interpolators3d",
    "later_nodes",
    "layers_composite",
    "media_asp_video",
    "media_images_2d",
    "media_png_3d",
    "media_video_audio",
    "meshes3d",
    "null_nodes",
    "od_esd_update",
    "primitives3d",
    "quant2d",
    "replace_def_use",
    "script_basic",
    "script_control",
    "sensors2d",
    "sensors3d",
    "shapes2d",
    "terrain_extrusion3d",
    "text_layout_form",
    "use_routes_mf",
};

// A file that cannot be opened gives an empty string and no error of its own.
std::string readText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Collects in document order, parent before children. rfind with position 0 only matches at the
// start of the text, and 11 is the length of "javascript:", so the pushed source begins right
// after the prefix.
void collectScripts(const bt::Element& element, std::vector<std::string>& sources) {
    if (element.kind == bt::Element::Kind::string && element.text.rfind("javascript:", 0) == 0)
        sources.push_back(element.text.substr(11));
    for (const bt::Element& child : element.children)
        collectScripts(child, sources);
}

// Node types of the text that the node factory cannot build yet.
std::string missingTypes(const bt::Document& doc) {
    // Probes the factory by building one node of each type and dropping it at once. A name without
    // a type code gives a negative code, which never reaches the factory and counts as missing.
    // The result is empty when all types can be built.
    std::string missing;
    for (const std::string& name : doc.nodeTypes) {
        const zelInt32 code = zel::nodeType::fromName(name.c_str());
        std::unique_ptr<zelNode> node(code >= 0 ? createNode(code) : nullptr);
        if (!node)
            missing += (missing.empty() ? "" : ", ") + name;
    }
    return missing;
}

class SceneFixture : public testing::TestWithParam<const char*> {};

// Both texts pass through the same parser before they are compared, so layout differences do not
// count. A fixture that uses a node type the factory lacks is skipped and lists those types,
// before its stream is even read; adding the type to the factory brings the test into force
// without a change here.
TEST_P(SceneFixture, DecodesToTheTextOfTheFixturesOwnDecode) {
    const std::string name = GetParam();
    const bt::Document expected = bt::parse(readText(dataDir + name + ".dump.bt"));
    ASSERT_TRUE(expected.error.empty()) << expected.error;
    const std::string missing = missingTypes(expected);
    if (!missing.empty())
        GTEST_SKIP() << name << " waits for the node types " << missing;

    zel::bifs::zelSceneStream stream;
    ASSERT_TRUE(zel::bifs::readSceneStreamFile(dataDir + name + ".bifs", stream));
    const zel::bifs::zelSceneDumpResult result =
        zel::bifs::dumpSceneStream(stream.objectType, stream.config, stream.units);
    // Units that fail to decode must still be counted, so a dump that stops early is noticed apart
    // from badUnits.
    EXPECT_EQ(result.units, static_cast<int>(stream.units.size()));

    const bt::Document actual = bt::parse(result.text);
    const std::string difference = bt::compare(expected, actual);
    // This check does not end the test, so a bad unit and the text difference it causes are
    // reported together.
    EXPECT_EQ(result.badUnits, 0) << name << " did not decode cleanly";
    EXPECT_TRUE(difference.empty()) << name << ": " << difference << "\n" << result.text;

    // The scripts are taken from the text this decoder wrote, not from the fixture's, so the
    // syntax check covers its own output.
    std::vector<std::string> scripts;
    for (const bt::Element& item : actual.items)
        collectScripts(item, scripts);
    if (!scripts.empty())
        checkScriptSyntax(scripts);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SceneFixture, testing::ValuesIn(fixtures),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // The fixture name replaces the default numeric suffix, so a single
                             // scene can be picked with a test filter.
                             return std::string(info.param);
                         });

TEST(SceneDump, DecodesEfficientlyCodedFloatsAndQuantizedNormalsAsTheEncoderWroteThem) {
    // The encoder's normal quantization is faulty: its last normal is written as a direction
    // bit 1, orientation 2 and both components 1 (the bottom of 9 bits), which reads
    // 0.57735 0.57735 -0.57735. The encoder's own decoder prints another value for those bits;
    // every other value must equal its decode.
    std::string text = readText(dataDir + "quant_coded_float.dump.bt");
    const std::string tools = "0.346453 0.346453 -0.871746";
    // The reference value must be present: without the assertion a changed fixture would make
    // replace() throw for a position past the end.
    const std::size_t at = text.find(tools);
    ASSERT_NE(at, std::string::npos);
    // With 9 bits the centre is 256, so code 1 is (1 - 256) / 255 = -1. The vector (-1, -1, 1) has
    // length sqrt(3), which scales it to 0.57735 per component, and direction 1 flips all three
    // signs.
    text.replace(at, tools.size(), "0.57735 0.57735 -0.57735");
    const bt::Document expected = bt::parse(text);
    ASSERT_TRUE(expected.error.empty()) << expected.error;

    zel::bifs::zelSceneStream stream;
    ASSERT_TRUE(zel::bifs::readSceneStreamFile(dataDir + "quant_coded_float.bifs", stream));
    const zel::bifs::zelSceneDumpResult result =
        zel::bifs::dumpSceneStream(stream.objectType, stream.config, stream.units);
    EXPECT_EQ(result.badUnits, 0);
    const std::string difference = bt::compare(expected, bt::parse(result.text));
    EXPECT_TRUE(difference.empty()) << difference << "\n" << result.text;
}

// Dumping up to a time gives the state reached by then instead of the list of commands, so the
// start text must hold no "AT " block.
TEST(SceneDump, WritesTheSceneAsItStandsAfterTheUnitsUpToATime) {
    zel::bifs::zelSceneStream stream;
    ASSERT_TRUE(zel::bifs::readSceneStreamFile(dataDir + "commands_routes.bifs", stream));
    // Each call decodes the stream from its beginning, so the times may be asked in any order. The
    // limit is inclusive: at(4000) already lacks the route deleted at 4000 ms.
    const auto at = [&](zelInt64 ms) {
        return zel::bifs::dumpSceneStream(stream.objectType, stream.config, stream.units, ms).text;
    };
    const std::string start = at(0);
    EXPECT_NE(start.find("DEF RB ROUTE SLOW.fraction_changed TO PATH_B.set_fraction"),
              std::string::npos);
    EXPECT_EQ(start.find("AT "), std::string::npos);
    // The route replaced at 2000 ms keeps its name; the one deleted at 4000 ms is gone.
    const std::string later = at(2500);
    EXPECT_NE(later.find("DEF RB ROUTE QUICK.fraction_changed TO PATH_B.set_fraction"),
              std::string::npos);
    EXPECT_EQ(at(4000).find("DEF RB ROUTE"), std::string::npos);
}

// The two close numbers are one quantized value computed with different precision: 12 / 16383 is
// 0.000732467, but rounding 12.000732467 to a float before subtracting 12 leaves 0.000732422. The
// third number is off by about 0.009 and must still count as different.
TEST(BtCompare, ComparesNumbersWithinATolerance) {
    const bt::Document a = bt::parse("Transform2D { translation 0.000732422 1 }");
    const bt::Document b = bt::parse("Transform2D { translation 0.000732467 1 }");
    const bt::Document c = bt::parse("Transform2D { translation 0.01 1 }");
    EXPECT_EQ(bt::compare(a, b), "");
    EXPECT_NE(bt::compare(a, c), "");
}

// The second text has no timed blocks at all, so blocks that hold nothing but object descriptor
// commands must vanish completely, including their AT lines.
TEST(BtCompare, IgnoresFieldOrderRouteOrderAndObjectDescriptorCommands) {
    const bt::Document a = bt::parse("DEF A T { b 1 c 2 }\nROUTE A.x TO A.y\nROUTE A.z TO A.w\n"
                                     "RAP AT 0 { UPDATE OD [ X { a 1 } ] }\n"
                                     "AT 1 { UPDATE ESD in 20 esDescr [ E { b 2 } ] }\n"
                                     "AT 2 { REMOVE ESD FROM 20 [4] REMOVE OD [10 40] }");
    const bt::Document b = bt::parse("DEF A T { c 2 b 1 }\nROUTE A.z TO A.w\nROUTE A.x TO A.y\n");
    EXPECT_EQ(bt::compare(a, b), "");
}

// Equal despite the prefix, the kind of quotes, the braces around a single statement and surplus
// semicolons. An operator is a token that counts, so a+b and a-b must differ.
TEST(BtCompare, ComparesScriptsByTokens) {
    EXPECT_EQ(bt::scriptTokens("javascript:\nfunction f(a) {\n if (a) return 'x';\n}"),
              bt::scriptTokens(" function f ( a ) {  if ( a ) {  return \"x\"; ;  } ;  } "));
    EXPECT_NE(bt::scriptTokens("a+b"), bt::scriptTokens("a-b"));
}

} // namespace
