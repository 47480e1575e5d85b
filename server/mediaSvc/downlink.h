#pragma once

#include "config/params.h"
#include "protocols/sdp/zelSdpDescription.h"
#include "runtime/zelTypes.h"

#include <map>
#include <string>

namespace zel::mediaSvc {

class uplink;

// Where a multicast downlink sends one elementary stream.
struct destInfo {
    std::string address;
    std::string interfaceText;
    zelUInt16 port = 0;
    zelUInt8 ttl = 127;
};

// One numbered output of a media link: the session description under which
// the link's media is offered. A unicast downlink's description is the one
// its uplink writes; a multicast one also names each stream's group and port.
class downlink {
public:
    enum : zelInt32 { typeOther = 0, typeMulticast = 1, typeUnicast = 2 };

    // `configuration` is the downlink's own subtree, at its root.
    downlink(const zel::config::params& configuration, zelUInt32 number);
    virtual ~downlink() = default;

    // Has the uplink describe itself into the description; a multicast
    // downlink then writes its destinations in. 0, or the failure.
    int prepare(uplink& source);
    // Announcements go with multicast downlinks of configured channels,
    // which need an announcer this server does not have.
    int startAnnouncement();
    int stopAnnouncement() { return 0; }

    zelUInt32 getNumber() const { return m_number; }
    zelInt32 getType() const { return m_type; }
    const zelSdpDescription& getDescription() const { return m_description; }
    const std::map<zelUInt32, destInfo>& getDestinations() const { return m_destinations; }

private:
    void readStreamEntries();

    zelUInt32 m_number;
    zel::config::params m_configuration;
    zelInt32 m_type = typeOther;
    std::map<zelUInt32, destInfo> m_destinations;
    bool m_announce = false;
    zelSdpDescription m_description;
};

} // namespace zel::mediaSvc
