#pragma once

#include "client2/engine/zelGraphicsEngine.h"
#include "client2/gre/zelFontFace.h"

#include <vector>

// One character of a font: its outline (y down, moved to start at (0, 0)), the pen advance,
// the top-left corner of its picture relative to the pen on the baseline (y up) and the size of
// that picture, all in pixels, and the texture that holds the picture (-1 when none).
struct zelD3DGlyph {
    zelGlyphOutline outline;
    zelFloat32 advanceX = 0;
    zelFloat32 advanceY = 0;
    zelFloat32 originX = 0;
    zelFloat32 originY = 0;
    zelFloat32 width = 0;
    zelFloat32 height = 0;
    zelInt32 textureId = -1;
};

// The engine's font: the glyphs of the codes 0 to 127 and the kerning pairs among them.
class zelD3DFont : public zelFont {
public:
    static constexpr zelInt32 glyphCount = 128;
    zelD3DGlyph glyphs[glyphCount];
    std::vector<zelKerningPair> kerning;
};
