#pragma once

#include "client2/decoders/audio/zelCelpFrameDecoder.h"
#include "client2/decoders/audio/zelSincResampler.h"
#include "client2/decoders/zelStreamDecoder.h"

#include <memory>

// Decodes MPEG-4 CELP streams (audioObjectType 8) through a CELP frame decoder into the
// decoded-audio format of every audio decoder: the 32-byte header, then 48000 Hz stereo 16-bit
// frames, resampled with bandlimited interpolation from the first channel and heard on both
// channels. Writes stop before the capacity of the output; samples beyond 16 bits saturate.
// Without a frame decoder the stream is not decodable: setDecoderConfig answers 1.
class zelCelpAudioDecoder : public zelStreamDecoder {
public:
    // With the linked CELP implementation, if any.
    zelCelpAudioDecoder();
    explicit zelCelpAudioDecoder(std::unique_ptr<zelCelpFrameDecoder> frames);
    ~zelCelpAudioDecoder() override;

    int init(zelUInt8) override { return 0; }
    int release() override { return 0; }
    // 0 configured; 1 without a frame decoder; 250514 for an empty configuration; 250503 when
    // the buffers cannot be allocated; otherwise the frame decoder's configuration result.
    int setDecoderConfig(zelUInt8 layerCount, const zelUInt8* const* infos,
                         const zelUInt32* sizes) override;
    // Decodes every frame of the first layer's unit; 0. *outputSize holds the capacity on entry
    // (0: the announced output size) and the bytes written, header included, on return.
    int decode(zelUInt8 layerCount, const zelUInt8* const* units, const zelUInt32* sizes,
               zelUInt8* output, zelUInt32* outputSize, const zelUInt32* layerValues) override;
    void setOptionA(bool) override {}
    void setOptionB(bool) override {}
    int setOutputSize(zelUInt32 bytes) override {
        m_outputSize = bytes;
        return 0;
    }
    // Room for 60 frames' samples per frame, header included.
    zelUInt32 getOutputSize() override;
    const char* getName() override { return m_name; }

    // Added after the common operations: prints the decoding options to standard output.
    virtual int printConfiguration();

    zelUInt32 inputRate() const { return m_inputRate; }
    const zelSincResampler& resampler() const { return m_resampler; }
    // Frames dropped because the output was full or the frame decoder failed.
    zelUInt32 droppedFrames() const { return m_droppedFrames; }

private:
    static constexpr zelUInt32 maxSamplesPerFrame = 700;
    static constexpr zelUInt32 maxChannels = 8;

    std::unique_ptr<zelCelpFrameDecoder> m_frames;
    zelCelpOptions m_options;
    zelCelpStreamFormat m_format;
    bool m_configured = false;
    zelUInt32 m_inputRate = 16000;
    zelUInt32 m_inputChannels = 1;
    zelUInt32 m_outputSize = 0;
    std::unique_ptr<float[]> m_channelSamples;     // samplesPerFrame per channel
    std::unique_ptr<float*[]> m_channelPointers;
    std::unique_ptr<zelInt16[]> m_frameSamples;    // one frame of the first channel, 16-bit
    zelSincResampler m_resampler;
    zelUInt32 m_droppedFrames = 0;
    char m_name[64] = {};
};
