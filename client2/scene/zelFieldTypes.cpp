/*
 * Translates the numbers of field types, field kinds and node data types to names and back. Types
 * and node data types index a table directly, while kinds, whose values are separate bits, go
 * through a switch. The reverse lookups compare against the same names, so both directions stay in
 * step. An unknown number gives null; unknown or null text gives unset, -1 or none.
 */
#include "client2/scene/zelFieldTypes.h"

#include <cstring>
#include <initializer_list>

namespace {

// The position is the code: MFNode sits at 16, which is SFNode's 0 plus 16. The null entries (15,
// 27 to 29, 31) hold the places of codes without a type; dropping one would shift the names after
// it.
const char* const fieldTypeNames[] = {
    "SFNode",     "SFBool",  "SFInt32",    "SFFloat",  "SFVec2f",  "SFVec3f",         "SFColor",
    "SFRotation", "SFTime",  "SFUrl",      "SFString", "SFBuffer", "SFCommandBuffer", "SFImage",
    "SFScript",   nullptr,   "MFNode",     "MFBool",   "MFInt32",  "MFFloat",         "MFVec2f",
    "MFVec3f",    "MFColor", "MFRotation", "MFTime",   "MFUrl",    "MFString",        nullptr,
    nullptr,      nullptr,   "MFScript",   nullptr,    "node",
};

const char* const ndtNames[zel::ndt::count] = {
    "SF2DNode",
    "SF3DNode",
    "SFAppearanceNode",
    "SFAudioNode",
    "SFBAPNode",
    "SFBDPNode",
    "SFBackground2DNode",
    "SFBackground3DNode",
    "SFBodyDefTableNode",
    "SFBodySegmentConnectionHintNode",
    "SFColorNode",
    "SFCoordinate2DNode",
    "SFCoordinateNode",
    "SFExpressionNode",
    "SFFAPNode",
    "SFFDPNode",
    "SFFITNode",
    "SFFaceDefMeshNode",
    "SFFaceDefTablesNode",
    "SFFaceDefTransformNode",
    "SFFogNode",
    "SFFontStyleNode",
    "SFGeometryNode",
    "SFLinePropertiesNode",
    "SFMaterialNode",
    "SFNavigationInfoNode",
    "SFNormalNode",
    "SFPerceptualParameterNode",
    "SFStreamingNode",
    "SFTemporalNode",
    "SFTextureCoordinateNode",
    "SFTextureNode",
    "SFTextureTransformNode",
    "SFTopNode",
    "SFViewpointNode",
    "SFVisemeNode",
    "SFWorldNode",
    "SFViewportNode",
};

} // namespace

const char* zel::fieldType::name(zelUInt8 code) {
    constexpr auto count = sizeof(fieldTypeNames) / sizeof(fieldTypeNames[0]);
    return code < count ? fieldTypeNames[code] : nullptr;
}

zelUInt8 zel::fieldType::fromName(const char* text) {
    if (!text)
        return unset;
    for (zelUInt8 code = 0; code <= node; ++code) {
        const char* const known = name(code);
        // Codes in the gaps of the table have a null name, which strcmp must not get.
        if (known && std::strcmp(known, text) == 0)
            return code;
    }
    return unset;
}

const char* zel::fieldKind::name(zelInt32 kind) {
    switch (kind) {
    case field:
        return "field";
    case exposedField:
        return "exposedField";
    case eventIn:
        return "eventIn";
    case eventOut:
        return "eventOut";
    default:
        return nullptr;
    }
}

zelInt32 zel::fieldKind::fromName(const char* text) {
    for (const zelInt32 kind : {field, exposedField, eventIn, eventOut}) {
        if (text && std::strcmp(name(kind), text) == 0)
            return kind;
    }
    return -1;
}

const char* zel::ndt::name(zelUInt8 ndt) {
    return ndt < count ? ndtNames[ndt] : nullptr;
}

zelUInt8 zel::ndt::fromName(const char* text) {
    // A null text ends the loop before its first pass. The entries go to strcmp unchecked, so
    // ndtNames needs a string for each number below count.
    for (zelUInt8 ndt = 0; text && ndt < count; ++ndt) {
        if (std::strcmp(ndtNames[ndt], text) == 0)
            return ndt;
    }
    return none;
}
