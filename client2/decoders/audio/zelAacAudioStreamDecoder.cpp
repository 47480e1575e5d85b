/*
 * Walks an access unit block by block, has the AAC codec decode each one and resamples the samples
 * behind a header in the caller's buffer. setDecoderConfig comes first: it configures the codec
 * and sets the input rate, the channel count and the announced output size. The resampler is a
 * member and serves block after block, so its rate has to follow the stream's. A full output or a
 * bad block length ends the unit early but still reports what was written, while a codec failure
 * fails the call.
 */
#include "client2/decoders/audio/zelAacAudioStreamDecoder.h"

#include "client2/decoders/audio/zelAacCodec.h"
#include "client2/decoders/audio/zelDecodedAudio.h"

#include <cstdio>

namespace {

constexpr zelUInt32 defaultRate = 44100;

// Rates outside 8000 to 96000 count as 44100, which also keeps zero out of the division in
// setDecoderConfig.
zelUInt32 acceptedRate(zelUInt32 rate) {
    return rate >= 8000 && rate <= 96000 ? rate : defaultRate;
}

} // namespace

// aacCodec is only declared here, so it cannot be deleted directly and goes back through the
// function that closes it.
void zelAacAudioStreamDecoder::codecCloser::operator()(zel::audio::aacCodec* codec) const {
    zel::audio::closeAacCodec(codec);
}

zelAacAudioStreamDecoder::zelAacAudioStreamDecoder() : m_codec(zel::audio::openAacCodec()) {
    adoptRate(defaultRate, true);
}

zelAacAudioStreamDecoder::~zelAacAudioStreamDecoder() = default;

// With restart the resampler is reset for a new stream; without it only the rate changes, for a
// switch between blocks.
void zelAacAudioStreamDecoder::adoptRate(zelUInt32 rate, bool restart) {
    m_inputRate = acceptedRate(rate);
    if (restart)
        m_resampler.reset(m_inputRate);
    else
        m_resampler.setRate(m_inputRate);
}

void zelAacAudioStreamDecoder::fillName() {
    std::snprintf(m_name, sizeof m_name, "AAC Audio: Rate: %i Ch#: %i",
                  static_cast<int>(m_inputRate), static_cast<int>(m_inputChannels));
}

int zelAacAudioStreamDecoder::setDecoderConfig(zelUInt8 layerCount, const zelUInt8* const* infos,
                                               const zelUInt32* sizes) {
    // The fields of this class change only after both the parser and the codec accept the
    // configuration, so a refusal leaves rate, channels and name as they were.
    if (layerCount == 0 || !infos || !sizes || !infos[0] || sizes[0] == 0 || !m_codec)
        return zel::audio::notDecodable;
    zel::audio::audioSpecificConfig config;
    if (!zel::audio::readAudioSpecificConfig(infos[0], sizes[0], config) ||
        !zel::audio::configureAacCodec(m_codec.get(), infos[0], sizes[0]))
        return zel::audio::notDecodable;
    m_inputChannels = config.channelConfiguration == 1 || config.channelConfiguration == 2
                          ? config.channelConfiguration
                          : 2;
    // The rate has to be adopted before the size is worked out from it. At 44100 Hz the size is
    // 48000 / 44100 * 4096 + 100, cut to 4558 bytes.
    adoptRate(config.rate, true);
    // One block of 1024 frames at 48000 Hz, with room to spare.
    m_outputSize = static_cast<zelUInt32>(48000.0 / m_inputRate * 4096.0 + 100.0);
    fillName();
    return zel::audio::ok;
}

int zelAacAudioStreamDecoder::decode(zelUInt8 layerCount, const zelUInt8* const* units,
                                     const zelUInt32* sizes, zelUInt8* output,
                                     zelUInt32* outputSize, const zelUInt32*) {
    const zelUInt32 capacity = outputSize && *outputSize ? *outputSize : m_outputSize;
    if (!output || capacity < zel::audio::headerSize || layerCount == 0 || !units || !sizes)
        return zel::audio::blockFailed;
    zel::audio::writeHeader(output);
    zelUInt32 total = zel::audio::headerSize;
    const zelUInt8* data = units[0];
    const zelUInt32 size = data ? sizes[0] : 0;
    zelUInt32 position = 0;
    while (position < size) {
        const zelUInt8* block = data + position;
        zelUInt32 length = size - position;
        zelUInt32 advance = length;
        if (length >= 2 && block[0] == 0x9F && block[1] == 0x02) {
            const zelUInt32 declared = length >= 4 ? (zelUInt32(block[2]) << 8) | block[3] : ~0u;
            if (declared > length - 4) {
                ++m_refusedRemainders; // a length beyond the unit: the rest is not trusted
                break;
            }
            // Example: 9F 02 00 64 declares 100 bytes, so the block starts 4 bytes on and the
            // position later moves by 104.
            block += 4;
            length = declared;
            advance = declared + 4;
            if (length == 0) {
                position += advance;
                continue;
            }
        }
        zel::audio::aacBlock decoded;
        if (!zel::audio::decodeAacBlock(m_codec.get(), block, length, decoded))
            return zel::audio::blockFailed;
        if (decoded.adts) {
            // The codec knows the true length of an ADTS frame. advance - length is 4 behind a
            // length prefix and 0 otherwise, so the prefix is still skipped and frames placed back
            // to back are found one after another.
            advance = decoded.consumed + (advance - length);
            if (decoded.adtsChannels == 1 || decoded.adtsChannels == 2)
                m_inputChannels = decoded.adtsChannels;
        }
        if (decoded.rate && acceptedRate(decoded.rate) != m_inputRate)
            adoptRate(decoded.rate, false);
        position += advance;
        if (decoded.frames == 0)
            continue;
        // The size is asked for before run, so nothing is written unless the whole block fits.
        // total grows by this same count, so outputFrames has to agree with what run writes.
        const zelUInt32 frames = m_resampler.outputFrames(decoded.frames);
        const zelUInt64 bytes = static_cast<zelUInt64>(frames) * zel::audio::bytesPerFrame;
        if (total + bytes > capacity) {
            ++m_droppedBlocks; // the output is full; later blocks of the unit are dropped too
            break;
        }
        m_resampler.run(decoded.samples, decoded.frames, decoded.channels,
                        reinterpret_cast<zelInt16*>(output + total));
        total += static_cast<zelUInt32>(bytes);
    }
    if (outputSize)
        *outputSize = total;
    return zel::audio::ok;
}
