/*
 * Compares the decoder's node code tables with a second copy written out by name, then reads codes
 * through the decoder itself. readTranscription turns the text, with or without the departures,
 * into a map from version and node data type to a code width and an ordered list of type names.
 * One test walks the codes of each version and data type against that map, and another keeps the
 * departures apart from the transcription. The last gives zelBifsDecoder bit sequences that escape
 * from one version to the next. A change to the code tables therefore needs the same change in the
 * text here.
 */
#include "BitWriter.h"

#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/decoders/bifs/zelNodeCodes.h"
#include "client2/scene/zelFieldTypes.h"
#include "client2/scene/zelNodeTypeCodes.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace {

// The node data type lists of versions 1 to 4, written out by name from the
// design's tables: "version NDT width: Type Type ...".
const char* const transcription = R"(
1 SF2DNode 5: Anchor AnimationStream Background2D ColorInterpolator Conditional CoordinateInterpolator2D DiscSensor Face Form Group Inline LOD Layer2D Layer3D Layout OrderedGroup PlaneSensor2D PositionInterpolator2D ProximitySensor2D QuantizationParameter ScalarInterpolator Script Shape Sound2D Switch TermCap TimeSensor TouchSensor Transform2D Valuator WorldInfo
1 SF3DNode 6: Anchor AnimationStream Background Background2D Billboard Collision ColorInterpolator Conditional CoordinateInterpolator CoordinateInterpolator2D CylinderSensor DirectionalLight DiscSensor Face Fog Form Group Inline LOD Layer2D Layer3D Layout ListeningPoint NavigationInfo NormalInterpolator OrderedGroup OrientationInterpolator PlaneSensor PlaneSensor2D PointLight PositionInterpolator PositionInterpolator2D ProximitySensor2D ProximitySensor QuantizationParameter ScalarInterpolator Script Shape Sound Sound2D SphereSensor SpotLight Switch TermCap TimeSensor TouchSensor Transform Transform2D Valuator Viewpoint VisibilitySensor WorldInfo
1 SFAppearanceNode 1: Appearance
1 SFAudioNode 3: AudioBuffer AudioClip AudioDelay AudioFX AudioMix AudioSource AudioSwitch
1 SFBackground2DNode 1: Background2D
1 SFBackground3DNode 1: Background
1 SFColorNode 1: Color
1 SFCoordinate2DNode 1: Coordinate2D
1 SFCoordinateNode 1: Coordinate
1 SFExpressionNode 1: Expression
1 SFFAPNode 1: FAP
1 SFFDPNode 1: FDP
1 SFFITNode 1: FIT
1 SFFaceDefMeshNode 1: FaceDefMesh
1 SFFaceDefTablesNode 1: FaceDefTables
1 SFFaceDefTransformNode 1: FaceDefTransform
1 SFFogNode 1: Fog
1 SFFontStyleNode 1: FontStyle
1 SFGeometryNode 5: Bitmap Box Circle Cone Curve2D Cylinder ElevationGrid Extrusion IndexedFaceSet IndexedFaceSet2D IndexedLineSet IndexedLineSet2D PointSet PointSet2D Rectangle Sphere Text
1 SFLinePropertiesNode 1: LineProperties
1 SFMaterialNode 2: Material Material2D
1 SFNavigationInfoNode 1: NavigationInfo
1 SFNormalNode 1: Normal
1 SFStreamingNode 3: AnimationStream AudioClip AudioSource Inline MovieTexture
1 SFTextureCoordinateNode 1: TextureCoordinate
1 SFTextureNode 3: CompositeTexture2D CompositeTexture3D ImageTexture MovieTexture PixelTexture
1 SFTextureTransformNode 1: TextureTransform
1 SFTopNode 3: Group Layer2D Layer3D OrderedGroup
1 SFViewpointNode 1: Viewpoint
1 SFVisemeNode 1: Viseme
1 SFWorldNode 7: Anchor AnimationStream Appearance AudioBuffer AudioClip AudioDelay AudioFX AudioMix AudioSource AudioSwitch Background Background2D Billboard Bitmap Box Circle Collision Color ColorInterpolator CompositeTexture2D CompositeTexture3D Conditional Cone Coordinate Coordinate2D CoordinateInterpolator CoordinateInterpolator2D Curve2D Cylinder CylinderSensor DirectionalLight DiscSensor ElevationGrid Expression Extrusion Face FaceDefMesh FaceDefTables FaceDefTransform FAP FDP FIT Fog FontStyle Form Group ImageTexture IndexedFaceSet IndexedFaceSet2D IndexedLineSet IndexedLineSet2D Inline LOD Layer2D Layer3D Layout LineProperties ListeningPoint Material Material2D MovieTexture NavigationInfo Normal NormalInterpolator OrderedGroup OrientationInterpolator PixelTexture PlaneSensor PlaneSensor2D PointLight PointSet PointSet2D PositionInterpolator PositionInterpolator2D ProximitySensor2D ProximitySensor QuantizationParameter Rectangle ScalarInterpolator Script Shape Sound Sound2D Sphere SphereSensor SpotLight Switch TermCap Text TextureCoordinate TextureTransform TimeSensor TouchSensor Transform Transform2D Valuator Viewpoint VisibilitySensor Viseme WorldInfo
2 SF2DNode 2: ApplicationWindow Body
2 SF3DNode 3: AcousticScene Body DirectiveSound
2 SFBAPNode 2: BAP
2 SFBDPNode 2: BDP
2 SFBodyDefTableNode 2: BodyDefTable
2 SFBodySegmentConnectionHintNode 2: BodySegmentConnectionHint
2 SFGeometryNode 2: Hierarchical3DMesh
2 SFMaterialNode 2: AcousticMaterial MaterialKey
2 SFPerceptualParameterNode 2: PerceptualParameters
2 SFWorldNode 4: AcousticMaterial AcousticScene ApplicationWindow BAP BDP Body BodyDefTable BodySegmentConnectionHint DirectiveSound Hierarchical3DMesh MaterialKey PerceptualParameters
3 SF2DNode 2: TemporalTransform TemporalGroup ServerCommand
3 SF3DNode 2: TemporalTransform TemporalGroup ServerCommand
3 SFWorldNode 2: TemporalTransform TemporalGroup ServerCommand
3 SFTemporalNode 2: TemporalTransform TemporalGroup
4 SF2DNode 3: InputSensor MatteTexture MediaBuffer MediaControl MediaSensor
4 SF3DNode 3: InputSensor MatteTexture MediaBuffer MediaControl MediaSensor
4 SFWorldNode 3: InputSensor MatteTexture MediaBuffer MediaControl MediaSensor
)";

