#include "server/zelRTPService.h"

#include "common/utils/zelSockSendBatch.h"
#include "runtime/zelClock.h"

namespace {

// Messages taken between two passes at most, so that a flood of them cannot hold the sending up.
constexpr zelUInt32 messagesPerRound = 1024;

// A pass sends for every session due within this many microseconds as well: with many sessions
// one is due nearly all the time, and a thread that woke for each (its wait is counted in whole
// milliseconds, so one due within the next would not even sleep) would spend itself on the
// waking, and a socket thread with it for each pass's sends. The wider the window, the fewer
// the passes, and the more often a connection's sound and picture leave in one write: at one
// picture's time (40 ms at 25 frames a second) nearly every pass of a connection carries both.
// No receiver notices packets this much ahead of their time (a sound packet spans up to 200 ms).
constexpr zelInt32 dueSlackMicroseconds = 40000;

zelTimeValue engineNow() {
    zelTimeValue t;
    clockNowTimeval(t.seconds, t.microseconds);
    return t;
}

} // namespace

zelRTPService::zelRTPService(zelUInt8 number, zelUInt8 identifier, bool dedicated)
    : zelService("RTP Service", identifier, dedicated), m_number(number),
      m_sessions(static_cast<zelUInt16>(256)) {}

zelRTPService::~zelRTPService() {
    shutdown();
}

int zelRTPService::start(void* /*argument*/) {
    zelMutexGuard guard(m_serviceLock);
    if (isStarted())
        return -1;
    return startService(raisedWaterMark);
}

int zelRTPService::shutdown() {
    zelRTPServiceRequest quit;
    quit.type = zelRTPServiceRequest::kind::quit;
    return postQuitAndWait(new zelRTPServiceMessage(std::move(quit)));
}

int zelRTPService::stop(int /*flags*/) {
    stopService();
    // Sessions end on the service's thread, as they were used there.
    std::vector<std::shared_ptr<zelRTPSession>> ended;
    {
        zelMutexGuard guard(m_tableLock);
        for (auto& session : m_sessions)
            ended.push_back(std::move(session));
        m_sessions.eraseRange(m_sessions.begin(), m_sessions.end());
        m_load = 0;
    }
    {
        zelSockSendBatch batch;
        ended.clear();
    }
    m_timers.clear();
    m_due.clear();
    zelMutexGuard guard(m_heldLock);
    m_heldReports.clear();
    return 0;
}

zelInt32 zelRTPService::addSession(std::unique_ptr<zelRTPSession> session) {
    if (!session)
        return -1;
    zelMutexGuard serviceGuard(m_serviceLock);
    if (!isStarted())
        return -1;
    zelMutexGuard guard(m_tableLock);
    if (m_sessions.size() >= maxSessions)
        return -1;
    const zelUInt32 bandwidth = session->bandwidth();
    const auto inserted =
        m_sessions.insert(m_sessions.end(), std::shared_ptr<zelRTPSession>(std::move(session)));
    if (inserted.second == m_sessions.invalidHandle)
        return -1;
    m_load += bandwidth;
    return static_cast<zelInt32>(inserted.second);
}

int zelRTPService::post(zelRTPServiceRequest request) {
    auto* message = new zelRTPServiceMessage(std::move(request));
    if (putMessage(message) != 0) {
        delete message;
        return -1;
    }
    return 0;
}

int zelRTPService::postReport(zelUInt32 handle, std::vector<zelUInt8> packet) {
    if (!isStarted())
        return -1;
    zelRTPServiceRequest request;
    request.type = zelRTPServiceRequest::kind::rtcp;
    request.handle = handle;
    request.packet = std::move(packet);
    auto* message = new zelRTPServiceMessage(std::move(request));
    if (tryPutMessage(message) == 0)
        return 0;
    delete message;
    {
        zelMutexGuard guard(m_heldLock);
        m_heldReports.insert(handle);
    }
    ++m_reportsCoalesced;
    return 0;
}

void zelRTPService::takeHeldReports() {
    std::set<zelUInt32> held;
    {
        zelMutexGuard guard(m_heldLock);
        if (m_heldReports.empty())
            return;
        held.swap(m_heldReports);
    }
    // An empty packet is read as no report, but the client is still there.
    for (const zelUInt32 handle : held)
        if (const auto session = find(handle))
            session->markRtcp({});
}

zelUInt32 zelRTPService::getSessionCount() {
    zelMutexGuard guard(m_tableLock);
    return m_sessions.size();
}

std::shared_ptr<zelRTPSession> zelRTPService::find(zelUInt32 handle) {
    zelMutexGuard guard(m_tableLock);
    const auto it = m_sessions.find(handle);
    return it == m_sessions.end() ? nullptr : *it;
}

void zelRTPService::addTimer(zelUInt32 handle, zelRTPSession* session, zelTimeValue due) {
    m_timers.set(handle, due, session);
}

void zelRTPService::removeTimer(zelUInt32 handle) {
    m_timers.remove(handle);
}

