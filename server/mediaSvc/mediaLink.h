#pragma once

#include "config/params.h"
#include "runtime/zelRef.h"
#include "server/mediaSvc/trackReader.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class zelSdpDescription;
namespace zel::sap {
class sapAnnouncer;
}

namespace zel::mediaSvc {

class downlink;
class uplink;
struct destInfo;

// One channel of the media server: an uplink (its source) and numbered
// downlinks (its outputs), built from a channel configuration. The media
// manager owns links and deletes one when the last holder of its handle has
// given it back; the link only keeps that count for it.
class mediaLink {
public:
    mediaLink();
    virtual ~mediaLink();
    mediaLink(const mediaLink&) = delete;
    mediaLink& operator=(const mediaLink&) = delete;

    // How a live uplink turns its configured file names into paths; set before configure.
    void setPathResolver(std::function<std::string(const std::string&)> resolve) {
        m_resolve = std::move(resolve);
    }
    uplink* getUplink() const { return m_uplink.get(); }
    // The announcer of the multicast downlinks; set before configure.
    void setAnnouncer(zel::sap::sapAnnouncer* announcer) { m_announcer = announcer; }
    // Where the multicast downlinks send the stream of that ES id.
    std::vector<destInfo> multicastDestinations(zelUInt32 esId) const;
    const downlink* getDownlink(zelUInt32 number) const;

    // Makes the uplink from "/channelType" ("mp4file" or "Veltra"), opens it and prepares
    // "/downlinks/count" downlinks. 0, 1 for an unknown type, or the uplink's failure.
    int configure(const zel::config::params& configuration);
    // 0 (stopped) or 1 (started); 1 when already in that state or for another value.
    int setState(zelInt32 wanted);
    // 0, or 1 without such a downlink.
    int describe(zelUInt32 downlinkNumber, zelSdpDescription& description) const;
    zelRef<trackReader> createTrackReader(zelUInt32 track);
    // 0 with the link's name: the file name of a file link, else
    // "didodozedovu/" and "/channelName"; 1 for an empty name.
    int getName(std::string& name) const;

    // Holders of the link's handle, counted for the media manager.
    zelUInt32 addHolder() { return ++m_holders; }
    zelUInt32 removeHolder() { return m_holders > 0 ? --m_holders : 0; }
    zelUInt32 getHolders() const { return m_holders; }
    zelInt32 getRunState() const { return m_runState; }
    const std::string& getSessionText() const { return m_sessionText; }

private:
    std::unique_ptr<uplink> m_uplink;
    std::map<zelUInt32, std::unique_ptr<downlink>> m_downlinks;
    zelUInt32 m_holders = 0;
    zel::config::params m_configuration;
    zelInt32 m_runState = 0;
    std::string m_sessionText;
    std::function<std::string(const std::string&)> m_resolve;
    zel::sap::sapAnnouncer* m_announcer = nullptr;
};

} // namespace zel::mediaSvc
