#pragma once

#include "runtime/zelTypes.h"

#include <memory>
#include <vector>

struct zelFontDescription;

// A glyph's outline: contours of points in 26.6 fixed-point pixels with y pointing down, one tag
// per point (1 on the curve, 0 a quadratic control, 2 a cubic control) and the index of each
// contour's last point.
struct zelGlyphOutline {
    std::vector<zelInt32> points; // x, y pairs
    std::vector<zelUInt8> tags;
    std::vector<zelInt16> contourEnds;

    bool empty() const { return tags.empty() || contourEnds.empty(); }
};

// A kerning pair of character codes and its amount in pixels.
struct zelKerningPair {
    zelUInt8 first = 0;
    zelUInt8 second = 0;
    zelInt32 amount = 0;
};

// A font of the platform's font system, opened at one size and turned by the escapement.
class zelFontFace {
public:
    virtual ~zelFontFace() = default;
    // The outline and the pen advance in pixels of a character code; false with an empty outline
    // when the font draws nothing for it (the advance may still be non-zero, as for a space).
    virtual bool glyph(zelUInt32 code, zelGlyphOutline& outline, zelFloat32& advanceX,
                       zelFloat32& advanceY) = 0;
    // The width of UTF-8 text in pixels: the sum of its characters' advances, without kerning.
    virtual zelInt32 textWidth(const char* text) = 0;
    // Every pair of the codes 0 to 127 the font kerns, with a non-zero amount.
    virtual void kerningPairs(std::vector<zelKerningPair>& pairs) = 0;
    // Rasterises an outline with anti-aliasing into the alpha bytes (offset 3) of 32-bit pixels,
    // pitch bytes a row, row 0 at the outline's y = 0; pixels outside width x height stay as
    // they are.
    virtual bool rasterize(const zelGlyphOutline& outline, zelUInt8* bits, zelInt32 pitch,
                           zelInt32 width, zelInt32 height) = 0;
};

// Loads the platform font system's configuration and caches, once per process, so that the first
// font opened for a frame does not pay for them. Any thread may call it, any number of times.
void prepareFontSystem();

// Opens the font the platform's font system finds for a description; null when it finds none.
std::unique_ptr<zelFontFace> createFontFace(const zelFontDescription& description);
