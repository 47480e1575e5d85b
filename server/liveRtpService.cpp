/*
 * Runs the sending loop of one live session on the service's own thread. While m_sending is false
 * the loop sleeps until a message comes; a play sets the flag. From then on each round handles
 * waiting messages first, then waits one slice for the source and sends what is due.
 */
#include "server/liveRtpService.h"

#include "common/utils/zelSockSendBatch.h"
#include "runtime/zelClock.h"
#include "server/liveRtpSession.h"

liveRtpService::liveRtpService(zelUInt8 number, zelUInt8 identifier)
    : zelRTPService(number, identifier, true) {}

liveRtpService::~liveRtpService() {
    shutdown();
}

void liveRtpService::play(zelUInt32 handle, const zelRTPRange& range) {
    const auto session = find(handle);
    if (!session)
        return;
    // A pause left the session marked as sending: it only goes on.
    if (session->idle() || session->stopRequested()) {
        // Read before setRange and kept for the test after it. A session that was only asked to
        // stop gets the new range without activateAll.
        const bool wasIdle = session->idle();
        session->setRange(range);
        if (wasIdle)
            session->activateAll();
    }
    m_sending = true;
}

bool liveRtpService::handleNext(bool wait, bool& quit) {
    using kind = zelRTPServiceRequest::kind;
    zel::common::utils::messageBlock* block = nullptr;
    zelTimeValue now;
    clockNowTimeval(now.seconds, now.microseconds);
    // The current time as deadline makes this a poll; null waits until a message comes.
    const bool taken = getMessage(block, wait ? nullptr : &now) == 0;
    takeHeldReports();
    if (!taken)
        return false;
    if (auto* message = dynamic_cast<zelRTPServiceMessage*>(block)) {
        zelSockSendBatch batch;
        zelRTPServiceRequest& request = message->request();
        switch (request.type) {
        case kind::play:
            play(request.handle, request.range);
            break;
        case kind::pause:
            m_sending = false; // the session itself is not told
            break;
        case kind::remove:
            removeSession(request.handle);
            m_sending = false;
            break;
        default:
            handle(request, quit);
            break;
        }
    }
    delete block;
    return true;
}

int liveRtpService::svc() {
    if (!markRunning())
        return -1;
    for (bool quit = false; !quit;) {
        // A handled message restarts the loop, so the queue is empty before a unit is sent.
        if (handleNext(!m_sending, quit) || !m_sending)
            continue;
        // Looked up anew each round, as a message may have removed the session.
        const auto found = find(static_cast<zelUInt32>(m_address.handle));
        auto* session = dynamic_cast<liveRtpSession*>(found.get());
        if (!session) {
            m_sending = false;
            continue;
        }
        // Messages that came while the source was silent go before its next unit.
        if (!session->waitForUnit(waitSliceMs) || handleNext(false, quit))
            continue;
        zelTimeValue due;
        zelUInt32 bytes = 0;
        zelSockSendBatch batch;
        if (session->sendDue(due, bytes) == 0)
            m_sending = false;
    }
    return 0;
}
