/*
 * Drives zelBifsDecoder with short bit sequences and checks its configuration, the state it keeps
 * while reading values, and the classification of scene content. The configuration tests set the
 * object type, initialize one stream and hand over the bytes; the getters then show how the bits
 * were split. Quantization values pushed on the decoder change how later floats are read, and
 * popping them brings back the ones before. The content counts are shared between decoders, so
 * that test sets them back before each case and at the end.
 */
#include "BitWriter.h"

#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/scene/zelNodeTypeCodes.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The object type is set before the configuration is read because it selects the layout: types 1
// and 2 split the same bytes differently. The decoder takes arrays of blocks and sizes, so a
// single stream passes the addresses of one pointer and one size.
void configure(zelBifsDecoder& decoder, zelUInt32 objectType,
               const std::vector<std::uint8_t>& info) {
    decoder.setObjectType(objectType);
    const zelUInt8* block = info.data();
    const auto size = static_cast<zelUInt32>(info.size());
    EXPECT_EQ(decoder.init(1), 0);
    EXPECT_EQ(decoder.setDecoderConfig(1, &block, &size), 0);
}

// nodeIDbits 10, routeIDbits 10, isCommandStream, pixelMetric, no size.
std::vector<std::uint8_t> version1Config() {
    // These are 13 bits, 01010 01010 1 1 0, padded with zeros to the two bytes 0x52 0xB0.
    return BitWriter().put(10, 5).put(10, 5).bit(1).bit(1).bit(0).bytes();
}

TEST(BifsDecoder, ReadsAVersion1ConfigWithoutSizeAsA640By480PixelMetricScene) {
    zelBifsDecoder decoder;
    configure(decoder, 1, version1Config());
    EXPECT_EQ(decoder.getNodeIdBits(), 10);
    EXPECT_EQ(decoder.getRouteIdBits(), 10);
    EXPECT_TRUE(decoder.isCommandStream());
    EXPECT_TRUE(decoder.getPixelMetric());
    EXPECT_FALSE(decoder.hasSize());
    EXPECT_EQ(decoder.getPixelWidth(), 640);
    EXPECT_EQ(decoder.getPixelHeight(), 480);
    zelScene* scene = decoder.createScene();
    EXPECT_TRUE(scene->getPixelMetric());
    EXPECT_EQ(scene->getPixelWidth(), 640);
    EXPECT_EQ(scene->getPixelHeight(), 480);
    EXPECT_STREQ(decoder.getName(), "BIFS Scene");
}

TEST(BifsDecoder, ReadsTheSameBytesWithObjectType2AsAVersion2Config) {
    zelBifsDecoder decoder;
    configure(decoder, 2, version1Config());
    // use3DMeshCoding 0 and usePredictiveMFField 1 come first; the widths move by two bits.
    EXPECT_FALSE(decoder.getUse3DMeshCoding());
    // After the two leading bits 01, the next ones split as 01001 = 9 and 01011 = 11. Four 0 bits
    // remain for the proto ID width, and what is read past the end counts as 0, so isCommandStream
    // is false.
    EXPECT_TRUE(decoder.getUsePredictiveMFField());
    EXPECT_EQ(decoder.getNodeIdBits(), 9);
    EXPECT_EQ(decoder.getRouteIdBits(), 11);
    EXPECT_EQ(decoder.getProtoIdBits(), 0);
    EXPECT_FALSE(decoder.isCommandStream());
}

TEST(BifsDecoder, ReadsTheSizeOfAScene) {
    zelBifsDecoder decoder;
    configure(
        decoder, 1,
        BitWriter().put(3, 5).put(0, 5).bit(1).bit(0).bit(1).put(320, 16).put(240, 16).bytes());
    EXPECT_EQ(decoder.getNodeIdBits(), 3);
    EXPECT_FALSE(decoder.getPixelMetric());
    EXPECT_TRUE(decoder.hasSize());
    EXPECT_EQ(decoder.getPixelWidth(), 320);
    EXPECT_EQ(decoder.getPixelHeight(), 240);
}

TEST(BifsDecoder, ReadsAnEmptyConfigAsZerosWithoutReadingOutside) {
    zelBifsDecoder decoder;
    configure(decoder, 1, {});
    EXPECT_EQ(decoder.getNodeIdBits(), 0);
    EXPECT_FALSE(decoder.isCommandStream());
    // An animation stream yields no frames.
    const std::uint8_t unit[] = {0xFF};
    EXPECT_EQ(decoder.decodeUnit(unit, sizeof unit), nullptr);
}

