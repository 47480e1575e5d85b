#include "client2/decoders/audio/zelAacAudioStreamDecoder.h"
#include "tests/client2/decoders/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace audiotest;

struct decodedFile {
    std::string name;
    zelUInt32 units = 0;
    zelUInt32 blocks = 0; // units that gave samples: the library holds the first one back
    std::vector<zelInt16> samples; // 48000 Hz stereo
};

// One unit per ADTS frame, configured from the first header, each into an output of the
// announced size.
decodedFile decodeAdtsFile(const std::string& file) {
    decodedFile result;
    const std::vector<zelUInt8> bytes = readData(file);
    const auto frames = adtsFrames(bytes);
    EXPECT_FALSE(frames.empty());
    if (frames.empty())
        return result;
    zelAacAudioStreamDecoder decoder;
    EXPECT_EQ(configure(decoder, configOfAdts(bytes.data())), 0);
    result.name = decoder.getName();
    std::vector<zelUInt8> output(decoder.getOutputSize());
    for (const auto& f : frames) {
        zelUInt32 used = 0;
        EXPECT_EQ(decodeUnit(decoder, bytes.data() + f.offset, f.size, output, used), 0);
        EXPECT_EQ((used - 32) % 4, 0u);
        const auto* s = reinterpret_cast<const zelInt16*>(output.data() + 32);
        result.samples.insert(result.samples.end(), s, s + (used - 32) / 2);
        ++result.units;
        if (used > 32)
            ++result.blocks;
    }
    EXPECT_EQ(decoder.droppedBlocks(), 0u);
    return result;
}

TEST(AacAudioStreamDecoder, WritesTheDecodedAudioHeader) {
    zelAacAudioStreamDecoder decoder;
    const std::vector<zelUInt8> bytes = readData("aac_lc_48000_stereo.aac");
    ASSERT_EQ(configure(decoder, configOfAdts(bytes.data())), 0);
    std::vector<zelUInt8> output(decoder.getOutputSize(), 0xEE);
    zelUInt32 used = 0;
    ASSERT_EQ(decodeUnit(decoder, nullptr, 0, output, used), 0);
    EXPECT_EQ(used, 32u); // an empty unit: the header alone
    const zelUInt8 expected[32] = {0x01, 0x00, 0x02, 0x00, 0x80, 0xBB, 0x00, 0x00,
                                   0x00, 0xEE, 0x02, 0x00, 0x04, 0x00, 0x10, 0x00};
    EXPECT_EQ(std::memcmp(output.data(), expected, 32), 0);
}

TEST(AacAudioStreamDecoder, PlaysAMonoToneOnBothChannelsAtItsFrequency) {
    const decodedFile d = decodeAdtsFile("aac_lc_44100_mono.aac");
    EXPECT_EQ(d.name, "AAC Audio: Rate: 44100 Ch#: 1");
    // Every block of 1024 frames at 44100 Hz becomes 1024 * 48000 / 44100 frames.
    EXPECT_EQ(d.blocks + 1, d.units);
    const double expected = d.blocks * 1024.0 * 48000.0 / 44100.0;
    EXPECT_NEAR(static_cast<double>(d.samples.size() / 2), expected, 1.0);
    const auto left = channel(d.samples, 0);
    const auto right = channel(d.samples, 1);
    EXPECT_EQ(left, right);
    // Away from the encoder's fade in and out.
    EXPECT_NEAR(toneFrequency(left, 4800, left.size() - 4800, 48000.0), 1000.0, 1.0);
    EXPECT_GT(rms(left, 4800, left.size() - 4800), 1000.0);
}

TEST(AacAudioStreamDecoder, MatchesFaadSampleForSampleAt48kHz) {
    const decodedFile d = decodeAdtsFile("aac_lc_48000_stereo.aac");
    EXPECT_EQ(d.name, "AAC Audio: Rate: 48000 Ch#: 2");
    const std::vector<zelInt16> faad =
        runForSamples("faad -q -f 2 -w '" + dataPath("aac_lc_48000_stereo.aac") + "'");
    ASSERT_FALSE(faad.empty()) << "faad gave no samples";
    EXPECT_EQ(d.samples.size(), faad.size());
    EXPECT_TRUE(d.samples == faad);
}

TEST(AacAudioStreamDecoder, AgreesWithFfmpegAbove60dBOnceAligned) {
    const decodedFile d = decodeAdtsFile("aac_lc_48000_stereo.aac");
    const std::vector<zelInt16> ffmpeg = runForSamples(
        "ffmpeg -nostdin -v error -i '" + dataPath("aac_lc_48000_stereo.aac") +
        "' -f s16le -ac 2 -ar 48000 -");
    ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg gave no samples";
    // The decoders differ in how many priming frames they drop: find the offset that aligns.
    const size_t frames = std::min(d.samples.size(), ffmpeg.size()) / 2;
    double best = -1;
    for (long shift = -2048; shift <= 2048; ++shift) {
        double signal = 0, noise = 0;
        for (size_t i = 4096; i + 4096 < frames; i += 1) {
            const long j = static_cast<long>(i) + shift;
            for (int c = 0; c < 2; ++c) {
                const double a = ffmpeg[2 * i + c];
                const double b = d.samples[2 * j + c];
                signal += a * a;
                noise += (a - b) * (a - b);
            }
            if (i > 20000 && noise > signal * 1e-3)
                break; // clearly not aligned
        }
        const double snr = noise > 0 ? 10 * std::log10(signal / noise) : 200;
        best = std::max(best, snr);
    }
    EXPECT_GT(best, 60.0);
}

