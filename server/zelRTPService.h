#pragma once

#include "common/utils/messageBlock.h"
#include "common/utils/zelHandleTable.h"
#include "common/utils/zelService.h"
#include "runtime/zelMutex.h"
#include "runtime/zelTimeValue.h"
#include "server/zelRTPSession.h"
#include "server/zelSessionTimers.h"

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <vector>

// A message of an RTP service's queue.
struct zelRTPServiceRequest {
    enum class kind {
        play,
        pause,
        remove,
        rtcp,
        quit,
        removeDestination,
        activateDestination,
        deactivateDestination,
    };
    kind type = kind::quit;
    zelUInt32 handle = 0;
    zelRTPRange range;            // play
    std::vector<zelUInt8> packet; // rtcp
    zelUInt32 destination = 0;    // the destination messages
};

class zelRTPServiceMessage : public zel::common::utils::messageBlock {
public:
    explicit zelRTPServiceMessage(zelRTPServiceRequest request)
        : messageBlock(nullptr, 0), m_request(std::move(request)) {}
    zelRTPServiceRequest& request() { return m_request; }

private:
    zelRTPServiceRequest m_request;
};

// An RTP service worker ("RTP Service", thread "RTPsvc"): keeps file sessions
// in a handle table and a timer per sending session, sleeps until the earliest
// timer falls due or a message arrives, and lets the due session send. Every
// change to a session happens on this thread, through its messages.
//
// It never waits for a socket thread: what the sessions send in one pass is
// gathered into one request per socket service and queued without waiting (a
// full queue drops the pass's packets for that service, which counts them).
// Nor do the socket threads wait for it: a client's RTCP that finds the queue
// full is not queued, and only the sign of life it gives is kept, once per
// session, until the service takes it.
class zelRTPService : public zelService {
public:
    static constexpr zelUInt32 maxSessions = 32767;

    zelRTPService(zelUInt8 number, zelUInt8 identifier, bool dedicated);
    ~zelRTPService() override;

    int start(void* argument) override;
    int stop(int flags) override;
    int svc() override;
    int shutdown() override;

    // The handle, or -1 when the service is not started or full. The service
    // owns the session from then on.
    zelInt32 addSession(std::unique_ptr<zelRTPSession> session);
    // 0 once queued; -1 when the queue refused it.
    int post(zelRTPServiceRequest request);
    // A client's RTCP for the session of that handle, never waiting: 0 when queued or kept as
    // the session's sign of life, -1 when the service has stopped.
    int postReport(zelUInt32 handle, std::vector<zelUInt8> packet);
    // Reports that found the queue full and were kept as a sign of life only.
    zelUInt64 getReportsCoalesced() const { return m_reportsCoalesced.load(); }

    zelUInt8 getNumber() const { return m_number; }
    zelUInt32 getLoad() const { return m_load.load(); }
    zelUInt32 getSessionCount();
    // Runs work on the session of that handle, on the caller's thread; false
    // when there is none. Only for what the session guards itself (its destinations).
    bool withSession(zelUInt32 handle, const std::function<void(zelRTPSession&)>& work) {
        const auto session = find(handle);
        if (!session)
            return false;
        work(*session);
        return true;
    }

protected:
    std::shared_ptr<zelRTPSession> find(zelUInt32 handle);
    void removeSession(zelUInt32 handle);
    void handle(zelRTPServiceRequest& request, bool& quit);
    // Gives the sessions whose reports were kept beside the queue their sign of life.
    void takeHeldReports();

private:
    void playSession(zelUInt32 handle, const zelRTPRange& range);
    void runDueTimers();
    void addTimer(zelUInt32 handle, zelRTPSession* session, zelTimeValue due);
    void removeTimer(zelUInt32 handle);

    const zelUInt8 m_number;
    zelMutexObj m_tableLock;
    zelHandleTable<std::shared_ptr<zelRTPSession>> m_sessions;
    std::atomic<zelUInt32> m_load{0};
    zelMutexObj m_heldLock;
    std::set<zelUInt32> m_heldReports; // session handles
    std::atomic<zelUInt64> m_reportsCoalesced{0};
    // Used on the service's thread only. A timer names its session as well: only this thread
    // removes sessions, and it removes a session's timer first.
    zelSessionTimers<zelRTPSession*> m_timers;
    std::vector<zelSessionTimers<zelRTPSession*>::entry> m_due; // a pass's, kept for its room
};
