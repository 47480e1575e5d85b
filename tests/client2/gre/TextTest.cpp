/*
 * Draws short strings with real fonts into an offscreen picture and measures where the covered
 * pixels fall. A test makes a font, renders a frame with it, takes the bounding box of the ink in
 * a range of columns, and compares that box with the baseline or with the advances in the engine's
 * glyph records. The font is set and the text drawn between beginFrame and endFrame, which hands
 * back the picture. Sizes depend on the fonts installed, so most pixel checks allow some slack.
 */
#include "CanvasFixture.h"

#include "client2/gre/zelD3DFont.h"
#include "client2/scene/zelMFTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Covered text pixels: brighter than this on the black background.
constexpr int inked = 64;

// Rows top first and columns of the covered pixels of a picture region.
struct Ink {
    // -1 marks an empty box. All four edges are set together at the first covered pixel, so
    // testing left alone is enough.
    int left = -1, right = -1, top = -1, bottom = -1;
    bool any() const { return left >= 0; }
};

// Scans columns x0 up to but not including x1, cut to the picture, so callers may pass limits
// outside it. Only the first colour channel is looked at.
Ink inkIn(const zelTestPicture& picture, int x0, int x1) {
    Ink ink;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, picture.width); ++x) {
            if (picture.at(x, y)[0] <= inked) {
                continue;
            }
            // The first covered pixel seeds every edge; otherwise the minimums below would stay at
            // -1.
            if (!ink.any()) {
                ink.left = ink.right = x;
                ink.top = ink.bottom = y;
            }
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    }
    return ink;
}

zelFontDescription dejaVu(const char* face, zelInt32 family, zelInt32 height) {
    zelFontDescription d;
    d.height = height;
    d.weight = 4;
    d.family = family;
    // Copies at most one byte less than the array holds, so the last byte keeps the value the
    // description started with.
    std::strncpy(d.faceName, face, sizeof d.faceName - 1);
    return d;
}

class Text : public OffscreenCanvas {
protected:
    static constexpr zelFloat32 baseline = 100; // model y, up from the bottom
    // The pixel row just above the baseline.
    static constexpr int baselineRow = size - 1 - static_cast<int>(baseline);

    // Passes the texts to createFont for measuring and, if asked, returns one width per text in
    // the same order. The caller deletes the font.
    zelFont* makeFont(const zelFontDescription& d, std::vector<const char*> texts = {},
                      std::vector<zelInt32>* widths = nullptr) {
        zelMFString strings;
        for (const char* text : texts) {
            strings.appendString(text);
        }
        // The extra element keeps data() pointing at real storage when there are no texts; it is
        // removed again before the widths are handed out.
        std::vector<zelInt32> measured(texts.size() + 1, -1);
        zelFont* const font = engine->createFont(d, strings, measured.data());
        if (widths != nullptr) {
            measured.pop_back();
            *widths = measured;
        }
        return font;
    }

    // Renders one string in a frame of its own, so pictures from separate calls can be compared
    // directly.
    zelTestPicture drawn(zelFont* font, const char* text, zelFloat32 x = 20) {
        beginFrame();
        engine->setFont(font);
        engine->drawText(x, baseline, text, 1.0f);
        return endFrame();
    }

    // The cast keeps characters above 127 from becoming negative indices where char is signed. The
    // font must still exist, since the reference points into the engine's record.
    const zelD3DGlyph& glyph(zelFont* font, char c) {
        return engine->font(font)->glyphs[static_cast<unsigned char>(c)];
    }
};

} // namespace

TEST_F(Text, SetsCapitalsOnTheBaselineAndDescendersBelowIt) {
    zelFont* const font = makeFont(dejaVu("DejaVu Sans", 2, 24));
    ASSERT_NE(font, nullptr);
    const zelTestPicture picture = drawn(font, "Hg");
    // The pen stands here after the H, so this column separates the ink of the two letters.
    const int split = 20 + static_cast<int>(glyph(font, 'H').advanceX);
    const Ink h = inkIn(picture, 0, split);
    const Ink g = inkIn(picture, split, size);
    ASSERT_TRUE(h.any());
    ASSERT_TRUE(g.any());
    EXPECT_NEAR(h.bottom, baselineRow, 1);
    // Rows are counted downwards, so a descender ends at a larger row number than the baseline.
    EXPECT_GT(g.bottom, baselineRow + 3);
    // A 24-pixel cell holds a capital of about 15 pixels.
    EXPECT_GE(h.bottom - h.top + 1, 13);
    EXPECT_LE(h.bottom - h.top + 1, 19);
    engine->deleteFont(font);
}

