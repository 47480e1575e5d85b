/*
 * Turns a font description into a set of glyph textures and draws strings as textured quads.
 * createFont gets a face, measures the caller's strings and has makeGlyphPicture rasterise each
 * glyph with an outline into its own texture; the finished record is kept in m_fonts under its own
 * address. drawText and getKerning look the current font up there, so text appears only for a font
 * that createFont made and deleteFont has not removed. The colour is fixed when the font is made,
 * so path, material and line attributes must be set before createFont.
 */
#include "client2/gre/zelD3DFont.h"
#include "client2/gre/zelD3DRenderingEngine.h"
#include "client2/gre/zelDirect3D.h"
#include "client2/gre/zelFontFace.h"
#include "client2/gre/zelPixelFormat.h"
#include "client2/scene/zelMFTypes.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Clamps before scaling, so a component outside 0 to 1 cannot wrap around in the byte. The product
// is truncated: 0.5 gives 127, 1.0 gives 255 and -0.2 gives 0.
zelUInt8 colorByte(zelFloat32 component) {
    const zelFloat32 clamped = std::min(std::max(component, 0.0f), 1.0f);
    return static_cast<zelUInt8>(clamped * 255);
}

// The texture format glyph pictures need: 32 bits with an 8-bit alpha above B, G, R bytes.
bool glyphFormat(const zelDirect3D& device, zelSurfaceFormat& format) {
    for (const zelSurfaceFormat& f : device.textureFormats()) {
        if (f.bitCount == 32 && f.alphaMask == 0xFF000000u && f.redMask == 0x00FF0000u &&
            f.greenMask == 0x0000FF00u && f.blueMask == 0x000000FFu) {
            format = f;
            return true;
        }
    }
    return false;
}

} // namespace

const zelD3DFont* zelD3DRenderingEngine::font(const zelFont* font) const {
    const auto it = m_fonts.find(font);
    return it != m_fonts.end() ? it->second.get() : nullptr;
}

zelD3DFont* zelD3DRenderingEngine::currentFont() {
    const auto it = m_fonts.find(m_attributes.current.font);
    return it != m_fonts.end() ? it->second.get() : nullptr;
}

// An early return leaves glyph.width and glyph.height untouched. Once an id is taken it stays in
// glyph.textureId even if a later step fails: drawText then skips the glyph because isTexture
// finds no surface, and deleteFontRecord still frees the id.
void zelD3DRenderingEngine::makeGlyphPicture(zelD3DGlyph& glyph, zelFontFace& face,
                                             const zelUInt8 color[3]) {
    zelGlyphOutline& outline = glyph.outline;
    // Outline points are x, y pairs in 1/64 pixel units with y pointing down. The inverted start
    // values make a list without a full pair fail the check below.
    zelInt32 minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
    for (size_t i = 0; i + 1 < outline.points.size(); i += 2) {
        minX = std::min(minX, outline.points[i]);
        maxX = std::max(maxX, outline.points[i]);
        minY = std::min(minY, outline.points[i + 1]);
        maxY = std::max(maxY, outline.points[i + 1]);
    }
    if (minX > maxX || minY > maxY) {
        return;
    }
    // The outline itself is moved so that its box starts at 0, 0, the corner of the picture. For x
    // from 64 to 704 and y from -640 to 0, originX becomes 1, originY 10, and the box measures 10
    // by 10.
    for (size_t i = 0; i + 1 < outline.points.size(); i += 2) {
        outline.points[i] -= minX;
        outline.points[i + 1] -= minY;
    }
    // The picture's top-left corner relative to the pen, with y pointing up again.
    glyph.originX = static_cast<zelFloat32>(minX) / 64;
    glyph.originY = static_cast<zelFloat32>(-minY) / 64;
    zelFloat32 right = static_cast<zelFloat32>(maxX - minX) / 64;
    zelFloat32 bottom = static_cast<zelFloat32>(maxY - minY) / 64;
    // A stroked outline needs room for its line: a 10 by 10 box with a line width of 1 asks for an
    // 11 by 11 picture.
    if (m_attributes.path.fillMode != 2) {
        right += m_attributes.line.width;
        bottom += m_attributes.line.width;
    }
    zelInt32 width = static_cast<zelInt32>(std::ceil(right));
    zelInt32 height = static_cast<zelInt32>(std::ceil(bottom));
    zelSurfaceFormat format;
    if (width <= 0 || height <= 0 || !glyphFormat(*m_device, format)) {
        return;
    }
    zelInt32 id = 0;
    if (!genTextures(1, &id) || id <= 0) {
        return;
    }
    glyph.textureId = id;
    std::unique_ptr<zelSurface> surface;
    if (!m_device->createTextureSurface(width, height, format, surface) || surface == nullptr) {
        return;
    }
    zelUInt8* bits = nullptr;
    zelInt32 pitch = 0;
    if (surface->lock(true, bits, pitch) != deviceOk) {
        return;
    }
    // The size is read back because the quad in drawText spans the entire surface with texture
    // coordinates 0 to 1, so the glyph must carry the surface's size, not that of its box.
    const zelInt32 surfaceWidth = surface->width();
    const zelInt32 surfaceHeight = surface->height();
    // The whole picture in the text colour, transparent until the rasteriser writes coverage.
    for (zelInt32 y = 0; y < surfaceHeight; ++y) {
        zelUInt8* row = bits + static_cast<size_t>(y) * static_cast<size_t>(pitch);
        for (zelInt32 x = 0; x < surfaceWidth; ++x) {
            row[4 * x + 0] = color[2];
            row[4 * x + 1] = color[1];
            row[4 * x + 2] = color[0];
            row[4 * x + 3] = 0;
        }
    }
    face.rasterize(outline, bits, pitch, surfaceWidth, surfaceHeight);
    surface->unlock();
    auto* texture = static_cast<zelD3DTexture*>(m_textures.find(static_cast<zelUInt32>(id)));
    if (texture == nullptr) {
        return;
    }
    texture->surface = std::move(surface);
    texture->width = surfaceWidth;
    texture->height = surfaceHeight;
    texture->format = zelPixelARGB;
    texture->hasAlpha = true;
    texture->vScale = 1.0f;
    glyph.width = static_cast<zelFloat32>(surfaceWidth);
    glyph.height = static_cast<zelFloat32>(surfaceHeight);
}

