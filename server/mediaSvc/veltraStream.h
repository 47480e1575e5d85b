#pragma once

#include "runtime/zelTypes.h"
#include "server/mediaSvc/accessUnit.h"

#include <functional>
#include <vector>

namespace zel::mediaSvc {

// The header of one packet of the encoder board's stream.
struct veltraPacketHeader {
    bool video = false;       // "MP4V"; "MP4A" is audio
    zelUInt32 length = 0;     // the whole packet, header and debug bytes included
    zelUInt16 sequence = 0;   // not checked
    bool bit5 = false;        // not used
    bool bit4 = false;        // passed to the recordings
    zelUInt32 stamp = 0;      // 90 kHz
    zelUInt32 debugCount = 0; // bytes between header and payload
};

// Reads the encoder board's stream: packets of a 16-byte big-endian header
// ("MP4V" or "MP4A", packet length, sequence number, a reserved byte, flags
// whose low four bits count the debug bytes that follow, a 90 kHz stamp),
// the debug bytes and one access unit. The board is outside the system:
// every length is checked before anything is allocated for it.
class veltraStream {
public:
    // Results besides 0: a read that did not complete, a stream that is not
    // the board's.
    enum : int { readFailed = -6, invalidStream = -5 };
    // The largest packet the board may send (its length field); no unit of
    // its streams comes near it.
    static constexpr zelUInt32 largestPacket = 1u << 20;
    static constexpr zelUInt32 headerSize = 16;

    // `receive` returns what the system's receive returns (0 at the end,
    // negative on failure), for at most the size asked.
    using receiveFunction = std::function<long(void* buffer, std::size_t size)>;
    explicit veltraStream(receiveFunction receive) : m_receive(std::move(receive)) {}

    // 0 once all n bytes arrived, else -6.
    int readAllOrNothing(void* buffer, std::size_t n);
    int readPacketHeader(veltraPacketHeader& header);
    int skipDebugBytes(zelUInt32 count);
    // The payload of a packet into a unit from the pool. Without a pool (a
    // stream the channel has no reader for) the payload is read and dropped
    // and `unit` stays null. -6 for a length the packet cannot have or a
    // failed read, with nothing kept; 0 otherwise.
    int readPayload(const veltraPacketHeader& header, accessUnitPool* pool, accessUnitPtr& unit);

    // The bytes before the first VOP start code of a unit that carries the
    // configuration headers: 0 with them, -5 when the unit has none.
    static int extractVideoConfig(const zelUInt8* payload, zelUInt32 length,
                                  std::vector<zelUInt8>& config);

private:
    receiveFunction m_receive;
};

} // namespace zel::mediaSvc
