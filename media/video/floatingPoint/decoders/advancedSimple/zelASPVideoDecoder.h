#pragma once

#include "client2/decoders/zelStreamDecoder.h"
#include "media/video/floatingPoint/decoders/common/zelVideoLayer.h"
#include "media/video/floatingPoint/decoders/simple/zelScalableVideoDecoder.h"
#include "runtime/zelTypes.h"

#include <memory>

// Stream decoder for MPEG-4 visual advanced simple streams (B-VOPs, quarter-sample motion,
// global motion compensation, MPEG quantisation, overlapped motion compensation). Pictures
// leave the decoder one reference picture late, so that B-VOPs come out in display order; the
// first intra VOP after a reset yields a black picture. Interlaced, shaped, sprite and
// scalable layers are refused at configuration.
class zelASPVideoDecoder : public zelStreamDecoder {
public:
    zelASPVideoDecoder();
    ~zelASPVideoDecoder() override;

    int init(zelUInt8 layerCount) override;
    int release() override;
    int setDecoderConfig(zelUInt8 layerCount, const zelUInt8* const* infos,
                         const zelUInt32* sizes) override;
    int decode(zelUInt8 layerCount, const zelUInt8* const* units, const zelUInt32* sizes,
               zelUInt8* output, zelUInt32* outputSize, const zelUInt32* layerValues) override;
    void setOptionA(bool value) override { m_optionA = value; }
    void setOptionB(bool value) override { m_optionB = value; }
    int setOutputSize(zelUInt32 bytes) override;
    zelUInt32 getOutputSize() override { return m_outputSize; }
    void outputOff() override { m_outputEnabled = false; }
    void outputOn() override { m_outputEnabled = true; }
    const char* getName() override { return m_name; }
    void setDecodeMode(int mode) override;
    void handleEvent(int code) override;
    int peekAccessUnitType(const zelUInt8* data, zelUInt32 size) override;
    // Sets the format code written into every picture header.
    virtual int setOutputFormat(zelUInt8 code);

    // The post filter the decoder-parameter listener would set ("/visual/mpeg4/postFilter"):
    // eightTap filters every picture, selective only those of B-VOPs, fourTap none.
    void setPostFilter(zel::vdec::postFilter mode) { m_postFilter = mode; }
    // Applies a parameter text; false (mode unchanged) for a text that names no mode.
    bool setPostFilter(const char* text);
    zel::vdec::postFilter postFilterMode() const { return m_postFilter; }

    // Writes the reference picture the decoder still holds (the last one of a stream, which
    // decode never outputs); the result bits of decode.
    int flush(zelUInt8* output, zelUInt32* outputSize);

    // Why the last configuration was refused; null after a successful one.
    const char* refusal() const { return m_refusal; }

    int width() const { return m_width; }
    int height() const { return m_height; }
    int lastCodingType() const { return m_lastCodingType; }
    const zelVideoLayer* baseLayer() const { return m_layer.get(); }

private:
    void reset();
    bool copyOut(const zelFrameStore& store, bool bidirectional, zelUInt8* output,
                 zelUInt32* outputSize);
    bool outputFits(const zelUInt8* output, const zelUInt32* outputSize) const;

    bool m_outputEnabled = true;
    bool m_firstPicturePending = true;
    bool m_sse = false; // whether the processor has SSE; informational
    bool m_optionA = false;
    bool m_optionB = false;
    int m_decodeMode = 3;
    int m_layerCount = 1;
    std::unique_ptr<zelVideoLayer> m_layer;
    bool m_twoLayers = false;
    bool m_seenIntra = false;
    bool m_seenPredicted = false;
    bool m_holdsReference = false; // a decoded reference picture has not been output yet
    int m_lastCodingType = -1;
    zel::vdec::postFilter m_postFilter = zel::vdec::postFilter::off;
    zelUInt8 m_outputFormat = zel::vdec::formatYuv420;
    bool m_configured = false;
    const char* m_refusal = nullptr;
    zelUInt32 m_outputSize = zel::vdec::pictureHeaderSize;
    int m_width = 0;
    int m_height = 0;
    char m_name[80] = {};
};
