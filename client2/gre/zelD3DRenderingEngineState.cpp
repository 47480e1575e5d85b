/*
 * Keeps the engine's render state in attribute groups and passes changes to the Direct3D device.
 * Setters translate the engine's small integer codes into device constants, store the result and
 * usually send it on at once, recording an error when a code or a device call fails.
 * pushAttributes and popAttributes save and restore the groups on one stack per group, so what a
 * setter stores in m_attributes can be brought back later. Lights, shading, ambient light and
 * texture unit switches live outside those groups and are not covered by push and pop.
 */
#include "client2/gre/zelD3DRenderingEngine.h"
#include "client2/gre/zelDirect3D.h"
#include "client2/gre/zelMatrixMath.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// The mask keeps a channel inside its own byte, so an oversized value cannot spill into its
// neighbours in packArgb: 1.5 becomes 382 and then 126. In range, 0.5 gives 127.
zelUInt32 colorByte(zelFloat32 v) {
    return static_cast<zelUInt32>(v * 255.0f) & 0xFF;
}

zelUInt32 packArgb(zelFloat32 r, zelFloat32 g, zelFloat32 b, zelFloat32 a) {
    return colorByte(a) << 24 | colorByte(r) << 16 | colorByte(g) << 8 | colorByte(b);
}

// Render states are passed as 32-bit integers, and Direct3D expects float settings as their raw
// bits, not converted: 1.0 is passed as 0x3F800000. The memcpy reads the bits without breaking
// aliasing rules.
zelUInt32 floatBits(zelFloat32 v) {
    zelUInt32 bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// A full stack refuses the value and stays as it was, which bounds the memory that unbalanced
// pushes can take.
template <typename T> bool pushGroup(std::vector<T>& stack, const T& value) {
    if (stack.size() >= static_cast<size_t>(zelD3DRenderingEngine::maxAttributeDepth)) {
        return false;
    }
    stack.push_back(value);
    return true;
}

// On an empty stack the value is left alone, so a surplus pop keeps the current settings.
template <typename T> bool popGroup(std::vector<T>& stack, T& value) {
    if (stack.empty()) {
        return false;
    }
    value = stack.back();
    stack.pop_back();
    return true;
}

// The group bits that push and pop know, in the order they handle them. A new group needs its bit
// here and a case in both switches; without a case it would fall into default, which is the
// viewport, 0x800.
constexpr zelUInt32 groupOrder[] = {0x1,  0x2,  0x4,   0x8,    0x10,   0x20,  0x4000,
                                    0x40, 0x80, 0x200, 0x1000, 0x8000, 0x400, 0x800};

} // namespace

// Saves a copy of each group named in the mask and leaves the current values in force. Unknown
// bits are ignored unless no known bit is present, which is a bad argument and returns 0. A full
// stack records an overflow for its group, but the other groups are still pushed and the mask is
// returned.
zelInt32 zelD3DRenderingEngine::pushAttributes(zelUInt32 mask) {
    bool any = false;
    for (zelUInt32 bit : groupOrder) {
        if ((mask & bit) == 0) {
            continue;
        }
        any = true;
        bool ok = true;
        Attributes& a = m_attributes;
        AttributeStacks& s = m_attributeStacks;
        switch (bit) {
        case 0x1:
            ok = pushGroup(s.current.items, a.current);
            break;
        case 0x2:
            ok = pushGroup(s.fog.items, a.fog);
            break;
        case 0x4:
            ok = pushGroup(s.font.items, a.font);
            break;
        case 0x8:
            ok = pushGroup(s.line.items, a.line);
            break;
        case 0x10:
            ok = pushGroup(s.reserved10.items, a.reserved10);
            break;
        case 0x20:
            ok = pushGroup(s.polygon.items, a.polygon);
            break;
        case 0x4000:
            ok = pushGroup(s.path.items, a.path);
            break;
        case 0x40:
            ok = pushGroup(s.reserved40.items, a.reserved40);
            break;
        case 0x80:
            ok = pushGroup(s.depth.items, a.depth);
            break;
        case 0x200:
            ok = pushGroup(s.colorBuffer.items, a.colorBuffer);
            break;
        case 0x1000:
            ok = pushGroup(s.reserved1000.items, a.reserved1000);
            break;
        case 0x8000:
            ok = pushGroup(s.reserved8000.items, a.reserved8000);
            break;
        case 0x400:
            ok = pushGroup(s.reserved400.items, a.reserved400);
            break;
        default:
            ok = pushGroup(s.viewport.items, a.viewport);
            break;
        }
        if (!ok) {
            recordError(greErrorStackOverflow);
        }
    }
    if (!any) {
        recordError(greErrorBadArgument);
        return 0;
    }
    return static_cast<zelInt32>(mask);
}

