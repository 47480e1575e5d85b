/*
 * Places RTP sessions on services and passes later requests to them by address. Sessions from
 * createSession share the workers, while a live session gets a service of its own, kept in m_live.
 * An address pairs the session's handle with its service's number; workerOf turns it back into the
 * service, and post and routeRtcp build on that. m_createLock covers the creation of sessions and
 * the live table, m_serviceLock the list of workers. Sessions can be made only while the manager
 * is started.
 */
#include "server/zelRTPMgrService.h"

#include "server/liveRtpService.h"
#include "server/liveRtpSession.h"

// Live services are numbered from workers + 1: with 4 workers the first is 5. A live address must
// differ from every worker's, since workerOf looks in the live table first.
zelRTPMgrService::zelRTPMgrService(zelUInt8 workers, zelUInt8 identifier, zelRTPHooks hooks)
    : zelServiceMgr<zelRTPService>("Media Service", workers, identifier),
      m_library(std::move(hooks)), m_nextLiveNumber(workers + 1) {}

zelRTPMgrService::~zelRTPMgrService() {
    // The workers' sessions use the library: they end before it does.
    shutdown();
    stop(0);
    zelMutexGuard guard(m_serviceLock);
    m_services.clear();
}

// The caller has two results to check: an invalid address means that no session was made, while a
// valid address with destination -1 means that the session exists but its destination was not
// added.
zelRTPSessionAddress zelRTPMgrService::createSession(std::unique_ptr<zelRTPSession> session,
                                                     zelTransportSpec& transport,
                                                     zelHandlerAddress connection,
                                                     zelInt32& destination) {
    destination = -1;
    if (!session)
        return zelRTPSessionAddress();
    // Held to the end, so that the next creation compares loads only after this session is on its
    // worker.
    zelMutexGuard guard(m_createLock);
    if (!isStarted())
        return zelRTPSessionAddress();
    std::shared_ptr<zelRTPService> chosen;
    {
        // Taken inside m_createLock; code that needs both locks must keep this order or risk a
        // deadlock.
        zelMutexGuard services(m_serviceLock);
        // The lowest load wins and a tie keeps the earlier worker: loads 3, 1, 1 choose the
        // second.
        for (const auto& worker : m_services)
            if (!chosen || worker->getLoad() < chosen->getLoad())
                chosen = worker;
    }
    if (!chosen)
        return zelRTPSessionAddress();
    zelRTPSession* const raw = session.get();
    // The address goes in first: the destination's socket handlers route RTCP by it.
    const zelInt32 next = chosen->getNumber();
    // The handle is known only after addSession. Until then the address already counts as valid,
    // because isValid looks at the service number alone, but workerOf turns it away for its
    // negative handle.
    raw->setAddress({-1, next});
    const zelInt32 handle = chosen->addSession(std::move(session));
    if (handle == -1)
        return zelRTPSessionAddress();
    const zelRTPSessionAddress address{handle, chosen->getNumber()};
    raw->setAddress(address);
    zelUInt32 identifier = 0;
    if (raw->addDestination(transport, connection, identifier) == 0)
        destination = static_cast<zelInt32>(identifier);
    return address;
}

int zelRTPMgrService::stop(int /*flags*/) {
    std::map<zelRTPSessionAddress, std::shared_ptr<liveRtpService>> live;
    {
        zelMutexGuard guard(m_createLock);
        // The table is emptied under the lock and the services are destroyed outside it, so other
        // callers don't wait for threads to end. A second stop finds nothing to do.
        live.swap(m_live);
    }
    live.clear(); // each service ends its thread and its session
    return 0;
}

zelRTPSessionAddress
zelRTPMgrService::createLiveSession(std::unique_ptr<liveRtpSession> session,
                                    std::vector<zelLiveDestination> destinations,
                                    std::vector<zelInt32>& identifiers) {
    // One entry for each destination, in the same order; one that cannot be added leaves its -1
    // and does not undo the session.
    identifiers.assign(destinations.size(), -1);
    if (!session)
        return zelRTPSessionAddress();
    zelMutexGuard guard(m_createLock);
    // The number must fit the signed service field of an address, so creation is refused once the
    // counter passes the largest 32-bit signed value.
    if (!isStarted() || m_nextLiveNumber > 0x7fffffff)
        return zelRTPSessionAddress();
    const zelInt32 number = m_nextLiveNumber++;
    // The service itself gets only the low eight bits: live number 261 becomes 5. The address
    // therefore uses number, not the service's own.
    auto service = std::make_shared<liveRtpService>(static_cast<zelUInt8>(number & 0xff), 0);
    if (service->start(nullptr) != 0)
        return zelRTPSessionAddress();
    liveRtpSession* const raw = session.get();
    raw->setAddress({-1, number});
    const zelInt32 handle = service->addSession(std::move(session));
    // On this return the local pointer was the service's only owner here, so the started service
    // goes with it.
    if (handle == -1)
        return zelRTPSessionAddress();
    const zelRTPSessionAddress address{handle, number};
    raw->setAddress(address);
    service->setSessionAddress(address);
    // Destinations go in before the service sends: it reads the table on its thread.
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        zelUInt32 identifier = 0;
        if (raw->addDestination(destinations[i].transport, zelHandlerAddress(), identifier,
                                destinations[i].interfaceText) == 0)
            identifiers[i] = static_cast<zelInt32>(identifier);
    }
    m_live[address] = std::move(service);
    return address;
}

