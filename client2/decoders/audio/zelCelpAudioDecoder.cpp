/*
 * Decodes the CELP frames packed in a unit and writes the first channel as stereo behind a header.
 * setDecoderConfig prepares the frame decoder, the sample buffers and, unless the stream already
 * runs at the output rate, the resampler. decode then moves a bit position through the unit,
 * checking the room left before it writes each frame. Without a usable configuration or data,
 * decode still succeeds and yields the header alone.
 */
#include "client2/decoders/audio/zelCelpAudioDecoder.h"

#include "client2/decoders/audio/zelDecodedAudio.h"

#include <cstdio>
#include <new>

zelCelpAudioDecoder::zelCelpAudioDecoder() : zelCelpAudioDecoder(createCelpFrameDecoder()) {}

zelCelpAudioDecoder::zelCelpAudioDecoder(std::unique_ptr<zelCelpFrameDecoder> frames)
    : m_frames(std::move(frames)) {
    // The synthesis table is shared and immutable; building it here keeps the first decode
    // free of the work.
    (void)celpCosineTable();
}

// Pairs release with a successful configure; a frame decoder that was never configured is not
// released.
zelCelpAudioDecoder::~zelCelpAudioDecoder() {
    if (m_frames && m_configured)
        m_frames->release();
}

int zelCelpAudioDecoder::setDecoderConfig(zelUInt8 layerCount, const zelUInt8* const* infos,
                                          const zelUInt32* sizes) {
    if (!m_frames)
        return zel::audio::notDecodable;
    if (layerCount == 0 || !infos || !sizes || !infos[0] || sizes[0] == 0)
        return zel::audio::emptyConfiguration;
    // The earlier configuration is released before the new one is made, and the flag is cleared so
    // that a failing configure does not lead to a second release.
    if (m_configured) {
        m_frames->release();
        m_configured = false;
    }
    zelCelpStreamFormat format;
    // The frame decoder counts in bits, hence the size times 8.
    const int result = m_frames->configure(m_options, infos[0], sizes[0] * 8, format);
    if (result != 0)
        return result;
    // Set before the format is checked, so that a format refused below is still released later.
    m_configured = true;
    // The upper limits bound the buffers to 700 * 8 samples. A minFrameBits of 0 would keep the
    // loop condition in decode true at the end of a unit.
    if (format.samplesPerFrame == 0 || format.samplesPerFrame > maxSamplesPerFrame ||
        format.channels == 0 || format.channels > maxChannels || format.minFrameBits == 0)
        return zel::audio::notDecodable;
    m_format = format;
    m_inputRate = format.sampleRate >= 8000 && format.sampleRate <= 96000 ? format.sampleRate
                                                                          : 16000;
    m_inputChannels = format.channels == 1 || format.channels == 2 ? format.channels : 1;
    const zelUInt32 spf = format.samplesPerFrame;
    // One zeroed block holds the channels one after another: with 320 samples per frame, the
    // second channel starts at sample 320.
    m_channelSamples.reset(new (std::nothrow) float[spf * format.channels]());
    m_channelPointers.reset(new (std::nothrow) float*[format.channels]);
    m_frameSamples.reset(new (std::nothrow) zelInt16[spf]());
    if (!m_channelSamples || !m_channelPointers || !m_frameSamples)
        return zel::audio::noParameters;
    for (zelUInt32 c = 0; c < format.channels; ++c)
        m_channelPointers[c] = m_channelSamples.get() + c * spf;
    if (m_inputRate != zel::audio::outputRate &&
        !m_resampler.setUp(m_inputRate, zel::audio::outputRate))
        return zel::audio::notDecodable;
    std::snprintf(m_name, sizeof m_name, "CELP Audio: Rate: %i Ch#: %i",
                  static_cast<int>(m_inputRate), static_cast<int>(m_inputChannels));
    // Called for its side effect: it sets m_outputSize, which decode uses when the caller gives no
    // capacity.
    getOutputSize();
    return zel::audio::ok;
}