// Mirrors pushAttributes. The groups have separate stacks, so the masks need not match: after a
// push of 0x9, a pop of 0x8 restores the line group and leaves the 0x1 group saved. An empty stack
// records an underflow and the remaining groups are still popped.
zelInt32 zelD3DRenderingEngine::popAttributes(zelUInt32 mask) {
    bool any = false;
    for (zelUInt32 bit : groupOrder) {
        if ((mask & bit) == 0) {
            continue;
        }
        any = true;
        bool ok = true;
        Attributes& a = m_attributes;
        AttributeStacks& s = m_attributeStacks;
        switch (bit) {
        case 0x1:
            ok = popGroup(s.current.items, a.current);
            // The device holds its own copy of the material, so the restored one has to be sent
            // again.
            if (ok && m_device->setMaterial(a.current.material) != deviceOk) {
                recordError(greErrorDevice);
            }
            break;
        case 0x2:
            ok = popGroup(s.fog.items, a.fog);
            break;
        case 0x4:
            ok = popGroup(s.font.items, a.font);
            break;
        case 0x8:
            ok = popGroup(s.line.items, a.line);
            break;
        case 0x10:
            ok = popGroup(s.reserved10.items, a.reserved10);
            break;
        case 0x20:
            ok = popGroup(s.polygon.items, a.polygon);
            break;
        case 0x4000:
            ok = popGroup(s.path.items, a.path);
            break;
        case 0x40:
            ok = popGroup(s.reserved40.items, a.reserved40);
            break;
        case 0x80:
            ok = popGroup(s.depth.items, a.depth);
            break;
        case 0x200:
            ok = popGroup(s.colorBuffer.items, a.colorBuffer);
            break;
        case 0x1000:
            ok = popGroup(s.reserved1000.items, a.reserved1000);
            break;
        case 0x8000:
            ok = popGroup(s.reserved8000.items, a.reserved8000);
            break;
        case 0x400:
            ok = popGroup(s.reserved400.items, a.reserved400);
            break;
        default: {
            // Popped into a local and applied through setViewport, so that a restored viewport
            // takes the same route as a newly set one.
            ViewportGroup v;
            ok = popGroup(s.viewport.items, v);
            if (ok) {
                setViewport(v.x, v.y, v.width, v.height);
            }
            break;
        }
        }
        if (!ok) {
            recordError(greErrorStackUnderflow);
        }
    }
    if (!any) {
        recordError(greErrorBadArgument);
        return 0;
    }
    return static_cast<zelInt32>(mask);
}

// Only recorded, in packed form; no device call is made here. The same goes for the clear depth.
void zelD3DRenderingEngine::setClearColor(zelFloat32 r, zelFloat32 g, zelFloat32 b, zelFloat32 a) {
    m_attributes.colorBuffer.clearColor = packArgb(r, g, b, a);
}

void zelD3DRenderingEngine::setClearDepth(zelFloat32 depth) {
    m_attributes.depth.clearDepth = depth;
}

void zelD3DRenderingEngine::setLineWidth(zelFloat32 width) {
    m_attributes.line.width = width;
}

// The fourth component is fixed at 1. Path outlines take their opacity from the material instead.
void zelD3DRenderingEngine::setLineColor(zelFloat32 r, zelFloat32 g, zelFloat32 b) {
    m_attributes.line.color = zelVec4f{{r, g, b, 1.0f}};
}

