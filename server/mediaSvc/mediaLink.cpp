/*
 * Builds one channel from its configuration and switches it on and off. configure makes and opens
 * the uplink, then gives each downlink its own part of the configuration and has it prepared from
 * that uplink. setState starts the source before the announcements and undoes both when one of
 * them fails. The resolver and the announcer are handed on during configure, so they must be set
 * before it.
 */
#include "server/mediaSvc/mediaLink.h"

#include "protocols/sdp/zelSdpDescription.h"
#include "server/mediaSvc/downlink.h"
#include "server/mediaSvc/uplinkImplMp4File.h"
#include "server/mediaSvc/uplinkImplVeltra.h"

namespace zel::mediaSvc {

namespace {

// A stored file, or the encoder board's live stream ("Veltra").
std::unique_ptr<uplink> makeUplink(const zel::config::params& configuration,
                                   const uplinkImplLive::pathResolver& resolve) {
    std::string type;
    configuration.get("/channelType", type);
    if (type == "mp4file")
        return std::make_unique<uplinkImplMp4File>(configuration);
    if (type == "Veltra") {
        auto live = std::make_unique<uplinkImplVeltra>(configuration);
        // Set here because configure opens the uplink right after it is made.
        live->setPathResolver(resolve);
        return live;
    }
    return nullptr;
}

} // namespace

mediaLink::mediaLink() = default;

mediaLink::~mediaLink() {
    // Runs while the members still exist. The manager's callback takes the manager's lock.
    if (m_onGone)
        m_onGone();
    // Readers hold no reference to the uplink: the manager gives every reader
    // back before the link's last holder goes.
    m_downlinks.clear();
    m_uplink.reset();
}

int mediaLink::configure(const zel::config::params& configuration) {
    m_configuration = configuration;
    m_uplink = makeUplink(m_configuration, m_resolve);
    if (!m_uplink)
        return 1;
    // On failure the uplink is kept, so that the caller can still ask it for its error text.
    const int opened = m_uplink->open();
    if (opened != 0)
        return opened;
    zelUInt32 count = 0;
    m_configuration.get("/downlinks/count", count);
    for (zelUInt32 n = 1; n <= count; ++n) {
        zel::config::params subtree;
        // The subtree goes to the root of the downlink's own tree ("" is not
        // a path, so each key is copied under its relative name).
        const std::string prefix = "/downlinks/" + std::to_string(n);
        // Keys may be written with or without the leading slash; the manager itself sets
        // "downlinks/1/type".
        const std::string bare = "downlinks/" + std::to_string(n);
        for (const std::string& path : m_configuration.getPaths()) {
            // For n = 1 the prefix "/downlinks/1" has 12 characters, so "/downlinks/1/type"
            // becomes "/type". The comparison includes the slash after the number, which keeps
            // "/downlinks/10/type" out of downlink 1.
            std::string relative;
            if (path.compare(0, prefix.size() + 1, prefix + "/") == 0)
                relative = path.substr(prefix.size());
            else if (path.compare(0, bare.size() + 1, bare + "/") == 0)
                relative = path.substr(bare.size());
            else
                continue;
            subtree.copySubtree(relative, path, m_configuration);
        }
        auto output = std::make_unique<downlink>(subtree, n);
        output->setAnnouncer(m_announcer);
        output->prepare(*m_uplink); // a failed preparation keeps what it wrote
        m_downlinks[n] = std::move(output);
    }
    return 0;
}

int mediaLink::setState(zelInt32 wanted) {
    if (wanted == m_runState || (wanted != 0 && wanted != 1) || !m_uplink)
        return 1;
    if (wanted == 1) {
        const int started = m_uplink->start();
        if (started != 0)
            return started;
        for (auto& entry : m_downlinks) {
            const int announced = entry.second->startAnnouncement();
            if (announced != 0) {
                // All downlinks are stopped, also those not yet started, for which this does
                // nothing. The run state is still 0, so a later start is possible.
                for (auto& other : m_downlinks)
                    other.second->stopAnnouncement();
                m_uplink->stop();
                return announced;
            }
        }
        m_runState = 1;
        return 0;
    }
    // If the uplink refuses to stop, the link stays in state 1 and its announcements stay up.
    const int stopped = m_uplink->stop();
    if (stopped != 0)
        return stopped;
    for (auto& entry : m_downlinks)
        entry.second->stopAnnouncement();
    m_runState = 0;
    return 0;
}

int mediaLink::describe(zelUInt32 downlinkNumber, zelSdpDescription& description) const {
    const auto it = m_downlinks.find(downlinkNumber);
    if (it == m_downlinks.end())
        return 1;
    // Gives out a copy of what the downlink held after configure; the uplink is not asked again.
    description = it->second->getDescription();
    return 0;
}

zelRef<trackReader> mediaLink::createTrackReader(zelUInt32 track) {
    if (!m_uplink)
        return nullptr;
    return m_uplink->createTrackReader(track);
}

std::vector<destInfo> mediaLink::multicastDestinations(zelUInt32 esId) const {
    std::vector<destInfo> found;
    for (const auto& entry : m_downlinks) {
        // Each multicast downlink adds at most one destination, in the order of the downlink
        // numbers.
        if (entry.second->getType() != downlink::typeMulticast)
            continue;
        const auto& destinations = entry.second->getDestinations();
        const auto it = destinations.find(esId);
        if (it != destinations.end())
            found.push_back(it->second);
    }
    return found;
}

const downlink* mediaLink::getDownlink(zelUInt32 number) const {
    const auto it = m_downlinks.find(number);
    return it == m_downlinks.end() ? nullptr : it->second.get();
}

int mediaLink::getName(std::string& name) const {
    std::string type;
    m_configuration.get("/channelType", type);
    name.clear();
    // A channel's name always has the prefix, so only a file link without a file name can end up
    // with an empty one.
    if (type != "mp4file") {
        std::string channel;
        m_configuration.get("/channelName", channel);
        name = "didodozedovu/" + channel;
    } else {
        m_configuration.get("uplink/source/filename", name);
    }
    return name.empty() ? 1 : 0;
}

} // namespace zel::mediaSvc
