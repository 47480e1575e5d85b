/*
 * Checks the bytes the engine writes when pictures are uploaded as textures or into pixel buffers,
 * by reading them back from the memory of a RecordingDevice surface. Each upload builds a fresh
 * engine around its own device, sets the surface layout on that device before init, and then finds
 * the surface through the engine or through a raw device pointer kept from before the move. One
 * test runs a table of source and surface layouts through a shared helper, another covers planar
 * YUV, and the last stretches a picture over a surface of another size.
 */
#include "EngineFixture.h"

#include "client2/engine/zelImage.h"

#include <vector>

namespace {

// Each layout is a bit count followed by the alpha, red, green and blue masks. The three with an
// alpha mask of 0 cannot hold transparency, so their cases expect hasAlpha to be false.
const auto a8r8g8b8 = RecordingDevice::format(32, 0xFF000000, 0xFF0000, 0xFF00, 0xFF);
const auto a1r5g5b5 = RecordingDevice::format(16, 0x8000, 0x7C00, 0x03E0, 0x1F);
const auto a4r4g4b4 = RecordingDevice::format(16, 0xF000, 0x0F00, 0x00F0, 0x0F);
const auto x8r8g8b8 = RecordingDevice::format(32, 0, 0xFF0000, 0xFF00, 0xFF);
const auto r8g8b8 = RecordingDevice::format(24, 0, 0xFF0000, 0xFF00, 0xFF);
const auto r5g6b5 = RecordingDevice::format(16, 0, 0xF800, 0x07E0, 0x1F);

// One row of the conversion table: pixel holds the bytes of a single source pixel in picture
// order, expected the bytes as they lie in the surface, which is blue first for the 24 and 32 bit
// layouts.
struct Case {
    const char* name;
    zelSurfaceFormat surface;
    // True sends the picture through setPixelBuffer, false through setTexture.
    bool pixelBuffer;
    // Goes into zelImage::format as it stands, so it has to agree with the number of bytes in
    // pixel.
    zelInt32 source;
    std::vector<zelUInt8> pixel;
    std::vector<zelUInt8> expected; // the first surface pixel
    bool hasAlpha;
};

// Splits a 16-bit surface value into bytes, low byte first, and drops higher bits: 1 << 10 | 2 <<
// 5 | 3 is 0x0443 and gives {0x43, 0x04}.
std::vector<zelUInt8> word(zelUInt32 w) {
    return {static_cast<zelUInt8>(w), static_cast<zelUInt8>(w >> 8)};
}

// Uploads a 2 x 2 picture of one pixel value and returns the first surface pixel.
std::vector<zelUInt8> upload(const Case& c, bool& hasAlpha) {
    // The engine takes ownership of the device, so the raw pointer is fetched before the move and
    // is good only while the engine lives.
    auto owned = std::make_unique<RecordingDevice>();
    RecordingDevice* device = owned.get();
    // With a single entry in the list the engine has no other texture layout to pick.
    if (!c.pixelBuffer) {
        device->formats = {c.surface};
    }
    device->plainFormat = c.surface;
    zelD3DRenderingEngine engine(std::move(owned));
    zelOffscreenWidget widget(10, 10);
    EXPECT_TRUE(engine.init(&widget, 10, 10, false));
    std::vector<zelUInt8> pixels;
    for (int i = 0; i < 4; ++i) {
        pixels.insert(pixels.end(), c.pixel.begin(), c.pixel.end());
    }
    zelImage image;
    image.pixels = pixels.data();
    image.format = c.source;
    image.width = image.height = 2;
    zelInt32 id;
    RecordingDevice::Surface* surface = nullptr;
    if (c.pixelBuffer) {
        engine.genPixelBuffers(1, &id);
        engine.setPixelBuffer(id, image, false);
        hasAlpha = engine.pixelBufferHasAlpha(id);
        // The surface behind a pixel buffer is reached through the device, that of a texture
        // through the engine.
        surface = static_cast<RecordingDevice::Surface*>(device->lastPlainSurface);
    } else {
        engine.genTextures(1, &id);
        engine.setTexture(id, image, 0, 0);
        hasAlpha = engine.textureHasAlpha(id);
        surface = static_cast<RecordingDevice::Surface*>(engine.texture(id)->surface.get());
    }
    EXPECT_EQ(engine.getLastError(), 0) << c.name;
    // An empty result equals no expected value in the table, so a missing surface fails the
    // caller's comparison under the case's name.
    if (surface == nullptr) {
        return {};
    }
    // Copied out because the engine and its device are destroyed on return.
    return std::vector<zelUInt8>(surface->pixels.begin(),
                                 surface->pixels.begin() + c.surface.bitCount / 8);
}

} // namespace