TEST(BifsDecoder, ReadsTheMaskAndFrameHeadersOfAnAnimationStream) {
    zelBifsDecoder decoder;
    // nodeIDbits 4, not a command stream, randomAccess, a mask naming node 3, which no scene
    // has: the mask ends there.
    configure(decoder, 1, BitWriter().put(4, 5).put(0, 5).bit(0).bit(1).put(3, 4).bytes());
    EXPECT_FALSE(decoder.isCommandStream());
    ASSERT_NE(decoder.getAnimFrame(), nullptr);
    EXPECT_EQ(decoder.getAnimFrame()->getCommandCount(), 0);
    // next 0 and a start code of 9 bits, then isIntra and the rest of an intra header.
    const auto unit = BitWriter().put(0, 23).put(0x1A5, 9).bit(1).bit(0).bit(0).bit(0).bytes();
    // The three 0 bits after isIntra leave out the frame rate, the time code and the skip count.
    // The mask created no command, so no active bits stand between them. The header is read
    // although decodeUnit returns null.
    EXPECT_EQ(decoder.decodeUnit(unit.data(), static_cast<zelUInt32>(unit.size())), nullptr);
    EXPECT_EQ(decoder.getAnimFrame()->getStartCode(), 0x1A5u);
    EXPECT_TRUE(decoder.getAnimFrame()->isIntra());
}

TEST(BifsDecoder, PopsNothingFromAnEmptyQuantizationStack) {
    zelBifsDecoder decoder;
    EXPECT_EQ(decoder.popQuantizationParameter(), nullptr);
    EXPECT_EQ(decoder.getQuantization(), nullptr);
    zelQuantizationValues values;
    values.colorNbBits = 5;
    decoder.pushQuantizationValues(values);
    zelQuantizationValues inner;
    inner.colorNbBits = 3;
    decoder.pushQuantizationValues(inner);
    // The values pushed last are the current ones. The first pop brings back the outer 5, and the
    // second leaves none.
    EXPECT_EQ(decoder.getQuantization()->colorNbBits, 3);
    decoder.popQuantizationParameter();
    EXPECT_EQ(decoder.getQuantization()->colorNbBits, 5);
    decoder.popQuantizationParameter();
    EXPECT_EQ(decoder.getQuantization(), nullptr);
    EXPECT_EQ(decoder.popQuantizationParameter(), nullptr);
}

TEST(BifsDecoder, KeepsTheCurrentQuantizationWhenTheStackIsEmptied) {
    zelBifsDecoder decoder;
    decoder.pushQuantizationValues(zelQuantizationValues());
    decoder.clearQuantizationStack();
    // Clearing sets the depth to 0 but leaves the current values in force, whereas popping the
    // last entry makes them null.
    EXPECT_NE(decoder.getQuantization(), nullptr);
    EXPECT_EQ(decoder.getQuantizationDepth(), 0);
}

TEST(BifsDecoder, ReadsFloatsCodedWhenTheParametersAskForEfficientCoding) {
    zelBifsDecoder decoder;
    // mantissaLength 2, exponentLength 1, sign 0, fraction 1, exponent sign 0 (exponent 1).
    const auto bytes = BitWriter().flt(2.5f).put(2, 4).put(1, 3).bit(0).put(1, 1).bit(0).bytes();
    decoder.setBuffer(bytes.data(), bytes.size());
    EXPECT_EQ(decoder.readFloat("value"), 2.5f);
    zelQuantizationValues values;
    values.useEfficientCoding = true;
    decoder.pushQuantizationValues(values);
    // Both lengths are one more than the bits written for them: one fraction bit and no exponent
    // bit. The fraction adds 1/16384 and the exponent 1 doubles the value; a float holds the
    // result exactly, so it can be compared with ==.
    EXPECT_EQ(decoder.readFloat("value"), 2.0f * (1.0f + 1.0f / 16384.0f));
    EXPECT_TRUE(decoder.ok());
    // 4 + 3 + 1 + 1 + 1 bits after the 32 of the plain float.
    EXPECT_EQ(decoder.bitsLeft(), 48u - 42u);
}

TEST(BifsDecoder, StopsAtAnyDepthLimitInsteadOfExhaustingTheStack) {
    zelBifsDecoder decoder;
    // Nothing leaves a level in between, so the depth adds up to the limit and the next call has
    // to be refused.
    for (int i = 0; i < zelBifsDecoder::maxDepth; ++i)
        ASSERT_TRUE(decoder.enter());
    EXPECT_FALSE(decoder.enter());
    EXPECT_TRUE(decoder.failed());
}

// The node types are counted one after another, and expected is the class for all of them
// together. One more type can change it: the case with class 1 becomes 4 once a TimeSensor is
// added.
struct ContentCase {
    std::vector<zelInt32> nodes;
    int expected;
};

TEST(BifsDecoder, ClassifiesWhatTheDecodedScenesContain) {
    using namespace zel::nodeType;
    const ContentCase cases[] = {
        {{Shape, MovieTexture, AudioClip}, 1},
        {{Shape, MovieTexture}, 2},
        {{Shape, MovieTexture, AudioClip, TimeSensor}, 4},
        {{Shape}, 4},
        {{AudioClip}, 3},
        {{AudioSource, MediaSensor}, 4},
        {{}, 4},
    };
    for (const ContentCase& c : cases) {
        // A decoder that goes sets the counts back.
        std::make_unique<zelBifsDecoder>().reset();
        for (const zelInt32 type : c.nodes)
            countSceneContent(type);
        EXPECT_EQ(getSceneContentType(), c.expected) << c.nodes.size() << " nodes";
    }
    // Leaves the shared counts at zero for tests that run later in the same process.
    std::make_unique<zelBifsDecoder>().reset();
}

} // namespace
