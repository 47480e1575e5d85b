// Fonts on FreeType, found through fontconfig.

#include "client2/engine/zelGraphicsEngine.h"
#include "client2/gre/zelFontFace.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRIGONOMETRY_H
#include FT_GLYPH_H

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

namespace {

// Weights of the engine's codes 0 to 14 in the hundreds of a Windows logical font.
const int weights[15] = {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 200, 400, 600, 800, 900};

// Generic family names of the engine's family codes 1 to 5.
const char* const families[6] = {nullptr, "serif", "sans-serif", "monospace", "cursive", "fantasy"};

// The character height Windows gives a logical font asking for none.
constexpr int defaultCharacterHeight = 12;

std::once_flag fontSystemLoaded;

// Asks fontconfig for the nearest outline font and returns its path, or an empty string when there
// is none. The index is written only when a match is found.
std::string findFontFile(const zelFontDescription& d, int& index) {
    prepareFontSystem();
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) {
        return {};
    }
    // The face name may fill its array without a terminating zero, so the length is bounded and
    // the string copy supplies the zero.
    const size_t nameLength = strnlen(d.faceName, sizeof d.faceName);
    if (nameLength > 0) {
        const std::string name(d.faceName, nameLength);
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    }
    // Families are tried in the order they were added: the generic one is a fallback behind the
    // face name, or the only wish when no name is given.
    if (d.family >= 1 && d.family <= 5) {
        FcPatternAddString(pattern, FC_FAMILY,
                           reinterpret_cast<const FcChar8*>(families[d.family]));
    }
    // Code 0 leaves the weight open. Code 7 gives 700, which FcWeightFromOpenType turns into
    // fontconfig's own bold value, as its scale is a different one.
    if (d.weight > 0 && d.weight <= 14) {
        FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weights[d.weight]));
    }
    FcPatternAddInteger(pattern, FC_SLANT, d.italic != 0 ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue); // outlines are needed, not bitmaps
    // Both substitutions must come before the match: they apply the configured aliases and fill in
    // the properties left open here.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    std::string file;
    if (match != nullptr) {
        FcChar8* path = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr) {
            // The path belongs to the match, so it is copied before the match is destroyed.
            file = reinterpret_cast<const char*>(path);
        }
        // The index picks a face within a collection file; a plain font file has its face at 0.
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) {
            index = 0;
        }
        FcPatternDestroy(match);
    }
    return file;
}

// Where writeSpans draws, handed through FreeType's user pointer. Pixels take four bytes, the
// pitch is in bytes, and row 0 is the first in memory.
struct SpanTarget {
    zelUInt8* bits;
    zelInt32 pitch;
    zelInt32 width;
    zelInt32 height;
};

// Direct-mode spans: each span's coverage becomes the alpha of its pixels.
void writeSpans(int y, int count, const FT_Span* spans, void* user) {
    const auto* target = static_cast<const SpanTarget*>(user);
    if (y < 0 || y >= target->height) {
        return;
    }
    zelUInt8* row = target->bits + static_cast<size_t>(y) * static_cast<size_t>(target->pitch);
    for (int i = 0; i < count; ++i) {
        const int first = std::max(0, static_cast<int>(spans[i].x));
        // Spans are cut to the row: one at x = -3 of length 5 fills pixels 0 and 1 only.
        const int end = std::min(target->width, spans[i].x + static_cast<int>(spans[i].len));
        for (int x = first; x < end; ++x) {
            // Only the fourth byte is written. The colour bytes, and pixels that no span reaches,
            // keep what the caller put there.
            row[4 * x + 3] = spans[i].coverage;
        }
    }
}

