#include "server/zelRTPMgrService.h"

zelRTPMgrService::zelRTPMgrService(zelUInt8 workers, zelUInt8 identifier, zelRTPHooks hooks)
    : zelServiceMgr<zelRTPService>("Media Service", workers, identifier),
      m_library(std::move(hooks)) {}

zelRTPMgrService::~zelRTPMgrService() {
    // The workers' sessions use the library: they end before it does.
    shutdown();
    zelMutexGuard guard(m_serviceLock);
    m_services.clear();
}

zelRTPSessionAddress zelRTPMgrService::createSession(std::unique_ptr<zelRTPSession> session,
                                                     zelTransportSpec& transport,
                                                     zelHandlerAddress connection,
                                                     zelInt32& destination) {
    destination = -1;
    if (!session)
        return zelRTPSessionAddress();
    zelMutexGuard guard(m_createLock);
    if (!isStarted())
        return zelRTPSessionAddress();
    std::shared_ptr<zelRTPService> chosen;
    {
        zelMutexGuard services(m_serviceLock);
        for (const auto& worker : m_services)
            if (!chosen || worker->getLoad() < chosen->getLoad())
                chosen = worker;
    }
    if (!chosen)
        return zelRTPSessionAddress();
    zelRTPSession* const raw = session.get();
    // The address goes in first: the destination's socket handlers route RTCP by it.
    const zelInt32 next = chosen->getNumber();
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

int zelRTPMgrService::post(zelRTPSessionAddress address, zelRTPServiceRequest request) {
    const auto worker = getService(address.service);
    if (!worker || address.handle < 0)
        return -1;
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

int zelRTPMgrService::remove(zelRTPSessionAddress address) {
    zelRTPServiceRequest request;
    request.type = zelRTPServiceRequest::kind::remove;
    return post(address, std::move(request));
}

int zelRTPMgrService::routeRtcp(zelRTPSessionAddress address, std::vector<zelUInt8> packet) {
    zelRTPServiceRequest request;
    request.type = zelRTPServiceRequest::kind::rtcp;
    request.packet = std::move(packet);
    return post(address, std::move(request));
}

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
