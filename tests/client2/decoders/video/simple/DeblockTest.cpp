#include "client2/decoders/video/simple/zelDeblock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace zel::vdec;

// A map of one quantiser for every macroblock of a width x height picture.
struct uniformMap {
    uniformMap(int width, int height, int qp)
        : values(static_cast<size_t>((width + 15) / 16) * ((height + 15) / 16), qp) {
        map.values = values.data();
        map.columns = (width + 15) / 16;
        map.rows = (height + 15) / 16;
    }
    uniformMap(const uniformMap&) = delete;
    operator const quantiserMap&() const { return map; }
    std::vector<zelInt32> values;
    quantiserMap map;
};

uniformMap layerWithQuantiser(int width, int height, int qp) {
    return uniformMap(width, height, qp);
}

std::vector<zelUInt8> picture(int width, int height, zelUInt8 value) {
    return std::vector<zelUInt8>(static_cast<size_t>(width) * height * 3 / 2, value);
}

TEST(Deblock, FlatPicturesStayFlat) {
    const auto layer = layerWithQuantiser(64, 48, 31);
    for (auto filter : {deblockTenPixel, deblockFourPixel}) {
        auto p = picture(64, 48, 90);
        filter(64, 48, layer, p.data());
        EXPECT_EQ(p, picture(64, 48, 90));
    }
}

TEST(Deblock, FourPixelFilterSoftensAStep) {
    // Rows 0-7 black, 8-15 at 80 on a 16 x 32 picture: the edge above row 8 is filtered.
    const int w = 16;
    const int h = 32;
    auto p = picture(w, h, 0);
    for (int y = 8; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            p[y * w + x] = 80;
    }
    auto q2 = p;
    deblockFourPixel(w, h, layerWithQuantiser(w, h, 3), p.data());
    EXPECT_EQ(p[6 * w], 15);
    EXPECT_EQ(p[7 * w], 30);
    EXPECT_EQ(p[8 * w], 50);
    EXPECT_EQ(p[9 * w], 65);
    // Quantisers of 2 and below leave every edge alone.
    const auto before = q2;
    deblockFourPixel(w, h, layerWithQuantiser(w, h, 2), q2.data());
    EXPECT_EQ(q2, before);
}

TEST(Deblock, LastEdgeOfEachDirectionIsNotFiltered) {
    // A 16 x 16 picture has no filtered edge: 8 is not below 16 - 8.
    auto p = picture(16, 16, 0);
    for (int i = 0; i < 16 * 16; ++i)
        p[i] = static_cast<zelUInt8>((i % 16 < 8) ? 10 : 200);
    const auto before = p;
    deblockTenPixel(16, 16, layerWithQuantiser(16, 16, 31), p.data());
    deblockFourPixel(16, 16, layerWithQuantiser(16, 16, 31), p.data());
    EXPECT_EQ(p, before);
}

TEST(Deblock, TenPixelFilterSmoothsAGentleStepInDcMode) {
    const int w = 32;
    const int h = 32;
    auto p = picture(w, h, 100);
    for (int y = 0; y < h; ++y) {
        for (int x = 16; x < w; ++x)
            p[y * w + x] = 104;
    }
    deblockTenPixel(w, h, layerWithQuantiser(w, h, 10), p.data());
    // The vertical edge left of column 16 is smoothed into a ramp.
    EXPECT_GT(p[5 * w + 15], 100);
    EXPECT_LT(p[5 * w + 16], 104);
    EXPECT_LE(p[5 * w + 14], p[5 * w + 15]);
}

} // namespace
