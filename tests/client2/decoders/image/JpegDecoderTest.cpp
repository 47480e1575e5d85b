#include "client2/decoders/image/zelJpegDecoder.h"
#include "tests/client2/decoders/image/ImageTestSupport.h"

#include <cstring>
#include <memory>
#include <sstream>

namespace {

using namespace imagetest;

// A PNM image as djpeg writes it: P6 (R G B) or P5 (grey).
struct pnm {
    int channels = 0;
    int width = 0;
    int height = 0;
    std::vector<zelUInt8> samples;
};

pnm readPnm(const std::vector<zelUInt8>& bytes) {
    pnm image;
    std::string text(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
    std::istringstream in(text);
    std::string magic;
    int maxValue = 0;
    in >> magic >> image.width >> image.height >> maxValue;
    if ((magic != "P6" && magic != "P5") || maxValue != 255)
        return pnm{};
    image.channels = magic == "P6" ? 3 : 1;
    const size_t start = static_cast<size_t>(in.tellg()) + 1;
    image.samples.assign(bytes.begin() + static_cast<long>(start), bytes.end());
    return image;
}

struct decoded {
    int result = -1;
    zelUInt32 announced = 0;
    zelUInt32 used = 0;
    std::vector<zelUInt8> output;
};

// Size query, then a decode into a buffer of exactly the announced size.
decoded decodeFile(const std::string& name) {
    decoded d;
    zelJpegDecoder decoder;
    EXPECT_EQ(decoder.init(1), 0);
    EXPECT_EQ(configure(decoder, imageConfig(3)), 0);
    const std::vector<zelUInt8> jpeg = readData(name);
    EXPECT_EQ(decodeUnit(decoder, jpeg.data(), jpeg.size(), nullptr, nullptr), 0);
    d.announced = decoder.getOutputSize();
    d.output.resize(d.announced);
    d.used = d.announced;
    d.result = decodeUnit(decoder, jpeg.data(), jpeg.size(), d.output.data(), &d.used);
    return d;
}

TEST(JpegDecoder, DecodesEveryFixtureWithinOneOfDjpeg) {
    const char* const names[] = {
        "jpeg_grey.jpg",           "jpeg_baseline_420.jpg",       "jpeg_baseline_444.jpg",
        "jpeg_progressive.jpg",    "jpeg_320x240.jpg",            "jpeg_odd_33x17_420.jpg",
        "jpeg_odd_1x1.jpg",        "jpeg_odd_17x9_grey.jpg",      "jpeg_odd_35x21_progressive.jpg",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const pnm reference = readPnm(runCommand("djpeg -pnm '" + dataPath(name) + "'"));
        ASSERT_GT(reference.channels, 0) << "djpeg gave no image";
        const decoded d = decodeFile(name);
        ASSERT_EQ(d.result, 0);
        const size_t pixels = static_cast<size_t>(reference.width) * reference.height;
        EXPECT_EQ(d.announced, pixels * 3 + 32);
        EXPECT_EQ(d.used, d.announced);
        EXPECT_EQ((d.output[8] << 8) | d.output[9], reference.width);
        EXPECT_EQ((d.output[10] << 8) | d.output[11], reference.height);
        EXPECT_EQ(d.output[12], 1);
        ASSERT_EQ(reference.samples.size(), pixels * reference.channels);
        int worst = 0;
        for (size_t p = 0; p < pixels; ++p) {
            for (int c = 0; c < 3; ++c) {
                const int want = reference.samples[p * reference.channels +
                                                   (reference.channels == 3 ? c : 0)];
                worst = std::max(worst, std::abs(d.output[32 + p * 3 + c] - want));
            }
        }
        EXPECT_LE(worst, 1);
    }
}

TEST(JpegDecoder, AnnouncesAndWritesTheHeaderOfA320By240Picture) {
    const decoded d = decodeFile("jpeg_320x240.jpg");
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.announced, 230432u);
    EXPECT_EQ(d.used, 230432u);
    const zelUInt8 expected[14] = {0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x40, 0x00, 0xF0, 0x01, 0x08};
    EXPECT_EQ(std::memcmp(d.output.data(), expected, sizeof expected), 0);
}

TEST(JpegDecoder, RefusesWhatItCannotDecodeWithoutWritingPastTheOutput) {
    zelJpegDecoder decoder;
    ASSERT_EQ(configure(decoder, imageConfig(3)), 0);
    const std::vector<zelUInt8> grey = readData("jpeg_grey.jpg");
    ASSERT_EQ(decodeUnit(decoder, grey.data(), grey.size(), nullptr, nullptr), 0);
    // One byte short of the picture: refused, nothing written past the heap block.
    std::vector<zelUInt8> small(decoder.getOutputSize() - 1);
    zelUInt32 used = static_cast<zelUInt32>(small.size());
    EXPECT_EQ(decodeUnit(decoder, grey.data(), grey.size(), small.data(), &used), 1);

    const std::vector<zelUInt8> cmyk = readData("jpeg_cmyk_8x8.jpg");
    ASSERT_FALSE(cmyk.empty());
    EXPECT_EQ(decodeUnit(decoder, cmyk.data(), cmyk.size(), nullptr, nullptr), 1);
    std::vector<zelUInt8> big(8 * 8 * 4 + 32);
    used = static_cast<zelUInt32>(big.size());
    EXPECT_EQ(decodeUnit(decoder, cmyk.data(), cmyk.size(), big.data(), &used), 1);
    EXPECT_NE(std::string(decoder.getError()), "");

    const std::vector<zelUInt8> garbage(100, 0x55);
    EXPECT_EQ(decodeUnit(decoder, garbage.data(), garbage.size(), nullptr, nullptr), 1);
    used = static_cast<zelUInt32>(big.size());
    EXPECT_EQ(decodeUnit(decoder, garbage.data(), garbage.size(), big.data(), &used), 1);
    // Every truncation of a JPEG either decodes or fails; none reads outside its unit.
    for (size_t n = 1; n < grey.size(); n += 97) {
        std::vector<zelUInt8> cut(grey.begin(), grey.begin() + static_cast<long>(n));
        std::vector<zelUInt8> out(128 * 96 * 3 + 32);
        used = static_cast<zelUInt32>(out.size());
        decodeUnit(decoder, cut.data(), cut.size(), out.data(), &used);
    }
}

TEST(JpegDecoder, AnswersTheConfigurationCallsAsTheStageExpects) {
    zelJpegDecoder decoder;
    EXPECT_STREQ(decoder.getName(), "");
    EXPECT_EQ(decoder.init(2), 1);
    EXPECT_EQ(decoder.init(1), 0);
    EXPECT_EQ(configure(decoder, {0, 1, 0, 2, 0, 3, 1}), 0);
    EXPECT_EQ(decoder.configuredComponents(), 1);
    EXPECT_STREQ(decoder.getName(), "JPEG Image");
    EXPECT_EQ(decoder.setOutputSize(1234), 0);
    EXPECT_EQ(decoder.getOutputSize(), 1234u);
    EXPECT_EQ(decoder.release(), 0);
}

} // namespace
