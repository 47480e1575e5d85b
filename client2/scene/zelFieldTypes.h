#pragma once

#include "runtime/zelTypes.h"

// Field type codes, one byte each; a list type is its element type plus 16.
// These numbers are stored in coding tables and compared across the engine.
namespace zel::fieldType {
constexpr zelUInt8 SFNode = 0;
constexpr zelUInt8 SFBool = 1;
constexpr zelUInt8 SFInt32 = 2;
constexpr zelUInt8 SFFloat = 3;
constexpr zelUInt8 SFVec2f = 4;
constexpr zelUInt8 SFVec3f = 5;
constexpr zelUInt8 SFColor = 6;
constexpr zelUInt8 SFRotation = 7;
constexpr zelUInt8 SFTime = 8;
constexpr zelUInt8 SFUrl = 9;
constexpr zelUInt8 SFString = 10;
constexpr zelUInt8 SFBuffer = 11;
constexpr zelUInt8 SFCommandBuffer = 12;
constexpr zelUInt8 SFImage = 13;
constexpr zelUInt8 SFScript = 14;
constexpr zelUInt8 MFNode = 16;
constexpr zelUInt8 MFBool = 17;
constexpr zelUInt8 MFInt32 = 18;
constexpr zelUInt8 MFFloat = 19;
constexpr zelUInt8 MFVec2f = 20;
constexpr zelUInt8 MFVec3f = 21;
constexpr zelUInt8 MFColor = 22;
constexpr zelUInt8 MFRotation = 23;
constexpr zelUInt8 MFTime = 24;
constexpr zelUInt8 MFUrl = 25;
constexpr zelUInt8 MFString = 26;
constexpr zelUInt8 MFScript = 30;
constexpr zelUInt8 node = 32;
constexpr zelUInt8 unset = 255;

// "SFVec3f", "MFNode", "node"; null for a code no field has.
const char* name(zelUInt8 code);
// The code of a name given by name(); unset when unknown.
zelUInt8 fromName(const char* text);
} // namespace zel::fieldType

// Field kinds. Kind 0 neither notifies its node nor propagates along routes.
namespace zel::fieldKind {
constexpr zelInt32 none = 0;
constexpr zelInt32 field = 1;
constexpr zelInt32 exposedField = 2;
constexpr zelInt32 eventIn = 4;
constexpr zelInt32 eventOut = 8;

// "field", "exposedField", "eventIn", "eventOut"; null otherwise.
const char* name(zelInt32 kind);
// -1 when unknown.
zelInt32 fromName(const char* text);
} // namespace zel::fieldKind

// Node data types: the contexts that decide which node types a node-valued field
// may hold. The numbers are those of the node coding tables.
namespace zel::ndt {
constexpr zelUInt8 SF2DNode = 0;
constexpr zelUInt8 SF3DNode = 1;
constexpr zelUInt8 SFAppearanceNode = 2;
constexpr zelUInt8 SFAudioNode = 3;
constexpr zelUInt8 SFBAPNode = 4;
constexpr zelUInt8 SFBDPNode = 5;
constexpr zelUInt8 SFBackground2DNode = 6;
constexpr zelUInt8 SFBackground3DNode = 7;
constexpr zelUInt8 SFBodyDefTableNode = 8;
constexpr zelUInt8 SFBodySegmentConnectionHintNode = 9;
constexpr zelUInt8 SFColorNode = 10;
constexpr zelUInt8 SFCoordinate2DNode = 11;
constexpr zelUInt8 SFCoordinateNode = 12;
constexpr zelUInt8 SFExpressionNode = 13;
constexpr zelUInt8 SFFAPNode = 14;
constexpr zelUInt8 SFFDPNode = 15;
constexpr zelUInt8 SFFITNode = 16;
constexpr zelUInt8 SFFaceDefMeshNode = 17;
constexpr zelUInt8 SFFaceDefTablesNode = 18;
constexpr zelUInt8 SFFaceDefTransformNode = 19;
constexpr zelUInt8 SFFogNode = 20;
constexpr zelUInt8 SFFontStyleNode = 21;
constexpr zelUInt8 SFGeometryNode = 22;
constexpr zelUInt8 SFLinePropertiesNode = 23;
constexpr zelUInt8 SFMaterialNode = 24;
constexpr zelUInt8 SFNavigationInfoNode = 25;
constexpr zelUInt8 SFNormalNode = 26;
constexpr zelUInt8 SFPerceptualParameterNode = 27;
constexpr zelUInt8 SFStreamingNode = 28;
constexpr zelUInt8 SFTemporalNode = 29;
constexpr zelUInt8 SFTextureCoordinateNode = 30;
constexpr zelUInt8 SFTextureNode = 31;
constexpr zelUInt8 SFTextureTransformNode = 32;
constexpr zelUInt8 SFTopNode = 33;
constexpr zelUInt8 SFViewpointNode = 34;
constexpr zelUInt8 SFVisemeNode = 35;
constexpr zelUInt8 SFWorldNode = 36;
constexpr zelUInt8 SFViewportNode = 37;
constexpr zelUInt8 count = 38;
constexpr zelUInt8 none = 255;

// "SF3DNode" ...; null for a number without a node data type.
const char* name(zelUInt8 ndt);
// none when unknown.
zelUInt8 fromName(const char* text);
} // namespace zel::ndt
