// The fixed-function pipeline of the OpenGL device layer: transforms, render states, lights and
// materials, texture stages, vertex buffers and drawing.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include "platform/gl/zelGLDevice.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zel::gl {

namespace {

// The pointer GL takes for a vertex attribute: an address in memory, or, while a vertex buffer is
// bound, an offset into it. The sum is made on the integer: an offset from a null pointer is no
// pointer arithmetic the language defines.
const void* attribute(std::uintptr_t base, std::size_t offset) {
    return reinterpret_cast<const void*>(base + offset);
}

} // namespace

void applySampling(const StageState& stage) {
    const auto wrap = [](zelUInt32 a) {
        return a == addressClamp    ? GL_CLAMP_TO_EDGE
               : a == addressMirror ? GL_MIRRORED_REPEAT
                                    : GL_REPEAT;
    };
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap(stage.addressU));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap(stage.addressV));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                    stage.magFilter == filterLinear ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    stage.minFilter == filterLinear ? GL_LINEAR : GL_NEAREST);
}

zelMatrix* GLDevice::transformOf(zelTransformState state) {
    if (state == transformWorld) {
        return &m_world;
    }
    if (state == transformView) {
        return &m_view;
    }
    if (state == transformProjection) {
        return &m_projection;
    }
    const int stage = static_cast<int>(state) - transformTexture0;
    return stage >= 0 && stage < 8 ? &m_texture[stage] : nullptr;
}

zelDeviceResult GLDevice::setTransform(zelTransformState state, const zelMatrix& matrix) {
    zelMatrix* m = transformOf(state);
    if (m == nullptr) {
        return deviceFailed;
    }
    *m = matrix;
    m_transformsDirty = true;
    return deviceOk;
}

zelDeviceResult GLDevice::getTransform(zelTransformState state, zelMatrix& matrix) {
    const zelMatrix* m = transformOf(state);
    if (m == nullptr) {
        return deviceFailed;
    }
    matrix = *m;
    return deviceOk;
}

zelDeviceResult GLDevice::multiplyTransform(zelTransformState state, const zelMatrix& matrix) {
    zelMatrix* m = transformOf(state);
    if (m == nullptr) {
        return deviceFailed;
    }
    *m = multiplyRows(matrix, *m);
    m_transformsDirty = true;
    return deviceOk;
}

zelDeviceResult GLDevice::setRenderState(zelRenderState state, zelUInt32 value) {
    if (!current()) {
        return deviceFailed;
    }
    const auto toggle = [](GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); };
    switch (state) {
    case rsTexturePerspective:
    case rsColorVertex:
    case rsLocalViewer:
    case rsSpecularMaterialSource:
        break;
    case rsZEnable:
        toggle(GL_DEPTH_TEST, value != 0);
        break;
    case rsFillMode:
        if (value < fillPoint || value > fillSolid) {
            return deviceFailed;
        }
        glPolygonMode(GL_FRONT_AND_BACK, value == fillPoint       ? GL_POINT
                                         : value == fillWireframe ? GL_LINE
                                                                  : GL_FILL);
        break;
    case rsShadeMode:
        glShadeModel(value == shadeFlat ? GL_FLAT : GL_SMOOTH);
        break;
    case rsZWriteEnable:
        m_depthWrite = value != 0;
        glDepthMask(value != 0 ? GL_TRUE : GL_FALSE);
        break;
    case rsAlphaTestEnable:
        toggle(GL_ALPHA_TEST, value != 0);
        break;
    case rsSrcBlend:
        m_srcBlend = value;
        glBlendFunc(glBlend(m_srcBlend), glBlend(m_destBlend));
        break;
    case rsDestBlend:
        m_destBlend = value;
        glBlendFunc(glBlend(m_srcBlend), glBlend(m_destBlend));
        break;
    case rsCullMode:
        // Culling acts on the winding seen on the screen, as on the device being modelled.
        if (value == cullNone) {
            glDisable(GL_CULL_FACE);
        } else {
            glEnable(GL_CULL_FACE);
            glCullFace(GL_BACK);
            glFrontFace(value == cullCounterClockwise ? GL_CW : GL_CCW);
        }
        break;
    case rsZFunc:
        glDepthFunc(glCompare(value));
        break;
    case rsDitherEnable:
        toggle(GL_DITHER, value != 0);
        break;
    case rsAlphaBlendEnable:
        toggle(GL_BLEND, value != 0);
        break;
    case rsFogEnable:
        m_fog = value != 0;
        break;
    case rsSpecularEnable:
        m_specular = value != 0;
        m_lightsDirty = true;
        break;
    case rsFogColor: {
        const GLfloat c[4] = {((value >> 16) & 0xFF) / 255.0f, ((value >> 8) & 0xFF) / 255.0f,
                              (value & 0xFF) / 255.0f, 1.0f};
        glFogfv(GL_FOG_COLOR, c);
        break;
    }
    case rsFogTableMode:
        m_fogMode = value;
        if (value != fogNone) {
            glFogi(GL_FOG_MODE, value == fogExp ? GL_EXP : value == fogExp2 ? GL_EXP2 : GL_LINEAR);
        }
        break;
    case rsFogStart:
        glFogf(GL_FOG_START, asFloat(value));
        break;
    case rsFogEnd:
        glFogf(GL_FOG_END, asFloat(value));
        break;
    case rsFogDensity:
        glFogf(GL_FOG_DENSITY, asFloat(value));
        break;
    case rsLighting:
        m_lighting = value != 0;
        break;
    case rsAmbient: {
        const GLfloat c[4] = {((value >> 16) & 0xFF) / 255.0f, ((value >> 8) & 0xFF) / 255.0f,
                              (value & 0xFF) / 255.0f, (value >> 24) / 255.0f};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, c);
        break;
    }
    default:
        return deviceFailed;
    }
    return deviceOk;
}

