/*
 * Checks pixel conversion, scaling and YCbCr conversion against known bytes. Single pixels run
 * from case tables through convertOne, while the scaling tests fill a zelPixelBlit themselves to
 * set sizes and pitches. The YCbCr tests feed the same planes to the 32-, 24- and 16-bit
 * converters and compare the output with a formula, with the scalar functions or with stored
 * pictures. Several buffers start with a marker value, so that bytes left unwritten, or written by
 * mistake, show up in the comparison.
 */
#include "client2/gre/zelPixelFormat.h"
#include "client2/gre/zelYuvConvert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// One source pixel converted to every destination the formats allow.
struct Case {
    zelInt32 source;
    // The length of this vector becomes the source pitch, so it must hold exactly one pixel of the
    // source format.
    std::vector<zelUInt8> pixel;
    zelInt32 dest;
    bool reverse;
    // Bytes in memory order. The comparison covers the length too, so a wrong size reported for
    // the destination format fails the case.
    std::vector<zelUInt8> expected;
};

// Sizes the output by asking zelPixelFormatSize, then runs a 1 x 1 blit. The checks in here do not
// stop the test, so a refused conversion also shows as a mismatch at the caller.
std::vector<zelUInt8> convertOne(const Case& c) {
    zelInt32 bytes = 0;
    EXPECT_TRUE(zelPixelFormatSize(c.dest, bytes));
    // No expected result in the tables contains 0xEE, so a byte the conversion skips cannot pass
    // unnoticed.
    std::vector<zelUInt8> out(static_cast<size_t>(bytes), 0xEE);
    zelPixelBlit blit;
    blit.sourceFormat = c.source;
    blit.sourceWidth = 1;
    blit.sourceHeight = 1;
    blit.sourcePitch = static_cast<zelInt32>(c.pixel.size());
    blit.sourcePixels = c.pixel.data();
    blit.destFormat = c.dest;
    blit.destWidth = 1;
    blit.destHeight = 1;
    blit.destPitch = bytes;
    blit.destPixels = out.data();
    blit.reverse = c.reverse;
    EXPECT_TRUE(zelConvertPixels(blit));
    return out;
}

// The channel values all differ, so a swapped pair of channels changes the result.
const std::vector<zelUInt8> rgb{10, 20, 30};
const std::vector<zelUInt8> rgba{10, 20, 30, 40};
// The same colour and alpha as rgba with alpha stored first, which is why formats 1 and 2 expect
// equal results for equal destinations.
const std::vector<zelUInt8> argb{40, 10, 20, 30};
const std::vector<zelUInt8> grey{200};
const std::vector<zelUInt8> greyAlpha{200, 128};

} // namespace

TEST(PixelFormat, ConvertsEveryAllowedPairOfColourFormats) {
    // Reversing turns round the whole destination pixel, alpha included: RGB 10, 20, 30 to format
    // 1 is 10, 20, 30, 255 and reversed 255, 30, 20, 10. Sources without alpha get 255, and grey
    // fills all three colours. Format 0 drops the alpha.
    const Case cases[] = {
        {0, rgb, 0, false, {10, 20, 30}},
        {0, rgb, 0, true, {30, 20, 10}},
        {0, rgb, 1, false, {10, 20, 30, 255}},
        {0, rgb, 1, true, {255, 30, 20, 10}},
        {0, rgb, 2, false, {255, 10, 20, 30}},
        {0, rgb, 2, true, {30, 20, 10, 255}},
        {1, rgba, 0, false, {10, 20, 30}},
        {1, rgba, 0, true, {30, 20, 10}},
        {1, rgba, 1, false, {10, 20, 30, 40}},
        {1, rgba, 1, true, {40, 30, 20, 10}},
        {1, rgba, 2, false, {40, 10, 20, 30}},
        {1, rgba, 2, true, {30, 20, 10, 40}},
        {2, argb, 0, false, {10, 20, 30}},
        {2, argb, 0, true, {30, 20, 10}},
        {2, argb, 1, false, {10, 20, 30, 40}},
        {2, argb, 1, true, {40, 30, 20, 10}},
        {2, argb, 2, false, {40, 10, 20, 30}},
        {2, argb, 2, true, {30, 20, 10, 40}},
        {7, grey, 0, false, {200, 200, 200}},
        {7, grey, 0, true, {200, 200, 200}},
        {7, grey, 1, false, {200, 200, 200, 255}},
        {7, grey, 1, true, {255, 200, 200, 200}},
        {7, grey, 2, false, {255, 200, 200, 200}},
        {7, grey, 2, true, {200, 200, 200, 255}},
        {8, greyAlpha, 0, false, {200, 200, 200}},
        {8, greyAlpha, 0, true, {200, 200, 200}},
        {8, greyAlpha, 1, false, {200, 200, 200, 128}},
        {8, greyAlpha, 1, true, {128, 200, 200, 200}},
        {8, greyAlpha, 2, false, {128, 200, 200, 200}},
        {8, greyAlpha, 2, true, {200, 200, 200, 128}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convertOne(c), c.expected)
            << c.source << " -> " << c.dest << (c.reverse ? " reversed" : "");
    }
}

