#pragma once

#include "server/zelRTPSession.h"

namespace zel::mediaSvc {
class trackReaderImplLive;
}

// A live stream as the server sends it: one RTP session that serves up to
// 4096 destinations at once (unicast and multicast), each active one getting
// every packet. Its reader is a live track reader, which makes the sender wait
// until the source has produced the next unit.
class liveRtpSession : public zelRTPSession {
public:
    liveRtpSession(const zelMediaServerServices& services, const std::string& url,
                   zelUInt32 trackNumber, zelRef<zel::mediaSvc::trackReader> reader,
                   zelRTPStreamOwner* owner, bool& ok);
    ~liveRtpSession() override;

    // True once the next unit can be read without waiting, waiting up to
    // waitMs for it; a reader that is not live is always ready.
    bool waitForUnit(int waitMs);

private:
    zel::mediaSvc::trackReaderImplLive* m_liveReader = nullptr;
};
