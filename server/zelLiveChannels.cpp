/*
 * Turns the streams of a started live channel into playing RTP sessions, and takes them down when
 * the channel stops. channelStarted builds a session for each stream, hands it to the RTP manager
 * and files the returned addresses under the channel's handle; channelStopping takes that entry
 * out and has the manager remove each session in it. The map, guarded by m_lock, holds addresses
 * and no sessions. The manager is reached through the shared services at the time of each call, so
 * it must still exist when clear runs.
 */
#include "server/zelLiveChannels.h"

#include "server/liveRtpSession.h"
#include "server/zelRTPMgrService.h"

zelLiveChannels::~zelLiveChannels() {
    clear();
}

void zelLiveChannels::channelStarted(zelUInt32 handle, const std::string& name,
                                     const std::vector<zel::mediaSvc::liveStreamInfo>& streams) {
    zelRTPMgrService* manager = m_services.rtpManager;
    if (!manager)
        return;
    std::vector<std::pair<zelUInt32, zelRTPSessionAddress>> started;
    for (const zel::mediaSvc::liveStreamInfo& stream : streams) {
        bool ok = false;
        const std::string url = "rtsp://" + m_services.bindAddress + "/" + name +
                                "/trackID=" + std::to_string(stream.track);
        auto session = std::make_unique<liveRtpSession>(m_services, url, stream.track,
                                                        stream.reader, nullptr, ok);
        // A stream that fails here or at the manager is skipped and the others go on, so the filed
        // list can be shorter than the channel's.
        if (!ok)
            continue;
        std::vector<zelLiveDestination> destinations;
        for (const zel::mediaSvc::destInfo& info : stream.multicast) {
            zelLiveDestination destination;
            destination.transport.multicast = 1;
            destination.transport.destination = info.address;
            destination.transport.portFirst = info.port;
            // The pair is two neighbouring ports: 5000 gives 5000 and 5001.
            destination.transport.portSecond = info.port + 1;
            destination.transport.ttl = info.ttl;
            destination.interfaceText = info.interfaceText;
            destinations.push_back(destination);
        }
        std::vector<zelInt32> identifiers;
        const zelRTPSessionAddress address =
            manager->createLiveSession(std::move(session), destinations, identifiers);
        if (!address.isValid())
            continue;
        manager->play(address, zelRTPRange());
        started.emplace_back(stream.esId, address);
    }
    zelMutexGuard guard(m_lock);
    m_sessions[handle] = std::move(started);
}

void zelLiveChannels::channelStopping(zelUInt32 handle) {
    std::vector<std::pair<zelUInt32, zelRTPSessionAddress>> ended;
    {
        zelMutexGuard guard(m_lock);
        const auto it = m_sessions.find(handle);
        if (it == m_sessions.end())
            return;
        // Moved out under the lock, so that the removals below run without it and a second stop of
        // the same handle finds nothing.
        ended = std::move(it->second);
        m_sessions.erase(it);
    }
    if (!m_services.rtpManager)
        return;
    for (const auto& session : ended)
        m_services.rtpManager->removeLiveService(session.second);
}

std::vector<std::pair<zelUInt32, zelRTPSessionAddress>>
zelLiveChannels::sessionsOf(zelUInt32 handle) {
    zelMutexGuard guard(m_lock);
    const auto it = m_sessions.find(handle);
    return it == m_sessions.end() ? std::vector<std::pair<zelUInt32, zelRTPSessionAddress>>()
                                  : it->second;
}

void zelLiveChannels::clear() {
    // The handles are copied first, because channelStopping takes the same lock and erases from
    // the map.
    std::vector<zelUInt32> handles;
    {
        zelMutexGuard guard(m_lock);
        for (const auto& entry : m_sessions)
            handles.push_back(entry.first);
    }
    for (const zelUInt32 handle : handles)
        channelStopping(handle);
}
