#pragma once

#include "client2/decoders/video/zelVideoDSIParser.h"
#include "client2/systems/zelDecodeModeRecord.h"
#include "client2/systems/zelDecodeStageKinds.h"

// MPEG-4 visual streams (4, 32). The decoder is a configuration proxy that binds the real
// decoder on the first unit, when the unit at hand shows what the stream needs; that binding
// call decodes nothing, so the same unit is decoded right after it and the first picture is
// kept. Pictures decoded out of display order are put back in composition-time order, a
// queued random-access picture is pulled forward, and the decode mode follows the lateness of
// the decode tasks.
class zelVideoDecodeStage : public zelRegistryDecodeStage {
public:
    using zelRegistryDecodeStage::zelRegistryDecodeStage;

    void outputOff() override;
    void outputOn() override;
    zelInt32 pictureArea() override;

    const zelDecodeModeRecord& modeRecord() const { return m_mode; }
    bool isAdaptive() const { return m_adaptive; }
    zelInt64 heldTime() const { return m_heldTime; }

protected:
    std::unique_ptr<zelStreamDecoder> createDecoder(zelUInt32 streamType,
                                                    zelUInt32 objectType) override;
    int decode(zelDecodeJob& job) override;
    void loadTiming() override;
    void reschedule() override;
    void shiftHeld(zelInt64 delta) override;
    void resetOrder() override { m_firstPicture = true; }
    bool mayDecode(zelUInt32 unitFlags) override;

private:
    void controlMode();
    int firstDecodeSetup(std::unique_ptr<zelChannelUnit>& unit);

    zelInt64 m_heldTime = 0;
    zelInt64 m_outputTime = 0;
    double m_heldMediaTime = 0.0;
    double m_outputMediaTime = 0.0;
    bool m_firstPicture = true;
    zelDecodeModeRecord m_mode;
    zelUInt32 m_lastResultFlags = 128;
    bool m_adaptive = false;
    zelVideoDSIParser m_configuration;
    zelInt32 m_pullForward = 5;
    bool m_firstDecodeDone = false;
    bool m_writesHeader = false;
};