// Returns the new destination's identifier, or -1 when the address has no live service or the
// session does not take the destination.
zelInt32 zelRTPMgrService::addLiveDestination(zelRTPSessionAddress address,
                                              zelLiveDestination destination) {
    std::shared_ptr<liveRtpService> service;
    {
        zelMutexGuard guard(m_createLock);
        const auto it = m_live.find(address);
        if (it == m_live.end())
            return -1;
        // The copy keeps the service alive if removeLiveService drops it from the table meanwhile.
        service = it->second;
    }
    zelInt32 result = -1;
    // The table is the session's; its lock makes adding from here safe, and
    // the new destination is sent to once it is activated.
    service->withSession(static_cast<zelUInt32>(address.handle), [&](zelRTPSession& session) {
        zelUInt32 identifier = 0;
        if (session.addDestination(destination.transport, zelHandlerAddress(), identifier,
                                   destination.interfaceText) == 0)
            result = static_cast<zelInt32>(identifier);
    });
    return result;
}

// An address without a live service is ignored, so removing twice does no harm. If another call
// still holds a copy of the pointer, the service ends when that copy goes.
void zelRTPMgrService::removeLiveService(zelRTPSessionAddress address) {
    std::shared_ptr<liveRtpService> service;
    {
        zelMutexGuard guard(m_createLock);
        const auto it = m_live.find(address);
        if (it == m_live.end())
            return;
        service = std::move(it->second);
        m_live.erase(it);
    }
    service.reset(); // its thread ends with the session on it
}

std::size_t zelRTPMgrService::getLiveServiceCount() {
    zelMutexGuard guard(m_createLock);
    return m_live.size();
}

// Adds up the services of getServiceList one after another, without consulting m_live; sessions
// that come or go meanwhile may or may not be counted.
zelUInt32 zelRTPMgrService::getSessionCount() {
    zelUInt32 count = 0;
    for (const auto& worker : getServiceList())
        count += worker->getSessionCount();
    return count;
}

// Finds the service behind an address, or null for a negative handle. The shared pointer keeps the
// service usable after the lock is released.
std::shared_ptr<zelRTPService> zelRTPMgrService::workerOf(zelRTPSessionAddress address) {
    if (address.handle < 0)
        return nullptr;
    {
        zelMutexGuard guard(m_createLock);
        const auto live = m_live.find(address);
        if (live != m_live.end())
            return live->second;
    }
    return getService(address.service);
}

int zelRTPMgrService::post(zelRTPSessionAddress address, zelRTPServiceRequest request) {
    const std::shared_ptr<zelRTPService> worker = workerOf(address);
    if (!worker)
        return -1;
    // The handle comes from the address, whatever the request held before, so the methods below
    // leave it unset.
    request.handle = static_cast<zelUInt32>(address.handle);
    return worker->post(std::move(request));
}

int zelRTPMgrService::play(zelRTPSessionAddress address, const zelRTPRange& range) {
    zelRTPServiceRequest request;
    request.type = zelRTPServiceRequest::kind::play;
    request.range = range;
    return post(address, std::move(request));
}

int zelRTPMgrService::pause(zelRTPSessionAddress address) {
    zelRTPServiceRequest request;
    request.type = zelRTPServiceRequest::kind::pause;
    return post(address, std::move(request));
}

// For a live session this leaves the service's entry in m_live; removeLiveService is what takes
// that out.
int zelRTPMgrService::remove(zelRTPSessionAddress address) {
    zelRTPServiceRequest request;
    request.type = zelRTPServiceRequest::kind::remove;
    return post(address, std::move(request));
}

// Reports go through postReport instead of post, but find their service the same way and also give
// -1 without one.
int zelRTPMgrService::routeRtcp(zelRTPSessionAddress address, std::vector<zelUInt8> packet) {
    const std::shared_ptr<zelRTPService> worker = workerOf(address);
    if (!worker)
        return -1;
    return worker->postReport(static_cast<zelUInt32>(address.handle), std::move(packet));
}

// The identifier is one handed out when the destination was added, by createSession,
// createLiveSession or addLiveDestination; a -1 from those names no destination and must not be
// passed on.
int zelRTPMgrService::activateDestination(zelRTPSessionAddress address, zelUInt32 identifier) {
    zelRTPServiceRequest request;
    request.type = zelRTPServiceRequest::kind::activateDestination;
    request.destination = identifier;
    return post(address, std::move(request));
}

int zelRTPMgrService::deactivateDestination(zelRTPSessionAddress address, zelUInt32 identifier) {
    zelRTPServiceRequest request;
    request.type = zelRTPServiceRequest::kind::deactivateDestination;
    request.destination = identifier;
    return post(address, std::move(request));
}

int zelRTPMgrService::removeDestination(zelRTPSessionAddress address, zelUInt32 identifier) {
    zelRTPServiceRequest request;
    request.type = zelRTPServiceRequest::kind::removeDestination;
    request.destination = identifier;
    return post(address, std::move(request));
}