TEST(PixelFormat, WritesWholeSixteenBitWordsFromGrey) {
    // Grey 200: 5 bits 25, 6 bits 50, 4 bits 12; alpha 128: top bit 1, nibble 8.
    const auto word = [](zelUInt32 w) {
        // Low byte first: grey 200 in format 13 is the word 0xCE59, stored as 0x59, 0xCE.
        return std::vector<zelUInt8>{static_cast<zelUInt8>(w), static_cast<zelUInt8>(w >> 8)};
    };
    // The rows with reverse set expect the same word as an unreversed conversion would give, so
    // the flag must not swap fields or bytes here. Grey without alpha leaves the alpha bits of
    // formats 14, 15 and 16 at zero, unlike the byte formats above, which get 255. With alpha 128,
    // format 16 expects 0x8CCC.
    const Case cases[] = {
        {7, grey, 13, false, word(25u << 11 | 50u << 5 | 25u)},
        {7, grey, 13, true, word(25u << 11 | 50u << 5 | 25u)},
        {7, grey, 14, false, word(25u << 10 | 25u << 5 | 25u)},
        {7, grey, 15, false, word(25u << 10 | 25u << 5 | 25u)},
        {7, grey, 16, false, word(12u << 8 | 12u << 4 | 12u)},
        {8, greyAlpha, 13, false, word(25u << 11 | 50u << 5 | 25u)},
        {8, greyAlpha, 14, false, word(1u << 15 | 25u << 10 | 25u << 5 | 25u)},
        {8, greyAlpha, 15, true, word(1u << 15 | 25u << 10 | 25u << 5 | 25u)},
        {8, greyAlpha, 16, false, word(8u << 12 | 12u << 8 | 12u << 4 | 12u)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convertOne(c), c.expected) << c.source << " -> " << c.dest;
    }
}

TEST(PixelFormat, CopiesOneAndTwoByteFormatsOnlyToThemselves) {
    // Reversal has no meaning for a plain copy, so each of these formats must refuse it even to
    // itself.
    for (zelInt32 f : {3, 4, 5, 6, 7, 8, 9, 13, 14, 15, 16}) {
        EXPECT_TRUE(zelPixelConversionExists(f, f, false)) << f;
        EXPECT_FALSE(zelPixelConversionExists(f, f, true)) << f;
    }
    // The two bytes differ, so a copy that swapped them would fail.
    const Case copy{16, {0x34, 0x12}, 16, false, {0x34, 0x12}};
    EXPECT_EQ(convertOne(copy), copy.expected);
}

TEST(PixelFormat, RefusesPairsWithoutConversion) {
    struct Refused {
        zelInt32 source, dest;
        bool reverse;
    };
    // The refused pairs cover colour to 16-bit words, 16-bit words back to colour, colour to grey,
    // a copy with reversal, and codes outside the known range at both ends (-1 and 17). Format 10
    // is refused even to itself.
    const Refused cases[] = {{10, 10, false}, {0, 13, false}, {1, 7, false}, {13, 0, false},
                             {3, 4, false},   {3, 3, true},   {7, 8, false}, {0, 17, false},
                             {17, 17, false}, {-1, 0, false}, {2, 16, true}};
    for (const Refused& c : cases) {
        EXPECT_FALSE(zelPixelConversionExists(c.source, c.dest, c.reverse))
            << c.source << " -> " << c.dest;
    }
    zelUInt8 in[4] = {1, 2, 3, 4};
    zelUInt8 out[4] = {9, 9, 9, 9};
    zelPixelBlit blit;
    blit.sourceFormat = 10;
    blit.destFormat = 10;
    // Sizes, pitches and pointers are filled in properly, leaving the format pair as the reason
    // for the refusal.
    blit.sourceWidth = blit.sourceHeight = blit.destWidth = blit.destHeight = 1;
    blit.sourcePitch = blit.destPitch = 4;
    blit.sourcePixels = in;
    blit.destPixels = out;
    EXPECT_FALSE(zelConvertPixels(blit));
    // Format 1 to itself is an allowed pair, so this second refusal can only come from the nonzero
    // reserved field.
    blit.sourceFormat = blit.destFormat = 1;
    blit.sourceReserved = 1;
    EXPECT_FALSE(zelConvertPixels(blit));
    // Neither refused call may write to the destination.
    EXPECT_EQ(out[0], 9);
    // Starting from -1 shows that an unknown format leaves the size argument alone.
    zelInt32 bytes = -1;
    EXPECT_FALSE(zelPixelFormatSize(17, bytes));
    EXPECT_EQ(bytes, -1);
}