// Codes 0, 1 and 2 select points, wireframe and solid. The device constant is what gets stored, so
// compositePathLayer has to convert it back before restoring it. A bad code records an error,
// sends the stored mode again and returns false.
bool zelD3DRenderingEngine::setFillMode(zelInt32 mode) {
    static const zelUInt32 modes[] = {fillPoint, fillWireframe, fillSolid};
    if (mode >= 0 && mode <= 2) {
        m_attributes.polygon.fillMode = modes[mode];
    } else {
        recordError(greErrorBadArgument);
    }
    if (m_device->setRenderState(rsFillMode, m_attributes.polygon.fillMode) != deviceOk) {
        recordError(greErrorDevice);
        return false;
    }
    return mode >= 0 && mode <= 2;
}

// Stored unchecked: the path code fills for 2 and draws just the outline for any other value. No
// device call is needed, as paths are rasterised in software.
void zelD3DRenderingEngine::setPathFillMode(zelInt32 mode) {
    m_attributes.path.fillMode = mode;
}

// Nonzero leaves out the outline around a filled path. It has no effect on what is painted unless
// the path fill mode is 2.
void zelD3DRenderingEngine::setFillOnly(zelInt32 flag) {
    m_attributes.path.fillOnly = flag;
}

bool zelD3DRenderingEngine::applyCull() {
    return applyRenderState(rsCullMode, m_attributes.polygon.d3dCull);
}

// Culling depends on both the face to drop and the winding of front faces, so this and
// setFrontFace each work out d3dCull from the other's stored value. With frontFace 1, face 0 culls
// clockwise triangles and face 1 counterclockwise ones; any other frontFace swaps the two. Face 3
// turns culling off.
bool zelD3DRenderingEngine::setCullFace(zelInt32 face) {
    PolygonGroup& p = m_attributes.polygon;
    p.cullFace = face;
    if (face == 3) {
        p.d3dCull = cullNone;
    } else if (face == 0) {
        p.d3dCull = p.frontFace == 1 ? cullClockwise : cullCounterClockwise;
    } else if (face == 1) {
        p.d3dCull = p.frontFace == 1 ? cullCounterClockwise : cullClockwise;
    }
    return applyCull();
}

// Repeats the choice made in setCullFace for the new winding; the two must be changed together.
// For example, with cullFace 1, going from winding 0 to 1 turns cullClockwise into
// cullCounterClockwise. A winding other than 0 or 1 is stored but leaves d3dCull as it was.
bool zelD3DRenderingEngine::setFrontFace(zelInt32 face) {
    PolygonGroup& p = m_attributes.polygon;
    p.frontFace = face;
    if (face == 0 || face == 1) {
        if (p.cullFace == 3) {
            p.d3dCull = cullNone;
        } else if (p.cullFace == 0) {
            p.d3dCull = face == 1 ? cullClockwise : cullCounterClockwise;
        } else {
            p.d3dCull = face == 1 ? cullCounterClockwise : cullClockwise;
        }
    }
    return applyCull();
}

zelInt32 zelD3DRenderingEngine::getFrontFace() {
    return m_attributes.polygon.frontFace;
}

// The engine's order differs from Direct3D's numbering, so the table cannot be replaced by an
// offset: 0 is always, 1 is never and 4 is less-or-equal.
bool zelD3DRenderingEngine::setDepthFunc(zelInt32 function) {
    static const zelUInt32 functions[] = {cmpAlways,    cmpNever,   cmpLess,     cmpEqual,
                                          cmpLessEqual, cmpGreater, cmpNotEqual, cmpGreaterEqual};
    if (function >= 0 && function <= 7) {
        m_attributes.depth.function = functions[function];
    } else {
        recordError(greErrorBadArgument);
    }
    // The device call stands first so that it runs for a bad code too, sending the stored function
    // again before false is returned.
    return applyDepthFunction() && function >= 0 && function <= 7;
}

bool zelD3DRenderingEngine::applyDepthFunction() {
    return applyRenderState(rsZFunc, m_attributes.depth.function);
}

