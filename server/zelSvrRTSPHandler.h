#pragma once

#include "protocols/handlers/zelRTSPHandler.h"

class zelRTSPMgrService;

// The server's end of one RTSP connection: the framing's checks and the
// server's own (methods it refuses, headers a request must not carry,
// transport destinations other than the client itself), each failure answered
// with its status; valid requests go to the RTSP manager and a client's
// interleaved RTCP to the RTP session of its channel.
class zelSvrRTSPHandler : public zelRTSPHandler {
public:
    zelSvrRTSPHandler(std::unique_ptr<zel::common::utils::streamSocket> socket,
                      const zel::common::utils::inetAddress& peer,
                      const zel::common::utils::inetAddress& listening,
                      zelRTSPMgrService* manager);
    ~zelSvrRTSPHandler() override;

    zelUInt8 validateMessage(zelRTSPMessage& message) override;
    bool send(zelSockBuffer* buffers, zelUInt32 count, zelUInt32 total) override;
    // A request left incomplete too long after its first byte, or a connection without a
    // session that has said nothing for the idle time.
    bool isExpired(zelInt64 nowMs) override;

protected:
    void handleMessage(std::unique_ptr<zelRTSPMessage> message) override;
    void handleInterleaved(std::vector<zelUInt8> frame, zelUInt32 payloadLength) override;
    std::unique_ptr<zelRTSPMessage> handleError(std::unique_ptr<zelRTSPMessage> message,
                                                zelUInt8 code, bool& close) override;

private:
    void reportActivity(zelInt64 atMs);

    zelRTSPMgrService* const m_manager;
    zelInt64 m_requestTimeoutMs = 10000;
    zelInt64 m_idleTimeoutMs = 60000;
    // An answer carrying a session id has gone out on the connection.
    bool m_hasSession = false;
    bool m_reported = false;
};