TEST(PixelFormat, ScalesWithBresenhamDistributedIndices) {
    struct Case {
        zelInt32 source, dest;
        std::vector<zelUInt8> expected; // source index per destination pixel
    };
    // Shrinking is not plain truncation: 10 to 4 expects 0, 2, 5, 9, where truncating i * 10 / 4
    // would end on 7. Growing repeats indices, so 2 to 7 uses the first pixel four times and the
    // second three times.
    const Case cases[] = {
        {3, 5, {0, 0, 1, 1, 2}}, {5, 3, {0, 2, 4}},     {4, 4, {0, 1, 2, 3}},          {6, 1, {0}},
        {1, 4, {0, 0, 0, 0}},    {10, 4, {0, 2, 5, 9}}, {2, 7, {0, 0, 0, 0, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        // A grey picture whose pixel values are their indices, scaled along x and along y.
        std::vector<zelUInt8> source(static_cast<size_t>(c.source));
        for (zelInt32 i = 0; i < c.source; ++i) {
            source[static_cast<size_t>(i)] = static_cast<zelUInt8>(i);
        }
        std::vector<zelUInt8> row(static_cast<size_t>(c.dest));
        zelPixelBlit blit;
        // Grey to grey keeps one byte per pixel and changes no values, so pitches equal widths and
        // the output can be read directly as source indices.
        blit.sourceFormat = blit.destFormat = 7;
        blit.sourceWidth = c.source;
        blit.sourceHeight = 1;
        blit.sourcePitch = c.source;
        blit.sourcePixels = source.data();
        blit.destWidth = c.dest;
        blit.destHeight = 1;
        blit.destPitch = c.dest;
        blit.destPixels = row.data();
        ASSERT_TRUE(zelConvertPixels(blit));
        EXPECT_EQ(row, c.expected) << c.source << " -> " << c.dest << " across";

        std::vector<zelUInt8> column(static_cast<size_t>(c.dest));
        // The blit is reused: formats and source pointer carry over, and a pitch of 1 makes the
        // same bytes a column. Both pitches have to change along with the sizes, or the rows would
        // be read and written at the wrong distance.
        blit.sourceWidth = 1;
        blit.sourceHeight = c.source;
        blit.sourcePitch = 1;
        blit.destWidth = 1;
        blit.destHeight = c.dest;
        blit.destPitch = 1;
        blit.destPixels = column.data();
        ASSERT_TRUE(zelConvertPixels(blit));
        EXPECT_EQ(column, c.expected) << c.source << " -> " << c.dest << " down";
    }
}

TEST(PixelFormat, ScalesAndConvertsInOnePass) {
    // 2 x 2 RGB to 4 x 3 ARGB reversed: every destination pixel holds its source's colour.
    const zelUInt8 source[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    // 4 x 3 pixels of 4 bytes, 48 in all, with the pitch of 16 set below leaving no padding.
    std::vector<zelUInt8> dest(4 * 3 * 4);
    zelPixelBlit blit;
    blit.sourceFormat = 0;
    blit.sourceWidth = 2;
    blit.sourceHeight = 2;
    blit.sourcePitch = 6;
    blit.sourcePixels = source;
    blit.destFormat = 2;
    blit.destWidth = 4;
    blit.destHeight = 3;
    blit.destPitch = 16;
    blit.destPixels = dest.data();
    // Reversed ARGB lies in memory as blue, green, red, alpha, so the red source pixel is expected
    // as 0, 0, 255, 255.
    blit.reverse = true;
    ASSERT_TRUE(zelConvertPixels(blit));
    const auto at = [&](int x, int y) {
        const zelUInt8* p = &dest[static_cast<size_t>(y * 16 + x * 4)];
        return std::vector<zelUInt8>(p, p + 4);
    };
    // The four corners are compared. Column 3 must come from source column 1 and row 2 from source
    // row 1, so the corners show each of the four source pixels once.
    EXPECT_EQ(at(0, 0), (std::vector<zelUInt8>{0, 0, 255, 255}));
    EXPECT_EQ(at(3, 0), (std::vector<zelUInt8>{0, 255, 0, 255}));
    EXPECT_EQ(at(0, 2), (std::vector<zelUInt8>{255, 0, 0, 255}));
    EXPECT_EQ(at(3, 2), (std::vector<zelUInt8>{9, 9, 9, 255}));
}

TEST(PixelFormat, MapsPictureCodesToEngineCodes) {
    // Indexed by picture code: code 0 is engine format 1 and code 1 is format 0, so the two
    // numberings must not be mixed. The first code past the table gives -1.
    const zelInt32 expected[] = {1, 0, 2, 10, 11, 12, 7, 8};
    for (zelInt32 code = 0; code < 8; ++code) {
        EXPECT_EQ(zelPixelFormatFromPictureCode(code), expected[code]);
    }
    EXPECT_EQ(zelPixelFormatFromPictureCode(8), -1);
}

// Video carries BT.601 YCbCr in the studio range: luma 16 .. 235 and chroma 16 .. 240 stretch to
// the full 0 .. 255 of RGB, and values beyond the range clamp.
TEST(YuvConvert, TurnsStudioRangeBt601IntoFullRangeRgb) {
    struct Case {
        zelUInt8 y, u, v;
        zelUInt8 r, g, b;
    };
    // Works out the expected colour in floating point, apart from the converters. Luma spans 219
    // steps and chroma 224 around 128, so luma 235 becomes 219 * 255 / 219 = 255.
    const auto expect = [](zelUInt8 y, zelUInt8 u, zelUInt8 v) {
        const double luma = (y - 16.0) * 255.0 / 219.0;
        const double cu = (u - 128.0) * 255.0 / 224.0;
        const double cv = (v - 128.0) * 255.0 / 224.0;
        // Clamps before rounding, since a value outside 0 to 255 would not fit the byte: with
        // neutral chroma, luma 0 gives -18.6 and becomes 0, luma 255 gives 278.3 and becomes 255.
        const auto clamp = [](double x) {
            return static_cast<zelUInt8>(std::lround(x < 0 ? 0 : x > 255 ? 255 : x));
        };
        return Case{y,
                    u,
                    v,
                    clamp(luma + 1.402 * cv),
                    clamp(luma - 0.344136 * cu - 0.714136 * cv),
                    clamp(luma + 1.772 * cu)};
    };
    const Case cases[] = {expect(16, 128, 128),  expect(235, 128, 128), expect(81, 90, 240),
                          expect(145, 54, 34),   expect(41, 240, 110),  expect(0, 0, 0),
                          expect(255, 255, 255), expect(128, 200, 60),  expect(210, 16, 146),
                          expect(170, 166, 16),  expect(106, 202, 222), expect(0, 255, 0)};
    // The studio black, white and red an encoder writes for RGB black, white and red.
    EXPECT_EQ(cases[0].r + cases[0].g + cases[0].b, 0);
    EXPECT_EQ(cases[1].r + cases[1].g + cases[1].b, 3 * 255);
    // Not exactly 255: the encoded samples 81, 90, 240 are rounded themselves and give about 254.4
    // for red.
    EXPECT_GE(cases[2].r, 254);
    EXPECT_LE(cases[2].g + cases[2].b, 2);
    for (const Case& c : cases) {
        // A 2 x 2 picture of one colour.
        const zelUInt8 y[4] = {c.y, c.y, c.y, c.y};
        // One u and one v sample serve all four pixels, so the chroma planes are single bytes
        // inside the case and have a pitch of 1.
        zelYuvPlanes planes;
        planes.y = y;
        planes.u = &c.u;
        planes.v = &c.v;
        planes.yPitch = 2;
        planes.uPitch = planes.vPitch = 1;
        zelUInt8 bgra[16];
        zelYuv420ToBgra(planes, 2, 2, bgra, 8);
        zelUInt8 bgr[12];
        zelYuv420ToBgr(planes, 2, 2, bgr, 6);
        zelUInt8 rgb565[8];
        zelYuv420To565(planes, 2, 2, rgb565, 4);
        for (int i = 0; i < 4; ++i) {
            // The converters may differ from the floating-point formula by one step through
            // rounding, but alpha must be exactly 255.
            EXPECT_NEAR(bgra[i * 4 + 2], c.r, 1) << int(c.y) << "," << int(c.u) << "," << int(c.v);
            EXPECT_NEAR(bgra[i * 4 + 1], c.g, 1);
            EXPECT_NEAR(bgra[i * 4 + 0], c.b, 1);
            EXPECT_EQ(bgra[i * 4 + 3], 255);
            // Between layouts there is no tolerance, as they should hold the same colour.
            EXPECT_EQ(bgr[i * 3 + 0], bgra[i * 4 + 0]);
            EXPECT_EQ(bgr[i * 3 + 2], bgra[i * 4 + 2]);
            // The word is put together low byte first, with red in the top five bits and green in
            // the middle six. The low bits are cut off rather than rounded: 98 gives 98 >> 3 = 12.
            const zelUInt32 word = rgb565[i * 2] | rgb565[i * 2 + 1] << 8;
            EXPECT_EQ(word >> 11, static_cast<zelUInt32>(bgra[i * 4 + 2] >> 3));
            EXPECT_EQ((word >> 5) & 63, static_cast<zelUInt32>(bgra[i * 4 + 1] >> 2));
        }
    }
}

TEST(YuvConvert, ConvertsEvenRegionsOnly) {
    // A 3 x 2 region converts 2 x 2 pixels and leaves the third column alone.
    const zelUInt8 y[6] = {100, 100, 100, 100, 100, 100};
    const zelUInt8 u[2] = {128, 128};
    const zelUInt8 v[2] = {128, 128};
    zelYuvPlanes planes{y, u, v, 3, 1, 1};
    // The filler 7 differs from the converted value 98, so untouched bytes can be told apart.
    std::vector<zelUInt8> out(3 * 2 * 4, 7);
    zelYuv420ToBgra(planes, 3, 2, out.data(), 12);
    EXPECT_EQ(out[0], 98); // (100 - 16) * 255 / 219
    // With 4 bytes per pixel and a pitch of 12, byte 8 starts the third pixel of the first row and
    // byte 12 + 8 that of the second.
    EXPECT_EQ(out[8], 7);
    EXPECT_EQ(out[12 + 4], 98);
    EXPECT_EQ(out[12 + 8], 7);
}

// The vector conversion gives the pixel-by-pixel one's results to the bit, for every layout,
// on random samples (extremes included) and widths that leave a remainder after the vector
// steps; the surface bytes past the region stay untouched.
TEST(YuvConvert, VectorConversionEqualsThePixelByPixelOne) {
    // The fixed seed gives the same samples on every run of a build, so a failure can be repeated.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> sample(0, 255);
    struct Layout {
        // Both functions of a pair take the same arguments, which lets one loop drive all three
        // layouts.
        void (*fast)(const zelYuvPlanes&, zelInt32, zelInt32, zelUInt8*, zelInt32);
        void (*reference)(const zelYuvPlanes&, zelInt32, zelInt32, zelUInt8*, zelInt32);
        int bytes;
    };
    const Layout layouts[] = {{zelYuv420ToBgra, zel::gre::yuv::toBgraScalar, 4},
                              {zelYuv420ToBgr, zel::gre::yuv::toBgrScalar, 3},
                              {zelYuv420To565, zel::gre::yuv::to565Scalar, 2}};
    // The widths are even because chroma has half the columns; 34, for example, is two pixels more
    // than a multiple of 16.
    for (const int width : {16, 34, 66, 110}) {
        const int height = 6;
        std::vector<zelUInt8> y(static_cast<size_t>(width * height));
        // Evaluated from left to right: width 34 and height 6 give 17 * 6 / 2 = 51 samples, three
        // rows of 17.
        std::vector<zelUInt8> u(static_cast<size_t>(width / 2 * height / 2));
        std::vector<zelUInt8> v(u.size());
        // About one sample in four is forced to 0 or 255, so that the clamping at both ends is
        // exercised often.
        for (auto* plane : {&y, &u, &v})
            for (auto& s : *plane)
                s = static_cast<zelUInt8>(random() % 4 == 0 ? (random() & 1) * 255 : sample(random));
        const zelYuvPlanes planes{y.data(), u.data(), v.data(), width, width / 2, width / 2};
        for (const Layout& layout : layouts) {
            // Each row has 8 spare bytes of filler. As whole buffers are compared, a vector step
            // that wrote past the row's end would show up.
            const int pitch = width * layout.bytes + 8;
            std::vector<zelUInt8> fast(static_cast<size_t>(pitch * height), 0x5A);
            std::vector<zelUInt8> reference(fast.size(), 0x5A);
            layout.fast(planes, width, height, fast.data(), pitch);
            layout.reference(planes, width, height, reference.data(), pitch);
            ASSERT_EQ(fast, reference) << "width " << width << ", " << layout.bytes << " bytes";
        }
    }
}

namespace {

// A file that cannot be opened gives an empty vector, which the size checks of the caller then
// report.
std::vector<zelUInt8> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// ffmpeg's own conversion of two studio-range pictures (its test pattern and its colour bars,
// the bars with luma below 16) is the reference: every pixel of every layout lies within 2 of it.
TEST(YuvConvert, AgreesWithFfmpegOnStudioRangePictures) {
    const int width = 64;
    const int height = 48;
    // Chroma adds half as many bytes again as luma: 64 x 48 gives 3072 + 768 + 768 = 4608.
    const size_t yuvBytes = width * height * 3 / 2;
    const size_t rgbBytes = width * height * 3;
    const std::string base = std::string(KEMRO_TEST_DATA_DIR) + "/yuv/studio_bars_64x48";
    const std::vector<zelUInt8> yuv = readFile(base + ".yuv");
    const std::vector<zelUInt8> rgb = readFile(base + ".rgb");
    // Each file holds the two pictures back to back. These checks must stop the test, since the
    // pointers below are worked out from the sizes without further checks.
    ASSERT_EQ(yuv.size(), 2 * yuvBytes);
    ASSERT_EQ(rgb.size(), 2 * rgbBytes);
    for (int picture = 0; picture < 2; ++picture) {
        const zelUInt8* y = yuv.data() + picture * yuvBytes;
        const zelUInt8* u = y + width * height;
        const zelUInt8* v = u + width * height / 4;
        const zelYuvPlanes planes{y, u, v, width, width / 2, width / 2};
        const zelUInt8* want = rgb.data() + picture * rgbBytes;
        std::vector<zelUInt8> bgra(static_cast<size_t>(width * height * 4));
        std::vector<zelUInt8> bgr(static_cast<size_t>(width * height * 3));
        std::vector<zelUInt8> words(static_cast<size_t>(width * height * 2));
        zelYuv420ToBgra(planes, width, height, bgra.data(), width * 4);
        zelYuv420ToBgr(planes, width, height, bgr.data(), width * 3);
        zelYuv420To565(planes, width, height, words.data(), width * 2);
        int worst = 0;
        for (int i = 0; i < width * height; ++i) {
            const zelUInt32 word = words[i * 2] | words[i * 2 + 1] << 8;
            const int got565[3] = {static_cast<int>(word >> 11), static_cast<int>((word >> 5) & 63),
                                   static_cast<int>(word & 31)};
            const int bits[3] = {5, 6, 5};
            for (int c = 0; c < 3; ++c) {
                const int expected = want[i * 3 + c];
                // The reference stores red first and the output blue first, so component c sits at
                // byte 2 - c.
                const int fromBgra = bgra[i * 4 + 2 - c];
                worst = std::max(worst, std::abs(fromBgra - expected));
                EXPECT_NEAR(fromBgra, expected, 2)
                    << "picture " << picture << ", pixel " << i % width << ", " << i / width
                    << ", component " << c;
                EXPECT_NEAR(bgr[i * 3 + 2 - c], expected, 2);
                // The 16-bit layout keeps the top bits of a value within 2 of ffmpeg's.
                const int top = got565[c] << (8 - bits[c]);
                // A 5-bit value stands for a span of 8: 12 covers 96 to 103, so expected values
                // from 94 to 105 pass.
                EXPECT_TRUE(top <= expected + 2 && expected - 2 < top + (1 << (8 - bits[c])))
                    << "565 pixel " << i << ", component " << c;
            }
        }
        // Stores the largest BGRA difference in the test report, so it can be read even when
        // everything passes.
        RecordProperty("worstDifference" + std::to_string(picture), worst);
    }
}
