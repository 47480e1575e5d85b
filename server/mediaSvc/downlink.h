#pragma once

#include "config/params.h"
#include "protocols/sdp/zelSdpDescription.h"
#include "runtime/zelTypes.h"

#include <map>
#include <string>

namespace zel::sap {
class sapAnnouncer;
}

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
    // The server's announcer; without one a multicast downlink that is to
    // be announced cannot start (-11).
    void setAnnouncer(zel::sap::sapAnnouncer* announcer) { m_announcer = announcer; }
    // Announces the description with SAP (multicast downlinks with
    // "/sap/announce/enable"; 0 for others): 0, 1 without a session to
    // announce, -13 without a socket on the interface, -11 otherwise.
    int startAnnouncement();
    // Withdraws the announcement: 0, or -12 when the announcer refused.
    int stopAnnouncement();
    zelUInt16 getAnnouncementId() const { return m_announcementId; }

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
    zelUInt16 m_announcementId = 0;
    zelSdpDescription m_description;
    zel::sap::sapAnnouncer* m_announcer = nullptr;
};

} // namespace zel::mediaSvc