// Lists the code tables hold beyond the transcription, each with its reason; same form.
struct Departure {
    // Written like a transcription line but without the newline, which readTranscription adds.
    const char* line;
    // Never parsed; a test merely requires it to be longer than 10 characters, so that no
    // departure goes unexplained.
    const char* reason;
};

// A one-bit list leaves room for the escape 0 and a single type at code 1, which is how the
// "texture escapes to version 4" case below reaches MatteTexture.
const Departure departures[] = {
    {"4 SFTextureNode 1: MatteTexture",
     "standard encoders code MatteTexture as a texture through a version-4 list of its own"},
};

// The order of types carries meaning: the first name has the version's first node code and the
// others follow one by one. Sorting or regrouping a line would change the codes it stands for.
struct Listed {
    unsigned bits;
    std::vector<std::string> types;
};

// The key is the version together with the data type's name, since one data type can have a list
// in several versions, each with its own width.
std::map<std::pair<int, std::string>, Listed> readTranscription(bool withDepartures = true) {
    std::map<std::pair<int, std::string>, Listed> lists;
    std::string text = transcription;
    // The raw string ends with a newline, so the first departure starts a line of its own. Without
    // that newline it would run on as further type names of the last transcribed list.
    for (const Departure& departure : departures)
        text += withDepartures ? std::string(departure.line) + "\n" : "";
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The raw string opens with a newline, which gives one empty line at the start; parsing it
        // would hand an empty width to stoi, which throws.
        if (line.empty())
            continue;
        std::istringstream fields(line);
        int version = 0;
        std::string ndt;
        std::string width;
        fields >> version >> ndt >> width;
        // The width is read together with its colon, as in "5:", and stoi stops at the colon and
        // returns 5.
        Listed listed{static_cast<unsigned>(std::stoi(width)), {}};
        for (std::string type; fields >> type;)
            listed.types.push_back(type);
        // Assignment lets a later line with the same version and data type replace an earlier one
        // without notice. Departures are parsed last, so one that repeated a transcribed key would
        // win; the next test rules that out.
        lists[{version, ndt}] = listed;
    }
    return lists;
}

