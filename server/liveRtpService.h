#pragma once

#include "server/zelRTPService.h"

// The thread ("liveRTP") of one live RTP session. It is not paced by timers:
// while the session sends, it hands it one unit after another as the source
// produces them. The source may fall silent, so it waits for the next unit in
// slices and handles its messages (pause, remove, destination changes, quit)
// between them.
class liveRtpService : public zelRTPService {
public:
    // How long one wait for the source lasts before messages are looked at.
    static constexpr int waitSliceMs = 200;

    liveRtpService(zelUInt8 number, zelUInt8 identifier);
    ~liveRtpService() override;

    int svc() override;

    void setSessionAddress(zelRTPSessionAddress address) { m_address = address; }
    zelRTPSessionAddress getSessionAddress() const { return m_address; }

private:
    void play(zelUInt32 handle, const zelRTPRange& range);
    // Handles one message, waiting for it or not; false when none came.
    bool handleNext(bool wait, bool& quit);

    zelRTPSessionAddress m_address;
    bool m_sending = false; // on the service's thread only
};