// UTF-8 code points; a malformed byte counts as a character of its own.
zelUInt32 nextCodePoint(const unsigned char*& p) {
    const zelUInt32 lead = *p++;
    // The lead byte tells how many bytes follow. E2 82 AC has two: 2, then 2 * 64 + 2 = 130, then
    // 130 * 64 + 44 = 8364, the euro sign.
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    zelUInt32 code = more == 3 ? lead & 0x07 : more == 2 ? lead & 0x0F : lead & 0x1F;
    if (more == 0) {
        return lead;
    }
    for (; more > 0; --more) {
        // The terminating zero fails this test too, so a sequence cut short never carries the
        // pointer past the end of the text. The byte that failed is read next, as a lead.
        if ((*p & 0xC0) != 0x80) {
            return lead;
        }
        code = code << 6 | (*p++ & 0x3F);
    }
    return code;
}

// One sized font with a FreeType library of its own. The other methods rely on open having
// succeeded. Glyphs leave through glyph as outlines in 64ths of a pixel with y down, and rasterize
// takes outlines in that same form. Loading a glyph overwrites the face's single slot, so glyph
// and textWidth take what they need before the next load.
class FreeTypeFace : public zelFontFace {
public:
    // The face goes first, because closing the library destroys the faces opened from it. The null
    // tests cover an open that stopped halfway.
    ~FreeTypeFace() override {
        if (m_face != nullptr) {
            FT_Done_Face(m_face);
        }
        if (m_library != nullptr) {
            FT_Done_FreeType(m_library);
        }
    }

    bool open(const zelFontDescription& d) {
        int index = 0;
        const std::string file = findFontFile(d, index);
        // The order matters: the library must exist before the face, and the face before it can be
        // tested. Fontconfig returns its nearest match, which may be a bitmap font despite the
        // request, hence the last test.
        if (file.empty() || FT_Init_FreeType(&m_library) != 0 ||
            FT_New_Face(m_library, file.c_str(), index, &m_face) != 0 || !FT_IS_SCALABLE(m_face)) {
            return false;
        }
        FT_Error error;
        if (d.height > 0) {
            // The cell: ascent plus descent, as a positive Windows height asks for.
            FT_Size_RequestRec request{};
            request.type = FT_SIZE_REQUEST_TYPE_CELL;
            // Sizes are in 64ths of a pixel: a cell of 20 pixels is 1280. The width left at 0
            // follows the height.
            request.height = static_cast<FT_Long>(d.height) * 64;
            error = FT_Request_Size(m_face, &request);
        } else {
            // A negative height asks for the em size without its sign. Adding 1 before negating
            // keeps the lowest integer from overflowing: -16 becomes 15, then 16.
            const FT_UInt pixels = d.height < 0 ? static_cast<FT_UInt>(-(d.height + 1)) + 1u
                                                : static_cast<FT_UInt>(defaultCharacterHeight);
            error = FT_Set_Pixel_Sizes(m_face, 0, pixels);
        }
        if (error != 0) {
            return false;
        }
        // Italic asked of a family without an italic face: the upright glyphs slanted, their
        // tops leaning right by a fifth of their height (about 11 degrees).
        const bool slant = d.italic != 0 && (m_face->style_flags & FT_STYLE_FLAG_ITALIC) == 0;
        // Matrix entries are 16.16 fixed point: 1 is 0x10000, and 0x3333 is about 0.2, the slant's
        // fifth.
        FT_Matrix shear;
        shear.xx = 1L << 16;
        shear.xy = slant ? 0x3333 : 0;
        shear.yx = 0;
        shear.yy = 1L << 16;
        // Whole turns drop out, so 3600 counts as level text and needs no rotation.
        if (d.escapement % 3600 != 0) {
            // Anticlockwise in tenths of a degree, outlines and advances alike.
            const FT_Angle angle = static_cast<FT_Angle>(d.escapement % 3600) * (1L << 16) / 10;
            // The slant is applied first, against the upright baseline, and the turn after it.
            // With an escapement of 900 the cosine is 0 and the sine 1, so an advance of (w, 0)
            // becomes (0, w).
            FT_Matrix turn;
            turn.xx = FT_Cos(angle);
            turn.xy = -FT_Sin(angle);
            turn.yx = FT_Sin(angle);
            turn.yy = FT_Cos(angle);
            FT_Matrix_Multiply(&turn, &shear); // shear := turn x shear
            // FreeType applies the transform on each later FT_Load_Glyph, to the outline and the
            // advance but not to the glyph's metrics.
            FT_Set_Transform(m_face, &shear, nullptr);
        } else if (slant) {
            FT_Set_Transform(m_face, &shear, nullptr);
        }
        return true;
    }

