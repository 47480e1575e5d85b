#include "client2/decoders/image/zelPNGDecoder.h"
#include "tests/client2/decoders/image/ImageTestSupport.h"

#include <cstring>
#include <zlib.h>

namespace {

using namespace imagetest;

struct pngCase {
    const char* name;
    int tolerance; // 16-bit samples may round differently
};

const pngCase fixtures[] = {
    {"png_gray1.png", 0},     {"png_gray8.png", 0},      {"png_grey_2x1.png", 0},
    {"png_rgb8.png", 0},      {"png_rgb_trns.png", 0},   {"png_pal8.png", 0},
    {"png_pal_trns.png", 0},  {"png_grayalpha8.png", 0}, {"png_rgba8.png", 0},
    {"png_rgb16.png", 1},     {"png_interlaced.png", 0},
};

struct picture {
    int result = -1;
    zelUInt32 width = 0, height = 0;
    zelUInt8 format = 0;
    zelUInt32 announced = 0, used = 0;
    bool complete = false;
    std::vector<zelUInt8> rgba; // the picture as R G B A, alpha 255 for format 1
};

// Size query on the first piece, then one decode per piece into a buffer of exactly the
// announced size; the picture is the last decode's.
picture decodePieces(const std::vector<zelUInt8>& png, int pieces) {
    picture p;
    zelPNGDecoder decoder;
    EXPECT_EQ(decoder.init(1), 0);
    EXPECT_EQ(configure(decoder, imageConfig(3)), 0);
    const size_t step = (png.size() + pieces - 1) / pieces;
    EXPECT_EQ(decodeUnit(decoder, png.data(), std::min(step, png.size()), nullptr, nullptr), 0);
    p.announced = decoder.getOutputSize();
    for (size_t at = 0; at < png.size(); at += step) {
        // Each piece in its own heap block, freed after its decode, as pool buffers would be.
        std::vector<zelUInt8> piece(png.begin() + static_cast<long>(at),
                                    png.begin() + static_cast<long>(std::min(at + step, png.size())));
        std::vector<zelUInt8> out(p.announced, 0xCD);
        p.used = p.announced;
        p.result = decodeUnit(decoder, piece.data(), piece.size(), out.data(), &p.used);
        if (p.result != 0)
            return p;
        p.width = (out[8] << 8) | out[9];
        p.height = (out[10] << 8) | out[11];
        p.format = out[12];
        const size_t pixels = static_cast<size_t>(p.width) * p.height;
        p.rgba.resize(pixels * 4);
        for (size_t i = 0; i < pixels; ++i) {
            if (p.format == 2) {
                const zelUInt8* argb = &out[32 + i * 4];
                p.rgba[i * 4 + 0] = argb[1];
                p.rgba[i * 4 + 1] = argb[2];
                p.rgba[i * 4 + 2] = argb[3];
                p.rgba[i * 4 + 3] = argb[0];
            } else {
                std::memcpy(&p.rgba[i * 4], &out[32 + i * 3], 3);
                p.rgba[i * 4 + 3] = 255;
            }
        }
    }
    p.complete = decoder.isPictureComplete();
    return p;
}

TEST(PngDecoder, DecodesEveryColourTypeAsConvertDoesWholeAndInPieces) {
    for (const auto& c : fixtures) {
        SCOPED_TRACE(c.name);
        const std::vector<zelUInt8> reference =
            runCommand("convert '" + dataPath(c.name) + "' -depth 8 rgba:-");
        ASSERT_FALSE(reference.empty()) << "convert gave no image";
        const std::vector<zelUInt8> png = readData(c.name);
        for (int pieces : {1, 2, 3}) {
            SCOPED_TRACE(pieces);
            // The size query needs the image header in the first piece.
            if (png.size() / pieces < 33)
                continue;
            const picture p = decodePieces(png, pieces);
            ASSERT_EQ(p.result, 0);
            EXPECT_TRUE(p.complete);
            ASSERT_EQ(p.rgba.size(), reference.size());
            int worst = 0;
            for (size_t i = 0; i < reference.size(); ++i)
                worst = std::max(worst, std::abs(p.rgba[i] - reference[i]));
            EXPECT_LE(worst, c.tolerance);
            const bool alpha = png[25] == 4 || png[25] == 6 || p.format == 2;
            const zelUInt32 samples = p.format == 2 ? 4 : 3;
            EXPECT_LE(p.width * p.height * samples + 32, p.announced);
            EXPECT_EQ(p.used, p.announced);
            EXPECT_EQ(p.format, alpha ? 2 : 1);
        }
    }
}

TEST(PngDecoder, WidensGreyToThreeEqualSamplesInAFortyByteUnit) {
    const picture p = decodePieces(readData("png_grey_2x1.png"), 1);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.format, 1);
    EXPECT_EQ(p.announced, 40u);
    EXPECT_EQ(p.used, 40u);
    const zelUInt8 expected[8] = {10, 10, 10, 255, 20, 20, 20, 255};
    EXPECT_EQ(std::memcmp(p.rgba.data(), expected, 8), 0);
}

