#pragma once

#include "common/utils/zelServiceMgr.h"
#include "protocols/rtp/zelRTPLibrary.h"
#include "server/zelRTPService.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class liveRtpService;
class liveRtpSession;

// Where a live session also sends: a UDP destination (a multicast group with
// its time to live and sending interface, or a unicast address and ports).
struct zelLiveDestination {
    zelTransportSpec transport;
    std::string interfaceText;
};

// The RTP side of the server ("Media Service"): the RTP service workers and
// the RTP library they share. A new file session goes to the least-loaded
// worker; the RTSP side and the socket threads reach a session only through
// the messages routed here.
class zelRTPMgrService : public zelServiceMgr<zelRTPService> {
public:
    zelRTPMgrService(zelUInt8 workers, zelUInt8 identifier,
                     zelRTPHooks hooks = zelRTPSystemHooks());
    ~zelRTPMgrService() override;

    // Stops the live services too.
    int stop(int flags) override;

    // Puts the session on a worker and adds the SETUP's destination. The
    // session's address, or {-1, -1} (the session deleted) when no worker
    // takes it; `destination` is -1 when the destination could not be added.
    zelRTPSessionAddress createSession(std::unique_ptr<zelRTPSession> session,
                                       zelTransportSpec& transport, zelHandlerAddress connection,
                                       zelInt32& destination);

    // Puts a live session on a live RTP service of its own (numbered after
    // the workers) and adds its destinations; their identifiers, in order, go
    // to `identifiers` (-1 for one that could not be added). The session's
    // address, or {-1, -1} (the session deleted) when the manager is not
    // started or the service cannot take it.
    zelRTPSessionAddress createLiveSession(std::unique_ptr<liveRtpSession> session,
                                           std::vector<zelLiveDestination> destinations,
                                           std::vector<zelInt32>& identifiers);
    // Adds one more destination to a live session: its identifier, or -1.
    zelInt32 addLiveDestination(zelRTPSessionAddress address, zelLiveDestination destination);
    // Stops and deletes the live service of that address, with its session.
    void removeLiveService(zelRTPSessionAddress address);
    std::size_t getLiveServiceCount();
    // The file sessions the workers hold.
    zelUInt32 getSessionCount();

    // Each 0 once queued, -1 for an unknown worker or a refused message.
    int play(zelRTPSessionAddress address, const zelRTPRange& range);
    int pause(zelRTPSessionAddress address);
    int remove(zelRTPSessionAddress address);
    // Never waits (the socket threads call it): see zelRTPService::postReport.
    int routeRtcp(zelRTPSessionAddress address, std::vector<zelUInt8> packet);
    int activateDestination(zelRTPSessionAddress address, zelUInt32 identifier);
    int deactivateDestination(zelRTPSessionAddress address, zelUInt32 identifier);
    int removeDestination(zelRTPSessionAddress address, zelUInt32 identifier);

    zelRTPLibrary& getLibrary() { return m_library; }

private:
    // The worker or live service that holds the session, or null.
    std::shared_ptr<zelRTPService> workerOf(zelRTPSessionAddress address);
    int post(zelRTPSessionAddress address, zelRTPServiceRequest request);

    zelRTPLibrary m_library;
    zelMutexObj m_createLock; // also guards the live services
    std::map<zelRTPSessionAddress, std::shared_ptr<liveRtpService>> m_live;
    zelInt32 m_nextLiveNumber = 0;
};