    // False means that there is nothing to draw, not always that the character is missing: a space
    // has no contours, but its advance is set before that is found out. A missing character leaves
    // both advances at 0.
    bool glyph(zelUInt32 code, zelGlyphOutline& outline, zelFloat32& advanceX,
               zelFloat32& advanceY) override {
        outline = zelGlyphOutline{};
        advanceX = advanceY = 0;
        const FT_UInt index = FT_Get_Char_Index(m_face, code);
        // Index 0 is the font's missing-glyph box, which is not drawn in place of an unknown
        // character.
        if (index == 0 || FT_Load_Glyph(m_face, index, FT_LOAD_NO_BITMAP) != 0) {
            return false;
        }
        const FT_GlyphSlot slot = m_face->glyph;
        // Advances as the pen moves on screen: y up in the font, down in the engine's outlines
        // but up again for the pen.
        advanceX = static_cast<zelFloat32>(slot->advance.x) / 64;
        advanceY = static_cast<zelFloat32>(slot->advance.y) / 64;
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points <= 0 ||
            slot->outline.n_contours <= 0) {
            return false;
        }
        const FT_Outline& source = slot->outline;
        outline.points.resize(static_cast<size_t>(source.n_points) * 2);
        outline.tags.resize(static_cast<size_t>(source.n_points));
        for (int i = 0; i < source.n_points; ++i) {
            outline.points[2 * i] = static_cast<zelInt32>(source.points[i].x);
            // The outline has y growing downwards, as the rows of a bitmap do, so the sign turns
            // here. Coordinates stay in 64ths of a pixel.
            outline.points[2 * i + 1] = static_cast<zelInt32>(-source.points[i].y);
            // Only the curve bits are kept, which tell points on the curve from conic and cubic
            // control points.
            outline.tags[i] = static_cast<zelUInt8>(FT_CURVE_TAG(source.tags[i]));
        }
        outline.contourEnds.assign(source.contours, source.contours + source.n_contours);
        return true;
    }

    // Measures along the baseline from the untransformed metrics, so rotated text has the same
    // width as level text. Characters without a glyph add nothing, and kerning is not counted.
    zelInt32 textWidth(const char* text) override {
        FT_Pos width = 0;
        for (auto p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
            const FT_UInt index = FT_Get_Char_Index(m_face, nextCodePoint(p));
            if (index != 0 && FT_Load_Glyph(m_face, index, FT_LOAD_NO_BITMAP) == 0) {
                width += m_face->glyph->metrics.horiAdvance;
            }
        }
        // The sum is rounded once, at the end: three advances of 672 (10.5 pixels) make 2016, and
        // (2016 + 32) / 64 = 32, where rounding each up would give 33.
        return static_cast<zelInt32>((width + 32) / 64);
    }

    // Lists the pairs among the first 128 character codes only. A font without kerning that
    // FreeType can read leaves the list empty.
    void kerningPairs(std::vector<zelKerningPair>& pairs) override {
        pairs.clear();
        if (!FT_HAS_KERNING(m_face)) {
            return;
        }
        // Glyph indices are looked up once per character, rather than twice for each of the 16384
        // pairs.
        FT_UInt indices[128];
        for (FT_ULong code = 0; code < 128; ++code) {
            indices[code] = FT_Get_Char_Index(m_face, code);
        }
        for (int first = 0; first < 128; ++first) {
            for (int second = 0; second < 128; ++second) {
                FT_Vector amount{};
                if (indices[first] == 0 || indices[second] == 0 ||
                    FT_Get_Kerning(m_face, indices[first], indices[second], FT_KERNING_DEFAULT,
                                   &amount) != 0) {
                    continue;
                }
                // Default kerning comes scaled and fitted to the grid in 64ths of a pixel: -128 is
                // 2 pixels closer. Pairs that come to 0 are left out.
                const auto pixels = static_cast<zelInt32>(amount.x / 64);
                if (pixels != 0) {
                    pairs.push_back(zelKerningPair{static_cast<zelUInt8>(first),
                                                   static_cast<zelUInt8>(second), pixels});
                }
            }
        }
    }

    // Draws an outline's coverage into the alpha of a four-byte bitmap. It uses the library but
    // not the face, so the outline need not come from this font.
    bool rasterize(const zelGlyphOutline& outline, zelUInt8* bits, zelInt32 pitch, zelInt32 width,
                   zelInt32 height) override {
        const size_t points = outline.tags.size();
        // There must be two coordinates for each tag, and FT_Outline is filled here with short
        // counts, so more than 32767 points or contours are refused before the casts below.
        if (outline.empty() || outline.points.size() != 2 * points ||
            points > static_cast<size_t>(std::numeric_limits<short>::max()) ||
            outline.contourEnds.size() > static_cast<size_t>(std::numeric_limits<short>::max())) {
            return false;
        }
        // Contour ends are indices of last points, which FreeType follows into the point array, so
        // each must lie inside it.
        for (const zelInt16 end : outline.contourEnds) {
            if (end < 0 || static_cast<size_t>(end) >= points) {
                return false;
            }
        }
        // FT_Outline only points at its arrays. These copies, in FreeType's own types, have to
        // live until the render returns.
        std::vector<FT_Vector> vectors(points);
        for (size_t i = 0; i < points; ++i) {
            vectors[i].x = outline.points[2 * i];
            vectors[i].y = outline.points[2 * i + 1];
        }
        std::vector<char> tags(outline.tags.begin(), outline.tags.end());
        std::vector<short> contours(outline.contourEnds.begin(), outline.contourEnds.end());
        FT_Outline source{};
        source.n_contours = static_cast<short>(contours.size());
        source.n_points = static_cast<short>(points);
        source.points = vectors.data();
        source.tags = tags.data();
        source.contours = contours.data();
        // Without flags the fill follows the nonzero winding rule, so turning y over, which
        // reverses every contour, leaves the same areas filled.
        source.flags = 0;
        SpanTarget target{bits, pitch, width, height};
        FT_Raster_Params params{};
        params.source = &source;
        // Direct mode sends spans to writeSpans instead of a FreeType bitmap, and the clip flag
        // makes the box below count. The box is in whole pixels, unlike the points.
        params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
        params.gray_spans = writeSpans;
        params.user = &target;
        params.clip_box.xMin = 0;
        params.clip_box.yMin = 0;
        params.clip_box.xMax = width;
        params.clip_box.yMax = height;
        return FT_Outline_Render(m_library, &source, &params) == 0;
    }

private:
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
};

} // namespace

// fontconfig loses a buffer while it parses its configuration, once a process; the leak checker
// of sanitised builds is told so here. Weak, so a program with suppressions of its own keeps them.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

// The suppression is used by every program that draws text; counting its use at exit would add
// lines to the standard error of tools whose output is checked.
extern "C" __attribute__((weak)) const char* __lsan_default_options() {
    return "print_suppressions=0";
}

void prepareFontSystem() {
    // Callers on other threads wait here until the first FcInit has finished, and later calls
    // return at once.
    std::call_once(fontSystemLoaded, [] { FcInit(); });
}

std::unique_ptr<zelFontFace> createFontFace(const zelFontDescription& description) {
    auto face = std::make_unique<FreeTypeFace>();
    // A face that failed to open is destroyed on return, which releases whatever open had already
    // acquired.
    if (!face->open(description)) {
        return nullptr;
    }
    return face;
}
