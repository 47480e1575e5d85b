#pragma once

#include "client2/decoders/zelStreamDecoder.h"

#include <memory>

class zelODCommandList;

// What receives the object-descriptor commands of a stream: the client session, which applies
// them in order. It takes the list over and answers with its own result.
class zelODCommandSink {
public:
    virtual ~zelODCommandSink() = default;
    virtual int applyODCommands(std::unique_ptr<zelODCommandList> commands) = 0;
};

// The decoder of object-descriptor streams (streamType 1): every access unit is a list of 1 to
// 255 object-descriptor commands, handed to the sink. It makes no composition units.
class zelODDecoder : public zelStreamDecoder {
public:
    // Result of a decode call that found nothing to read.
    static constexpr int nothingDecoded = 109;

    void setCommandSink(zelODCommandSink* sink) { m_sink = sink; }

    int init(zelUInt8) override { return 0; }
    int release() override { return 0; }
    int setDecoderConfig(zelUInt8, const zelUInt8* const*, const zelUInt32*) override { return 0; }
    // The last sink answer, or 109 when no layer carried data. Without a sink the commands are
    // read and dropped.
    int decode(zelUInt8 layerCount, const zelUInt8* const* units, const zelUInt32* sizes,
               zelUInt8* output, zelUInt32* outputSize, const zelUInt32* layerValues) override;
    void setOptionA(bool) override {}
    void setOptionB(bool) override {}
    int setOutputSize(zelUInt32) override { return 0; }
    zelUInt32 getOutputSize() override { return 0; }
    const char* getName() override { return "OD Stream"; }

private:
    zelODCommandSink* m_sink = nullptr;
};