zelDeviceResult GLDevice::setLight(zelInt32 index, const zelDeviceLight& light) {
    if (index < 0 || index >= maxLights) {
        return deviceFailed;
    }
    m_lights[index] = light;
    m_lightsDirty = true;
    return deviceOk;
}

zelDeviceResult GLDevice::lightEnable(zelInt32 index, bool enable) {
    if (index < 0 || index >= maxLights) {
        return deviceFailed;
    }
    m_lightOn[index] = enable;
    m_lightsDirty = true;
    return deviceOk;
}

zelDeviceResult GLDevice::setMaterial(const zelDeviceMaterial& material) {
    m_material = material;
    m_lightsDirty = true;
    return deviceOk;
}

zelDeviceResult GLDevice::setTexture(zelInt32 stage, zelSurface* texture) {
    if (stage < 0 || stage >= 8) {
        return deviceFailed;
    }
    m_stages[stage].texture = static_cast<GLSurface*>(texture);
    return deviceOk;
}

zelDeviceResult GLDevice::setTextureStageState(zelInt32 stage, zelTextureStageState state,
                                               zelUInt32 value) {
    if (stage < 0 || stage >= 8) {
        return deviceFailed;
    }
    StageState& s = m_stages[stage];
    switch (state) {
    case tssColorOp:
        s.colorOp = value;
        break;
    case tssColorArg1:
        s.colorArg1 = value;
        break;
    case tssColorArg2:
        s.colorArg2 = value;
        break;
    case tssAlphaOp:
        s.alphaOp = value;
        break;
    case tssAlphaArg1:
        s.alphaArg1 = value;
        break;
    case tssAlphaArg2:
        s.alphaArg2 = value;
        break;
    case tssAddressU:
        s.addressU = value;
        break;
    case tssAddressV:
        s.addressV = value;
        break;
    case tssMagFilter:
        s.magFilter = value;
        break;
    case tssMinFilter:
        s.minFilter = value;
        break;
    case tssTextureTransformFlags:
        s.transformFlags = value;
        break;
    default:
        return deviceFailed;
    }
    return deviceOk;
}

zelDeviceResult GLDevice::createVertexBuffer(zelUInt32 format, zelUInt32 count, bool,
                                             std::unique_ptr<zelVertexBuffer>& buffer) {
    if (!current()) {
        return deviceFailed;
    }
    buffer = std::make_unique<GLVertexBuffer>(*this, format, count, strideOf(format));
    return deviceOk;
}