zelFont* zelD3DRenderingEngine::createFont(const zelFontDescription& description,
                                           const zelMFString& strings, zelInt32* widths) {
    const zelInt32 count = strings.getCount();
    // Cleared first, so that the caller reads zeros when no font can be made. A null widths skips
    // the measuring.
    for (zelInt32 i = 0; i < count && widths != nullptr; ++i) {
        widths[i] = 0;
    }
    if (m_device->isBackBufferLost()) {
        return nullptr;
    }
    m_attributes.font.description = description;
    std::unique_ptr<zelFontFace> face = createFontFace(description);
    if (face == nullptr) {
        return nullptr;
    }
    for (zelInt32 i = 0; i < count && widths != nullptr; ++i) {
        const char* text = strings.getText(i);
        widths[i] = text != nullptr ? face->textWidth(text) : 0;
    }
    auto record = std::make_unique<zelD3DFont>();
    face->kerningPairs(record->kerning);
    // The colour is baked into the pictures: a filled path style takes the material's diffuse
    // colour, an outlined one the line colour.
    const bool filled = m_attributes.path.fillMode == 2;
    const zelDeviceColor& diffuse = m_attributes.current.material.diffuse;
    const zelVec4f& line = m_attributes.line.color;
    const zelUInt8 color[3] = {colorByte(filled ? diffuse.r : line.v[0]),
                               colorByte(filled ? diffuse.g : line.v[1]),
                               colorByte(filled ? diffuse.b : line.v[2])};
    for (zelInt32 code = 0; code < zelD3DFont::glyphCount; ++code) {
        zelD3DGlyph& glyph = record->glyphs[code];
        zelFloat32 advanceX = 0;
        zelFloat32 advanceY = 0;
        const bool drawn =
            face->glyph(static_cast<zelUInt32>(code), glyph.outline, advanceX, advanceY);
        glyph.advanceX = advanceX;
        glyph.advanceY = advanceY;
        // A narrow space, as the text of the scenes was laid out with.
        if (code == ' ') {
            // An advance of 12 gives 3.6, rounded up to 4.
            glyph.advanceX = std::ceil(0.3f * advanceX);
        }
        // A glyph without an outline keeps its advance, so it still moves the pen in drawText, but
        // it gets no texture.
        if (!drawn || glyph.outline.empty()) {
            glyph.outline = zelGlyphOutline{};
            continue;
        }
        makeGlyphPicture(glyph, *face, color);
    }
    // The raw pointer is taken before the move empties record; it serves as the map key and as the
    // handle given to the caller, while the map owns the record.
    zelD3DFont* const made = record.get();
    m_fonts[made] = std::move(record);
    return made;
}