// Narrow channels keep the top bits of each byte. For 1555, 10, 20 and 30 shift right by 3 to 1, 2
// and 3, and alpha 200 sets the single alpha bit; for 565, green keeps six bits, so 20 >> 2 is 5.
// Sources without alpha leave the alpha bits at 0.
TEST(TextureUpload, ConvertsPicturesIntoTheSurfaceLayouts) {
    const std::vector<zelUInt8> rgb{10, 20, 30};
    const std::vector<zelUInt8> rgba{10, 20, 30, 200};
    const std::vector<zelUInt8> argb{200, 10, 20, 30};
    const std::vector<zelUInt8> grey{200};
    const std::vector<zelUInt8> greyAlpha{200, 128};
    const Case cases[] = {
        {"rgb 32", a8r8g8b8, false, 0, rgb, {30, 20, 10, 0}, false},
        {"rgba 32", a8r8g8b8, false, 1, rgba, {30, 20, 10, 200}, true},
        {"argb 32", a8r8g8b8, false, 2, argb, {30, 20, 10, 200}, true},
        {"grey 32", a8r8g8b8, false, 7, grey, {200, 200, 200, 0}, false},
        {"grey alpha 32", a8r8g8b8, false, 8, greyAlpha, {200, 200, 200, 128}, true},
        {"rgb 1555", a1r5g5b5, false, 0, rgb, word(1u << 10 | 2u << 5 | 3u), false},
        {"rgba 1555", a1r5g5b5, false, 1, rgba, word(1u << 15 | 1u << 10 | 2u << 5 | 3u), true},
        {"argb 1555", a1r5g5b5, false, 2, argb, word(1u << 15 | 1u << 10 | 2u << 5 | 3u), true},
        {"grey 1555", a1r5g5b5, false, 7, grey, word(25u << 10 | 25u << 5 | 25u), false},
        {"grey alpha 1555", a1r5g5b5, false, 8, greyAlpha,
         word(1u << 15 | 25u << 10 | 25u << 5 | 25u), true},
        {"rgb 4444", a4r4g4b4, false, 0, rgb, word(0u << 8 | 1u << 4 | 1u), false},
        {"rgba 4444", a4r4g4b4, false, 1, rgba, word(12u << 12 | 0u << 8 | 1u << 4 | 1u), true},
        {"grey 4444", a4r4g4b4, false, 7, grey, word(12u << 8 | 12u << 4 | 12u), false},
        {"grey alpha 4444", a4r4g4b4, false, 8, greyAlpha,
         word(8u << 12 | 12u << 8 | 12u << 4 | 12u), true},
        {"buffer rgb 32", x8r8g8b8, true, 0, rgb, {30, 20, 10, 0}, false},
        {"buffer rgba 24", r8g8b8, true, 1, rgba, {30, 20, 10}, false},
        {"buffer argb 24 writes nothing", r8g8b8, true, 2, argb, {0, 0, 0}, false},
        {"buffer grey 24", r8g8b8, true, 7, grey, {200, 200, 200}, false},
        {"buffer rgba 565", r5g6b5, true, 1, rgba, word(1u << 11 | 5u << 5 | 3u), false},
        {"buffer grey 565", r5g6b5, true, 7, grey, word(25u << 11 | 50u << 5 | 25u), false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the right answer, so the second check passes only on a value
        // that upload has written.
        bool hasAlpha = !c.hasAlpha;
        EXPECT_EQ(upload(c, hasAlpha), c.expected) << c.name;
        EXPECT_EQ(hasAlpha, c.hasAlpha) << c.name;
    }
}

TEST(TextureUpload, ConvertsYuvPicturesWithoutScaling) {
    // Grey studio-range YUV: luma 100 and neutral chroma give (98, 98, 98), (100 - 16) * 255 / 219,
    // in every layout.
    struct Yuv {
        zelSurfaceFormat surface;
        bool pixelBuffer;
        std::vector<zelUInt8> expected;
    };
    // The fourth byte is 255 here, whereas an rgb source in the table above leaves it 0. In 565,
    // 98 >> 3 is 12 and 98 >> 2 is 24.
    const Yuv cases[] = {{a8r8g8b8, false, {98, 98, 98, 255}},
                         {x8r8g8b8, true, {98, 98, 98, 255}},
                         {r8g8b8, true, {98, 98, 98}},
                         {r5g6b5, true, word(12u << 11 | 24u << 5 | 12u)},
                         {a4r4g4b4, false, word(12u << 11 | 24u << 5 | 12u)}};
    for (const Yuv& y : cases) {
        // The pixel vector stays empty: upload repeats one pixel, which cannot describe separate
        // planes, so the set-up is written out again below.
        const Case c{"yuv", y.surface, y.pixelBuffer, 10, {}, y.expected, false};
        auto owned = std::make_unique<RecordingDevice>();
        RecordingDevice* device = owned.get();
        if (!c.pixelBuffer) {
            device->formats = {c.surface};
        }
        device->plainFormat = c.surface;
        zelD3DRenderingEngine engine(std::move(owned));
        zelOffscreenWidget widget(10, 10);
        ASSERT_TRUE(engine.init(&widget, 10, 10, false));
        // 16 luma bytes are followed by two 2 x 2 chroma planes, 24 bytes in all. Everything
        // starts at the neutral 128, then the fill changes the luma alone.
        std::vector<zelUInt8> planes(4 * 4 + 2 * 2 * 2, 128);
        std::fill(planes.begin(), planes.begin() + 16, 100);
        zelImage image;
        image.pixels = planes.data();
        image.format = 10;
        image.width = image.height = 4;
        zelInt32 id;
        const RecordingDevice::Surface* surface = nullptr;
        if (c.pixelBuffer) {
            engine.genPixelBuffers(1, &id);
            engine.setPixelBuffer(id, image, false);
            surface = static_cast<RecordingDevice::Surface*>(device->lastPlainSurface);
        } else {
            engine.genTextures(1, &id);
            engine.setTexture(id, image, 0, 0);
            surface = static_cast<RecordingDevice::Surface*>(engine.texture(id)->surface.get());
        }
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(std::vector<zelUInt8>(surface->pixels.begin(),
                                        surface->pixels.begin() + c.surface.bitCount / 8),
                  c.expected)
            << c.surface.bitCount;
    }
}

// The picture shrinks from 300 to 256 across and grows from 20 to 32 down. Both ends must match: a
// truncated 255 * 300 / 256 would read column 298 and give 0xF111, so the one bright column, 299,
// shows whether the last column is reached.
TEST(TextureUpload, ScalesLargePicturesToFillTheSurface) {
    auto owned = std::make_unique<RecordingDevice>();
    RecordingDevice* device = owned.get();
    device->formats = {a4r4g4b4};
    device->textureCaps = zelTextureCaps{true, false, 0, 0};
    zelD3DRenderingEngine engine(std::move(owned));
    zelOffscreenWidget widget(10, 10);
    ASSERT_TRUE(engine.init(&widget, 10, 10, false));
    // 300 x 20 grey with alpha: the last column differs.
    std::vector<zelUInt8> pixels(300 * 20 * 2);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 300; ++x) {
            pixels[static_cast<size_t>((y * 300 + x) * 2)] = x == 299 ? 255 : 16;
            pixels[static_cast<size_t>((y * 300 + x) * 2 + 1)] = 255;
        }
    }
    zelImage image;
    image.pixels = pixels.data();
    image.format = 8;
    image.width = 300;
    image.height = 20;
    zelInt32 id;
    engine.genTextures(1, &id);
    engine.setTexture(id, image, 0, 0);
    const auto* surface =
        static_cast<const RecordingDevice::Surface*>(engine.texture(id)->surface.get());
    ASSERT_EQ(surface->width(), 256);
    ASSERT_EQ(surface->height(), 32);
    // The last surface column of the last row takes the last picture column.
    const size_t last = (32 * 256 - 1) * 2;
    EXPECT_EQ(surface->pixels[last] | surface->pixels[last + 1] << 8, 0xFFFF);
    // Grey 16 keeps its top four bits, 1, in each colour channel, and alpha 255 becomes 15.
    EXPECT_EQ(surface->pixels[0] | surface->pixels[1] << 8, 0xF111);
    EXPECT_TRUE(engine.textureHasAlpha(id));
}