zelDeviceResult GLDevice::drawPrimitive(zelPrimitiveType type, zelUInt32 format,
                                        const void* vertices, zelUInt32 count) {
    if (!current()) {
        return deviceFailed;
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return draw(type, format, reinterpret_cast<std::uintptr_t>(vertices), count, nullptr, 0);
}

zelDeviceResult GLDevice::drawVertexBuffer(zelPrimitiveType type, zelVertexBuffer* buffer,
                                           zelUInt32 start, zelUInt32 count) {
    if (!current() || buffer == nullptr || start + count > buffer->vertexCount()) {
        return deviceFailed;
    }
    auto* vb = static_cast<GLVertexBuffer*>(buffer);
    glBindBuffer(GL_ARRAY_BUFFER, vb->buffer());
    const zelUInt32 stride = strideOf(vb->format());
    const std::uintptr_t base = static_cast<std::uintptr_t>(start) * stride;
    const zelDeviceResult result = draw(type, vb->format(), base, count, nullptr, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return result;
}

zelDeviceResult GLDevice::drawIndexedVertexBuffer(zelPrimitiveType type, zelVertexBuffer* buffer,
                                                  zelUInt32 start, zelUInt32 count,
                                                  const zelUInt32* indices, zelUInt32 indexCount) {
    if (!current() || buffer == nullptr || indices == nullptr) {
        return deviceFailed;
    }
    auto* vb = static_cast<GLVertexBuffer*>(buffer);
    // An index past the buffer would make the rasteriser read outside it.
    for (zelUInt32 i = 0; i < indexCount; ++i) {
        if (indices[i] >= count || start + count > vb->vertexCount()) {
            return deviceFailed;
        }
    }
    glBindBuffer(GL_ARRAY_BUFFER, vb->buffer());
    const zelUInt32 stride = strideOf(vb->format());
    const std::uintptr_t base = static_cast<std::uintptr_t>(start) * stride;
    const zelDeviceResult result = draw(type, vb->format(), base, count, indices, indexCount);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return result;
}

void GLDevice::resetState() {
    glGetIntegerv(GL_MAX_LIGHTS, &m_glLights);
    glDisable(GL_NORMALIZE);
    glEnable(GL_RESCALE_NORMAL);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
    glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glDepthFunc(GL_LEQUAL);
    glDepthRange(0.0, 1.0);
    glAlphaFunc(GL_ALWAYS, 0.0f);
    glFogi(GL_FOG_COORD_SRC, GL_FRAGMENT_DEPTH);
    m_transformsDirty = true;
    m_lightsDirty = true;
    for (StageState& s : m_stages) {
        s = StageState{};
    }
    m_stages[0].colorOp = topModulate;
    for (int i = 1; i < 8; ++i) {
        m_stages[i].colorOp = topDisable;
        m_stages[i].alphaOp = topDisable;
    }
}

void GLDevice::applyTransforms(bool transformed) {
    if (transformed) {
        // Pre-transformed vertices are in surface pixels with y downwards and z in 0..1.
        glViewport(0, 0, m_pixelWidth, m_pixelHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, m_surfaceWidth, m_surfaceHeight, 0, 0, -1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        m_transformsDirty = true;
        return;
    }
    if (!m_transformsDirty) {
        return;
    }
    setGlViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    // Row-vector matrices are the column-major arrays of their column-vector forms, so they load
    // as they are; the projection's depth 0..1 is remapped to -1..1.
    zelMatrix depth;
    depth.m[10] = 2.0f;
    depth.m[14] = -1.0f;
    const zelMatrix projection = multiplyRows(m_projection, depth);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(projection.m);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(multiplyRows(m_world, m_view).m);
    m_transformsDirty = false;
    m_lightsDirty = true;
}

void GLDevice::applyLights() {
    if (!m_lightsDirty) {
        return;
    }
    // Lights are placed in world space: the model-view during their set-up is the view alone.
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadMatrixf(m_view.m);
    const zelInt32 count = std::min<zelInt32>(maxLights, m_glLights);
    for (zelInt32 i = 0; i < count; ++i) {
        const GLenum id = GL_LIGHT0 + static_cast<GLenum>(i);
        if (!m_lightOn[i]) {
            glDisable(id);
            continue;
        }
        const zelDeviceLight& l = m_lights[i];
        glEnable(id);
        const GLfloat ambient[4] = {l.ambient.r, l.ambient.g, l.ambient.b, l.ambient.a};
        const GLfloat diffuse[4] = {l.diffuse.r, l.diffuse.g, l.diffuse.b, l.diffuse.a};
        const GLfloat specular[4] = {l.specular.r, l.specular.g, l.specular.b, l.specular.a};
        glLightfv(id, GL_AMBIENT, ambient);
        glLightfv(id, GL_DIFFUSE, diffuse);
        glLightfv(id, GL_SPECULAR, specular);
        if (l.type == lightDirectional) {
            const GLfloat toward[4] = {-l.direction[0], -l.direction[1], -l.direction[2], 0};
            glLightfv(id, GL_POSITION, toward);
            glLightf(id, GL_SPOT_CUTOFF, 180.0f);
            glLightf(id, GL_CONSTANT_ATTENUATION, 1.0f);
            glLightf(id, GL_LINEAR_ATTENUATION, 0.0f);
            glLightf(id, GL_QUADRATIC_ATTENUATION, 0.0f);
        } else {
            const GLfloat position[4] = {l.position[0], l.position[1], l.position[2], 1};
            glLightfv(id, GL_POSITION, position);
            glLightf(id, GL_CONSTANT_ATTENUATION, l.attenuation0);
            glLightf(id, GL_LINEAR_ATTENUATION, l.attenuation1);
            glLightf(id, GL_QUADRATIC_ATTENUATION, l.attenuation2);
            if (l.type == lightSpot) {
                glLightfv(id, GL_SPOT_DIRECTION, l.direction);
                glLightf(id, GL_SPOT_CUTOFF, std::min(90.0f, l.phi * 0.5f * 57.29578f));
                glLightf(id, GL_SPOT_EXPONENT, std::min(128.0f, std::max(0.0f, l.falloff)));
            } else {
                glLightf(id, GL_SPOT_CUTOFF, 180.0f);
            }
        }
    }
    glPopMatrix();
    const auto rgba = [](const zelDeviceColor& c) {
        return std::vector<GLfloat>{c.r, c.g, c.b, c.a};
    };
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, rgba(m_material.ambient).data());
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, rgba(m_material.diffuse).data());
    const zelDeviceColor none{0, 0, 0, 0};
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR,
                 rgba(m_specular ? m_material.specular : none).data());
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, rgba(m_material.emissive).data());
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS,
                std::min(128.0f, std::max(0.0f, m_material.power)));
    m_lightsDirty = false;
}

