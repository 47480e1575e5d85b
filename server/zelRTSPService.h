#pragma once

#include "common/utils/messageBlock.h"
#include "common/utils/zelHandleTable.h"
#include "common/utils/zelService.h"
#include "common/utils/zelSockHandler.h"
#include "protocols/rtsp/zelRTSPMessage.h"
#include "protocols/rtsp/zelTransportHdr.h"
#include "runtime/zelRef.h"
#include "runtime/zelTimeValue.h"
#include "server/mediaSvc/trackReader.h"
#include "server/zelMediaServerServices.h"

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class zelRTSPMgrService;
class zelRTSPServerSession;
class zelSockMgrService;

// A message of the RTSP service's queue: a request with the connection that
// gets its answer, or quit. A message with neither only wakes the service to
// the events waiting beside its queue.
class zelRTSPServiceMessage : public zel::common::utils::messageBlock {
public:
    zelRTSPServiceMessage() : messageBlock(nullptr, 0) {}

    zelHandlerAddress connection;
    std::unique_ptr<zelRTSPMessage> request;
    bool quit = false;
};

// The request processor of the server ("RTSPSvc"): owns the RTSP sessions and
// answers OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN and GET_PARAMETER
// that the connections pass on, one at a time on its own thread. It also
// keeps one timer per session and ends sessions whose client has gone silent.
// Media is paced by the RTP side; this thread only starts, pauses and ends it.
//
// The socket threads and the RTP threads never wait for its queue, as it may be
// waiting for theirs: a request that finds the queue full is refused by the
// caller, and the events that must not be lost (a connection closed, a stream
// at its end) wait beside the queue, one entry per connection or session, until
// the service takes them.
class zelRTSPService : public zelService {
public:
    static constexpr zelUInt32 maxSessions = 32767;
    // The seconds a SETUP refused for want of descriptors is asked to wait.
    static constexpr zelUInt32 retryAfterSeconds = 5;

    zelRTSPService(zelUInt8 number, zelUInt8 identifier, bool dedicated,
                   zelRTSPMgrService* manager);
    ~zelRTSPService() override;

    int start(void* argument) override;
    // On the ending thread: drops queued messages and ends every session.
    int stop(int flags) override;
    int svc() override;
    int shutdown() override;

    // Queues the request without waiting: 0 once queued (the request taken), -1 when the queue
    // is full or the service has stopped (the request stays the caller's).
    int postRequest(zelHandlerAddress connection, std::unique_ptr<zelRTSPMessage>& request);
    // A stream of the session reached its end: the session looks at its play state. False when
    // the service has stopped.
    bool postSessionEvent(zelInt32 session);
    // A connection has closed: its interleaved sessions end, its UDP ones live on only while
    // their receivers report. False when the service has stopped.
    bool postConnectionClosed(zelHandlerAddress connection);

    zelUInt8 getNumber() const { return m_number; }
    zelUInt32 sessionCount() const { return m_sessionCount.load(); }

    // A response to the request with the common headers: cseq (the request's,
    // else lastCSeq + 1), connection close when asked, date, server, timestamp.
    static std::unique_ptr<zelRTSPMessage> makeResponse(const zelRTSPMessage& request,
                                                        zelUInt32 lastCSeq);
    // Formats and hands the response to the connection; the networking
    // service's result, 0 when there was nothing to send.
    static int sendResponse(zelSockMgrService* networking, zelHandlerAddress connection,
                            zelRTSPMessage& response);

    // A session id: two hex digits of the worker, eight of its table handle, then 16 of random
    // bytes from the system's generator (empty when it gave none).
    static constexpr std::size_t sessionIdRandomBytes = 8;
    static constexpr std::size_t sessionIdLength = 10 + 2 * sessionIdRandomBytes;
    static std::string makeSessionId(zelUInt8 worker, zelUInt32 handle);
    // The worker and slot of an id of that form; false for any other text.
    static bool parseSessionId(const std::string& text, zelUInt8& worker, zelUInt32& handle);

private:
    struct sessionEntry {
        std::shared_ptr<zelRTSPServerSession> session;
        std::multimap<zelTimeValue, zelUInt32>::iterator timer;
    };

    void handleRequest(zelHandlerAddress connection, zelRTSPMessage& request);
    void handleOptions(zelHandlerAddress connection, zelRTSPMessage& request,
                       zelRTSPMessage& response);
    void handleDescribe(zelRTSPMessage& request, zelRTSPMessage& response);
    void handleSetup(zelHandlerAddress connection, zelRTSPMessage& request,
                     zelRTSPMessage& response);
    void handlePlayPause(zelHandlerAddress connection, zelRTSPMessage& request,
                         zelRTSPMessage& response, bool isPlay);
    void handleTeardown(zelHandlerAddress connection, zelRTSPMessage& request,
                        zelRTSPMessage& response);
    zelUInt8 setupStream(zelHandlerAddress connection, const std::string& peerHost,
                         const std::string& trackUrl, const std::string& baseUrl,
                         std::string& sessionId, zelTransportSpec& transport, zelUInt32 link,
                         zelUInt32 track, zelRef<zel::mediaSvc::trackReader>& reader,
                         zelUInt32& timeout);
    // The session the request's session header names when the request may drive it.
    sessionEntry* findAdmitted(zelHandlerAddress connection, const zelRTSPMessage& request,
                               zelUInt32& handle);
    void setTimer(zelUInt32 handle, sessionEntry& entry, zelTimeValue due);
    void endSession(zelUInt32 handle);
    void endEverySession();
    void dropConnection(zelHandlerAddress connection);
    // The sessions the connection holds.
    zelUInt32 sessionsOf(zelHandlerAddress connection);
    void runDueTimer();
    // Wakes the service to the events beside its queue, unless its queue is full. Only the first
    // event since the service last took them wakes it (the others go with it), so that a burst
    // of closes does not fill the queue that requests need.
    void wake();
    // Under the event lock: nothing waits beside the queue, so the next event is a first.
    bool noEventsWaiting() const;
    // Takes the events beside the queue.
    void takeEvents();

    const zelUInt8 m_number;
    zelRTSPMgrService* const m_manager;
    zelMediaServerServices m_services; // taken from the manager at start

    // The service thread's own.
    zelHandleTable<sessionEntry> m_sessions;
    // The session whose PLAY starts its streams once the response has gone out (0: none).
    zelUInt32 m_startAfterReply = 0;
    std::multimap<zelTimeValue, zelUInt32> m_timers;
    zelUInt32 m_clientCounter = 0;
    std::atomic<zelUInt32> m_sessionCount{0};

    // The events beside the queue.
    zelMutexObj m_eventLock;
    std::vector<zelHandlerAddress> m_closedConnections;
    std::set<zelInt32> m_endedSessions;
};
