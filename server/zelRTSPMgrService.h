#pragma once

#include "common/utils/zelConnectionRoster.h"
#include "common/utils/zelServiceMgr.h"
#include "common/utils/zelSockHandler.h"
#include "runtime/zelMutex.h"
#include "server/zelMediaServerServices.h"
#include "server/zelRTSPService.h"

#include <atomic>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

class zelRTSPMessage;

// The RTSP side of the server ("Control Service"): owns the RTSP service
// workers, picks the worker of each request the connections pass on, keeps
// which RTP session each interleaved channel of a connection feeds (so that
// a client's RTCP on it reaches that session), and forwards the RTP side's
// end-of-stream notices to the worker that owns the RTSP session.
class zelRTSPMgrService : public zelServiceMgr<zelRTSPService>, public zelRTSPSideEvents {
public:
    zelRTSPMgrService(zelUInt8 workers, zelUInt8 identifier);
    ~zelRTSPMgrService() override;

    // The services the workers and connections use; set before start.
    void setServices(const zelMediaServerServices& services);
    zelMediaServerServices getServices();

    int stop(int flags) override;

    // The seconds a client refused for a busy worker is asked to wait.
    static constexpr zelUInt32 retryAfterSeconds = 1;

    // Takes the request over: true when a worker queued it. Otherwise it is
    // answered 454 (also while the manager is stopped), or 503 with a Retry-After
    // when the worker's queue is full, and freed. Never waits.
    bool dispatchRequest(zelHandlerAddress connection, std::unique_ptr<zelRTSPMessage> request);
    // A client's RTCP on an interleaved channel (the RTP channel's odd
    // partner): true when an RTP session took it.
    bool routeInterleavedRtcp(zelHandlerAddress connection, zelUInt8 channel,
                              std::vector<zelUInt8> packet);
    void addInterleavedChannel(zelHandlerAddress connection, zelUInt8 channel,
                               zelRTPSessionAddress session);
    void removeInterleavedChannel(zelHandlerAddress connection, zelInt32 channel) override;
    bool endOfStream(zelUInt32 sessionKey, zelUInt32 workerNumber) override;
    void clearChannels();
    std::size_t getChannelCount();
    // Requests answered 503 because their worker's queue was full.
    zelUInt32 getRequestsRefused() const { return m_requestsRefused.load(); }

    // The open connections against the cap, and which of them may give way to a newcomer.
    zelConnectionRoster& connections() { return m_roster; }
    // A connection has closed: the roster forgets it and the workers, whose sessions may depend
    // on it, are told.
    void connectionClosed(zelHandlerAddress connection);

private:
    using channelKey = std::tuple<zelInt32, zelInt32, zelUInt8>;
    // The worker index for the request, or -1 for 454.
    int chooseWorker(const zelRTSPMessage& request, zel::mediaSvc::mediaManager* media);
    void refuse(zelHandlerAddress connection, const zelRTSPMessage& request);

    zelMutexObj m_managerLock; // guards the channel map and the services
    std::map<channelKey, zelRTPSessionAddress> m_channels;
    zelMediaServerServices m_directory;
    std::atomic<zelUInt32> m_requestsRefused{0};
    zelConnectionRoster m_roster{1000};
};