// Codes 0 to 10 are looked up, so 6 and 8 give ordinary alpha blending. Anything else goes to the
// device unchanged, which means that a raw device value of 10 or below cannot be passed this way.
// The factors are not recorded in m_attributes, so push and pop do not restore them.
bool zelD3DRenderingEngine::setBlendFunc(zelInt32 source, zelInt32 dest) {
    const auto factor = [](zelInt32 code) -> zelUInt32 {
        static const zelUInt32 factors[] = {blendZero,         blendOne,         blendSrcColor,
                                            blendDestColor,    blendInvSrcColor, blendInvDestColor,
                                            blendSrcAlpha,     blendDestAlpha,   blendInvSrcAlpha,
                                            blendInvDestAlpha, blendSrcAlphaSat};
        return code >= 0 && code <= 10 ? factors[code] : static_cast<zelUInt32>(code);
    };
    m_device->setRenderState(rsSrcBlend, factor(source));
    return m_device->setRenderState(rsDestBlend, factor(dest)) == deviceOk;
}

// Common body of enable and disable. Each bit is handled on its own, so one call can switch
// several features, and a failure in one does not stop the rest. Alpha test, blending and
// dithering go straight to the device; fog, lighting, depth test and depth write are recorded as
// well.
void zelD3DRenderingEngine::setEnableBits(zelUInt32 bits, bool on) {
    const zelUInt32 value = on ? 1 : 0;
    if ((bits & greAlphaTest) != 0) {
        m_device->setRenderState(rsAlphaTestEnable, value);
    }
    if ((bits & greBlend) != 0) {
        m_device->setRenderState(rsAlphaBlendEnable, value);
    }
    if ((bits & greDither) != 0) {
        m_device->setRenderState(rsDitherEnable, value);
    }
    if ((bits & greFog) != 0) {
        m_attributes.fog.enabled = on;
        if (m_device->setRenderState(rsFogEnable, value) != deviceOk) {
            recordError(greErrorDevice);
        }
    }
    if ((bits & greLighting) != 0) {
        m_lighting = on;
        if (m_device->setRenderState(rsLighting, value) != deviceOk) {
            recordError(greErrorDevice);
        }
    }
    // Walks the eight bits from 0x40 to 0x2000 and records an error for each one set, so a mask of
    // 0xC0 records two.
    for (zelUInt32 bit = 0x40; bit <= 0x2000; bit <<= 1) {
        if ((bits & bit) != 0) {
            recordError(greErrorUnsupported);
        }
    }
    if ((bits & greTexturing) != 0 && !setTexturing(on)) {
        recordError(greErrorDevice);
    }
    if ((bits & greTextureMatrix) != 0) {
        // Without a unit argument the texture matrix switch means unit 0; the other units are
        // reached through enableTextureUnit. Count2 makes the stage transform two texture
        // coordinates.
        m_units[0].textureMatrix = on;
        if (m_device->setTextureStageState(0, tssTextureTransformFlags,
                                           on ? textureTransformCount2 : textureTransformDisable) !=
            deviceOk) {
            recordError(greErrorDevice);
        }
    }
    if ((bits & 0x10000) != 0) {
        recordError(greErrorUnsupported);
    }
    if ((bits & greDepthWrite) != 0) {
        m_attributes.depth.write = on;
        if (m_device->setRenderState(rsZWriteEnable, value) != deviceOk) {
            recordError(greErrorDevice);
        }
    }
    if ((bits & greDepthTest) != 0) {
        m_attributes.depth.test = on;
        if (m_device->setRenderState(rsZEnable, value) != deviceOk) {
            recordError(greErrorDevice);
        }
    }
}

void zelD3DRenderingEngine::enable(zelUInt32 bits) {
    setEnableBits(bits, true);
}

void zelD3DRenderingEngine::disable(zelUInt32 bits) {
    setEnableBits(bits, false);
}

// Works on one unit and looks at the texturing and texture matrix bits alone; other bits are
// ignored without an error.
void zelD3DRenderingEngine::enableTextureUnit(zelUInt32 bits, zelInt32 unit) {
    if (unit < 0) {
        recordError(greErrorBadArgument);
        return;
    }
    if ((bits & greTexturing) != 0) {
        // The per-unit switch is applied to the unit's stage.
        if (unit < textureUnitCount) {
            m_units[unit].texturing = true;
            if (!applyUnitEnvironment(unit)) {
                recordError(greErrorDevice);
            }
        } else {
            recordError(greErrorBadArgument);
        }
    }
    if ((bits & greTextureMatrix) != 0) {
        // The check guards the m_units array only. For a higher unit the matrix switch is still
        // sent, and the device decides whether to accept the stage.
        if (unit < textureUnitCount) {
            m_units[unit].textureMatrix = true;
        }
        if (m_device->setTextureStageState(unit, tssTextureTransformFlags,
                                           textureTransformCount2) != deviceOk) {
            recordError(greErrorDevice);
        }
    }
}

