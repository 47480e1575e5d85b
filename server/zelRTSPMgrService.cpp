/*
 * Sits between the RTSP connections and the service workers. A request goes to the worker named by
 * its session id, or without one to the worker with the fewest sessions, and is answered here when
 * no worker takes it. RTCP arriving on an interleaved channel is matched to its RTP session
 * through the channel map, and ends of streams and closed connections are passed on to the
 * workers. The worker list is read under the service lock, the channel map and service directory
 * under the manager lock.
 */
#include "server/zelRTSPMgrService.h"

#include "protocols/rtsp/zelRTSPHeaders.h"
#include "protocols/rtsp/zelRTSPMessage.h"
#include "protocols/rtsp/zelRTSPStatusTable.h"
#include "server/mediaSvc/mediaManager.h"
#include "server/zelRTPMgrService.h"

#include <string>
#include <utility>

namespace {

// "…/group<n>/trackid=<id>" with id not 0: the presentation's path, as the service splits it.
bool presentationOfTrack(const std::string& uri, std::string& path) {
    std::size_t from = uri.find("://");
    from = from == std::string::npos ? 2 : from + 3;
    if (from > uri.size())
        return false;
    const std::size_t slash = uri.find('/', from);
    if (slash == std::string::npos)
        return false;
    const std::string rest = uri.substr(slash + 1);
    const std::size_t trackAt = rest.rfind("/trackid=");
    // atoi gives 0 for text without leading digits, so an empty or non-numeric id is refused like
    // id 0.
    if (trackAt == std::string::npos || std::atoi(rest.c_str() + trackAt + 9) == 0)
        return false;
    // Searching backwards from the track part takes the last "/group", so an earlier folder whose
    // name starts with "group" stays in the path.
    const std::size_t groupAt = rest.rfind("/group", trackAt);
    if (groupAt == std::string::npos)
        return false;
    path = rest.substr(0, groupAt);
    return true;
}

} // namespace

zelRTSPMgrService::zelRTSPMgrService(zelUInt8 workers, zelUInt8 identifier)
    : zelServiceMgr<zelRTSPService>("Control Service", workers, identifier, this) {}

zelRTSPMgrService::~zelRTSPMgrService() {
    shutdown();
    zelMutexGuard guard(m_serviceLock);
    m_services.clear();
}

void zelRTSPMgrService::setServices(const zelMediaServerServices& services) {
    zelMutexGuard guard(m_managerLock);
    m_directory = services;
}

zelMediaServerServices zelRTSPMgrService::getServices() {
    zelMutexGuard guard(m_managerLock);
    return m_directory;
}

int zelRTSPMgrService::stop(int flags) {
    // Channels go first, so that RTCP arriving while the workers stop no longer finds a session.
    clearChannels();
    return zelServiceMgr<zelRTSPService>::stop(flags);
}

int zelRTSPMgrService::chooseWorker(const zelRTSPMessage& request,
                                    zel::mediaSvc::mediaManager* media) {
    // Called under the service lock.
    if (const auto* session = request.findHeaderAs<zelSessionHdr>("session")) {
        zelUInt8 worker = 0;
        zelUInt32 handle = 0;
        if (!zelRTSPService::parseSessionId(session->getId(), worker, handle))
            return -1;
        // The id counts workers from 1 and the list from 0: worker 3 is index 2. Worker 0 gives
        // -1, and a number past the list is caught by the range check in dispatchRequest.
        return static_cast<int>(worker) - 1;
    }
    std::string method;
    request.getMethod(method);
    if (method == "SETUP") {
        std::string uri;
        std::string path;
        request.getURI(uri);
        zelUInt32 link = 0;
        // A URI of another form, or one that names nothing, is left to the
        // worker, which tells the client which it was (400, 404).
        if (presentationOfTrack(uri, path) && media && media->resolve(path, link) == 0)
            media->releaseLink(link);
    }
    int chosen = -1;
    // The strict comparison keeps the earliest worker on a tie: counts of 4, 2 and 2 choose index
    // 1. An empty list leaves -1.
    for (std::size_t i = 0; i < m_services.size(); ++i)
        if (chosen < 0 || m_services[i]->sessionCount() <
                              m_services[static_cast<std::size_t>(chosen)]->sessionCount())
            chosen = static_cast<int>(i);
    return chosen;
}