TEST(AacAudioStreamDecoder, NamesTheRateOfA22kHzStream) {
    const decodedFile d = decodeAdtsFile("aac_lc_22050_stereo.aac");
    EXPECT_EQ(d.name, "AAC Audio: Rate: 22050 Ch#: 2");
    EXPECT_NEAR(static_cast<double>(d.samples.size() / 2), d.blocks * 1024.0 * 48000 / 22050, 1.0);
}

TEST(AacAudioStreamDecoder, DecodesEveryLengthPrefixedBlockOfAUnit) {
    const std::vector<zelUInt8> bytes = readData("aac_lc_48000_stereo.aac");
    const auto frames = adtsFrames(bytes);
    ASSERT_GE(frames.size(), 12u);
    // Frames 10 and 11 with their ADTS headers stripped, each behind 0x9F 0x02 and its length.
    std::vector<zelUInt8> unit;
    for (int i : {10, 11}) {
        const zelUInt8* frame = bytes.data() + frames[i].offset;
        const size_t header = (frame[1] & 1) ? 7 : 9;
        const size_t length = frames[i].size - header;
        unit.insert(unit.end(), {0x9F, 0x02, static_cast<zelUInt8>(length >> 8),
                                 static_cast<zelUInt8>(length)});
        unit.insert(unit.end(), frame + header, frame + frames[i].size);
    }
    zelAacAudioStreamDecoder decoder;
    ASSERT_EQ(configure(decoder, configOfAdts(bytes.data())), 0);
    std::vector<zelUInt8> output(32 + 2 * 4096);
    zelUInt32 used = 0;
    // The library gives the samples of a block with the next one: frame 9 primes it.
    ASSERT_EQ(decodeUnit(decoder, bytes.data() + frames[9].offset, frames[9].size, output, used),
              0);
    ASSERT_EQ(decodeUnit(decoder, unit.data(), unit.size(), output, used), 0);
    EXPECT_EQ(used, 32u + 2 * 1024 * 4);

    // A length beyond the unit refuses the rest, keeping the blocks before it.
    std::vector<zelUInt8> broken(unit);
    broken.insert(broken.end(), {0x9F, 0x02, 0x40, 0x00, 1, 2, 3});
    ASSERT_EQ(decodeUnit(decoder, broken.data(), broken.size(), output, used), 0);
    EXPECT_EQ(used, 32u + 2 * 1024 * 4);
    EXPECT_EQ(decoder.refusedRemainders(), 1u);
}

TEST(AacAudioStreamDecoder, StopsBeforeTheCapacityOfTheOutput) {
    const std::vector<zelUInt8> bytes = readData("aac_lc_48000_stereo.aac");
    const auto frames = adtsFrames(bytes);
    ASSERT_GE(frames.size(), 10u);
    // Ten ADTS frames in one unit, an output sized for one block (on the heap, so that a
    // write past it shows under ASan).
    const std::vector<zelUInt8> unit(bytes.begin(),
                                     bytes.begin() + static_cast<long>(frames[9].offset +
                                                                       frames[9].size));
    zelAacAudioStreamDecoder decoder;
    ASSERT_EQ(configure(decoder, configOfAdts(bytes.data())), 0);
    std::vector<zelUInt8> output(decoder.getOutputSize());
    zelUInt32 used = 0;
    ASSERT_EQ(decodeUnit(decoder, unit.data(), unit.size(), output, used), 0);
    EXPECT_LE(used, output.size());
    EXPECT_EQ(used, 32u + 1024 * 4);
    EXPECT_EQ(decoder.droppedBlocks(), 1u);
}

TEST(AacAudioStreamDecoder, RefusesConfigurationsTheLibraryCannotTake) {
    zelAacAudioStreamDecoder decoder;
    EXPECT_EQ(configure(decoder, {}), 1);
    const std::vector<zelUInt8> garbage = {0xFF, 0xFF, 0xFF};
    EXPECT_NE(configure(decoder, garbage), 0);
    // A unit of garbage after a good configuration: a failed block, no count.
    ASSERT_EQ(configure(decoder, {0x11, 0x90}), 0);
    EXPECT_EQ(decoder.getName(), std::string("AAC Audio: Rate: 48000 Ch#: 2"));
    std::vector<zelUInt8> output(decoder.getOutputSize());
    const std::vector<zelUInt8> noise(300, 0xA5);
    zelUInt32 used = 0;
    EXPECT_EQ(decodeUnit(decoder, noise.data(), noise.size(), output, used), -1);
}

} // namespace
