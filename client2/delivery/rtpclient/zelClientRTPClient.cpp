/*
 * Routes calls on 64-bit session references to the worker that the reference's high half names.
 * Creating, configuring and connecting a session and fetching its stream run directly on the
 * caller's thread. Opening, joining a group, playing, pausing, destroying and packet delivery
 * become messages in that worker's queue, so a 0 from most of these means queued, not done.
 * Destroying a session and resetting all of them also wait for the worker, through a promise
 * carried in the message.
 */
#include "client2/delivery/rtpclient/zelClientRTPClient.h"

#include <chrono>
#include <future>
#include <vector>

zelClientRTPClient::zelClientRTPClient(zelUInt8 workers, zelSockMgrService* networking,
                                       zelClientDeliveryConfig* config)
    : zelServiceMgr<zelClientRTPService>("RTP Application Service", workers, 0, this),
      m_networking(networking), m_config(config) {}

zelClientRTPClient::~zelClientRTPClient() {
    // The workers end their sessions, which use the library, before it goes.
    shutdown();
    zelMutexGuard guard(m_serviceLock);
    m_services.clear();
}

// Reference 0x0000000300000005 gives worker 3; the low half, 5, is left to the caller as the
// session's handle. noSession is caught first, because its high half would otherwise be looked up
// as a worker number.
std::shared_ptr<zelClientRTPService> zelClientRTPClient::workerOf(zelUInt64 reference) {
    if (reference == noSession)
        return nullptr;
    return getService(static_cast<int>(reference >> 32));
}

// Picks the started worker with the lowest load. Only a strictly lower load replaces the choice,
// so with loads 4, 2 and 2 the second worker is taken. Worker numbers start at 1.
zelUInt64 zelClientRTPClient::createSession(const zelClientRTPSessionSetup& setup,
                                            zelUInt16& udpPort) {
    std::shared_ptr<zelClientRTPService> chosen;
    zelUInt32 lowest = 0;
    for (std::size_t number = 1; number <= getServiceCount(); ++number) {
        auto worker = getService(static_cast<int>(number));
        if (!worker || !worker->isStarted())
            continue;
        const zelUInt32 load = worker->getLoad();
        if (!chosen || load < lowest) {
            chosen = std::move(worker);
            lowest = load;
        }
    }
    if (!chosen)
        return noSession;
    const zelUInt32 handle = chosen->createSession(setup, udpPort);
    if (handle == zelHandleTable<int>::invalidHandle)
        return noSession;
    // The handle is unique only within its worker, so the number has to go with it: worker 2 and
    // handle 7 give 0x0000000200000007.
    return referenceOf(chosen->getNumber(), handle);
}

// The cast keeps the reference's low half, the handle. The shared pointer held here keeps the
// session alive during the call even if its worker removes it from the table meanwhile.
int zelClientRTPClient::configureSession(zelUInt64 reference, const zelClientRTPFormat& format) {
    const auto worker = workerOf(reference);
    const auto session = worker ? worker->findSession(static_cast<zelUInt32>(reference)) : nullptr;
    return session ? session->configure(format) : -1;
}

int zelClientRTPClient::connectSession(zelUInt64 reference, const std::string& host,
                                       zelUInt16 port) {
    const auto worker = workerOf(reference);
    const auto session = worker ? worker->findSession(static_cast<zelUInt32>(reference)) : nullptr;
    return session ? session->connect(host, port) : -1;
}

// The pointer is borrowed: the shared pointer behind it ends with this call, so the caller must
// stop using the stream before the session is destroyed or reset.
zelDeliveryStream* zelClientRTPClient::getDeliveryStream(zelUInt64 reference) {
    const auto worker = workerOf(reference);
    const auto session = worker ? worker->findSession(static_cast<zelUInt32>(reference)) : nullptr;
    return session.get();
}

// Stamps the handle into the message, so callers fill in just the type and its values. A stale
// handle is not noticed here; the worker finds no session for it.
int zelClientRTPClient::postTo(zelUInt64 reference, zelClientRTPMessage message) {
    const auto worker = workerOf(reference);
    if (!worker || !worker->isStarted())
        return -1;
    message.handle = static_cast<zelUInt32>(reference);
    return worker->post(std::move(message));
}

int zelClientRTPClient::openConnection(zelUInt64 reference) {
    zelClientRTPMessage message;
    message.type = zelClientRTPMessage::kind::open;
    return postTo(reference, std::move(message));
}

int zelClientRTPClient::joinGroup(zelUInt64 reference, zelUInt64 group) {
    zelClientRTPMessage message;
    message.type = zelClientRTPMessage::kind::joinGroup;
    message.group = group;
    return postTo(reference, std::move(message));
}

