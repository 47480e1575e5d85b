// Feeds arbitrary bytes to the reader of the encoder board's stream as the
// board's connection would deliver them, packet after packet until a read
// fails, taking units from pools as the uplink does: no unit is larger than
// the largest payload, and every configuration found lies inside its unit.

#include "server/mediaSvc/veltraStream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using zel::mediaSvc::accessUnitPool;
using zel::mediaSvc::accessUnitPtr;
using zel::mediaSvc::veltraPacketHeader;
using zel::mediaSvc::veltraStream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::size_t at = 0;
    veltraStream stream([&](void* buffer, std::size_t room) -> long {
        // Receives of up to 13 bytes, as a slow connection hands them over.
        const std::size_t n = std::min({room, std::size_t(13), size - at});
        std::memcpy(buffer, data + at, n);
        at += n;
        return static_cast<long>(n);
    });
    accessUnitPool video(102400);
    accessUnitPool audio(25600);
    for (;;) {
        veltraPacketHeader header;
        if (stream.readPacketHeader(header) != 0 || stream.skipDebugBytes(header.debugCount) != 0)
            break;
        accessUnitPtr unit;
        // Every other packet of a stream goes to a channel without its reader.
        accessUnitPool* pool = header.sequence & 1 ? nullptr : header.video ? &video : &audio;
        if (stream.readPayload(header, pool, unit) != 0)
            break;
        if (!unit)
            continue;
        if (unit->payloadLength() > veltraStream::largestPacket)
            std::abort();
        std::vector<zelUInt8> config;
        if (header.video &&
            veltraStream::extractVideoConfig(unit->payload(), unit->payloadLength(), config) == 0 &&
            config.size() + 4 > unit->payloadLength())
            std::abort();
        unit->pool()->put(unit);
    }
    return 0;
}