TEST(PngDecoder, WritesAlphaFirstForColourType6) {
    zelPNGDecoder decoder;
    ASSERT_EQ(configure(decoder, imageConfig(4)), 0);
    const std::vector<zelUInt8> png = readData("png_rgba8.png");
    ASSERT_EQ(decodeUnit(decoder, png.data(), png.size(), nullptr, nullptr), 0);
    std::vector<zelUInt8> out(decoder.getOutputSize());
    zelUInt32 used = static_cast<zelUInt32>(out.size());
    ASSERT_EQ(decodeUnit(decoder, png.data(), png.size(), out.data(), &used), 0);
    const std::vector<zelUInt8> rgba =
        runCommand("convert '" + dataPath("png_rgba8.png") + "' -depth 8 rgba:-");
    ASSERT_EQ(rgba.size(), 160u * 120 * 4);
    EXPECT_EQ(out[12], 2);
    const size_t middle = (60 * 160 + 80) * 4;
    EXPECT_EQ(out[32 + middle + 0], rgba[middle + 3]);
    EXPECT_EQ(out[32 + middle + 1], rgba[middle + 0]);
    EXPECT_EQ(out[32 + middle + 2], rgba[middle + 1]);
    EXPECT_EQ(out[32 + middle + 3], rgba[middle + 2]);
}

// A PNG signature and image header chunk for the given size and colour type.
std::vector<zelUInt8> pngHeader(zelUInt32 width, zelUInt32 height, zelUInt8 colourType) {
    std::vector<zelUInt8> bytes = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                                   0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (zelUInt32 v : {width, height})
        for (int s = 24; s >= 0; s -= 8)
            bytes.push_back(static_cast<zelUInt8>(v >> s));
    bytes.insert(bytes.end(), {8, colourType, 0, 0, 0});
    const uLong crc = crc32(0, bytes.data() + 12, 17);
    for (int s = 24; s >= 0; s -= 8)
        bytes.push_back(static_cast<zelUInt8>(crc >> s));
    return bytes;
}

TEST(PngDecoder, RefusesAHugeImageHeaderWithoutAllocating) {
    const std::vector<zelUInt8> header = pngHeader(100000, 100000, 2);
    zelPNGDecoder decoder;
    ASSERT_EQ(configure(decoder, imageConfig(3)), 0);
    EXPECT_EQ(decodeUnit(decoder, header.data(), header.size(), nullptr, nullptr), 1);
    std::vector<zelUInt8> out(64);
    zelUInt32 used = static_cast<zelUInt32>(out.size());
    // Under ASan a 40-gigabyte request would abort the test rather than fail quietly.
    EXPECT_EQ(decodeUnit(decoder, header.data(), header.size(), out.data(), &used), 1);
    // Sides within 16 bits but an area beyond the pixel cap are refused too.
    const std::vector<zelUInt8> wide = pngHeader(65535, 65535, 6);
    EXPECT_EQ(decodeUnit(decoder, wide.data(), wide.size(), nullptr, nullptr), 1);
    // A whole file so claiming, with its image data: refused by the size query and by the
    // decode, whose reader refuses before it allocates the rows.
    const std::vector<zelUInt8> file = readData("false_header_65535x65535.png");
    ASSERT_FALSE(file.empty());
    const std::string tooLarge =
        "the picture is too large: 65535 x 65535 pixels, more than 33554432";
    zelPNGDecoder fresh;
    ASSERT_EQ(configure(fresh, imageConfig(3)), 0);
    EXPECT_EQ(decodeUnit(fresh, file.data(), file.size(), nullptr, nullptr), 1);
    EXPECT_EQ(fresh.getError(), tooLarge);
    used = static_cast<zelUInt32>(out.size());
    EXPECT_EQ(decodeUnit(fresh, file.data(), file.size(), out.data(), &used), 1);
    EXPECT_EQ(fresh.getError(), tooLarge);
}

