// `kemrotool render` on scenes whose PNG streams were stored, as the common MP4 writers store
// them, without decoder-specific information: their textures are drawn, with no warning, and
// a texel drawn at its own size is the one ImageMagick decodes from the stored picture.

#include "RenderTool.h"

#include <cstdint>
#include <fstream>

namespace {

using namespace render_test;

class RenderImageStreams : public RenderTest {};

std::uint32_t bigEndian32(const std::string& bytes, size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// The PNG stored in the file with the given size, found by its signature and its end chunk
// rather than through the MP4 reader under test; empty when there is none.
std::string storedPng(const std::string& file, std::uint32_t width, std::uint32_t height) {
    const std::string signature("\x89PNG\r\n\x1a\n", 8);
    for (size_t at = file.find(signature); at != std::string::npos;
         at = file.find(signature, at + 1)) {
        const size_t end = file.find("IEND", at);
        if (end == std::string::npos || at + 24 > file.size())
            return {};
        if (file.compare(at + 12, 4, "IHDR") == 0 && bigEndian32(file, at + 16) == width &&
            bigEndian32(file, at + 20) == height)
            return file.substr(at, end + 8 - at);
    }
    return {};
}

// Renders without any line on standard error: every stream found its decoder.
Image renderQuietly(const std::string& file, long ms) {
    const std::string png = kOut + "/" + file + "-" + std::to_string(ms) + "-images.png";
    const ToolRun result = run(std::string(KEMROTOOL) + " render " + kData + "/m4ff/" + file +
                               ".mp4 --at " + std::to_string(ms) + " " + png);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    return result.exitCode == 0 ? readPng(png) : Image();
}

TEST_F(RenderImageStreams, DrawsThePngBitmapAsImageMagickDecodesIt) {
    const Image image = renderQuietly("media_images_2d", 1000);
    ASSERT_FALSE(image.empty());
    ASSERT_EQ(image.width, 640);
    ASSERT_EQ(image.height, 360);
    // Object 54: the 150 x 100 PNG as a Bitmap at (-40, -90) about the centre, one texel a
    // pixel, so its top left corner lies at (205, 220).
    const std::string picture = storedPng(slurp(kData + "/m4ff/media_images_2d.mp4"), 150, 100);
    ASSERT_FALSE(picture.empty());
    const std::string stored = kOut + "/media_images_2d-object54.png";
    std::ofstream(stored, std::ios::binary) << picture;
    const std::string rgb = peer("convert " + stored + " -depth 8 rgb:-");
    if (rgb.empty()) {
        GTEST_SKIP() << "ImageMagick's convert is not available";
    }
    ASSERT_EQ(rgb.size(), 150u * 100 * 3);
    const int texels[][2] = {{5, 5}, {40, 20}, {75, 50}, {100, 90}, {145, 95}, {20, 80}, {130, 10}};
    for (const auto& t : texels) {
        const auto* want =
            reinterpret_cast<const unsigned char*>(rgb.data() + (t[1] * 150 + t[0]) * 3);
        EXPECT_TRUE(near(image.at(205 + t[0], 220 + t[1]), want[0], want[1], want[2], 3))
            << "texel " << t[0] << ", " << t[1];
    }
}

TEST_F(RenderImageStreams, TexturesTheCubeWithThePngColourBars) {
    const Image image = renderQuietly("media_png_3d", 1000);
    ASSERT_FALSE(image.empty());
    // The white, lit cube would be grey to white everywhere; textured, its faces show the
    // bars (minified and lit, so only their hues are checked): yellow, green, magenta, blue.
    int yellow = 0, green = 0, magenta = 0, blue = 0;
    for (int y = 200; y < 380; y += 4) {
        for (int x = 80; x < 290; x += 4) {
            const int r = image.at(x, y)[0], g = image.at(x, y)[1], b = image.at(x, y)[2];
            yellow += r > b + 60 && g > b + 60;
            green += g > r + 60 && g > b + 60;
            magenta += r > g + 60 && b > g + 60;
            blue += b > r + 60 && b > g + 60;
        }
    }
    EXPECT_GT(yellow, 20);
    EXPECT_GT(green, 20);
    EXPECT_GT(magenta, 20);
    EXPECT_GT(blue, 20);
}

} // namespace
