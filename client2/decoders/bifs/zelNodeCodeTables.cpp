// The node data type tables of BIFS versions 1 to 4 (ISO/IEC 14496-1, the node
// data type tables of the node coding): for each version, the node types each
// node data type allows, in code order, and the width of a code.

#include "client2/decoders/bifs/zelNodeCodes.h"

#include "client2/scene/zelFieldTypes.h"
#include "client2/scene/zelNodeTypeCodes.h"

#include <array>

namespace zel::bifs {
namespace {

using namespace zel::nodeType;

// Version 1.
constexpr zelInt16 v1_2D[] = {Anchor,
                              AnimationStream,
                              Background2D,
                              ColorInterpolator,
                              Conditional,
                              CoordinateInterpolator2D,
                              DiscSensor,
                              Face,
                              Form,
                              Group,
                              Inline,
                              LOD,
                              Layer2D,
                              Layer3D,
                              Layout,
                              OrderedGroup,
                              PlaneSensor2D,
                              PositionInterpolator2D,
                              ProximitySensor2D,
                              QuantizationParameter,
                              ScalarInterpolator,
                              Script,
                              Shape,
                              Sound2D,
                              Switch,
                              TermCap,
                              TimeSensor,
                              TouchSensor,
                              Transform2D,
                              Valuator,
                              WorldInfo};
// The position in a list decides the code on the wire, so entries must not be sorted, inserted or
// removed: ProximitySensor2D stands before ProximitySensor here, against the order of the other
// pairs. The same type has a different position in each node data type: Group is at index 16 here,
// at 9 in v1_2D and at 0 in v1_Top.
constexpr zelInt16 v1_3D[] = {Anchor,
                              AnimationStream,
                              Background,
                              Background2D,
                              Billboard,
                              Collision,
                              ColorInterpolator,
                              Conditional,
                              CoordinateInterpolator,
                              CoordinateInterpolator2D,
                              CylinderSensor,
                              DirectionalLight,
                              DiscSensor,
                              Face,
                              Fog,
                              Form,
                              Group,
                              Inline,
                              LOD,
                              Layer2D,
                              Layer3D,
                              Layout,
                              ListeningPoint,
                              NavigationInfo,
                              NormalInterpolator,
                              OrderedGroup,
                              OrientationInterpolator,
                              PlaneSensor,
                              PlaneSensor2D,
                              PointLight,
                              PositionInterpolator,
                              PositionInterpolator2D,
                              ProximitySensor2D,
                              ProximitySensor,
                              QuantizationParameter,
                              ScalarInterpolator,
                              Script,
                              Shape,
                              Sound,
                              Sound2D,
                              SphereSensor,
                              SpotLight,
                              Switch,
                              TermCap,
                              TimeSensor,
                              TouchSensor,
                              Transform,
                              Transform2D,
                              Valuator,
                              Viewpoint,
                              VisibilitySensor,
                              WorldInfo};
constexpr zelInt16 v1_Appearance[] = {Appearance};
constexpr zelInt16 v1_Audio[] = {AudioBuffer, AudioClip,   AudioDelay, AudioFX,
                                 AudioMix,    AudioSource, AudioSwitch};
constexpr zelInt16 v1_Background2D[] = {Background2D};
constexpr zelInt16 v1_Background3D[] = {Background};
constexpr zelInt16 v1_Color[] = {Color};
constexpr zelInt16 v1_Coordinate2D[] = {Coordinate2D};
constexpr zelInt16 v1_Coordinate[] = {Coordinate};
constexpr zelInt16 v1_Expression[] = {Expression};
constexpr zelInt16 v1_FAP[] = {FAP};
constexpr zelInt16 v1_FDP[] = {FDP};
constexpr zelInt16 v1_FIT[] = {FIT};
constexpr zelInt16 v1_FaceDefMesh[] = {FaceDefMesh};
constexpr zelInt16 v1_FaceDefTables[] = {FaceDefTables};
constexpr zelInt16 v1_FaceDefTransform[] = {FaceDefTransform};
constexpr zelInt16 v1_Fog[] = {Fog};
constexpr zelInt16 v1_FontStyle[] = {FontStyle};
constexpr zelInt16 v1_Geometry[] = {Bitmap,
                                    Box,
                                    Circle,
                                    Cone,
                                    Curve2D,
                                    Cylinder,
                                    ElevationGrid,
                                    Extrusion,
                                    IndexedFaceSet,
                                    IndexedFaceSet2D,
                                    IndexedLineSet,
                                    IndexedLineSet2D,
                                    PointSet,
                                    PointSet2D,
                                    Rectangle,
                                    Sphere,
                                    Text};
constexpr zelInt16 v1_LineProperties[] = {LineProperties};
constexpr zelInt16 v1_Material[] = {Material, Material2D};
constexpr zelInt16 v1_NavigationInfo[] = {NavigationInfo};
constexpr zelInt16 v1_Normal[] = {Normal};
// These types also appear in other lists, such as AudioClip in v1_Audio and MovieTexture in
// v1_Texture, at other positions. A code can therefore be turned into a type only together with
// the node data type it was read for.
constexpr zelInt16 v1_Streaming[] = {AnimationStream, AudioClip, AudioSource, Inline, MovieTexture};
constexpr zelInt16 v1_TextureCoordinate[] = {TextureCoordinate};
constexpr zelInt16 v1_Texture[] = {CompositeTexture2D, CompositeTexture3D, ImageTexture,
                                   MovieTexture, PixelTexture};
constexpr zelInt16 v1_TextureTransform[] = {TextureTransform};
// decodeScene reads the root of a scene with this node data type, so a version 1 code there can
// name one of these four types and no other.
constexpr zelInt16 v1_Top[] = {Group, Layer2D, Layer3D, OrderedGroup};
constexpr zelInt16 v1_Viewpoint[] = {Viewpoint};
constexpr zelInt16 v1_Viseme[] = {Viseme};

// Every version-1 node type, in type code order.
constexpr std::array<zelInt16, 100> makeVersion1World() {
    // The braces zero the array, which a constexpr function needs before C++20, where an
    // uninitialized local is not allowed.
    std::array<zelInt16, 100> types{};
    // Index and type code are the same in this list, which holds only as long as the version 1
    // types are numbered 0 to 99 without gaps.
    for (zelInt16 i = 0; i < 100; ++i)
        types[static_cast<std::size_t>(i)] = i;
    return types;
}
// Kept as a named object at namespace scope because the version 1 table stores a pointer to its
// data, which must stay valid and be a compile-time constant.
constexpr std::array<zelInt16, 100> v1_World = makeVersion1World();

// Version 2 (codes from 2 on).
constexpr zelInt16 v2_2D[] = {ApplicationWindow, Body};
// With codes from 2 on, AcousticScene is 2, Body is 3 and DirectiveSound is 4. Code 4 needs three
// bits, although three types alone would fit in two.
constexpr zelInt16 v2_3D[] = {AcousticScene, Body, DirectiveSound};
constexpr zelInt16 v2_BAP[] = {BAP};
constexpr zelInt16 v2_BDP[] = {BDP};
constexpr zelInt16 v2_BodyDefTable[] = {BodyDefTable};
constexpr zelInt16 v2_BodySegmentConnectionHint[] = {BodySegmentConnectionHint};
constexpr zelInt16 v2_Geometry[] = {Hierarchical3DMesh};
constexpr zelInt16 v2_Material[] = {AcousticMaterial, MaterialKey};
constexpr zelInt16 v2_PerceptualParameter[] = {PerceptualParameters};
// The union of the version 2 lists above, with its own order and so its own codes: Body is the
// second entry in v2_2D but the sixth here. A type added to one of those lists belongs here as
// well.
constexpr zelInt16 v2_World[] = {AcousticMaterial,
                                 AcousticScene,
                                 ApplicationWindow,
                                 BAP,
                                 BDP,
                                 Body,
                                 BodyDefTable,
                                 BodySegmentConnectionHint,
                                 DirectiveSound,
                                 Hierarchical3DMesh,
                                 MaterialKey,
                                 PerceptualParameters};

// Version 3.
constexpr zelInt16 v3_Grouping[] = {TemporalTransform, TemporalGroup, ServerCommand};
// The two types stand in the same order as at the start of v3_Grouping, and both lists use two-bit
// codes, so each type has one code under either list.
constexpr zelInt16 v3_Temporal[] = {TemporalTransform, TemporalGroup};

// Version 4.
constexpr zelInt16 v4_Grouping[] = {InputSensor, MatteTexture, MediaBuffer, MediaControl,
                                    MediaSensor};
// MatteTexture comes first here but second in v4_Grouping, so its code depends on which of the two
// lists is in use.
constexpr zelInt16 v4_Texture[] = {MatteTexture};

// Takes the count from the array itself, so it cannot drift from the list; only the code width is
// given by hand. The count is stored in eight bits, which limits a list to 255 types. The entry
// keeps a pointer to the array, not a copy, so the array needs static storage.
template <std::size_t N> constexpr zelNodeCodeList list(zelUInt8 bits, const zelInt16 (&types)[N]) {
    return zelNodeCodeList{bits, static_cast<zelUInt8>(N), types};
}

using VersionTable = std::array<zelNodeCodeList, zel::ndt::count>;

// The width of an entry must hold the highest code, which is the first code of the version plus
// the count minus one. The 31 types of v1_2D in five bits leave a single one of the 32 values
// unused, so one more type would need a sixth bit.
constexpr VersionTable makeVersion1() {
    VersionTable t{}; // every entry without types: no list
    using namespace zel::ndt;
    t[SF2DNode] = list(5, v1_2D);
    t[SF3DNode] = list(6, v1_3D);
    t[SFAppearanceNode] = list(1, v1_Appearance);
    t[SFAudioNode] = list(3, v1_Audio);
    t[SFBackground2DNode] = list(1, v1_Background2D);
    t[SFBackground3DNode] = list(1, v1_Background3D);
    t[SFColorNode] = list(1, v1_Color);
    t[SFCoordinate2DNode] = list(1, v1_Coordinate2D);
    t[SFCoordinateNode] = list(1, v1_Coordinate);
    t[SFExpressionNode] = list(1, v1_Expression);
    t[SFFAPNode] = list(1, v1_FAP);
    t[SFFDPNode] = list(1, v1_FDP);
    t[SFFITNode] = list(1, v1_FIT);
    t[SFFaceDefMeshNode] = list(1, v1_FaceDefMesh);
    t[SFFaceDefTablesNode] = list(1, v1_FaceDefTables);
    t[SFFaceDefTransformNode] = list(1, v1_FaceDefTransform);
    t[SFFogNode] = list(1, v1_Fog);
    t[SFFontStyleNode] = list(1, v1_FontStyle);
    t[SFGeometryNode] = list(5, v1_Geometry);
    t[SFLinePropertiesNode] = list(1, v1_LineProperties);
    t[SFMaterialNode] = list(2, v1_Material);
    t[SFNavigationInfoNode] = list(1, v1_NavigationInfo);
    t[SFNormalNode] = list(1, v1_Normal);
    t[SFStreamingNode] = list(3, v1_Streaming);
    t[SFTextureCoordinateNode] = list(1, v1_TextureCoordinate);
    t[SFTextureNode] = list(3, v1_Texture);
    t[SFTextureTransformNode] = list(1, v1_TextureTransform);
    t[SFTopNode] = list(3, v1_Top);
    t[SFViewpointNode] = list(1, v1_Viewpoint);
    t[SFVisemeNode] = list(1, v1_Viseme);
    // Written out because list() takes plain arrays and v1_World is a std::array. Seven bits give
    // 128 values for the 100 types.
    t[SFWorldNode] = zelNodeCodeList{7, 100, v1_World.data()};
    return t;
}

// Since codes start at 2, even a list with one type needs two bits. The 12 types of v2_World take
// codes 2 to 13, which fit in four. Node data types not set here, such as SFTopNode, have no
// version 2 codes, and lookups for them find nothing.
constexpr VersionTable makeVersion2() {
    VersionTable t{}; // every entry without types: no list
    using namespace zel::ndt;
    t[SF2DNode] = list(2, v2_2D);
    t[SF3DNode] = list(3, v2_3D);
    t[SFBAPNode] = list(2, v2_BAP);
    t[SFBDPNode] = list(2, v2_BDP);
    t[SFBodyDefTableNode] = list(2, v2_BodyDefTable);
    t[SFBodySegmentConnectionHintNode] = list(2, v2_BodySegmentConnectionHint);
    t[SFGeometryNode] = list(2, v2_Geometry);
    t[SFMaterialNode] = list(2, v2_Material);
    t[SFPerceptualParameterNode] = list(2, v2_PerceptualParameter);
    t[SFWorldNode] = list(4, v2_World);
    return t;
}

// The 2D, 3D and world entries share one array, so a change to v3_Grouping alters the codes of all
// three. Three types in two bits leave one value over, so the codes of this version cannot start
// at 2 as those of version 2 do.
constexpr VersionTable makeVersion3() {
    VersionTable t{}; // every entry without types: no list
    using namespace zel::ndt;
    t[SF2DNode] = list(2, v3_Grouping);
    t[SF3DNode] = list(2, v3_Grouping);
    t[SFWorldNode] = list(2, v3_Grouping);
    t[SFTemporalNode] = list(2, v3_Temporal);
    return t;
}

// The grouping list is shared by three entries, as in version 3. Its five types need three bits,
// while the texture list has a single type and uses one.
constexpr VersionTable makeVersion4() {
    VersionTable t{}; // every entry without types: no list
    using namespace zel::ndt;
    t[SF2DNode] = list(3, v4_Grouping);
    t[SF3DNode] = list(3, v4_Grouping);
    t[SFWorldNode] = list(3, v4_Grouping);
    t[SFTextureNode] = list(1, v4_Texture);
    return t;
}

// Version n is at index n - 1, so the order of the calls matters. The tables are built at compile
// time, so no lookup depends on the order in which static objects are initialized.
constexpr VersionTable versions[nodeCodeVersions] = {makeVersion1(), makeVersion2(), makeVersion3(),
                                                     makeVersion4()};

// These counts guard the three longest lists written by hand: an entry lost or added by accident
// would shift the codes after it, and here it stops the build instead.
static_assert(sizeof v1_2D / sizeof v1_2D[0] == 31);
static_assert(sizeof v1_3D / sizeof v1_3D[0] == 52);
static_assert(sizeof v1_Geometry / sizeof v1_Geometry[0] == 17);

} // namespace

// Accepts any version and node data type: values out of range give null, as does a pair without a
// list. The result points into the static tables, so it stays valid and must not be deleted.
const zelNodeCodeList* nodeCodeList(int version, zelUInt8 ndt) {
    if (version < 1 || version > nodeCodeVersions || ndt >= zel::ndt::count)
        return nullptr;
    const zelNodeCodeList& entry = versions[version - 1][ndt];
    // The types pointer marks whether an entry was filled in; those left zeroed by the make
    // functions have none.
    return entry.types ? &entry : nullptr;
}

// Turns a code read from the stream into a node type code, or -1 if the version has no such code.
// For version 2 and SF3DNode, code 4 minus the first code 2 gives index 2, DirectiveSound; code 5
// gives index 3, past the three entries, and so -1.
zelInt32 nodeTypeForCode(int version, zelUInt8 ndt, zelUInt32 code) {
    const zelNodeCodeList* entry = nodeCodeList(version, ndt);
    const int first = firstNodeCode(version);
    // Codes below the first one name no type in these lists. They are turned away before the
    // unsigned subtraction, where 1 - 2 would wrap round to a huge index.
    if (!entry || code < static_cast<zelUInt32>(first))
        return -1;
    const zelUInt32 index = code - static_cast<zelUInt32>(first);
    // Type code 0 is a valid result, as v1_World begins with it, so callers must compare with -1
    // and not treat zero as a failure.
    return index < entry->count ? entry->types[index] : -1;
}

} // namespace zel::bifs
