#pragma once

#include "config/params.h"
#include "runtime/zelRef.h"
#include "runtime/zelRefCounted.h"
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
// downlinks (its outputs), built from a channel configuration. Whoever holds
// a link holds a zelRef to it: for the media manager, each hold of a link's
// handle it gave out, each track reader it gave out, and a configured
// channel's own. The last one let go deletes the link, which first tells the
// manager (setOnGone) so that its handle and name name nothing any more.
class mediaLink : public zelRefCounted {
public:
    mediaLink();
    ~mediaLink() override;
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

    // Run once as the link goes, before its uplink and downlinks do.
    void setOnGone(std::function<void()> gone) { m_onGone = std::move(gone); }
    zelInt32 getRunState() const { return m_runState; }
    const std::string& getSessionText() const { return m_sessionText; }

private:
    std::unique_ptr<uplink> m_uplink;
    std::map<zelUInt32, std::unique_ptr<downlink>> m_downlinks;
    zel::config::params m_configuration;
    zelInt32 m_runState = 0;
    std::string m_sessionText;
    std::function<std::string(const std::string&)> m_resolve;
    zel::sap::sapAnnouncer* m_announcer = nullptr;
    std::function<void()> m_onGone;
};

} // namespace zel::mediaSvc