void zelRTPService::playSession(zelUInt32 handle, const zelRTPRange& range) {
    const auto session = find(handle);
    if (!session)
        return;
    const bool sending = m_timers.has(handle);
    // A stream still sending plays on where it stands, unless the PLAY names a start: that
    // one always moves it there (a seek that reached a stream whose pause was never asked).
    if (sending && !session->stopRequested() && range.start < 0) {
        session->notePlayTaken(true);
        return;
    }
    if (!sending && range.start < 0 && session->heldAtEnd()) {
        // The session resumes where it stood: this stream had ended before the pause.
        session->notePlayTaken(false);
        return;
    }
    session->setRange(range);
    const zelTimeValue now = engineNow();
    if (!sending) {
        session->setStartReference(now);
        session->activateAll();
        addTimer(handle, session.get(), now);
    } else if (range.start >= 0) {
        // Moved, it sends from the new place now, not when the old place's next packet was
        // due (an aggregated sound packet's is up to 200 ms away).
        addTimer(handle, session.get(), now);
    }
    session->notePlayTaken(true);
}

void zelRTPService::removeSession(zelUInt32 handle) {
    removeTimer(handle);
    std::shared_ptr<zelRTPSession> removed;
    {
        zelMutexGuard guard(m_tableLock);
        const auto it = m_sessions.find(handle);
        if (it == m_sessions.end())
            return;
        removed = std::move(*it);
        m_sessions.erase(it);
        m_load -= removed->bandwidth();
    }
    removed.reset(); // the session's end, on this thread
}

void zelRTPService::runDueTimers() {
    // One send per due session and pass; a session that fell behind gets its
    // turn again at the next pass instead of starving the others.
    zelTimeValue horizon = engineNow();
    horizon.microseconds += dueSlackMicroseconds;
    horizon.normalize();
    m_due.clear();
    m_timers.takeDue(horizon, m_due);
    for (std::size_t i = 0; i < m_due.size(); ++i) {
        const auto& entry = m_due[i];
        // Asked to quit: the sessions end with the stop, sent for or not. Those not yet sent
        // for keep their timers until then.
        if (quitAsked()) {
            for (; i < m_due.size(); ++i)
                addTimer(m_due[i].handle, m_due[i].value, m_due[i].due);
            return;
        }
        zelTimeValue next;
        zelUInt32 bytes = 0;
        if (entry.value->sendDue(next, bytes) == 1)
            addTimer(entry.handle, entry.value, next);
    }
}

void zelRTPService::handle(zelRTPServiceRequest& request, bool& quit) {
    using kind = zelRTPServiceRequest::kind;
    switch (request.type) {
    case kind::play:
        playSession(request.handle, request.range);
        break;
    case kind::pause:
        if (const auto session = find(request.handle))
            session->requestStop();
        break;
    case kind::remove:
        removeSession(request.handle);
        break;
    case kind::rtcp:
        if (const auto session = find(request.handle))
            session->markRtcp(request.packet);
        break;
    case kind::quit:
        quit = true;
        break;
    case kind::removeDestination:
        if (const auto session = find(request.handle))
            session->removeDestination(request.destination);
        break;
    case kind::activateDestination:
        if (const auto session = find(request.handle))
            session->activateDestination(request.destination);
        break;
    case kind::deactivateDestination:
        if (const auto session = find(request.handle))
            session->deactivateDestination(request.destination);
        break;
    }
}

int zelRTPService::svc() {
    if (!markRunning())
        return -1;
    const auto isQuit = [](zel::common::utils::messageBlock& block) {
        auto* message = dynamic_cast<zelRTPServiceMessage*>(&block);
        return message && message->request().type == zelRTPServiceRequest::kind::quit;
    };
    for (bool quit = false; !quit;) {
        if (quitAsked())
            return dropUntilQuit(isQuit);
        {
            // What the due sessions send goes out as one request per socket service.
            zelSockSendBatch batch;
            takeHeldReports();
            runDueTimers();
        }
        zel::common::utils::messageBlock* block = nullptr;
        const bool haveTimer = !m_timers.empty();
        const zelTimeValue deadline = haveTimer ? m_timers.earliest() : zelTimeValue();
        if (getMessage(block, haveTimer ? &deadline : nullptr) != 0)
            continue; // a timer fell due
        // Every message that waits is taken before the next pass (within a bound): a pass over
        // many sessions takes a while, and a client's report or a TEARDOWN's remove must not
        // wait for one pass each behind the others.
        zelSockSendBatch batch; // a session's last report and its sockets' close
        for (zelUInt32 taken = 1; block; ++taken) {
            if (auto* message = dynamic_cast<zelRTPServiceMessage*>(block))
                handle(message->request(), quit);
            delete block;
            block = nullptr;
            if (quit || taken >= messagesPerRound || quitAsked() || getMessageWithin(block, 0) != 0)
                break;
        }
    }
    return 0;
}
