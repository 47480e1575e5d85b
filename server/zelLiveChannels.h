#pragma once

#include "runtime/zelMutex.h"
#include "server/mediaSvc/mediaManager.h"
#include "server/zelMediaServerServices.h"

#include <map>
#include <utility>
#include <vector>

// Sends the streams of the server's live channels: each stream of a started
// channel gets a live RTP session on a live RTP service of its own, reading
// the stream's live reader, with the channel's multicast destinations of
// that stream; the session plays at once and goes when the channel stops.
class zelLiveChannels : public zel::mediaSvc::liveChannelHost {
public:
    explicit zelLiveChannels(const zelMediaServerServices& services) : m_services(services) {}
    ~zelLiveChannels() override;

    void channelStarted(zelUInt32 handle, const std::string& name,
                        const std::vector<zel::mediaSvc::liveStreamInfo>& streams) override;
    void channelStopping(zelUInt32 handle) override;

    // The sessions of a channel: ES id and session address, in stream order.
    std::vector<std::pair<zelUInt32, zelRTPSessionAddress>> sessionsOf(zelUInt32 handle);
    // Ends every session (before the RTP manager goes).
    void clear();

private:
    const zelMediaServerServices& m_services;
    zelMutexObj m_lock;
    std::map<zelUInt32, std::vector<std::pair<zelUInt32, zelRTPSessionAddress>>> m_sessions;
};
