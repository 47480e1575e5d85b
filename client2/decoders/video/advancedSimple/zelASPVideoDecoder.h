#pragma once

#include "client2/decoders/video/common/zelVideoLayer.h"
#include "client2/decoders/video/common/zelVisualStreamDecoder.h"
#include "runtime/zelTypes.h"

#include <memory>

// Stream decoder for MPEG-4 visual advanced simple streams (B-VOPs, quarter-sample motion,
// global motion compensation, MPEG quantisation, overlapped motion compensation). Pictures
// leave the decoder one reference picture late, so that B-VOPs come out in display order; the
// first intra VOP after a reset yields a black picture. Interlaced, shaped, sprite and
// scalable layers are refused at configuration. Of the post filters ("/visual/mpeg4/postFilter"),
// eightTap filters every picture, selective only those of B-VOPs, fourTap none.
class zelASPVideoDecoder : public zelVisualStreamDecoder {
public:
    zelASPVideoDecoder();
    ~zelASPVideoDecoder() override;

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

    const zelVideoLayer* baseLayer() const { return m_layer.get(); }

private:
    // started: the copy of store that rode along with decoding, which copyOut finishes;
    // inPlace: the picture was decoded into output already.
    bool copyOut(const zelFrameStore& store, bool bidirectional, zelUInt8* output,
                 zelUInt32* outputSize, zelRowCopy* started = nullptr, bool inPlace = false);

    std::unique_ptr<zelVideoLayer> m_layer;
    zelRowCopy m_rowCopy;
};