void GLDevice::applyStages(zelUInt32 texCoordSets, bool plainFragments) {
    if (m_programInUse) {
        glUseProgram(0);
        m_programInUse = false;
    }
    // A picture held as planes is drawn through the converting program when it is the only
    // texture of the draw and nothing after the stages (fog, the specular sum) acts on the
    // fragments; otherwise its colour texture serves the fixed stages.
    const StageState& first = m_stages[0];
    if (first.colorOp != topDisable && first.texture != nullptr && first.texture->planar()) {
        const StageState& second = m_stages[1];
        const bool alone = second.colorOp == topDisable || second.texture == nullptr;
        if (plainFragments && alone && shadePlanes(first)) {
            for (int s = 7; s >= 0; --s) {
                glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(s));
                glDisable(GL_TEXTURE_2D);
            }
            glMatrixMode(GL_TEXTURE);
            loadTextureMatrix(0);
            glMatrixMode(GL_MODELVIEW);
            return;
        }
        first.texture->resolveColour();
    }
    bool disabled = false;
    for (int s = 0; s < 8; ++s) {
        const StageState& st = m_stages[s];
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(s));
        if (disabled || st.colorOp == topDisable || st.texture == nullptr ||
            st.texture->texture() == 0) {
            // A disabled stage ends the chain.
            disabled = disabled || st.colorOp == topDisable;
            glDisable(GL_TEXTURE_2D);
            continue;
        }
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, st.texture->texture());
        applySampling(st);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
        const auto combine = [](GLenum mode, GLenum src0, GLenum src1, zelUInt32 op, zelUInt32 a1,
                                zelUInt32 a2) {
            if (op == topModulate) {
                glTexEnvi(GL_TEXTURE_ENV, mode, GL_MODULATE);
                glTexEnvi(GL_TEXTURE_ENV, src0, static_cast<GLint>(glSource(a1)));
                glTexEnvi(GL_TEXTURE_ENV, src1, static_cast<GLint>(glSource(a2)));
            } else {
                // The second source, unused, is set all the same: the rasteriser builds code
                // for each set of sources it meets, and one left from an earlier draw would
                // make a combination of its own.
                glTexEnvi(GL_TEXTURE_ENV, mode, GL_REPLACE);
                glTexEnvi(GL_TEXTURE_ENV, src0,
                          static_cast<GLint>(glSource(op == topSelectArg2 ? a2 : a1)));
                glTexEnvi(GL_TEXTURE_ENV, src1, GL_PREVIOUS);
            }
        };
        combine(GL_COMBINE_RGB, GL_SRC0_RGB, GL_SRC1_RGB, st.colorOp, st.colorArg1, st.colorArg2);
        if (st.alphaOp == topDisable) {
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
            glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_ALPHA, GL_PREVIOUS);
            glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_ALPHA, GL_PREVIOUS);
        } else {
            combine(GL_COMBINE_ALPHA, GL_SRC0_ALPHA, GL_SRC1_ALPHA, st.alphaOp, st.alphaArg1,
                    st.alphaArg2);
        }
        glMatrixMode(GL_TEXTURE);
        loadTextureMatrix(s);
        glMatrixMode(GL_MODELVIEW);
        (void)texCoordSets;
    }
    glActiveTexture(GL_TEXTURE0);
}