void zelD3DRenderingEngine::disableTextureUnit(zelUInt32 bits, zelInt32 unit) {
    if (unit < 0) {
        recordError(greErrorBadArgument);
        return;
    }
    if ((bits & greTexturing) != 0) {
        if (unit < textureUnitCount) {
            m_units[unit].texturing = false;
            // In Direct3D a disabled colour operation ends the texture cascade, so later stages
            // stop contributing as well.
            if (m_device->setTextureStageState(unit, tssColorOp, topDisable) != deviceOk) {
                recordError(greErrorDevice);
            }
        } else {
            recordError(greErrorBadArgument);
        }
    }
    if ((bits & greTextureMatrix) != 0) {
        if (unit < textureUnitCount) {
            m_units[unit].textureMatrix = false;
        }
        if (m_device->setTextureStageState(unit, tssTextureTransformFlags,
                                           textureTransformDisable) != deviceOk) {
            recordError(greErrorDevice);
        }
    }
}

// Describes a light to the device without switching it on; that takes enableLight. An index
// outside 0 to lightCount - 1 or an unknown type is refused before the device is touched.
void zelD3DRenderingEngine::setLight(zelInt32 index, const zelLight& light) {
    if (index < 0 || index >= lightCount ||
        (light.type != greLightPoint && light.type != greLightSpot &&
         light.type != greLightDirectional)) {
        recordError(greErrorBadArgument);
        return;
    }
    zelDeviceLight d;
    d.ambient =
        zelDeviceColor{light.ambient[0], light.ambient[1], light.ambient[2], light.ambient[3]};
    d.diffuse =
        zelDeviceColor{light.diffuse[0], light.diffuse[1], light.diffuse[2], light.diffuse[3]};
    d.specular =
        zelDeviceColor{light.specular[0], light.specular[1], light.specular[2], light.specular[3]};
    // The largest range whose square still fits in a float, about 1.8e19, so in practice distance
    // does not cut the light off.
    d.range = std::sqrt(FLT_MAX);
    d.attenuation0 = 1;
    zelMatrix world;
    // Position and direction are converted with the world matrix in force now. Set the matrix
    // before the light, and set the light again if it should follow a later matrix change.
    m_device->getTransform(transformWorld, world);
    if (light.type == greLightPoint || light.type == greLightSpot) {
        zel::gre::transformPoint(world, light.position, d.position);
        d.attenuation0 = light.attenuation[0];
        d.attenuation1 = light.attenuation[1];
        d.attenuation2 = light.attenuation[2];
    }
    if (light.type == greLightPoint) {
        d.type = lightPoint;
    } else if (light.type == greLightSpot) {
        d.type = lightSpot;
        zel::gre::transformNormal(world, light.direction, d.direction);
        d.falloff = light.falloff;
        const zelFloat32 pi = 3.14159265358979f;
        // Direct3D wants the inner cone no wider than the outer and the outer no wider than pi.
        // Phi must be settled first because theta is capped by it: an outer angle of 4.0 and an
        // inner of 3.5 both become pi, while 1.0 and 1.5 give 1.0 for both.
        d.phi = light.outerAngle > pi ? pi : light.outerAngle;
        d.theta = light.innerAngle > d.phi ? d.phi : light.innerAngle;
    } else {
        d.type = lightDirectional;
        zel::gre::transformNormal(world, light.direction, d.direction);
    }
    if (m_device->setLight(index, d) != deviceOk) {
        recordError(greErrorBadArgument);
    }
}

bool zelD3DRenderingEngine::enableLight(zelInt32 index) {
    // The index is tested first, so the device never sees one out of range. A refusal by the
    // device is reported as a bad argument too.
    if (index < 0 || index >= lightCount || m_device->lightEnable(index, true) != deviceOk) {
        recordError(greErrorBadArgument);
        return false;
    }
    return true;
}