// Recomputed on each call, replacing a value given to setOutputSize. 320 samples per frame give
// 320 * 60 + 32 = 19232 bytes.
zelUInt32 zelCelpAudioDecoder::getOutputSize() {
    m_outputSize = m_format.samplesPerFrame * 60 + zel::audio::headerSize;
    return m_outputSize;
}

int zelCelpAudioDecoder::decode(zelUInt8 layerCount, const zelUInt8* const* units,
                                const zelUInt32* sizes, zelUInt8* output, zelUInt32* outputSize,
                                const zelUInt32*) {
    const zelUInt32 capacity = outputSize && *outputSize ? *outputSize : m_outputSize;
    if (!output || capacity < zel::audio::headerSize)
        return zel::audio::notDecodable;
    zel::audio::writeHeader(output);
    zelUInt32 total = zel::audio::headerSize;
    const zelUInt8* data = layerCount && units && sizes ? units[0] : nullptr;
    // Counted in 64 bits so the multiplication cannot overflow; units whose bit count exceeds 32
    // bits are skipped, as the position has only 32.
    const zelUInt64 bits = data ? static_cast<zelUInt64>(sizes[0]) * 8 : 0;
    if (m_configured && m_channelSamples && bits <= 0xFFFFFFFFu) {
        const zelUInt32 spf = m_format.samplesPerFrame;
        zelUInt32 position = 0;
        // Leftover bits too few for a frame end the loop without counting as a drop. With a
        // minimum of 100, a unit of 216 bits holding two 100-bit frames stops with 16 left.
        while (bits - position >= m_format.minFrameBits) {
            const zelUInt32 before = position;
            // The position must move forward and stay inside the unit. Otherwise the loop might
            // never end, or bits - position would wrap to a huge number.
            if (m_frames->decodeFrame(data, static_cast<zelUInt32>(bits), position,
                                      m_channelPointers.get()) != 0 ||
                position <= before || position > bits) {
                ++m_droppedFrames; // the rest of the unit cannot be framed
                break;
            }
            const float* first = m_channelPointers[0];
            zelInt16* write = reinterpret_cast<zelInt16*>(output + total);
            zelUInt32 frames = 0;
            if (m_inputRate == zel::audio::outputRate) {
                if (total + static_cast<zelUInt64>(spf) * zel::audio::bytesPerFrame > capacity) {
                    ++m_droppedFrames;
                    break;
                }
                for (zelUInt32 i = 0; i < spf; ++i)
                    write[2 * i] = write[2 * i + 1] = zel::audio::saturate16(first[i]);
                frames = spf;
            } else {
                // The check covers the stereo size, although run first writes mono. When the frame
                // does not fit, run is not called for it.
                const zelUInt32 pending = m_resampler.pendingOutputs(spf);
                if (total + static_cast<zelUInt64>(pending) * zel::audio::bytesPerFrame >
                    capacity) {
                    ++m_droppedFrames;
                    break;
                }
                for (zelUInt32 i = 0; i < spf; ++i)
                    m_frameSamples[i] = zel::audio::saturate16(first[i]);
                // run packs mono samples at the start of the space. They are then spread from the
                // last to the first, because going forwards would overwrite sample 1 with sample 0
                // before it was read.
                frames = m_resampler.run(m_frameSamples.get(), spf, write);
                // Both channels, widened backwards in place.
                for (zelUInt32 i = frames; i-- > 0;)
                    write[2 * i] = write[2 * i + 1] = write[i];
            }
            total += frames * zel::audio::bytesPerFrame;
        }
    }
    if (outputSize)
        *outputSize = total;
    return zel::audio::ok;
}

// Shows the same options that setDecoderConfig passes to the frame decoder.
int zelCelpAudioDecoder::printConfiguration() {
    std::printf("Current CELP decoding configuration:\n");
    std::printf("========================================\n");
    std::printf("Post filter: %d.\n", m_options.postFilter);
    std::printf("Decoding # of enh. layers: %d.\n", m_options.enhancementLayers);
    std::printf("Decoding bandwidth swithch: %d.\n", m_options.bandwidthSwitch);
    std::printf("========================================\n");
    return 0;
}