void GLDevice::loadTextureMatrix(int stage) {
    if (m_stages[stage].transformFlags == textureTransformCount2) {
        // Coordinates enter as (u, v, 1) here and as (s, t, 0, 1) there: the third row of
        // the row-vector matrix becomes the fourth column.
        const zelMatrix& t = m_texture[stage];
        GLfloat g[16] = {};
        for (int j = 0; j < 4; ++j) {
            g[0 * 4 + j] = t.m[0 * 4 + j];
            g[1 * 4 + j] = t.m[1 * 4 + j];
            g[3 * 4 + j] = t.m[2 * 4 + j];
        }
        g[3] = 0;
        g[7] = 0;
        g[15] = 1;
        glLoadMatrixf(g);
    } else {
        glLoadIdentity();
    }
}

zelDeviceResult GLDevice::draw(zelPrimitiveType type, zelUInt32 format, std::uintptr_t base,
                               zelUInt32 count, const zelUInt32* indices, zelUInt32 indexCount) {
    if (count == 0) {
        return deviceOk;
    }
    const bool transformed = (format & fvfXYZRHW) != 0;
    const zelUInt32 stride = strideOf(format);
    const zelUInt32 sets = (format >> fvfTexCountShift) & 0xF;
    applyTransforms(transformed);
    if (transformed) {
        glEnable(GL_SCISSOR_TEST);
        setGlScissor(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    }
    const bool lit = m_lighting && !transformed;
    if (lit) {
        applyLights();
        glEnable(GL_LIGHTING);
    } else {
        glDisable(GL_LIGHTING);
    }
    const bool fogged = m_fog && m_fogMode != fogNone && !transformed;
    if (fogged) {
        glEnable(GL_FOG);
    } else {
        glDisable(GL_FOG);
    }
    const bool specularSum = (format & fvfSpecular) != 0 && m_specular && !lit;
    applyStages(sets, !fogged && !specularSum && !(lit && m_specular));

    const GLsizei glStride = static_cast<GLsizei>(stride);
    size_t offset = 0;
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(transformed ? 3 : 3, GL_FLOAT, glStride, attribute(base, offset));
    offset += transformed ? 16 : 12;
    if ((format & fvfNormal) != 0) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, glStride, attribute(base, offset));
        offset += 12;
    } else {
        glDisableClientState(GL_NORMAL_ARRAY);
        glNormal3f(0, 0, 0);
    }
    if ((format & fvfDiffuse) != 0) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, glStride, attribute(base, offset));
        offset += 4;
        if (lit) {
            glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
            glEnable(GL_COLOR_MATERIAL);
        }
    } else {
        glDisableClientState(GL_COLOR_ARRAY);
        glDisable(GL_COLOR_MATERIAL);
        glColor4f(1, 1, 1, 1);
    }
    if ((format & fvfSpecular) != 0) {
        if (m_specular && !lit) {
            glEnableClientState(GL_SECONDARY_COLOR_ARRAY);
            glSecondaryColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, glStride, attribute(base, offset));
            glEnable(GL_COLOR_SUM);
        }
        offset += 4;
    }
    for (zelUInt32 s = 0; s < 8; ++s) {
        glClientActiveTexture(GL_TEXTURE0 + s);
        if (s < sets) {
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, glStride, attribute(base, offset));
            offset += 8;
        } else {
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
    }
    glClientActiveTexture(GL_TEXTURE0);

    if (indices != nullptr) {
        glDrawElements(glPrimitive(type), static_cast<GLsizei>(indexCount), GL_UNSIGNED_INT,
                       indices);
    } else {
        glDrawArrays(glPrimitive(type), 0, static_cast<GLsizei>(count));
    }

    glDisableClientState(GL_SECONDARY_COLOR_ARRAY);
    glDisable(GL_COLOR_SUM);
    glDisable(GL_COLOR_MATERIAL);
    if (transformed) {
        glDisable(GL_SCISSOR_TEST);
    }
    return glGetError() == GL_NO_ERROR ? deviceOk : deviceFailed;
}

} // namespace zel::gl
