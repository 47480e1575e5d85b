/*
 * Turns a downlink's configuration into a session description and, for multicast, into a SAP
 * announcement. The constructor reads the type and the stream destinations, prepare fills the
 * description from the uplink, and startAnnouncement publishes that text, so prepare has to come
 * first. The announcement id links start and stop, with 0 meaning that nothing is announced.
 */
#include "server/mediaSvc/downlink.h"

#include "server/mediaSvc/uplink.h"
#include "server/sap/sapAnnouncer.h"

#include <new>

namespace zel::mediaSvc {

namespace {

// What a downlink announces: its description's text, withdrawn with the
// description's origin line.
class sapEntryOpaque : public zel::sap::sapEntry {
public:
    sapEntryOpaque(std::string text, std::string origin)
        : m_text(std::move(text)), m_origin(std::move(origin)) {}
    void getAnnouncement(const zelUInt8*& data, zelUInt32& length) const override {
        // The pointer leads into the entry's own string, so it is good only while the entry lives.
        data = reinterpret_cast<const zelUInt8*>(m_text.data());
        length = static_cast<zelUInt32>(m_text.size());
    }
    void getDeletion(const zelUInt8*& data, zelUInt32& length) const override {
        data = reinterpret_cast<const zelUInt8*>(m_origin.data());
        length = static_cast<zelUInt32>(m_origin.size());
    }

private:
    std::string m_text;
    std::string m_origin;
};

} // namespace

downlink::downlink(const zel::config::params& configuration, zelUInt32 number)
    : m_number(number), m_configuration(configuration) {
    std::string type;
    m_configuration.get("/type", type);
    if (type == "multicast")
        m_type = typeMulticast;
    else if (type == "unicast")
        m_type = typeUnicast;
    m_configuration.get("/sap/announce/enable", m_announce);
    if (m_type == typeMulticast)
        readStreamEntries();
}

void downlink::readStreamEntries() {
    zelUInt32 count = 0;
    m_configuration.get("/streams/count", count);
    for (zelUInt32 i = 1; i <= count; ++i) {
        const std::string prefix = "/streams/" + std::to_string(i);
        zelUInt32 esId = 0;
        // An entry without an ES id is skipped, and of two entries with the same id the first one
        // wins.
        if (!m_configuration.get(prefix + "/esid", esId) || m_destinations.count(esId))
            continue;
        destInfo info;
        m_configuration.get(prefix + "/address", info.address);
        m_configuration.get(prefix + "/port", info.port);
        m_configuration.get(prefix + "/ttl", info.ttl);
        m_configuration.get(prefix + "/interface", info.interfaceText);
        m_destinations.emplace(esId, info);
    }
}

int downlink::prepare(uplink& source) {
    const int described = source.describe(m_description);
    if (described != 0)
        return described;
    if (m_type != typeMulticast)
        return 0;
    for (const auto& entry : m_destinations) {
        int s = 0;
        int m = 0;
        // Each configured ES id must appear in the uplink's description. One that does not ends
        // the preparation with 1, and the streams handled before it keep the connection already
        // written.
        if (m_description.findEsId(static_cast<zelInt32>(entry.first), s, m) != 0)
            return 1;
        if (m_description.setMediaConnection(s, m, entry.second.address, entry.second.port,
                                             entry.second.ttl) != 0)
            return 1;
    }
    return 0;
}

int downlink::startAnnouncement() {
    if (m_type != typeMulticast || !m_announce)
        return 0;
    std::string text;
    std::string origin;
    m_description.getText(text);
    // Tested before the announcer, so a description without an origin line gives 1 even when no
    // announcer is set.
    if (m_description.getOriginLine(origin) != 0)
        return 1;
    if (!m_announcer)
        return -11;
    std::unique_ptr<zel::sap::sapEntry> entry(new (std::nothrow)
                                                  sapEntryOpaque(std::move(text), origin));
    if (!entry)
        return -11;
    std::string addressText;
    std::string interfaceText;
    // The configured period is multiplied by 1000 for the announcer: the default 5 is passed as
    // 5000.
    zelUInt32 period = 5;
    m_configuration.get("/sap/announce/address", addressText);
    m_configuration.get("/sap/announce/interface", interfaceText);
    m_configuration.get("/sap/announce/period", period);
    const zel::common::utils::inetAddress destination(0, addressText.c_str());
    zel::common::utils::inetAddress interfaceAddress;
    if (!interfaceText.empty())
        interfaceAddress.set(interfaceText.c_str());
    zelUInt16 identifier = 0;
    const int added = m_announcer->addAnnouncement(std::move(entry), period * 1000, destination,
                                                   interfaceAddress, identifier);
    // Only a socket failure keeps a code of its own; the announcer's other failures share -11 with
    // a missing announcer and a failed allocation.
    if (added != 0)
        return added == zel::sap::sapAnnouncer::socketFailed ? -13 : -11;
    m_announcementId = identifier;
    return 0;
}

int downlink::stopAnnouncement() {
    // With id 0 there is nothing to withdraw, so mediaLink can call this on all its downlinks
    // after a start that failed halfway.
    if (m_type != typeMulticast || m_announcementId == 0)
        return 0;
    // A refusal leaves the id in place, so a later call tries the withdrawal again.
    if (!m_announcer || m_announcer->removeAnnouncement(m_announcementId) != 0)
        return -12;
    m_announcementId = 0;
    return 0;
}

} // namespace zel::mediaSvc
