#pragma once

#include "client2/decoders/video/common/zelVideoLayer.h"
#include "client2/decoders/video/common/zelVisualStreamDecoder.h"
#include "runtime/zelTypes.h"

#include <memory>

// Stream decoder for MPEG-4 visual simple-profile streams (with the short header) and the base
// layer of simple-scalable streams. Pictures leave the decoder one reference picture late, so
// that B-VOPs come out in display order; the first intra VOP after a reset yields a black
// picture. The post filter ("/visual/mpeg4/postFilter") is eightTap or fourTap on every picture.
class zelScalableVideoDecoder : public zelVisualStreamDecoder {
public:
    zelScalableVideoDecoder();
    ~zelScalableVideoDecoder() override;

    int init(zelUInt8 layerCount) override;
    int release() override;
    int setDecoderConfig(zelUInt8 layerCount, const zelUInt8* const* infos,
                         const zelUInt32* sizes) override;
    int decode(zelUInt8 layerCount, const zelUInt8* const* units, const zelUInt32* sizes,
               zelUInt8* output, zelUInt32* outputSize, const zelUInt32* layerValues) override;
    int peekAccessUnitType(const zelUInt8* data, zelUInt32 size) override;

    // Writes the reference picture the decoder still holds (the last one of a stream, which
    // decode never outputs); the result bits of decode.
    int drain(zelUInt8* output, zelUInt32* outputSize) override;

    const zelVideoLayer* baseLayer() const { return m_layers[0].get(); }

private:
    // started: the copy of store that rode along with decoding, which copyOut finishes.
    bool copyOut(const zelFrameStore& store, zelUInt8* output, zelUInt32* outputSize,
                 zelRowCopy* started = nullptr);
    bool writeBlack(zelUInt8* output, zelUInt32* outputSize);

    std::unique_ptr<zelVideoLayer> m_layers[2];
    zelRowCopy m_rowCopy;
    bool m_spatial = false;
    bool m_temporal = false;
    zelRect m_baseRect;
    zelRect m_enhancementRect;
};