void zelD3DRenderingEngine::deleteFontRecord(zelD3DFont* font) {
    for (zelD3DGlyph& glyph : font->glyphs) {
        if (glyph.textureId > 0) {
            deleteTextures(1, &glyph.textureId);
        }
    }
}

// A null or unknown font is ignored. The textures go first, while the record that lists their ids
// still exists, and the current font is cleared so that it does not point at a destroyed record.
void zelD3DRenderingEngine::deleteFont(zelFont* font) {
    const auto it = m_fonts.find(font);
    if (it == m_fonts.end()) {
        return;
    }
    deleteFontRecord(it->second.get());
    if (m_attributes.current.font == font) {
        m_attributes.current.font = nullptr;
    }
    m_fonts.erase(it);
}

void zelD3DRenderingEngine::setFont(zelFont* font) {
    m_attributes.current.font = font;
}

// Searches for the pair in reading order, with previous as its first member, and returns the first
// match unscaled; drawText applies the scale. No font or no pair gives 0.
zelFloat32 zelD3DRenderingEngine::getKerning(zelInt32 character, zelInt32 previous) {
    const zelD3DFont* const record = currentFont();
    if (record == nullptr) {
        return 0;
    }
    for (const zelKerningPair& pair : record->kerning) {
        if (pair.first == previous && pair.second == character) {
            return static_cast<zelFloat32>(pair.amount);
        }
    }
    return 0;
}

void zelD3DRenderingEngine::drawText(zelFloat32 x, zelFloat32 y, const char* text,
                                     zelFloat32 scale) {
    const zelD3DFont* const record = currentFont();
    if (record == nullptr || text == nullptr) {
        return;
    }
    // Filter 0 is point sampling, enough for a picture drawn at its own size; other scales use
    // linear filtering.
    const zelInt32 filter = scale != 1.0f ? 1 : 0;
    setMagFilter(filter, 0);
    setMinFilter(filter, 0);
    setWrapS(1, 0);
    setWrapT(1, 0);
    enable(greTexturing);
    setTextureEnvMode(0, 0);
    enable(greBlend);
    setBlendFunc(6, 8);
    enable(greDither);
    // The device's fill modes are the engine's codes plus one.
    const zelInt32 fillMode = static_cast<zelInt32>(m_attributes.polygon.fillMode) - 1;
    setFillMode(2);
    // Texture row 0, the glyph's top, lies at the top of each quad.
    static const zelFloat32 upright[8] = {0, 1, 0, 0, 1, 1, 1, 0};
    zelInt32 previous = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        // The unsigned cast keeps bytes above 127 from becoming negative indexes. A code outside
        // the table is skipped without moving the pen or becoming previous.
        const auto character = static_cast<zelUInt8>(*p);
        if (character >= zelD3DFont::glyphCount) {
            continue;
        }
        const zelD3DGlyph& glyph = record->glyphs[character];
        // Kerning counts only for glyphs that are drawn, so a space adds just its advance.
        zelFloat32 kerning = 0;
        if (!glyph.outline.empty() && glyph.textureId > 0 && isTexture(glyph.textureId)) {
            bindTexture(glyph.textureId, 0);
            kerning = getKerning(character, previous);
            // The quad hangs down from originY, with y pointing up. For y 100, scale 1, originY 10
            // and height 11 it reaches from 99 to 110.
            drawTexturedRect(x + scale * (kerning + glyph.originX),
                             y + scale * (glyph.originY - glyph.height),
                             x + scale * (kerning + glyph.originX + glyph.width),
                             y + scale * glyph.originY, upright);
        }
        // At scale 2, a kerning of -1 and an advance of 10 move the pen by 18.
        x += scale * (kerning + glyph.advanceX);
        previous = character;
    }
    setFillMode(fillMode);
    // Of the states changed above, only the fill mode gets its earlier value back; filters end at
    // 0 and blending and dithering end switched off, whatever the caller had set.
    setMagFilter(0, 0);
    setMinFilter(0, 0);
    disable(greBlend | greDither);
}
