// Feeds arbitrary datagrams to the SAP packet reader: a packet that reads
// has its payload inside the datagram, and written out again it reads back
// with the same key, kind and payload.

#include "server/sap/sapPacket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zel::sap::sapPacket packet;
    if (packet.parse(data, size) != 0)
        return 0;
    const zel::sap::sapPayload* payload = packet.getPayload();
    if (!payload || payload->getLength() == 0 || payload->getLength() > size)
        std::abort();
    const auto written = packet.serialize();
    zel::sap::sapPacket again;
    if (again.parse(written.data(), written.size()) != 0)
        std::abort();
    const zel::sap::sapPayload* back = again.getPayload();
    if (!(again.getKey() == packet.getKey()) || again.isDeletion() != packet.isDeletion() ||
        back->getLength() != payload->getLength() ||
        std::memcmp(back->getData(), payload->getData(), payload->getLength()) != 0)
        std::abort();
    return 0;
}
