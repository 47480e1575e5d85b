#pragma once

#include "client2/delivery/rtpclient/zelClientRTPService.h"
#include "common/utils/zelServiceMgr.h"
#include "protocols/rtp/zelRTPLibrary.h"

#include <functional>
#include <string>

class zelClientDeliveryConfig;
class zelDeliveryStream;
class zelSockMgrService;

// The RTP side of one delivery session ("RTP Application Service"): workers that hold the received
// RTP sessions, addressed by 64-bit references (the worker's number in the high half, the
// session's handle in the low half; all ones for none). The RTSP client creates, configures and
// connects a session on its own thread, then drives it with messages to its worker; the socket
// threads forward packets the same way.
class zelClientRTPClient : public zelServiceMgr<zelClientRTPService> {
public:
    static constexpr zelUInt64 noSession = ~zelUInt64{0};
    // How long destroySession waits for the worker before giving up.
    static constexpr int destroyWaitMs = 5000;

    zelClientRTPClient(zelUInt8 workers, zelSockMgrService* networking,
                       zelClientDeliveryConfig* config);
    ~zelClientRTPClient() override;

    zelUInt64 createSession(const zelClientRTPSessionSetup& setup, zelUInt16& udpPort);
    int configureSession(zelUInt64 reference, const zelClientRTPFormat& format);
    int connectSession(zelUInt64 reference, const std::string& host, zelUInt16 port);
    zelDeliveryStream* getDeliveryStream(zelUInt64 reference);
    int openConnection(zelUInt64 reference);
    int joinGroup(zelUInt64 reference, zelUInt64 group);
    int play(zelUInt64 reference, zelUInt16 sequence, zelUInt32 rtpTime, zelFloat32 nptStart,
             zelFloat32 nptEnd, bool newSegment, zelRef<zelSharedPlayout> playout = nullptr);
    int pause(zelUInt64 reference);
    // Waits (at most destroyWaitMs) until the worker has deleted the session; -1 at once for a
    // stale reference.
    int destroySession(zelUInt64 reference, zelUInt64 group);
    // An interleaved packet from the RTSP connection, still behind its '$' prefix.
    int deliverPacket(zelUInt64 reference, std::vector<zelUInt8> packet, bool isRtp,
                      const zel::common::utils::inetAddress& sender);
    // Packets that came together, in their order: each worker gets those of its sessions in
    // one message. -1 when a worker refused its share (or a reference names none).
    int deliverPackets(std::vector<zelClientRTPDelivery> packets,
                       const zel::common::utils::inetAddress& sender);
    // Every worker deletes all the sessions it holds now; waits (at most destroyWaitMs) for them.
    void resetAll();

    zelRTPLibrary& library() { return m_library; }
    zelSockMgrService* networking() const { return m_networking; }
    zelClientDeliveryConfig* getDeliveryConfig() const { return m_config; }
    void setDeliveryConfig(zelClientDeliveryConfig* config) { m_config = config; }

    static zelUInt64 referenceOf(zelUInt8 worker, zelUInt32 handle) {
        return static_cast<zelUInt64>(worker) << 32 | handle;
    }

private:
    std::shared_ptr<zelClientRTPService> workerOf(zelUInt64 reference);
    int postTo(zelUInt64 reference, zelClientRTPMessage message);

    zelRTPLibrary m_library;
    zelSockMgrService* m_networking;
    zelClientDeliveryConfig* m_config;
};
