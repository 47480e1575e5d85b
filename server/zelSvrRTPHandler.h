#pragma once

#include "protocols/handlers/zelRTPHandler.h"
#include "server/zelMediaServerServices.h"

class zelRTPMgrService;

// The handler of one UDP socket of a server RTP session's destination: it
// sends what the session hands the networking service for it and passes RTCP
// from the destination's address to the RTP manager, which routes it to the
// session as a sign that the client is still there. RTP sent to the server,
// and RTCP from any other address, is dropped.
class zelSvrRTPHandler : public zelRTPHandler {
public:
    zelSvrRTPHandler(zelRTPMgrService* manager, zelRTPSessionAddress session,
                     std::unique_ptr<zel::common::utils::datagramSocket> socket,
                     const zel::common::utils::inetAddress& destination);

    void packetReceived(std::vector<zelUInt8> packet, bool isRtp,
                        const zel::common::utils::inetAddress& sender) override;

private:
    zelRTPMgrService* const m_manager;
    const zelRTPSessionAddress m_session;
};
