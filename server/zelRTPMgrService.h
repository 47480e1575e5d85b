#pragma once

#include "common/utils/zelServiceMgr.h"
#include "platform/rtp/zelRTPLibrary.h"
#include "server/zelRTPService.h"

#include <memory>

// The RTP side of the server ("Media Service"): the RTP service workers and
// the RTP library they share. A new file session goes to the least-loaded
// worker; the RTSP side and the socket threads reach a session only through
// the messages routed here.
class zelRTPMgrService : public zelServiceMgr<zelRTPService> {
public:
    zelRTPMgrService(zelUInt8 workers, zelUInt8 identifier,
                     zelRTPHooks hooks = zelRTPSystemHooks());
    ~zelRTPMgrService() override;

    // Puts the session on a worker and adds the SETUP's destination. The
    // session's address, or {-1, -1} (the session deleted) when no worker
    // takes it; `destination` is -1 when the destination could not be added.
    zelRTPSessionAddress createSession(std::unique_ptr<zelRTPSession> session,
                                       zelTransportSpec& transport, zelHandlerAddress connection,
                                       zelInt32& destination);

    // Each 0 once queued, -1 for an unknown worker or a refused message.
    int play(zelRTPSessionAddress address, const zelRTPRange& range);
    int pause(zelRTPSessionAddress address);
    int remove(zelRTPSessionAddress address);
    int routeRtcp(zelRTPSessionAddress address, std::vector<zelUInt8> packet);
    int activateDestination(zelRTPSessionAddress address, zelUInt32 identifier);
    int deactivateDestination(zelRTPSessionAddress address, zelUInt32 identifier);
    int removeDestination(zelRTPSessionAddress address, zelUInt32 identifier);

    zelRTPLibrary& getLibrary() { return m_library; }

private:
    int post(zelRTPSessionAddress address, zelRTPServiceRequest request);

    zelRTPLibrary m_library;
    zelMutexObj m_createLock;
};
