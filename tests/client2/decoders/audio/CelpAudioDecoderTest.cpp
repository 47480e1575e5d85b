/*
 * Tests the CELP wrapper with a synthetic frame decoder in place of a real codec, and the factory
 * that picks an audio decoder from a stream's configuration. The synthetic decoder turns each
 * input byte into 10 ms of a known sine. The wrapper brings that to 48000 Hz stereo behind a
 * 32-byte header, so tone, level, continuity, clipping and capacity can be checked against
 * computed values. A decoder has to be configured before its output size is used or units are
 * sent.
 */
#include "client2/decoders/audio/zelAudioFactoryElement.h"
#include "client2/decoders/audio/zelCelpAudioDecoder.h"
#include "client2/decoders/audio/zelDecodedAudio.h"
#include "client2/od/zelDecoderConfigDescriptor.h"
#include "tests/client2/decoders/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace audiotest;

// Stands in for a CELP implementation: the configuration's sampling frequency index names the
// rate, frames of 10 ms take one byte each and continue a sine of the given frequency and
// amplitude, so that the wrapper's resampling and framing can be measured.
class sineFrames : public zelCelpFrameDecoder {
public:
    sineFrames(double frequency, double amplitude) : m_frequency(frequency), m_amplitude(amplitude) {}
    // Takes the rate from the configuration and refuses with 2 whatever does not parse or is not
    // object type 8. The size arrives in bits, while the parser wants bytes.
    int configure(const zelCelpOptions&, const zelUInt8* config, zelUInt32 bits,
                  zelCelpStreamFormat& format) override {
        zel::audio::audioSpecificConfig asc;
        if (!zel::audio::readAudioSpecificConfig(config, bits / 8, asc) || asc.objectType != 8)
            return 2;
        m_rate = asc.rate;
        format.sampleRate = asc.rate;
        format.channels = 1;
        // 10 ms of samples, for example 80 at 8000 Hz or 160 at 16000 Hz.
        format.samplesPerFrame = asc.rate / 100;
        return 0;
    }
    int decodeFrame(const zelUInt8*, zelUInt32, zelUInt32& position,
                    float* const* channels) override {
        // The sample counter runs on across frames and units, so the sine has no phase jump of its
        // own; a step in the output must come from the wrapper.
        for (zelUInt32 i = 0; i < m_rate / 100; ++i, ++m_sample)
            channels[0][i] = static_cast<float>(
                m_amplitude * std::sin(2 * M_PI * m_frequency * m_sample / m_rate));
        // The position counts bits, so each frame uses up one byte of the unit.
        position += 8;
        return 0;
    }
    void release() override {}

private:
    double m_frequency, m_amplitude;
    zelUInt32 m_rate = 0;
    zelUInt64 m_sample = 0;
};

// A CELP AudioSpecificConfig: object type 8, the rate's index, one channel.
std::vector<zelUInt8> celpConfig(zelUInt32 index) {
    // Packs five bits of object type, four of rate index and four of channel count. Index 11 gives
    // 0x45, 0x88 and index 8 gives 0x44, 0x08.
    return {static_cast<zelUInt8>((8 << 3) | (index >> 1)),
            static_cast<zelUInt8>(((index & 1) << 7) | (1 << 3)), 0};
}

// Decodes units of `framesPerUnit` frames and returns the 48000 Hz stereo samples.
std::vector<zelInt16> decodeSine(zelCelpAudioDecoder& decoder, int units, int framesPerUnit) {
    // The decoder must already be configured, because the output buffer takes its size from it.
    std::vector<zelInt16> samples;
    std::vector<zelUInt8> output(decoder.getOutputSize());
    // One byte per frame; the value is arbitrary because sineFrames never reads it.
    const std::vector<zelUInt8> unit(framesPerUnit, 0x5A);
    for (int u = 0; u < units; ++u) {
        zelUInt32 used = 0;
        EXPECT_EQ(decodeUnit(decoder, unit.data(), unit.size(), output, used), 0);
        // Samples start after the 32-byte header and take two bytes each, so a 10 ms frame of 1920
        // bytes yields 960 values, 480 per channel.
        const auto* s = reinterpret_cast<const zelInt16*>(output.data() + 32);
        samples.insert(samples.end(), s, s + (used - 32) / 2);
    }
    // A dropped frame would shorten the signal and spoil the measurements made on it.
    EXPECT_EQ(decoder.droppedFrames(), 0u);
    return samples;
}

TEST(CelpAudioDecoder, PrintsItsDecodingOptions) {
    zelCelpAudioDecoder decoder(std::make_unique<sineFrames>(1000, 1000));
    testing::internal::CaptureStdout();
    EXPECT_EQ(decoder.printConfiguration(), 0);
    const std::string text = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the start, so this checks the first
    // line of the text.
    EXPECT_EQ(text.rfind("Current CELP decoding configuration:\n", 0), 0u);
    EXPECT_NE(text.find("Post filter: 1.\n"), std::string::npos);
    EXPECT_NE(text.find("Decoding # of enh. layers: 3.\n"), std::string::npos);
    EXPECT_NE(text.find("Decoding bandwidth swithch: 1.\n"), std::string::npos);
}

