/*
 * Checks the YUV 4:2:0 to RGB conversion against the double-precision formulas, the scalar routine
 * and a few hand-picked pixels. A picture fills its planes with repeatable pseudo-random samples
 * and hands out a view that points into them, so it has to outlive the view. The main test
 * converts one view twice per layout, requires both buffers to agree byte for byte, then unpacks
 * each pixel and compares it with the formulas. Output buffers in the tests on random pictures
 * start as 0xEE, which makes a stray write visible.
 */
#include "media/video/floatingPoint/decoders/common/zelYuvToRgb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct picture {
    int width;
    int height;
    std::vector<zelUInt8> y, u, v;
    // Halving rounds down, so a 17x5 picture gets 8x2 chroma samples. v takes its size from u,
    // which relies on u being declared, and so initialised, first.
    explicit picture(int w, int h)
        : width(w), height(h), y(static_cast<size_t>(w) * h),
          u(static_cast<size_t>(w / 2) * (h / 2)), v(u.size()) {
        unsigned seed = 12345;
        // The generator wraps modulo 2^32 and starts from a fixed seed, so a failure repeats. Bits
        // 16 to 23 are used because the low bits of such a generator repeat after short periods.
        auto next = [&] {
            seed = seed * 1103515245u + 12345u;
            return static_cast<zelUInt8>(seed >> 16);
        };
        for (auto& s : y)
            s = next();
        for (auto& s : u)
            s = next();
        for (auto& s : v)
            s = next();
    }
    zelYuv420Picture view() const {
        return {y.data(), u.data(), v.data(), width, width / 2, width, height};
    }
};

// Rounds first and clamps second: luma 235 with neutral chroma gives 254.916 and becomes 255, luma
// 255 gives 278.196 and is cut to 255.
int exact(double value) {
    return static_cast<int>(std::clamp(std::lround(value), 0L, 255L));
}

// The conversion formulas of ITU-R BT.601 for studio-range samples, in double precision.
void referenceRgb(int y, int u, int v, int& r, int& g, int& b) {
    r = exact(1.164 * (y - 16) + 1.596 * (v - 128));
    g = exact(1.164 * (y - 16) - 0.392 * (u - 128) - 0.813 * (v - 128));
    b = exact(1.164 * (y - 16) + 2.017 * (u - 128));
}

TEST(YuvToRgb, EveryLayoutMatchesTheFormulasWithinOneStep) {
    const picture p(38, 6); // a width that leaves a tail after the 16-pixel groups
    const zelRgbLayout layouts[] = {zelRgbLayout::bgra32, zelRgbLayout::rgba32, zelRgbLayout::bgr24,
                                    zelRgbLayout::rgb24, zelRgbLayout::rgb565};
    for (const auto layout : layouts) {
        const int bytes = rgbLayoutBytes(layout);
        // Five spare bytes per row make the pitch differ from the row size, so a converter that
        // ignores the pitch fails.
        const int pitch = p.width * bytes + 5;
        std::vector<zelUInt8> fast(static_cast<size_t>(pitch) * p.height, 0xEE);
        std::vector<zelUInt8> portable(fast.size(), 0xEE);
        ASSERT_TRUE(convertYuv420ToRgb(p.view(), layout, fast.data(), pitch, 200));
        ASSERT_TRUE(zel::vdec::rgb::convertScalar(p.view(), layout, portable.data(), pitch, 200));
        EXPECT_EQ(fast, portable) << "layout " << static_cast<int>(layout);
        for (int row = 0; row < p.height; ++row) {
            for (int x = 0; x < p.width; ++x) {
                int r, g, b;
                referenceRgb(p.y[row * p.width + x], p.u[(row / 2) * (p.width / 2) + x / 2],
                             p.v[(row / 2) * (p.width / 2) + x / 2], r, g, b);
                const zelUInt8* px = fast.data() + row * pitch + x * bytes;
                int gr, gg, gb, ga = 200;
                switch (layout) {
                case zelRgbLayout::bgra32:
                    gb = px[0], gg = px[1], gr = px[2], ga = px[3];
                    break;
                case zelRgbLayout::rgba32:
                    gr = px[0], gg = px[1], gb = px[2], ga = px[3];
                    break;
                case zelRgbLayout::bgr24:
                    gb = px[0], gg = px[1], gr = px[2];
                    break;
                case zelRgbLayout::rgb24:
                    gr = px[0], gg = px[1], gb = px[2];
                    break;
                default: {
                    const int word = px[0] | px[1] << 8;
                    gr = (word >> 11) << 3, gg = ((word >> 5) & 63) << 2, gb = (word & 31) << 3;
                    // The unpacked word has zeros in the bits that rgb565 drops, so the reference
                    // loses the same bits before the comparison.
                    r &= ~7, g &= ~3, b &= ~7;
                    break;
                }
                }
                // A difference of one before truncation can cross a step: 7 packs to 0 but 8 stays
                // 8, hence the tolerance of 8.
                const int tolerance = layout == zelRgbLayout::rgb565 ? 8 : 1;
                ASSERT_LE(std::abs(gr - r), tolerance) << row << "," << x;
                ASSERT_LE(std::abs(gg - g), tolerance) << row << "," << x;
                ASSERT_LE(std::abs(gb - b), tolerance) << row << "," << x;
                ASSERT_EQ(ga, 200);
            }
            // Nothing is written past the converted width.
            for (int i = p.width * bytes; i < pitch; ++i)
                ASSERT_EQ(fast[row * pitch + i], 0xEE);
        }
    }
}

TEST(YuvToRgb, OddSizesConvertTheEvenPartOnly) {
    const picture p(17, 5);
    std::vector<zelUInt8> out(17 * 4 * 5, 0xEE);
    ASSERT_TRUE(convertYuv420ToRgb(p.view(), zelRgbLayout::bgra32, out.data(), 17 * 4));
    EXPECT_EQ(out[16 * 4], 0xEE);     // column 16 is left alone
    EXPECT_EQ(out[4 * 17 * 4], 0xEE); // row 4 too
    // The fourth byte is alpha. A colour byte could be 0xEE by chance and would prove nothing.
    EXPECT_NE(out[15 * 4 + 3], 0xEE); // column 15 is written
    zelYuv420Picture broken = p.view();
    broken.u = nullptr;
    EXPECT_FALSE(convertYuv420ToRgb(broken, zelRgbLayout::bgra32, out.data(), 17 * 4));
}

TEST(YuvToRgb, BlackAndWhiteStayPure) {
    // Chroma 128 cancels the colour terms, so one sample serves as both planes. Luma 16 gives 0
    // and luma 235 gives 254.916, rounded to 255.
    zelUInt8 y[4] = {16, 235, 16, 235};
    zelUInt8 c[1] = {128};
    const zelYuv420Picture p{y, c, c, 2, 1, 2, 2};
    zelUInt8 out[2 * 2 * 3];
    ASSERT_TRUE(convertYuv420ToRgb(p, zelRgbLayout::rgb24, out, 6));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 255);
    EXPECT_EQ(out[4], 255);
    EXPECT_EQ(out[5], 255);
}

} // namespace
