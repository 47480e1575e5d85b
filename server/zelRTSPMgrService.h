#pragma once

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

    // Open connections, counted by the connections themselves, against the cap.
    std::atomic<zelUInt32>& connectionCount() { return m_connections; }

    // The connections as the acceptor sees them at the cap: each tells when it last completed
    // a request and whether it holds a session; the oldest without one gives way to a new
    // client. connectionClosed also tells the workers, whose sessions may depend on it.
    void connectionActive(zelHandlerAddress connection, zelInt64 atMs, bool hasSession);
    // A connection just accepted; what the connection itself has told already stands.
    void connectionOpened(zelHandlerAddress connection, zelInt64 atMs);
    void connectionClosed(zelHandlerAddress connection);
    // The connection without a session that has been quiet longest, taken off the list; false
    // when every connection holds a session.
    bool takeOldestIdle(zelHandlerAddress& connection);

private:
    using channelKey = std::tuple<zelInt32, zelInt32, zelUInt8>;
    // The worker index for the request, or -1 for 454.
    int chooseWorker(const zelRTSPMessage& request, zel::mediaSvc::mediaManager* media);
    void refuse(zelHandlerAddress connection, const zelRTSPMessage& request);

    zelMutexObj m_managerLock; // guards the channel map and the services
    std::map<channelKey, zelRTPSessionAddress> m_channels;
    zelMediaServerServices m_directory;
    std::atomic<zelUInt32> m_connections{0};
    std::atomic<zelUInt32> m_requestsRefused{0};
    struct connectionState {
        zelHandlerAddress address;
        zelInt64 activeMs;
        bool hasSession;
        // Orders connections last active within the same millisecond: the earlier goes first.
        zelUInt64 sequence;
    };
    zelMutexObj m_connectionLock;
    std::map<std::pair<zelInt32, zelInt32>, connectionState> m_connectionStates;
    zelUInt64 m_activitySequence = 0; // under m_connectionLock
};