TEST(CelpAudioDecoder, WritesTheHeaderAloneForAnEmptyUnit) {
    zelCelpAudioDecoder decoder(std::make_unique<sineFrames>(1000, 1000));
    ASSERT_EQ(configure(decoder, celpConfig(8)), 0);
    // The 0xEE filling shows that the header bytes checked below were really written.
    std::vector<zelUInt8> output(decoder.getOutputSize(), 0xEE);
    zelUInt32 used = 0;
    ASSERT_EQ(decodeUnit(decoder, nullptr, 0, output, used), 0);
    EXPECT_EQ(used, 32u);
    EXPECT_EQ(output[0], 1);
    // Bytes 4 and 5 hold the output rate in little-endian order: 0xBB80 is 48000.
    EXPECT_EQ(output[4], 0x80);
    EXPECT_EQ(output[5], 0xBB);
}

// Runs a tone through the resampler at two rates that divide 48000 evenly. The number of phases
// equals the ratio: 48000 / 8000 = 6 and 48000 / 16000 = 3.
TEST(CelpAudioDecoder, ResamplesExactlyToTheToneAndLevelWithoutSteps) {
    struct testCase {
        zelUInt32 index, rate, phases;
        double frequency;
    };
    const testCase cases[] = {{11, 8000, 6, 440.0}, {8, 16000, 3, 1234.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const double amplitude = 10000.0;
        zelCelpAudioDecoder decoder(std::make_unique<sineFrames>(c.frequency, amplitude));
        ASSERT_EQ(configure(decoder, celpConfig(c.index)), 0);
        EXPECT_EQ(decoder.getName(), "CELP Audio: Rate: " + std::to_string(c.rate) + " Ch#: 1");
        EXPECT_TRUE(decoder.resampler().exactMode());
        EXPECT_EQ(decoder.resampler().phases(), c.phases);
        const auto samples = decodeSine(decoder, 100, 2); // 2 s in 20 ms units
        const auto left = channel(samples, 0);
        EXPECT_EQ(left, channel(samples, 1));
        EXPECT_NEAR(left.size(), 96000.0, 100.0);
        // Leaves out 2000 samples at each end, so that the edges of the signal do not affect the
        // measurements.
        const size_t from = 2000, to = left.size() - 2000;
        EXPECT_NEAR(toneFrequency(left, from, to, 48000.0), c.frequency, 0.5);
        // A sine's RMS is its amplitude divided by the square root of 2, so an unchanged level
        // comes out as 0 dB.
        const double level = 20 * std::log10(rms(left, from, to) / (amplitude / std::sqrt(2.0)));
        EXPECT_NEAR(level, 0.0, 0.5);
        // No step anywhere, unit boundaries included: no change between neighbours larger than
        // the sine's steepest slope allows.
        const double slope = 2 * M_PI * c.frequency / 48000.0 * amplitude;
        double worst = 0;
        for (size_t i = from; i < to; ++i)
            worst = std::max(worst, std::abs(left[i] - left[i - 1]));
        // For 440 Hz the steepest step is about 576, which puts the limit near 636; the margin
        // allows for filter ripple and rounding to integers.
        EXPECT_LT(worst, slope * 1.1 + 2);
    }
}

// Index 3 is 48000 Hz, so samples pass without a rate change and can be compared one by one. The
// amplitude of 40000 exceeds 16 bits on purpose: sample 12, the positive peak, must come out as
// 32767 and sample 36 as -32768.
TEST(CelpAudioDecoder, WritesEach48kHzSampleToBothChannels) {
    zelCelpAudioDecoder decoder(std::make_unique<sineFrames>(1000, 40000));
    ASSERT_EQ(configure(decoder, celpConfig(3)), 0);
    const auto samples = decodeSine(decoder, 1, 1);
    ASSERT_EQ(samples.size(), 2u * 480);
    for (size_t i = 0; i < 480; ++i) {
        // The cast to float repeats the precision in which sineFrames delivers its samples; the
        // truncation towards zero then turns 5221.05 at sample 1 into 5221.
        const double value = static_cast<float>(40000 * std::sin(2 * M_PI * 1000.0 * i / 48000));
        const double expected = std::max(-32768.0, std::min(32767.0, std::trunc(value)));
        EXPECT_EQ(samples[2 * i], expected) << i; // saturated, not wrapped
        EXPECT_EQ(samples[2 * i + 1], samples[2 * i]);
    }
}

TEST(CelpAudioDecoder, StopsBeforeTheCapacityOfTheOutput) {
    zelCelpAudioDecoder decoder(std::make_unique<sineFrames>(500, 1000));
    ASSERT_EQ(configure(decoder, celpConfig(11)), 0);
    // 80 input samples per frame times 60, plus the header, is 4832 bytes. A frame becomes 480
    // stereo samples of 4 bytes, 1920 in all, so 4800 bytes hold 2.5 frames.
    EXPECT_EQ(decoder.getOutputSize(), 80u * 60 + 32);
    // A second of frames into one output of the announced size (2.5 frames' worth).
    const std::vector<zelUInt8> unit(100, 0);
    std::vector<zelUInt8> output(decoder.getOutputSize());
    zelUInt32 used = 0;
    ASSERT_EQ(decodeUnit(decoder, unit.data(), unit.size(), output, used), 0);
    EXPECT_LE(used, output.size());
    EXPECT_GT(used, 32u);
    // Decoding stops at the first frame that does not fit: the count is 1 although many more
    // frames remain in the unit.
    EXPECT_EQ(decoder.droppedFrames(), 1u);
}

// The factory creates the CELP wrapper even when no frame decoder is behind it; the lack shows
// only when configure answers 1.
TEST(CelpAudioDecoder, IsNotDecodableWithoutAnImplementation) {
    zelDecoderConfigDescriptor descriptor;
    descriptor.streamType.setValue(5);
    descriptor.objectTypeIndication.setValue(64);
    auto info = std::make_unique<zelDecoderSpecificInfo>();
    // The top five bits of 0x40 are object type 8, which leads the factory to CELP.
    const zelUInt8 config[] = {0x40, 0x08};
    info->data.assign(config, sizeof config);
    descriptor.decoderSpecificInfo.append(std::move(info));
    const zel::decoder::audio::mpeg4::factoryElement element;
    std::unique_ptr<zelStreamDecoder> decoder = element.create(descriptor);
    ASSERT_NE(decoder, nullptr);
    ASSERT_NE(dynamic_cast<zelCelpAudioDecoder*>(decoder.get()), nullptr);
    EXPECT_EQ(configure(*decoder, {0x40, 0x08}), 1);

    // With a frame decoder present, an empty configuration is refused with a code of its own, so
    // the two failures can be told apart.
    zelCelpAudioDecoder withFrames(std::make_unique<sineFrames>(500, 1000));
    EXPECT_EQ(configure(withFrames, {}), 250514);
}

// The choice rests on the upper five bits of the first configuration byte: 0x40 and 0x47 are both
// type 8, while 0x48 is type 9 and finds no decoder. The low three bits belong to the rate index
// and must not matter.
TEST(AudioFactoryElement, ChoosesTheDecoderByTheObjectType) {
    using zel::decoder::audio::mpeg4::decoderKind;
    using zel::decoder::audio::mpeg4::kindFor;
    struct testCase {
        zelUInt8 first;
        decoderKind kind;
    };
    const testCase cases[] = {{0x40, decoderKind::celp}, {0x47, decoderKind::celp},
                              {0x08, decoderKind::aac},  {0x12, decoderKind::aac},
                              {0x27, decoderKind::aac},  {0x07, decoderKind::none},
                              {0x28, decoderKind::none}, {0x48, decoderKind::none}};
    for (const auto& c : cases)
        EXPECT_EQ(kindFor(&c.first, 1), c.kind) << int(c.first);
    EXPECT_EQ(kindFor(nullptr, 0), decoderKind::none);

    // One descriptor passes through three states: without a configuration, with an AAC one, and
    // with another object type indication. Only the second yields a decoder.
    zelDecoderConfigDescriptor descriptor;
    descriptor.streamType.setValue(5);
    descriptor.objectTypeIndication.setValue(64);
    const zel::decoder::audio::mpeg4::factoryElement element;
    EXPECT_EQ(element.create(descriptor), nullptr); // no configuration
    auto info = std::make_unique<zelDecoderSpecificInfo>();
    const zelUInt8 aac[] = {0x11, 0x90};
    info->data.assign(aac, sizeof aac);
    descriptor.decoderSpecificInfo.append(std::move(info));
    EXPECT_NE(element.create(descriptor), nullptr);
    // The valid AAC configuration is still attached, so the refusal comes from the indication
    // alone.
    descriptor.objectTypeIndication.setValue(65);
    EXPECT_EQ(element.create(descriptor), nullptr);
}

// Two calls must return the same address, so the table is not built anew for each caller. The
// entries checked follow -2 cos(0.005 i); at index 1255 the angle is 6.275, just short of a full
// turn.
TEST(CelpAudioDecoder, SharesOneImmutableCosineTable) {
    const double* table = celpCosineTable();
    EXPECT_EQ(table, celpCosineTable());
    EXPECT_DOUBLE_EQ(table[0], -2.0);
    EXPECT_DOUBLE_EQ(table[1255], -2.0 * std::cos(0.005 * 1255));
}

} // namespace
