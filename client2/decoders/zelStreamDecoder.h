#pragma once

#include "runtime/zelTypes.h"

class zelDecodeStage;

// Every elementary-stream decoder of the media pipeline implements this interface. The decode
// stages never name a decoder class; they drive it through these operations in this order (the
// proxies forward them slot by slot, so the order is part of the interface). Header-only, so
// that decoders below the decoder registry implement it without linking the registry.
class zelStreamDecoder {
public:
    virtual ~zelStreamDecoder() = default;

    // Prepares the decoder for layerCount layers; 0 when accepted.
    virtual int init(zelUInt8 layerCount) = 0;
    // Frees what init and setDecoderConfig built; 0 when done.
    virtual int release() = 0;
    virtual void setDecodeStage(zelDecodeStage* /*stage*/) {}
    // 0 configured, 1 the stream is not decodable, anything else a failure the stage ignores.
    virtual int setDecoderConfig(zelUInt8 layerCount, const zelUInt8* const* infos,
                                 const zelUInt32* sizes) = 0;
    // Decodes one access unit (one pointer and size per layer) into output, whose capacity in
    // bytes *outputSize holds on entry and whose used size it holds on return.
    virtual int decode(zelUInt8 layerCount, const zelUInt8* const* units, const zelUInt32* sizes,
                       zelUInt8* output, zelUInt32* outputSize, const zelUInt32* layerValues) = 0;
    virtual void setOptionA(bool value) = 0;
    virtual void setOptionB(bool value) = 0;
    virtual int setOutputSize(zelUInt32 bytes) = 0;
    // Bytes one decoded unit needs, header included.
    virtual zelUInt32 getOutputSize() = 0;
    virtual void outputOff() {}
    virtual void outputOn() {}
    virtual void setObjectType(zelUInt32 /*objectTypeIndication*/) {}
    virtual const char* getName() = 0;
    // True when the caller writes the 32-byte decoded-picture header itself.
    virtual bool wantsPictureHeader() { return false; }
    virtual void setOptionC(bool /*value*/) {}
    // The visual decoders know 1, 2 and 3; anything else means 0.
    virtual void setDecodeMode(int /*mode*/) {}
    virtual void setStamp(zelUInt32 /*low*/, zelUInt32 /*high*/) {}
    // Play-state events: 8 PLAY, 16 STOP, 32 PAUSE, 128 SEEK.
    virtual void handleEvent(int /*code*/) {}
    // 1 intra, 2 predicted, 3 bidirectional, 0 any other coding type.
    virtual int peekAccessUnitType(const zelUInt8* /*data*/, zelUInt32 /*size*/) { return 1; }
    virtual void reservedHook() {}
    // Writes the picture a decoder still holds when its stream ends (decoders that output each
    // picture one unit late hold the last one) as decode would, and returns decode's result
    // bits. A decoder that holds nothing back writes nothing and returns 0.
    virtual int drain(zelUInt8* /*output*/, zelUInt32* /*outputSize*/) { return 0; }
};

// Play-state event codes handed to handleEvent.
namespace zel::decoder::event {
constexpr int play = 8;
constexpr int stop = 16;
constexpr int pause = 32;
constexpr int seek = 128;
} // namespace zel::decoder::event
