#pragma once

#include "client2/decoders/zelStreamDecoder.h"
#include "runtime/zelTypes.h"

// What the JPEG and PNG decoders share: the layer count, the image decoder-specific information
// when the stream has one (three 16-bit values and the number of components, of which only the
// last means anything; the picture's own header overrides it), the stored output size, the name
// and the last error text.
class zelImageStreamDecoder : public zelStreamDecoder {
public:
    // Results of the image decoders.
    static constexpr int ok = 0;
    static constexpr int failed = 1;

    // Refuses (1) more than one layer: still images have none.
    int init(zelUInt8 layerCount) override;
    int release() override { return ok; }
    void setOptionA(bool) override {}
    void setOptionB(bool) override {}
    int setOutputSize(zelUInt32 bytes) override {
        m_outputSize = bytes;
        return ok;
    }
    zelUInt32 getOutputSize() override { return m_outputSize; }
    const char* getName() override { return m_name; }

    zelUInt32 width() const { return m_width; }
    zelUInt32 height() const { return m_height; }
    zelUInt8 configuredComponents() const { return m_components; }
    // Why the last decode failed; empty after a success.
    const char* getError() const { return m_error; }

protected:
    // Names the decoder and reads the first layer's decoder-specific information when there is
    // some; a stream without it (as the common writers store images) is configured all the
    // same, since each picture carries its own header. Always 0.
    int readConfiguration(zelUInt8 layerCount, const zelUInt8* const* infos,
                          const zelUInt32* sizes, const char* name);
    // The capacity of the output: *outputSize when the caller gave one, else the size the
    // decoder announced.
    zelUInt32 capacityOf(const zelUInt32* outputSize) const;
    void fail(const char* text);
    void clearError() { m_error[0] = '\0'; }
    char* errorBuffer() { return m_error; }

    zelUInt32 m_outputSize = 0;
    zelUInt8 m_layerCount = 1;
    zelUInt32 m_width = 0;
    zelUInt32 m_height = 0;
    zelUInt16 m_configValues[3] = {};
    zelUInt8 m_components = 0;
    char m_name[16] = {};
    char m_error[200] = {};
};