bool zelD3DRenderingEngine::disableLight(zelInt32 index) {
    if (index < 0 || index >= lightCount || m_device->lightEnable(index, false) != deviceOk) {
        recordError(greErrorBadArgument);
        return false;
    }
    return true;
}

// Accepts 1 for flat, 2 for Gouraud and 4 for Phong; 3 is not a valid code. A bad code records an
// error, sends the stored model again and returns false.
bool zelD3DRenderingEngine::setShadeModel(zelInt32 model) {
    bool valid = true;
    if (model == 1) {
        m_shadeModel = shadeFlat;
    } else if (model == 2) {
        m_shadeModel = shadeGouraud;
    } else if (model == 4) {
        m_shadeModel = shadePhong;
    } else {
        recordError(greErrorBadArgument);
        valid = false;
    }
    if (m_device->setRenderState(rsShadeMode, m_shadeModel) != deviceOk) {
        recordError(greErrorDevice);
        return false;
    }
    return valid;
}

// The packed colour is kept in m_ambient, outside the attribute groups, so popAttributes does not
// bring back an earlier one.
bool zelD3DRenderingEngine::setAmbientLight(zelFloat32 r, zelFloat32 g, zelFloat32 b,
                                            zelFloat32 a) {
    m_ambient = packArgb(r, g, b, a);
    return applyRenderState(rsAmbient, m_ambient);
}

// The material is stored in the current group, where pushAttributes saves it and drawPath reads
// the diffuse colour for path fills. It is stored before the device call, so it stays changed even
// when false is returned.
bool zelD3DRenderingEngine::setMaterial(const zelEngineMaterial& material) {
    const auto color = [](const zelFloat32 c[4]) { return zelDeviceColor{c[0], c[1], c[2], c[3]}; };
    zelDeviceMaterial& m = m_attributes.current.material;
    m.diffuse = color(material.diffuse);
    m.ambient = color(material.ambient);
    m.specular = color(material.specular);
    m.emissive = color(material.emissive);
    // Shininess is scaled to the device's specular exponent: 0.5 becomes 64.
    m.power = material.shininess * 128.0f;
    if (m_device->setMaterial(m) != deviceOk) {
        recordError(greErrorDevice);
        return false;
    }
    return true;
}

// The alpha argument is ignored and the top byte is zero: red 1, green 0.5, blue 0 gives
// 0x00FF7F00.
bool zelD3DRenderingEngine::setFogColor(zelFloat32 r, zelFloat32 g, zelFloat32 b, zelFloat32) {
    m_attributes.fog.color = packArgb(r, g, b, 0.0f);
    return applyRenderState(rsFogColor, m_attributes.fog.color);
}

// The array must hold four readable floats, although the last has no effect on the result.
bool zelD3DRenderingEngine::setFogColor(const zelFloat32 color[4]) {
    return setFogColor(color[0], color[1], color[2], color[3]);
}

// 0 is exponential, 1 exponential squared and 2 linear. Any other code keeps the stored mode and
// sends it again, without recording an error.
bool zelD3DRenderingEngine::setFogMode(zelInt32 mode) {
    if (mode == 0) {
        m_attributes.fog.mode = fogExp;
    } else if (mode == 1) {
        m_attributes.fog.mode = fogExp2;
    } else if (mode == 2) {
        m_attributes.fog.mode = fogLinear;
    }
    return applyRenderState(rsFogTableMode, m_attributes.fog.mode);
}

// Start and end matter to linear fog, density to the two exponential modes. Each is stored as a
// float but sent as raw bits through floatBits, since a plain integer conversion would turn a
// density of 0.5 into 0.
bool zelD3DRenderingEngine::setFogStart(zelFloat32 start) {
    m_attributes.fog.start = start;
    return applyRenderState(rsFogStart, floatBits(start));
}

bool zelD3DRenderingEngine::setFogEnd(zelFloat32 end) {
    m_attributes.fog.end = end;
    return applyRenderState(rsFogEnd, floatBits(end));
}

bool zelD3DRenderingEngine::setFogDensity(zelFloat32 density) {
    m_attributes.fog.density = density;
    return applyRenderState(rsFogDensity, floatBits(density));
}