TEST_F(Text, KernsAPairCloserThanTheGlyphsAdvancesSetThem) {
    zelFont* const font = makeFont(dejaVu("DejaVu Sans", 2, 24));
    ASSERT_NE(font, nullptr);
    engine->setFont(font);
    EXPECT_LT(engine->getKerning('V', 'A'), 0);
    const zelTestPicture kerned = drawn(font, "AV");
    // Drawing the letters in two calls leaves no pair to kern: V starts exactly one A advance
    // after 20. Both pictures end with the right edge of V, so the difference between those edges
    // is the kerning, give or take a pixel of rounding.
    beginFrame();
    engine->setFont(font);
    engine->drawText(20, baseline, "A", 1.0f);
    engine->drawText(20 + glyph(font, 'A').advanceX, baseline, "V", 1.0f);
    const zelTestPicture apart = endFrame();
    const int kernedRight = inkIn(kerned, 0, size).right;
    const int apartRight = inkIn(apart, 0, size).right;
    EXPECT_LT(kernedRight, apartRight);
    EXPECT_NEAR(apartRight - kernedRight, -engine->getKerning('V', 'A'), 1);
    engine->deleteFont(font);
}

TEST_F(Text, SkipsCharactersAboveTheFontsCodes) {
    zelFont* const font = makeFont(dejaVu("DejaVu Sans", 2, 24));
    ASSERT_NE(font, nullptr);
    const zelTestPicture plain = drawn(font, "HH");
    // C3 and A9 are the two UTF-8 bytes of one accented letter. The H after them is not a hex
    // digit, so it ends the escape. Equal pictures show that these bytes neither draw nor move the
    // pen.
    const zelTestPicture skipped = drawn(font, "H\xC3\xA9H\xFF");
    EXPECT_EQ(plain.rgba, skipped.rgba);
    // Two blank pictures would also be equal, so this makes sure something was drawn.
    EXPECT_TRUE(inkIn(plain, 0, size).any());
    engine->deleteFont(font);
}

TEST_F(Text, AdvancesANarrowedSpaceAndDrawsNothingForIt) {
    std::vector<zelInt32> widths;
    zelFont* const font = makeFont(dejaVu("DejaVu Sans", 2, 24), {" ", "H", "HH"}, &widths);
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(widths.size(), 3u);
    // The measured widths are the plain advances; only drawing narrows the space.
    EXPECT_GT(widths[0], 0);
    EXPECT_EQ(widths[2], 2 * widths[1]);
    EXPECT_TRUE(glyph(font, ' ').outline.empty());
    EXPECT_EQ(glyph(font, ' ').textureId, -1);
    // The narrowed advance is rounded up: a measured width of 8 would give 2.4 and so 3.
    EXPECT_EQ(glyph(font, ' ').advanceX, std::ceil(0.3f * widths[0]));

    const zelTestPicture spaced = drawn(font, "H H");
    const zelTestPicture close = drawn(font, "HH");
    const zelTestPicture lone = drawn(font, " ");
    EXPECT_FALSE(inkIn(lone, 0, size).any());
    // Looking only from the end of the first H finds the left edge of the second one. Its shift
    // between the two pictures is the advance of the space alone.
    const int second = 20 + static_cast<int>(glyph(font, 'H').advanceX);
    EXPECT_EQ(inkIn(spaced, second, size).left - inkIn(close, second, size).left,
              static_cast<int>(std::ceil(0.3f * widths[0])));
    engine->deleteFont(font);
}

TEST_F(Text, GivesAFontMadeAfterADeletedOneOnlyItsOwnKerning) {
    zelFont* const sans = makeFont(dejaVu("DejaVu Sans", 2, 24));
    ASSERT_NE(sans, nullptr);
    engine->setFont(sans);
    ASSERT_LT(engine->getKerning('V', 'A'), 0);
    engine->deleteFont(sans);
    EXPECT_EQ(engine->getKerning('V', 'A'), 0) << "no current font after its deletion";

    // A fixed-pitch font kerns nothing.
    zelFont* const mono = makeFont(dejaVu("DejaVu Sans Mono", 3, 24));
    ASSERT_NE(mono, nullptr);
    engine->setFont(mono);
    // Kerning is kept per font record, so the pairs of the deleted font must not show up here.
    EXPECT_TRUE(engine->font(mono)->kerning.empty());
    EXPECT_EQ(engine->getKerning('V', 'A'), 0);
    engine->deleteFont(mono);
}

