#pragma once

#include "common/utils/zelSockHandler.h"
#include "runtime/zelTimeValue.h"
#include "runtime/zelTypes.h"

#include <cstddef>
#include <functional>
#include <string>

class zelRTPMgrService;
class zelSockMgrService;
namespace zel::mediaSvc {
class mediaManager;
}

// Where an RTP session lives: its handle in the RTP service that holds it and
// that service's number.
struct zelRTPSessionAddress {
    zelInt32 handle = -1;
    zelInt32 service = -1;

    bool isValid() const { return service != -1; }
    friend bool operator<(const zelRTPSessionAddress& a, const zelRTPSessionAddress& b) {
        return a.service != b.service ? a.service < b.service : a.handle < b.handle;
    }
};

// What the RTP side tells the RTSP side: a stream reached the end of its
// range (the RTSP session goes back to ready), and an interleaved channel of a
// connection is no longer in use.
class zelRTSPSideEvents {
public:
    virtual ~zelRTSPSideEvents() = default;
    virtual bool endOfStream(zelUInt32 sessionKey, zelUInt32 workerNumber) = 0;
    virtual void removeInterleavedChannel(zelHandlerAddress connection, zelInt32 channel) = 0;
};

// The RTSP session that owns a stream: told when the stream's RTP session is gone.
class zelRTPStreamOwner {
public:
    virtual ~zelRTPStreamOwner() = default;
    virtual void streamGone(zelRTPSessionAddress address) = 0;
};

// Sees every RTP and RTCP packet a session hands to the networking service,
// without its interleaved framing, on the RTP service's thread.
class zelRTPPacketObserver {
public:
    virtual ~zelRTPPacketObserver() = default;
    virtual void packetSent(zelUInt32 track, const zelUInt8* packet, std::size_t length,
                            bool isRtcp) = 0;
};

// The services the parts of the media server find through the server object:
// the networking service, the media manager, the RTP manager and the RTSP
// side, with the settings the server fixes when it is created. A member left
// null is a service the process does not run.
struct zelMediaServerServices {
    zelSockMgrService* networking = nullptr;
    zel::mediaSvc::mediaManager* mediaManager = nullptr;
    zelRTPMgrService* rtpManager = nullptr;
    zelRTSPSideEvents* rtspManager = nullptr;
    zelRTPPacketObserver* observer = nullptr;
    // The largest RTP packet, framing included.
    zelUInt16 maxPacketSize = 1460;
    // The address the sessions' UDP sockets are bound to.
    std::string bindAddress = "127.0.0.1";
    // A session whose client has shown no sign of life for this long ends.
    zelUInt32 sessionTimeoutSeconds = 60;
    // A connection that has not completed a request within this long of its first byte is
    // dropped, and one without a session that has been silent for the second.
    zelUInt32 requestTimeoutMs = 10000;
    zelUInt32 idleTimeoutMs = 60000;
    // The file streams the server holds at most (a SETUP beyond is answered 503), and the RTSP
    // sessions one connection may hold (beyond, 453); 0 sets no bound.
    zelUInt32 maxStreams = 0;
    zelUInt32 maxSessionsPerConnection = 0;
    // How far ahead of their time the first units of a play go out (zelMediaServerSettings).
    zelUInt32 startLeadMs = 0;
    // The engine clock unless a test drives the sessions on a clock of its own.
    std::function<zelTimeValue()> clock;

    zelTimeValue now() const;
};