// A header is believed only as far as the bytes that come with it can inflate to its picture:
// the size query and a decode without one refuse before anything is made for the picture, while
// real flat pictures, which deflate compresses nearly as far as it can, decode.
TEST(PngDecoder, RefusesAHeaderThatClaimsMorePixelsThanItsStreamCanHold) {
    struct Case {
        const char* what;
        std::vector<zelUInt8> png;
        std::string error; // empty: decodes
    };
    // One flat colour, written by convert with the given format and compression.
    auto flat = [](const char* format, const char* size) {
        return runCommand(std::string("convert -size ") + size + " xc:'#5a8cc8' -quality 95 " +
                          format + ":-");
    };
    const Case cases[] = {
        {"grey, claiming 5000 x 5000 in 68 bytes", readData("false_header_5000x5000.png"),
         "the stream is too short for its picture: 68 bytes cannot hold 5000 x 5000 pixels"},
        {"flat R G B, 2560 x 2048", flat("PNG24", "2560x2048"), ""},
        {"flat palette, 4096 x 4096", flat("PNG8", "4096x4096"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.png.empty());
        zelPNGDecoder decoder;
        ASSERT_EQ(configure(decoder, imageConfig(3)), 0);
        const int queried = decodeUnit(decoder, c.png.data(), c.png.size(), nullptr, nullptr);
        if (!c.error.empty()) {
            EXPECT_EQ(queried, 1);
            EXPECT_EQ(decoder.getError(), c.error);
            // A decode without the query refuses in the reader, before the rows are allocated.
            zelPNGDecoder fresh;
            ASSERT_EQ(configure(fresh, imageConfig(3)), 0);
            std::vector<zelUInt8> out(4096);
            zelUInt32 used = static_cast<zelUInt32>(out.size());
            EXPECT_EQ(decodeUnit(fresh, c.png.data(), c.png.size(), out.data(), &used), 1);
            EXPECT_EQ(fresh.getError(), c.error);
            continue;
        }
        ASSERT_EQ(queried, 0) << decoder.getError();
        std::vector<zelUInt8> out(decoder.getOutputSize());
        zelUInt32 used = static_cast<zelUInt32>(out.size());
        ASSERT_EQ(decodeUnit(decoder, c.png.data(), c.png.size(), out.data(), &used), 0)
            << decoder.getError();
        EXPECT_TRUE(decoder.isPictureComplete());
    }
}

TEST(PngDecoder, FindsTheImageHeaderLaterInTheUnitButNeverPastIt) {
    std::vector<zelUInt8> unit = {1, 2, 3, 4, 5};
    const std::vector<zelUInt8> header = pngHeader(7, 5, 2);
    unit.insert(unit.end(), header.begin() + 8, header.end());
    zelPNGDecoder decoder;
    ASSERT_EQ(configure(decoder, imageConfig(3)), 0);
    ASSERT_EQ(decodeUnit(decoder, unit.data(), unit.size(), nullptr, nullptr), 0);
    EXPECT_EQ(decoder.getOutputSize(), 7u * 5 * 3 + 32);
    // The tag with its fields cut off: every such unit is refused, none read past.
    for (size_t n = 4; n < 9 + 14; ++n) {
        std::vector<zelUInt8> cut(unit.begin(), unit.begin() + static_cast<long>(n));
        EXPECT_EQ(decodeUnit(decoder, cut.data(), cut.size(), nullptr, nullptr), 1) << n;
    }
}

TEST(PngDecoder, SizesRgbWithTransparencyForFourSamples) {
    const std::vector<zelUInt8> png = readData("png_rgb_trns.png");
    zelPNGDecoder decoder;
    ASSERT_EQ(configure(decoder, imageConfig(3)), 0);
    ASSERT_EQ(decodeUnit(decoder, png.data(), png.size(), nullptr, nullptr), 0);
    EXPECT_EQ(decoder.getOutputSize(), 120u * 90 * 4 + 32);
    // An output sized for three samples is refused rather than overrun.
    std::vector<zelUInt8> small(120 * 90 * 3 + 32);
    zelUInt32 used = static_cast<zelUInt32>(small.size());
    EXPECT_EQ(decodeUnit(decoder, png.data(), png.size(), small.data(), &used), 1);
}

TEST(PngDecoder, FailsOnDataAfterTheImageAndOnBrokenData) {
    const std::vector<zelUInt8> png = readData("png_gray8.png");
    zelPNGDecoder decoder;
    ASSERT_EQ(configure(decoder, imageConfig(3)), 0);
    std::vector<zelUInt8> out(128 * 96 * 4 + 32);
    zelUInt32 used = static_cast<zelUInt32>(out.size());
    ASSERT_EQ(decodeUnit(decoder, png.data(), png.size(), out.data(), &used), 0);
    EXPECT_TRUE(decoder.isPictureComplete());
    used = static_cast<zelUInt32>(out.size());
    EXPECT_EQ(decodeUnit(decoder, png.data(), 10, out.data(), &used), 1);

    zelPNGDecoder broken;
    ASSERT_EQ(configure(broken, imageConfig(3)), 0);
    std::vector<zelUInt8> bad(png);
    bad[40] ^= 0xFF; // inside the image data: its checksum no longer holds
    used = static_cast<zelUInt32>(out.size());
    EXPECT_EQ(decodeUnit(broken, bad.data(), bad.size(), out.data(), &used), 1);
    EXPECT_FALSE(broken.isPictureComplete());
    EXPECT_NE(std::string(broken.getError()), "");
}

TEST(PngDecoder, AnswersTheConfigurationCallsAsTheStageExpects) {
    zelPNGDecoder decoder;
    EXPECT_STREQ(decoder.getName(), "");
    EXPECT_EQ(decoder.init(3), 1);
    const zelUInt8 unit[] = {1, 2, 3};
    zelUInt8 out[64];
    zelUInt32 used = sizeof out;
    EXPECT_EQ(decodeUnit(decoder, unit, sizeof unit, out, &used), 1); // not configured
    EXPECT_EQ(configure(decoder, imageConfig(4)), 0);
    EXPECT_STREQ(decoder.getName(), "PNG Image");
    EXPECT_FALSE(decoder.isPictureComplete());
}

} // namespace