TEST(NodeCodes, EachDepartureAddsAListTheTranscriptionLacks) {
    // The map must be built without the departures here, or each of them would find itself.
    const auto transcribed = readTranscription(false);
    for (const Departure& departure : departures) {
        std::istringstream fields(departure.line);
        int version = 0;
        std::string ndt;
        fields >> version >> ndt;
        EXPECT_EQ(transcribed.count({version, ndt}), 0u) << departure.line;
        EXPECT_GT(std::string(departure.reason).size(), 10u) << departure.line;
    }
}

TEST(NodeCodes, EveryVersionDataTypeAndCodeMatchesTheTables) {
    const auto lists = readTranscription();
    for (int version = 1; version <= zel::bifs::nodeCodeVersions; ++version) {
        for (zelUInt8 ndt = 0; ndt < zel::ndt::count; ++ndt) {
            const std::string name = zel::ndt::name(ndt);
            const auto found = lists.find({version, name});
            const zel::bifs::zelNodeCodeList* list = zel::bifs::nodeCodeList(version, ndt);
            // The check works in both directions: a code table that the text does not list fails
            // here, and a listed one that the code lacks fails at the ASSERT below, which also
            // protects the uses of list that follow.
            if (found == lists.end()) {
                EXPECT_EQ(list, nullptr) << "version " << version << " " << name;
                continue;
            }
            ASSERT_NE(list, nullptr) << "version " << version << " " << name;
            EXPECT_EQ(list->bits, found->second.bits) << "version " << version << " " << name;
            // Codes below this one are reserved in the version. In version 1 the first code is 1,
            // so geometry code 2 has index 1 in the list, which is Box.
            const int first = zel::bifs::firstNodeCode(version);
            // Code 0 is the escape to the next version and must not name a type in any list.
            EXPECT_EQ(zel::bifs::nodeTypeForCode(version, ndt, 0), -1);
            // Every code the width allows: the listed types, then nothing.
            for (zelUInt32 code = 1; code < (1u << list->bits); ++code) {
                // Going through the full width also covers the unused codes. Version-1 geometry
                // has 17 types in 5 bits, so codes 18 to 31 must give -1.
                const zelInt32 type = zel::bifs::nodeTypeForCode(version, ndt, code);
                const std::size_t index = code - static_cast<zelUInt32>(first);
                // For a code below first the unsigned subtraction wraps round to a huge index, so
                // the comparison with first states that case openly instead of leaning on the
                // wrap.
                if (static_cast<int>(code) < first || index >= found->second.types.size()) {
                    EXPECT_EQ(type, -1) << "version " << version << " " << name << " " << code;
                    continue;
                }
                // A missing type has to stop the test here, before -1 is passed to the name
                // lookup.
                ASSERT_GE(type, 0) << "version " << version << " " << name << " code " << code;
                EXPECT_STREQ(zel::nodeType::name(type), found->second.types[index].c_str())
                    << "version " << version << " " << name << " code " << code;
            }
        }
    }
}

