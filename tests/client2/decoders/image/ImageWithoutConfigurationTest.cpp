// Image streams as the common MP4 writers store them: JPEG and PNG with no decoder-specific
// information at all, or with an empty record. Each picture's own header sizes it, so such a
// stream is configured and decodes to the very picture a stream with the information gives,
// and a record that names the wrong component count does not change it either.

#include "client2/decoders/image/zelJpegDecoder.h"
#include "client2/decoders/image/zelPNGDecoder.h"
#include "tests/client2/decoders/image/ImageTestSupport.h"

#include <memory>

namespace {

using namespace imagetest;

enum class kind { jpeg, png };

struct decodedPicture {
    int configured = -1;
    int queried = -1;
    int decoded = -1;
    std::string name;
    std::vector<zelUInt8> output; // as far as the decode reported
};

// Configures a new decoder with the record given (null with size 0: no record), then runs the
// size query and one decode into a buffer of the announced size.
decodedPicture decodeWith(kind k, const std::vector<zelUInt8>& image, const zelUInt8* info,
                          zelUInt32 infoSize) {
    std::unique_ptr<zelStreamDecoder> decoder;
    if (k == kind::jpeg)
        decoder = std::make_unique<zelJpegDecoder>();
    else
        decoder = std::make_unique<zelPNGDecoder>();
    decodedPicture p;
    EXPECT_EQ(decoder->init(1), 0);
    p.configured = decoder->setDecoderConfig(1, &info, &infoSize);
    p.name = decoder->getName();
    p.queried = decodeUnit(*decoder, image.data(), image.size(), nullptr, nullptr);
    if (p.queried != 0)
        return p;
    p.output.assign(decoder->getOutputSize(), 0xCD);
    zelUInt32 used = static_cast<zelUInt32>(p.output.size());
    p.decoded = decodeUnit(*decoder, image.data(), image.size(), p.output.data(), &used);
    p.output.resize(std::min<size_t>(used, p.output.size()));
    return p;
}

TEST(ImageDecoders, DecodeStreamsWithoutDecoderInformationAsWithIt) {
    struct imageCase {
        const char* file;
        kind k;
        const char* name;
    };
    const imageCase images[] = {
        {"jpeg_320x240.jpg", kind::jpeg, "JPEG Image"},
        {"jpeg_grey.jpg", kind::jpeg, "JPEG Image"},
        {"png_rgb8.png", kind::png, "PNG Image"},
        {"png_rgba8.png", kind::png, "PNG Image"},
        {"png_gray8.png", kind::png, "PNG Image"},
        {"png_rgb_trns.png", kind::png, "PNG Image"},
    };
    const std::vector<zelUInt8> emptyRecord(1, 0); // a pointer to something, but no bytes
    const std::vector<zelUInt8> oneComponent = imageConfig(1);
    const std::vector<zelUInt8> threeComponents = imageConfig(3);
    struct configCase {
        const char* what;
        const zelUInt8* info;
        zelUInt32 size;
    };
    const configCase configs[] = {
        {"no record", nullptr, 0},
        {"an empty record", emptyRecord.data(), 0},
        {"a record naming one component", oneComponent.data(),
         static_cast<zelUInt32>(oneComponent.size())},
        {"a record cut short", threeComponents.data(), 3},
    };
    for (const auto& image : images) {
        SCOPED_TRACE(image.file);
        const std::vector<zelUInt8> bytes = readData(image.file);
        ASSERT_FALSE(bytes.empty());
        const decodedPicture reference = decodeWith(image.k, bytes, threeComponents.data(),
                                                    static_cast<zelUInt32>(threeComponents.size()));
        ASSERT_EQ(reference.decoded, 0);
        ASSERT_GT(reference.output.size(), 32u);
        for (const auto& config : configs) {
            SCOPED_TRACE(config.what);
            const decodedPicture p = decodeWith(image.k, bytes, config.info, config.size);
            EXPECT_EQ(p.configured, 0);
            EXPECT_EQ(p.name, image.name);
            EXPECT_EQ(p.queried, 0);
            EXPECT_EQ(p.decoded, 0);
            EXPECT_TRUE(p.output == reference.output);
        }
    }
}

TEST(ImageDecoders, StillRefuseBrokenPicturesWhenConfiguredWithoutInformation) {
    const std::vector<zelUInt8> png = readData("png_rgb8.png");
    const std::vector<zelUInt8> jpeg = readData("jpeg_320x240.jpg");
    ASSERT_GT(png.size(), 40u);
    ASSERT_GT(jpeg.size(), 40u);
    // Without the information nothing else tells the size: a unit with no usable header fails
    // the size query rather than yielding a guess.
    const std::vector<zelUInt8> noHeader(png.begin() + 40, png.end());
    EXPECT_EQ(decodeWith(kind::png, noHeader, nullptr, 0).queried, 1);
    const std::vector<zelUInt8> noFrame(jpeg.begin() + 2, jpeg.end());
    EXPECT_EQ(decodeWith(kind::jpeg, noFrame, nullptr, 0).queried, 1);
    std::vector<zelUInt8> huge = png;
    huge[16] = 0x7F; // width far beyond what a picture may have
    EXPECT_EQ(decodeWith(kind::png, huge, nullptr, 0).queried, 1);
}

} // namespace
