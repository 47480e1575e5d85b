#pragma once

#include "client2/delivery/zelRTSPHandler.h"

class zelRTSPMgrService;

// The server's end of one RTSP connection: the framing's checks and the
// server's own (methods it refuses, headers a request must not carry,
// transport destinations other than the client itself), each failure answered
// with its status; valid requests go to the RTSP manager and a client's
// interleaved RTCP to the RTP session of its channel.
class zelSvrRTSPHandler : public zelRTSPHandler {
public:
    zelSvrRTSPHandler(zel::common::utils::streamSocket* socket,
                      const zel::common::utils::inetAddress& peer,
                      const zel::common::utils::inetAddress& listening,
                      zelRTSPMgrService* manager);
    ~zelSvrRTSPHandler() override;

    zelUInt8 validateMessage(zelRTSPMessage& message) override;

protected:
    void handleMessage(std::unique_ptr<zelRTSPMessage> message) override;
    void handleInterleaved(std::vector<zelUInt8> frame, zelUInt32 payloadLength) override;
    std::unique_ptr<zelRTSPMessage> handleError(std::unique_ptr<zelRTSPMessage> message,
                                                zelUInt8 code, bool& close) override;

private:
    zelRTSPMgrService* const m_manager;
};
