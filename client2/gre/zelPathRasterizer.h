#pragma once

#include "runtime/zelTypes.h"

#include <memory>

class zelPath;

// A colour of the path layer, not premultiplied.
struct zelRasterColor {
    zelUInt8 r = 0;
    zelUInt8 g = 0;
    zelUInt8 b = 0;
    zelUInt8 a = 0;
};

// Anti-aliased 2-D rasterisation of paths given in pixels (y down) onto 32-bit B, G, R, A pixels
// that are not premultiplied. Each call draws the vertices [first, end) of a path as one contour
// and blends it over what the pixels hold.
class zelPathRasterizer {
public:
    virtual ~zelPathRasterizer() = default;
    virtual void attach(zelUInt8* bits, zelInt32 width, zelInt32 height, zelInt32 pitch) = 0;
    // Fills with the non-zero winding rule, curves turned into line segments.
    virtual void fill(const zelPath& path, zelUInt32 first, zelUInt32 end,
                      const zelRasterColor& color) = 0;
    // Strokes the outline with the given line width, closed or as an open polyline.
    virtual void stroke(const zelPath& path, zelUInt32 first, zelUInt32 end, zelFloat32 width,
                        bool closed, const zelRasterColor& color) = 0;
};

std::unique_ptr<zelPathRasterizer> createPathRasterizer();