int zelClientRTPClient::play(zelUInt64 reference, zelUInt16 sequence, zelUInt32 rtpTime,
                             zelFloat32 nptStart, zelFloat32 nptEnd, bool newSegment,
                             zelRef<zelSharedPlayout> playout) {
    zelClientRTPMessage message;
    message.type = zelClientRTPMessage::kind::play;
    message.sequence = sequence;
    message.rtpTime = rtpTime;
    message.nptStart = nptStart;
    message.nptEnd = nptEnd;
    message.newSegment = newSegment;
    message.playout = std::move(playout);
    return postTo(reference, std::move(message));
}

int zelClientRTPClient::pause(zelUInt64 reference) {
    zelClientRTPMessage message;
    message.type = zelClientRTPMessage::kind::pause;
    return postTo(reference, std::move(message));
}

int zelClientRTPClient::destroySession(zelUInt64 reference, zelUInt64 group) {
    const auto worker = workerOf(reference);
    if (!worker || !worker->isStarted() || !worker->findSession(static_cast<zelUInt32>(reference)))
        return -1;
    zelClientRTPMessage message;
    message.type = zelClientRTPMessage::kind::destroy;
    message.group = group;
    message.done = std::make_shared<std::promise<void>>();
    // The future has to be taken before the message, and the promise with it, is moved into the
    // queue.
    std::future<void> done = message.done->get_future();
    if (postTo(reference, std::move(message)) != 0)
        return -1;
    // The worker cannot wait for itself; elsewhere the wait is bounded, so a worker that hangs
    // cannot hold the RTSP client for ever.
    if (worker->onThisThread())
        return 0;
    // After a timeout the destroy message stays queued and the worker still carries it out when it
    // gets there; the promise is shared, so setting it late does no harm.
    return done.wait_for(std::chrono::milliseconds(destroyWaitMs)) == std::future_status::ready
               ? 0
               : -1;
}

int zelClientRTPClient::deliverPacket(zelUInt64 reference, std::vector<zelUInt8> packet, bool isRtp,
                                      const zel::common::utils::inetAddress& sender) {
    const auto worker = workerOf(reference);
    if (!worker)
        return -1;
    return worker->postPacket(static_cast<zelUInt32>(reference), std::move(packet), isRtp, sender);
}

int zelClientRTPClient::deliverPackets(std::vector<zelClientRTPDelivery> packets,
                                       const zel::common::utils::inetAddress& sender) {
    int result = 0;
    // Mostly one worker: the packets go as they are. Else each worker's share keeps its order.
    std::vector<zelClientRTPDelivery> rest;
    // Each round sends the share of the first packet's worker and keeps the others for the next.
    // Packets for workers 1, 2, 1, 3 go out as two for worker 1, then one for 2, then one for 3.
    while (!packets.empty()) {
        const zelUInt64 worker = packets.front().reference >> 32;
        // After the swap of the round before, this still holds the emptied packets that were moved
        // out.
        rest.clear();
        std::vector<zelClientRTPDelivery> share;
        for (zelClientRTPDelivery& packet : packets)
            ((packet.reference >> 32) == worker ? share : rest).push_back(std::move(packet));
        packets.swap(rest);
        // A refused share marks the result but does not stop the rounds, so the other workers
        // still get their packets.
        const auto service = workerOf(share.front().reference);
        if (!service || service->postPackets(std::move(share), sender) != 0)
            result = -1;
    }
    return result;
}

void zelClientRTPClient::resetAll() {
    // The sessions are gone before the caller goes on (a detach is confirmed only then), so that
    // none still feeds a sink its owner is about to drop. The wait is bounded like a destroy's;
    // a worker reached late still ends only the sessions that exist now.
    std::vector<std::future<void>> pending;
    // All the resets are queued before the first wait, so the workers end their sessions side by
    // side. A worker that calls this itself is not waited for, as it could not handle its reset
    // meanwhile.
    for (std::size_t number = 1; number <= getServiceCount(); ++number)
        if (auto worker = getService(static_cast<int>(number)); worker && worker->isStarted()) {
            auto done = std::make_shared<std::promise<void>>();
            std::future<void> future = done->get_future();
            if (worker->postReset(std::move(done)) == 0 && !worker->onThisThread())
                pending.push_back(std::move(future));
        }
    // One deadline serves all the waits: if the first worker takes 3000 ms, 2000 ms are left for
    // the rest together.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(destroyWaitMs);
    for (auto& future : pending)
        future.wait_until(deadline);
}