TEST_F(Text, BuildsEveryGlyphWithNothingToMeasure) {
    // An empty face name, a negative height and no texts must still yield a usable font.
    zelFont* const font = makeFont(dejaVu("", 1, -20));
    ASSERT_NE(font, nullptr);
    const zelD3DFont* record = engine->font(font);
    // The loop covers printable ASCII without the space, which has no texture; the tab checked
    // below has none either.
    for (char c = '!'; c <= '~'; ++c) {
        SCOPED_TRACE(c);
        EXPECT_GT(record->glyphs[static_cast<unsigned char>(c)].textureId, 0);
        EXPECT_GT(record->glyphs[static_cast<unsigned char>(c)].advanceX, 0);
    }
    EXPECT_EQ(record->glyphs[static_cast<unsigned char>('\t')].textureId, -1);
    engine->deleteFont(font);
    EXPECT_EQ(engine->font(font), nullptr);
}

TEST_F(Text, TurnsTextUpsideDownUnderAHalfTurnEscapement) {
    zelFontDescription d = dejaVu("DejaVu Sans", 2, 24);
    // Escapement is in tenths of a degree, so 1800 is 180 degrees. The advance turns negative and
    // the text runs left from its start at 200.
    d.escapement = 1800;
    zelFont* const font = makeFont(d);
    ASSERT_NE(font, nullptr);
    EXPECT_LT(glyph(font, 'H').advanceX, 0);
    const zelTestPicture picture = drawn(font, "g", 200);
    const Ink g = inkIn(picture, 0, size);
    ASSERT_TRUE(g.any());
    // The descender now rises above the baseline, the body hangs below it.
    EXPECT_LT(g.top, baselineRow - 1);
    EXPECT_GT(g.bottom, baselineRow + 5);
    EXPECT_LT(g.right, 201);
    engine->deleteFont(font);
}

TEST_F(Text, SlantsItalicGlyphsWhetherOrNotTheFamilyHasAnItalicFace) {
    // DejaVu Math TeX Gyre has no italic face; where the machine lacks it (or the sans family's
    // oblique faces), the font system's choice has none either, and the glyphs are slanted.
    for (const char* face : {"DejaVu Math TeX Gyre", "DejaVu Sans Mono", "DejaVu Sans"}) {
        SCOPED_TRACE(face);
        // The mean column of the stem's ink in a row band of the glyph, from the top.
        auto stemColumn = [&](const zelTestPicture& picture, const Ink& ink, double from,
                              double to) {
            const int height = ink.bottom - ink.top + 1;
            double sum = 0;
            int count = 0;
            // The fractions select rows of the ink box, both ends included: with 40 rows, 0.25 to
            // 0.4 covers rows 10 to 16 below the top.
            for (int y = ink.top + static_cast<int>(from * height);
                 y <= ink.top + static_cast<int>(to * height); ++y) {
                for (int x = ink.left; x <= ink.right; ++x) {
                    if (picture.at(x, y)[0] > inked) {
                        sum += x;
                        ++count;
                    }
                }
            }
            // A band without ink gives 0 instead of a division by zero.
            return count > 0 ? sum / count : 0.0;
        };
        double lean[2] = {0, 0};
        for (const zelUInt8 italic : {0, 1}) {
            // The large height makes the slant several pixels wide, well clear of the 1.5 pixels
            // allowed for an upright stem.
            zelFontDescription d = dejaVu(face, 3, 96);
            d.italic = italic;
            zelFont* const font = makeFont(d);
            ASSERT_NE(font, nullptr);
            const zelTestPicture picture = drawn(font, "I", 60);
            const Ink ink = inkIn(picture, 0, size);
            ASSERT_TRUE(ink.any());
            // Both bands stay out of the top and bottom quarters, where serifs would shift the
            // mean. A positive result means the stem leans to the right going up.
            lean[italic] =
                stemColumn(picture, ink, 0.25, 0.4) - stemColumn(picture, ink, 0.6, 0.75);
            engine->deleteFont(font);
        }
        EXPECT_LT(std::fabs(lean[0]), 1.5) << "upright";
        EXPECT_GT(lean[1], 2.0) << "italic: the stem's top stands right of its bottom";
    }
}

TEST_F(Text, DrawsNothingWithoutACurrentFont) {
    beginFrame();
    // Clears the current font explicitly, so drawText has no glyphs to use and the frame must stay
    // black.
    engine->setFont(nullptr);
    engine->drawText(20, baseline, "H", 1.0f);
    const zelTestPicture picture = endFrame();
    EXPECT_FALSE(inkIn(picture, 0, size).any());
}
