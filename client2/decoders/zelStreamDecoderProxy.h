#pragma once

#include "client2/decoders/zelStreamDecoder.h"

#include <memory>
#include <vector>

class zelDecoderConfigDescriptor;

namespace zel::decoder {
class factory;
}

// A decoder that forwards every operation to a target decoder. Without a target the
// operations that report a result answer 1 (getOutputSize 0, getName null,
// peekAccessUnitType 0) and the others do nothing.
class zelStreamDecoderProxy : public zelStreamDecoder {
public:
    zelStreamDecoderProxy() = default;
    ~zelStreamDecoderProxy() override = default;
    zelStreamDecoderProxy(const zelStreamDecoderProxy&) = delete;
    zelStreamDecoderProxy& operator=(const zelStreamDecoderProxy&) = delete;

    // False (and the decoder is deleted) when a target is attached already or there is none.
    bool attach(std::unique_ptr<zelStreamDecoder> target);
    zelStreamDecoder* target() const { return m_target.get(); }

    int init(zelUInt8 layerCount) override;
    int release() override;
    int setDecoderConfig(zelUInt8 layerCount, const zelUInt8* const* infos,
                         const zelUInt32* sizes) override;
    int decode(zelUInt8 layerCount, const zelUInt8* const* units, const zelUInt32* sizes,
               zelUInt8* output, zelUInt32* outputSize, const zelUInt32* layerValues) override;
    void setOptionA(bool value) override;
    void setOptionB(bool value) override;
    int setOutputSize(zelUInt32 bytes) override;
    zelUInt32 getOutputSize() override;
    void outputOff() override;
    void outputOn() override;
    void setObjectType(zelUInt32 objectTypeIndication) override;
    const char* getName() override;
    bool wantsPictureHeader() override { return false; }
    void setDecodeMode(int mode) override;
    void setStamp(zelUInt32 low, zelUInt32 high) override;
    void handleEvent(int code) override;
    int peekAccessUnitType(const zelUInt8* data, zelUInt32 size) override;
    // What the target still holds at the end of its stream; 0 (nothing) without a target.
    int drain(zelUInt8* output, zelUInt32* outputSize) override;

private:
    std::unique_ptr<zelStreamDecoder> m_target;
};

// The visual stage's decoder until the first unit is at hand: it records the configuration and
// the stamp, and its first decode call makes the real decoder from the registry, initialises and
// configures it (the recorded stamp first). That call decodes nothing, so the stage decodes the
// same unit again once it returned 0.
class zelStreamDecoderConfigProxy : public zelStreamDecoderProxy {
public:
    // The descriptor must outlive the proxy; without a registry, the process's.
    explicit zelStreamDecoderConfigProxy(const zelDecoderConfigDescriptor& descriptor,
                                         const zel::decoder::factory* registry = nullptr);

    void setDecodeStage(zelDecodeStage* stage) override;
    // Records the configuration for the binding call and unbinds; 0.
    int setDecoderConfig(zelUInt8 layerCount, const zelUInt8* const* infos,
                         const zelUInt32* sizes) override;
    int decode(zelUInt8 layerCount, const zelUInt8* const* units, const zelUInt32* sizes,
               zelUInt8* output, zelUInt32* outputSize, const zelUInt32* layerValues) override;
    // Kept for the proxy: the real decoder is chosen by the registry, not told a type.
    void setObjectType(zelUInt32) override {}
    bool wantsPictureHeader() override;
    void setStamp(zelUInt32 low, zelUInt32 high) override;

    bool isBound() const { return m_bound; }

private:
    static constexpr zelUInt32 noStamp = 0xFFFFFFFFu;

    const zelDecoderConfigDescriptor& m_descriptor;
    const zel::decoder::factory* m_registry;
    zelUInt32 m_stampLow = noStamp;
    zelUInt32 m_stampHigh = noStamp;
    // Copies, so that the binding call does not depend on the caller's arrays living on.
    std::vector<std::vector<zelUInt8>> m_infos;
    std::vector<bool> m_infoPresent;
    zelUInt8 m_layerCount = 0;
    bool m_bound = false;
    zelDecodeStage* m_stage = nullptr;
};