void zelRTSPMgrService::refuse(zelHandlerAddress connection, const zelRTSPMessage& request) {
    auto response = zelRTSPService::makeResponse(request, 0);
    response->setStatus(zel::rtspStatus::sessionNotFound);
    zelRTSPService::sendResponse(getServices().networking, connection, *response);
}

bool zelRTSPMgrService::dispatchRequest(zelHandlerAddress connection,
                                        std::unique_ptr<zelRTSPMessage> request) {
    if (!request)
        return false;
    // Fetched before the service lock is taken, so the manager lock is never acquired inside it
    // here.
    zel::mediaSvc::mediaManager* const media = getServices().mediaManager;
    std::shared_ptr<zelRTSPService> worker;
    {
        zelMutexGuard guard(m_serviceLock);
        if (isStarted()) {
            const int index = chooseWorker(*request, media);
            // The shared pointer keeps the worker alive once the lock is released, so posting and
            // answering happen outside it.
            if (index >= 0 && static_cast<std::size_t>(index) < m_services.size())
                worker = m_services[static_cast<std::size_t>(index)];
        }
    }
    if (!worker) {
        // Unknown session, or a manager that has stopped: the client hears so.
        refuse(connection, *request);
        return false;
    }
    if (worker->postRequest(connection, request) == 0)
        return true;
    // The worker is behind (or stopping): the connection's thread does not wait for it, as the
    // worker may be waiting for that thread. The client hears when to ask again.
    ++m_requestsRefused;
    auto response = zelRTSPService::makeResponse(*request, 0);
    response->setStatus(zel::rtspStatus::serviceUnavailable);
    response->addHeader(std::make_unique<zelRetryHdr>(retryAfterSeconds));
    zelRTSPService::sendResponse(getServices().networking, connection, *response);
    return false;
}

bool zelRTSPMgrService::routeInterleavedRtcp(zelHandlerAddress connection, zelUInt8 channel,
                                             std::vector<zelUInt8> packet) {
    zelRTPSessionAddress session;
    {
        zelMutexGuard guard(m_managerLock);
        // The map is keyed by the RTP channel, one below the RTCP channel: a packet on channel 1
        // looks up key 0.
        const auto it = m_channels.find(
            channelKey{connection.handle, connection.service, static_cast<zelUInt8>(channel - 1)});
        if (it == m_channels.end())
            return false;
        session = it->second;
    }
    // The lock's scope has ended by now, as getServices takes the same lock.
    zelRTPMgrService* rtp = getServices().rtpManager;
    return rtp && rtp->routeRtcp(session, std::move(packet)) == 0;
}

void zelRTSPMgrService::addInterleavedChannel(zelHandlerAddress connection, zelUInt8 channel,
                                              zelRTPSessionAddress session) {
    zelMutexGuard guard(m_managerLock);
    m_channels[channelKey{connection.handle, connection.service, channel}] = session;
}

void zelRTSPMgrService::removeInterleavedChannel(zelHandlerAddress connection, zelInt32 channel) {
    zelMutexGuard guard(m_managerLock);
    m_channels.erase(
        channelKey{connection.handle, connection.service, static_cast<zelUInt8>(channel)});
}

bool zelRTSPMgrService::endOfStream(zelUInt32 sessionKey, zelUInt32 workerNumber) {
    const auto worker = getService(static_cast<int>(workerNumber));
    return worker && worker->postSessionEvent(static_cast<zelInt32>(sessionKey));
}

void zelRTSPMgrService::clearChannels() {
    zelMutexGuard guard(m_managerLock);
    m_channels.clear();
}

std::size_t zelRTSPMgrService::getChannelCount() {
    zelMutexGuard guard(m_managerLock);
    return m_channels.size();
}

void zelRTSPMgrService::connectionClosed(zelHandlerAddress connection) {
    m_roster.closed(connection);
    for (const auto& worker : getServiceList())
        if (worker)
            worker->postConnectionClosed(connection);
}
