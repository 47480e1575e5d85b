#include "server/mediaSvc/downlink.h"

#include "server/mediaSvc/uplink.h"

namespace zel::mediaSvc {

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
        if (m_description.findEsId(static_cast<zelInt32>(entry.first), s, m) != 0)
            return 1;
        if (m_description.setMediaConnection(s, m, entry.second.address, entry.second.port) != 0)
            return 1;
    }
    return 0;
}

int downlink::startAnnouncement() {
    if (m_type != typeMulticast || !m_announce)
        return 0;
    return -11; // no announcer to hand the description to
}

} // namespace zel::mediaSvc