// A sequence of codes to write and the type that readNodeType must give after reading exactly
// those; -1 stands for no type.
struct CodeCase {
    const char* what;
    zelUInt8 ndt;
    std::vector<std::pair<unsigned, unsigned>> codes; // (value, width) in reading order
    zelInt32 expected;
};

TEST(NodeCodes, ReadsCodesThroughTheVersionEscapes) {
    using namespace zel::nodeType;
    // For "2D escapes to version 3", five zero bits leave version 1, two zero bits leave version
    // 2, and code 1 in two bits is the first version-3 type, TemporalTransform. The rows with -1
    // cover an escape with nothing behind it, PROTO, and codes past the end of a list: 3D code 53
    // is one beyond its 52 types.
    const CodeCase cases[] = {
        {"geometry code 2", zel::ndt::SFGeometryNode, {{2, 5}}, Box},
        {"geometry code 17", zel::ndt::SFGeometryNode, {{17, 5}}, Text},
        {"2D escapes to version 3",
         zel::ndt::SF2DNode,
         {{0, 5}, {0, 2}, {1, 2}},
         TemporalTransform},
        {"version 2 PROTO", zel::ndt::SFWorldNode, {{0, 7}, {1, 4}}, -1},
        // A version without a list for the data type still reads its reserved
        // codes: one bit in version 2 (escape or PROTO), none in versions 3 and 4.
        {"temporal starts at version 3", zel::ndt::SFTemporalNode, {{0, 1}, {2, 2}}, TemporalGroup},
        {"appearance escapes to nothing", zel::ndt::SFAppearanceNode, {{0, 1}, {0, 1}}, -1},
        {"texture escapes to version 4",
         zel::ndt::SFTextureNode,
         {{0, 3}, {0, 1}, {1, 1}},
         MatteTexture},
        {"texture PROTO in version 2", zel::ndt::SFTextureNode, {{0, 3}, {1, 1}}, -1},
        {"version 4 code 5", zel::ndt::SF3DNode, {{0, 6}, {0, 3}, {0, 2}, {5, 3}}, MediaSensor},
        {"version 4 code 6", zel::ndt::SF3DNode, {{0, 6}, {0, 3}, {0, 2}, {6, 3}}, -1},
        {"version 4 code 7", zel::ndt::SF3DNode, {{0, 6}, {0, 3}, {0, 2}, {7, 3}}, -1},
        {"escape past version 4", zel::ndt::SFWorldNode, {{0, 7}, {0, 4}, {0, 2}, {0, 3}}, -1},
        {"3D code beyond the list", zel::ndt::SF3DNode, {{53, 6}}, -1},
        {"viewport is listed nowhere", zel::ndt::SFViewportNode, {{0, 1}}, -1},
    };
    for (const CodeCase& c : cases) {
        BitWriter w;
        unsigned bits = 0;
        for (const auto& [value, width] : c.codes) {
            w.put(value, width);
            bits += width;
        }
        // Extra one bits follow the codes so that a decoder that reads too far still finds data,
        // and the mistake shows in the count of bits left and not as a lack of input.
        w.put(0xFF, 8);
        zelBifsDecoder decoder;
        decoder.setBuffer(w.bytes().data(), w.bytes().size());
        EXPECT_EQ(decoder.readNodeType(c.ndt), c.expected) << c.what;
        // Counted from the size in whole bytes, so padding is included. "version 4 code 5" uses 6
        // + 3 + 2 + 3 = 14 bits; with the 8 extra bits that makes 22, stored in 3 bytes, and 24 -
        // 14 = 10 must be left.
        EXPECT_EQ(decoder.bitsLeft(), w.bytes().size() * 8 - bits) << c.what;
    }
}

} // namespace
