#pragma once

#include "client2/systems/zelDecodeStageBase.h"

namespace zel::decoder {
class factory;
}

// The decode stage kinds whose decoders apply their results themselves or decode whole
// pictures or audio frames, one unit at a time. The factory decoder comes from the decoder
// registry (the process's unless a test gives its own).
class zelRegistryDecodeStage : public zelDecodeStageBase {
public:
    zelRegistryDecodeStage(zelEsChannel* channel, zelEngineClock& clock);
    void setRegistry(const zel::decoder::factory* registry) { m_registry = registry; }

protected:
    std::unique_ptr<zelStreamDecoder> createDecoder(zelUInt32 streamType,
                                                    zelUInt32 objectType) override;
    void loadTiming() override;
    const zel::decoder::factory* registry() const;

private:
    const zel::decoder::factory* m_registry = nullptr;
};

// Scene (3), object-descriptor (1) and interaction (10) streams: the decoder makes no
// composition units. Scene and object-descriptor stages start their held tasks when a play is
// confirmed; the scene decoder gets the channel's session, the object-descriptor decoder the
// session as its command sink, the interaction decoder the session whose scene takes the keys.
class zelCommandDecodeStage : public zelRegistryDecodeStage {
public:
    using zelRegistryDecodeStage::zelRegistryDecodeStage;

protected:
    std::unique_ptr<zelStreamDecoder> createDecoder(zelUInt32 streamType,
                                                    zelUInt32 objectType) override;
    int decode(zelDecodeJob& job) override;
    void restart() override;
};

// Still images (visual 108 and 109): the picture goes to the composer, and the decoder is freed
// once it says the picture is complete (a JPEG at once, a PNG when its end has been read), so a
// PNG split over several units is decoded whole.
class zelImageDecodeStage : public zelRegistryDecodeStage {
public:
    using zelRegistryDecodeStage::zelRegistryDecodeStage;

protected:
    int decode(zelDecodeJob& job) override;
    void restart() override { startNextTask(); }
    // Every unit of a still is a picture, or a piece of one, where a seek may land; the decoder
    // that would say so goes with each whole picture, so a seek would never end and its
    // picture would be decoded unseen.
    int accessUnitTypeOf(const zelDecodeJob& job) const override { return job.unit ? 1 : 0; }
};

// MPEG-4 audio (5, 64): each unit decodes into a pool unit that goes to the audio composer. A
// unit that ends by its play's start was sent before it for the decoder's sake (the frame the
// play's first unit overlaps): it is decoded, its sound is not heard.
class zelAudioDecodeStage : public zelRegistryDecodeStage {
public:
    using zelRegistryDecodeStage::zelRegistryDecodeStage;
    void outputOff() override;
    void outputOn() override;

protected:
    int decode(zelDecodeJob& job) override;
    void loadTiming() override;
    bool mayDecode(const zelDecodeJob& job) override { return (job.unitFlags & 1) == 0; }

private:
    static bool beforePlayStart(const zelDecodeJob& job, const zelChannelUnit& unit);
};
