/*
 * Tests the JPEG decoder against the command line tools djpeg, which supplies reference pixels,
 * and cjpeg, which makes flat pictures too large to be worth storing. Most tests follow the
 * decoder's two steps: a call with no output sets the announced size, then a second call fills a
 * buffer of that size. The output is a 32-byte header followed by three bytes per pixel, also for
 * grey sources. Calls return 0 on success and 1 on refusal, and a refusal leaves a text in
 * getError.
 */
#include "client2/decoders/image/zelJpegDecoder.h"
#include "tests/client2/decoders/image/ImageTestSupport.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using namespace imagetest;

// A PNM image as djpeg writes it: P6 (R G B) or P5 (grey).
struct pnm {
    // Zero channels marks a failed read; callers check it before they use the samples.
    int channels = 0;
    int width = 0;
    int height = 0;
    std::vector<zelUInt8> samples;
};

// Reads the text header through a stream, then copies the rest as raw samples. Empty input, as
// runCommand gives when the tool fails, leaves the magic empty and returns an image with zero
// channels.
pnm readPnm(const std::vector<zelUInt8>& bytes) {
    pnm image;
    // Only the first 64 bytes are turned into text, enough for the short header without copying
    // the whole picture.
    std::string text(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
    std::istringstream in(text);
    std::string magic;
    int maxValue = 0;
    in >> magic >> image.width >> image.height >> maxValue;
    if ((magic != "P6" && magic != "P5") || maxValue != 255)
        return pnm{};
    image.channels = magic == "P6" ? 3 : 1;
    // One whitespace byte separates the maximum value from the samples. For "P6", "320 240" and
    // "255" on three lines, tellg gives 14, the newline sits there, and the samples start at 15.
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
    // Three components are configured even for the grey fixtures, whose output has three samples
    // per pixel as well.
    EXPECT_EQ(configure(decoder, imageConfig(3)), 0);
    const std::vector<zelUInt8> jpeg = readData(name);
    EXPECT_EQ(decodeUnit(decoder, jpeg.data(), jpeg.size(), nullptr, nullptr), 0);
    d.announced = decoder.getOutputSize();
    d.output.resize(d.announced);
    // The count goes in as the room available and comes back as the bytes written, so it must be
    // set before each decode.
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
        // The 1 x 1 fixture therefore announces 1 * 3 + 32 = 35 bytes.
        EXPECT_EQ(d.announced, pixels * 3 + 32);
        EXPECT_EQ(d.used, d.announced);
        // Width and height are stored high byte first, at offsets 8 and 10.
        EXPECT_EQ((d.output[8] << 8) | d.output[9], reference.width);
        EXPECT_EQ((d.output[10] << 8) | d.output[11], reference.height);
        EXPECT_EQ(d.output[12], 1);
        // The loop below indexes the reference without bounds checks, so its length must be right
        // first.
        ASSERT_EQ(reference.samples.size(), pixels * reference.channels);
        int worst = 0;
        for (size_t p = 0; p < pixels; ++p) {
            for (int c = 0; c < 3; ++c) {
                // A P5 reference has one sample per pixel, which all three output samples must
                // match. For pixel 5, channel 2, the index is 17 in P6 and 5 in P5.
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
    // 320 * 240 * 3 = 230400 bytes of samples, plus the 32 of the header.
    EXPECT_EQ(d.announced, 230432u);
    EXPECT_EQ(d.used, 230432u);
    // 0x0140 is 320 and 0x00F0 is 240.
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
    // Room for four samples a pixel, 288 bytes, so the refusal cannot come from a short buffer.
    std::vector<zelUInt8> big(8 * 8 * 4 + 32);
    used = static_cast<zelUInt32>(big.size());
    EXPECT_EQ(decodeUnit(decoder, cmyk.data(), cmyk.size(), big.data(), &used), 1);
    EXPECT_NE(std::string(decoder.getError()), "");

    // No byte here is 0xFF, so the data holds no JPEG marker at all.
    const std::vector<zelUInt8> garbage(100, 0x55);
    EXPECT_EQ(decodeUnit(decoder, garbage.data(), garbage.size(), nullptr, nullptr), 1);
    used = static_cast<zelUInt32>(big.size());
    EXPECT_EQ(decodeUnit(decoder, garbage.data(), garbage.size(), big.data(), &used), 1);
    // Every truncation of a JPEG either decodes or fails; none reads outside its unit.
    for (size_t n = 1; n < grey.size(); n += 97) {
        // Each cut gets a heap block of its own length, so that a memory checker can notice a read
        // past its end.
        std::vector<zelUInt8> cut(grey.begin(), grey.begin() + static_cast<long>(n));
        std::vector<zelUInt8> out(128 * 96 * 3 + 32);
        used = static_cast<zelUInt32>(out.size());
        // The result is ignored because both outcomes are acceptable.
        decodeUnit(decoder, cut.data(), cut.size(), out.data(), &used);
    }
}

// A frame header is believed only as far as its stream can hold the picture: the size query and
// the decode refuse before anything is allocated for it, while real pictures of one flat colour
// (the most a JPEG stream compresses) decode.
TEST(JpegDecoder, RefusesAHeaderThatClaimsMorePixelsThanItsStreamCanHold) {
    struct Case {
        const char* what;
        std::vector<zelUInt8> jpeg;
        std::string error; // empty: decodes
    };
    // A flat colour picture, 2560 x 2048 (above the size decoded whatever the stream) or
    // 2048 x 2048, made by cjpeg with the options given.
    auto flat = [](const char* options, int width, int height) {
        // The process id keeps test processes running at the same time from sharing the file.
        const std::string ppm = "/tmp/kemro_flat_" + std::to_string(::getpid()) + ".ppm";
        {
            // The inner block closes the stream, so the file is fully written before cjpeg opens
            // it.
            std::ofstream out(ppm, std::ios::binary);
            out << "P6\n" << width << " " << height << "\n255\n";
            std::string row;
            for (int x = 0; x < width; ++x)
                row += "\x5a\x8c\xc8";
            for (int y = 0; y < height; ++y)
                out << row;
        }
        // A failed cjpeg gives an empty vector, which the loop over the cases reports.
        std::vector<zelUInt8> jpeg = runCommand(std::string("cjpeg ") + options + " '" + ppm + "'");
        std::remove(ppm.c_str());
        return jpeg;
    };
    // 8192 x 8192 is 67108864 pixels, twice the cap, while 5792 x 5792 is 33547264, just under it,
    // so only the stream length can refuse that one. The two arithmetic cases lie on either side
    // of the size decoded whatever the stream: 4194304 pixels pass and 5242880 do not.
    const Case cases[] = {
        {"progressive, claiming 63615 x 192 in 521 bytes",
         readData("false_header_63615x192_progressive.jpg"),
         "the stream is too short for its picture: 521 bytes cannot hold 63615 x 192 pixels"},
        {"baseline, claiming 5792 x 5792 in 632 bytes",
         readData("false_header_5792x5792_baseline.jpg"),
         "the stream is too short for its picture: 632 bytes cannot hold 5792 x 5792 pixels"},
        {"baseline, claiming 8192 x 8192: beyond the pixel cap",
         readData("false_header_8192x8192_baseline.jpg"),
         "the picture is too large: 8192 x 8192 pixels, more than 33554432"},
        {"flat progressive", flat("-progressive", 2560, 2048), ""},
        {"flat baseline, optimised tables, grey", flat("-optimize -grayscale", 2560, 2048), ""},
        {"flat, arithmetic coding, 2048 x 2048", flat("-arithmetic", 2048, 2048), ""},
        // Arithmetic coding spends far less than a bit a block on one colour: above the size
        // decoded whatever the stream, such a picture cannot be told from a false header.
        {"flat, arithmetic coding, 2560 x 2048", flat("-arithmetic", 2560, 2048),
         "the stream is too short for its picture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.jpeg.empty());
        // A new decoder for each case keeps an earlier error or size from affecting the next.
        zelJpegDecoder decoder;
        ASSERT_EQ(configure(decoder, imageConfig(3)), 0);
        const int queried = decodeUnit(decoder, c.jpeg.data(), c.jpeg.size(), nullptr, nullptr);
        if (!c.error.empty()) {
            EXPECT_EQ(queried, 1);
            // Only the start of the message is compared, so the last case need not know how many
            // bytes cjpeg produced.
            EXPECT_EQ(std::string(decoder.getError()).substr(0, c.error.size()), c.error);
            // The decode refuses as well, before it looks at the output's size.
            std::vector<zelUInt8> out(4096);
            zelUInt32 used = static_cast<zelUInt32>(out.size());
            EXPECT_EQ(decodeUnit(decoder, c.jpeg.data(), c.jpeg.size(), out.data(), &used), 1);
            EXPECT_EQ(std::string(decoder.getError()).substr(0, c.error.size()), c.error);
            continue;
        }
        ASSERT_EQ(queried, 0) << decoder.getError();
        std::vector<zelUInt8> out(decoder.getOutputSize());
        zelUInt32 used = static_cast<zelUInt32>(out.size());
        ASSERT_EQ(decodeUnit(decoder, c.jpeg.data(), c.jpeg.size(), out.data(), &used), 0)
            << decoder.getError();
        EXPECT_EQ(used, out.size());
    }
}

// The name is empty until a configuration is accepted, init takes 1 but not 2, and a size set by
// hand is reported back without any picture.
TEST(JpegDecoder, AnswersTheConfigurationCallsAsTheStageExpects) {
    zelJpegDecoder decoder;
    EXPECT_STREQ(decoder.getName(), "");
    EXPECT_EQ(decoder.init(2), 1);
    EXPECT_EQ(decoder.init(1), 0);
    // The seventh byte is the component count; the nonzero values before it must not be mistaken
    // for it.
    EXPECT_EQ(configure(decoder, {0, 1, 0, 2, 0, 3, 1}), 0);
    EXPECT_EQ(decoder.configuredComponents(), 1);
    EXPECT_STREQ(decoder.getName(), "JPEG Image");
    EXPECT_EQ(decoder.setOutputSize(1234), 0);
    EXPECT_EQ(decoder.getOutputSize(), 1234u);
    EXPECT_EQ(decoder.release(), 0);
}

} // namespace
