#pragma once

// The OpenGL values of the device layer's Direct3D-style codes: surface pixel formats, vertex
// strides of flexible vertex formats, compare and blend functions, texture-stage arguments and
// primitive types, and the product of row-vector matrices the transforms are kept in.

#include "client2/gre/zelDeviceTypes.h"

#include <GL/gl.h>

namespace zel::gl {

// How a surface of a format uploads to a texture: internal format, pixel format and type, and the
// bytes of one pixel.
struct GLFormat {
    GLint internal;
    GLenum format;
    GLenum type;
    zelInt32 bytes;
};

GLFormat glFormatOf(const zelSurfaceFormat& f);
zelSurfaceFormat rgbFormat(zelUInt32 bits, zelUInt32 a, zelUInt32 r, zelUInt32 g, zelUInt32 b);
zelUInt32 strideOf(zelUInt32 fvf);
GLenum glCompare(zelUInt32 c);
GLenum glBlend(zelUInt32 b);
GLenum glSource(zelUInt32 arg);
GLenum glPrimitive(zelPrimitiveType type);
zelFloat32 asFloat(zelUInt32 bits);
zelMatrix multiplyRows(const zelMatrix& a, const zelMatrix& b);

} // namespace zel::gl
