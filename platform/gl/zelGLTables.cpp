/*
 * Translates the device layer's Direct3D-style codes into GL values, with a few helpers for
 * formats, strides, float bits and matrices. The functions share no state and make no GL calls.
 * The code translators answer an unlisted code with a usable default rather than an error.
 */
#include "platform/gl/zelGLTables.h"

#include <cstring>

namespace zel::gl {

// The bit count decides first, so the alpha mask is looked at only for surfaces that are neither
// 32 nor 24 bits; whatever matches no test is taken as 5-6-5 without alpha.
GLFormat glFormatOf(const zelSurfaceFormat& f) {
    if (f.bitCount == 32) {
        return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4};
    }
    if (f.bitCount == 24) {
        return {GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, 3};
    }
    if (f.alphaMask == 0x8000) {
        return {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2};
    }
    if (f.alphaMask == 0xF000) {
        return {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2};
    }
    return {GL_RGB8, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2};
}

zelSurfaceFormat rgbFormat(zelUInt32 bits, zelUInt32 a, zelUInt32 r, zelUInt32 g, zelUInt32 b) {
    zelSurfaceFormat f;
    f.flags = pixelFormatRGB | (a != 0 ? zelUInt32{pixelFormatAlpha} : 0u);
    f.bitCount = bits;
    f.alphaMask = a;
    f.redMask = r;
    f.greenMask = g;
    f.blueMask = b;
    return f;
}

// Adds up the bytes of the parts a vertex has. A position with normal, diffuse colour and one
// texture set takes 12 + 12 + 4 + 8 = 36; each set counts as two floats.
zelUInt32 strideOf(zelUInt32 fvf) {
    zelUInt32 stride = (fvf & fvfXYZRHW) != 0 ? 16 : 12;
    stride += (fvf & fvfNormal) != 0 ? 12 : 0;
    stride += (fvf & fvfDiffuse) != 0 ? 4 : 0;
    stride += (fvf & fvfSpecular) != 0 ? 4 : 0;
    stride += ((fvf >> fvfTexCountShift) & 0xF) * 8;
    return stride;
}

// The code is the index. Entries 0 and 1 are both GL_NEVER, as the codes proper start at 1.
GLenum glCompare(zelUInt32 c) {
    static const GLenum values[] = {GL_NEVER,   GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                                    GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return c <= 8 ? values[c] : GL_LEQUAL;
}

GLenum glBlend(zelUInt32 b) {
    switch (b) {
    case blendZero:
        return GL_ZERO;
    case blendOne:
        return GL_ONE;
    case blendSrcColor:
        return GL_SRC_COLOR;
    case blendInvSrcColor:
        return GL_ONE_MINUS_SRC_COLOR;
    case blendSrcAlpha:
        return GL_SRC_ALPHA;
    case blendInvSrcAlpha:
        return GL_ONE_MINUS_SRC_ALPHA;
    case blendDestAlpha:
        return GL_DST_ALPHA;
    case blendInvDestAlpha:
        return GL_ONE_MINUS_DST_ALPHA;
    case blendDestColor:
        return GL_DST_COLOR;
    case blendInvDestColor:
        return GL_ONE_MINUS_DST_COLOR;
    case blendSrcAlphaSat:
        return GL_SRC_ALPHA_SATURATE;
    default:
        return GL_ONE;
    }
}

// Only the low four bits choose the source; modifier bits above them are dropped here.
GLenum glSource(zelUInt32 arg) {
    switch (arg & 0xF) {
    case taDiffuse:
        return GL_PRIMARY_COLOR;
    case taTexture:
        return GL_TEXTURE;
    default:
        return GL_PREVIOUS;
    }
}

GLenum glPrimitive(zelPrimitiveType type) {
    switch (type) {
    case primPointList:
        return GL_POINTS;
    case primLineList:
        return GL_LINES;
    case primLineStrip:
        return GL_LINE_STRIP;
    case primTriangleStrip:
        return GL_TRIANGLE_STRIP;
    case primTriangleFan:
        return GL_TRIANGLE_FAN;
    default:
        return GL_TRIANGLES;
    }
}

// Copies the bits instead of casting the pointer, which would break the aliasing rules.
zelFloat32 asFloat(zelUInt32 bits) {
    zelFloat32 v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// With row vectors the product applies a first and b second, so the order of the arguments
// matters.
zelMatrix multiplyRows(const zelMatrix& a, const zelMatrix& b) {
    zelMatrix r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            zelFloat32 s = 0;
            for (int k = 0; k < 4; ++k) {
                s += a.m[i * 4 + k] * b.m[k * 4 + j];
            }
            r.m[i * 4 + j] = s;
        }
    }
    return r;
}

} // namespace zel::gl
