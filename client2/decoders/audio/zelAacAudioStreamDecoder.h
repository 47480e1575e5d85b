#pragma once

#include "client2/decoders/audio/zelLinearResampler.h"
#include "client2/decoders/zelStreamDecoder.h"

#include <memory>

namespace zel::audio {
struct aacCodec;
}

// Decodes MPEG-4 AAC streams (audioObjectType 1 to 4) into the decoded-audio format of every
// audio decoder: the 32-byte header, then 48000 Hz stereo 16-bit frames, resampled linearly
// from the stream's rate; mono is heard on both channels. An access unit may hold one raw
// block, several blocks each behind 0x9F 0x02 and a 16-bit length, or ADTS frames. Writes stop
// before the capacity of the output; a block that no longer fits is dropped and counted.
class zelAacAudioStreamDecoder : public zelStreamDecoder {
public:
    zelAacAudioStreamDecoder();
    ~zelAacAudioStreamDecoder() override;

    int init(zelUInt8) override { return 0; }
    int release() override { return 0; }
    // Configures from the first layer's AudioSpecificConfig; 0, or 1 when the library cannot
    // decode the stream.
    int setDecoderConfig(zelUInt8 layerCount, const zelUInt8* const* infos,
                         const zelUInt32* sizes) override;
    // Decodes the first layer's unit; 0, or -1 when the library fails on a block (then no count
    // is reported). *outputSize holds the capacity on entry (0: the announced output size).
    int decode(zelUInt8 layerCount, const zelUInt8* const* units, const zelUInt32* sizes,
               zelUInt8* output, zelUInt32* outputSize, const zelUInt32* layerValues) override;
    void setOptionA(bool) override {}
    void setOptionB(bool) override {}
    int setOutputSize(zelUInt32 bytes) override {
        m_outputSize = bytes;
        return 0;
    }
    zelUInt32 getOutputSize() override { return m_outputSize; }
    const char* getName() override { return m_name; }

    zelUInt32 inputRate() const { return m_inputRate; }
    zelUInt32 inputChannels() const { return m_inputChannels; }
    // Blocks dropped because the output was full, and the unit remainders refused because a
    // block length ran past the unit.
    zelUInt32 droppedBlocks() const { return m_droppedBlocks; }
    zelUInt32 refusedRemainders() const { return m_refusedRemainders; }

private:
    struct codecCloser {
        void operator()(zel::audio::aacCodec* codec) const;
    };
    void adoptRate(zelUInt32 rate, bool restart);
    void fillName();

    std::unique_ptr<zel::audio::aacCodec, codecCloser> m_codec;
    zelUInt32 m_inputRate = 44100;
    zelUInt32 m_inputChannels = 2;
    zelUInt32 m_outputSize = 0;
    zelLinearResampler m_resampler;
    zelUInt32 m_droppedBlocks = 0;
    zelUInt32 m_refusedRemainders = 0;
    char m_name[64] = {};
};
