/*
 * Takes the board's byte stream apart into packets and finds the configuration in a video unit.
 * For each packet the caller reads the header, then skips the debug bytes, then reads the payload,
 * in that order, because each step consumes just its own bytes of the one connection. Nothing here
 * searches for the next packet after a failed step.
 */
#include "server/mediaSvc/veltraStream.h"

#include "server/mediaSvc/logSink.h"

#include <cstring>
#include <memory>
#include <new>

namespace zel::mediaSvc {

namespace {

zelUInt32 bigEndian(const zelUInt8* at, int bytes) {
    zelUInt32 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | at[i];
    return value;
}

} // namespace

int veltraStream::readAllOrNothing(void* buffer, std::size_t n) {
    auto* at = static_cast<zelUInt8*>(buffer);
    std::size_t got = 0;
    // A receive may deliver fewer bytes than asked, so the loop asks for the remainder until n is
    // reached; an n of 0 succeeds without a receive, as for an empty payload.
    while (got < n) {
        const long received = m_receive(at + got, n - got);
        if (received == 0) {
            mediaServerLog().write("uplinkImplVeltra::readAllOrNothing: connection closed\n");
            return readFailed;
        }
        if (received < 0 || static_cast<std::size_t>(received) > n - got)
            return readFailed; // the caller has written the failure's text
        got += static_cast<std::size_t>(received);
    }
    return 0;
}

int veltraStream::readPacketHeader(veltraPacketHeader& header) {
    struct field {
        std::size_t size;
        const char* failure;
    };
    static const field fields[] = {
        {4, "uplinkImplVeltra: unable to read data type\n"},
        {4, "uplinkImplVeltra: unable to read packet length\n"},
        {2, "uplinkImplVeltra: unable to read sequence number\n"},
        {1, "uplinkImplVeltra: unable to read rsvd0\n"},
        {1, "uplinkImplVeltra: unable to read rsvd1\n"},
        {4, "uplinkImplVeltra: unable to read timestamp\n"},
    };
    zelUInt8 bytes[headerSize];
    std::size_t at = 0;
    // The fields are read one by one so that the log names the one that failed; their sizes must
    // add up to headerSize, 16.
    for (const field& f : fields) {
        const int read = readAllOrNothing(bytes + at, f.size);
        if (read != 0) {
            mediaServerLog().write(f.failure);
            return read;
        }
        at += f.size;
    }
    if (std::memcmp(bytes, "MP4V", 4) != 0 && std::memcmp(bytes, "MP4A", 4) != 0) {
        mediaServerLog().write("uplinkImplVeltra: invalid dataType in source stream\n");
        return invalidStream;
    }
    header.video = bytes[3] == 'V';
    header.length = bigEndian(bytes + 4, 4);
    header.sequence = static_cast<zelUInt16>(bigEndian(bytes + 8, 2));
    // A flags byte of 0x23 gives bit5 set, bit4 clear and 3 debug bytes.
    header.bit5 = (bytes[11] & 0x20) != 0;
    header.bit4 = (bytes[11] & 0x10) != 0;
    header.debugCount = bytes[11] & 15u;
    header.stamp = bigEndian(bytes + 12, 4);
    return 0;
}

int veltraStream::skipDebugBytes(zelUInt32 count) {
    zelUInt8 discarded[15];
    return readAllOrNothing(discarded, count < sizeof discarded ? count : sizeof discarded);
}

int veltraStream::readPayload(const veltraPacketHeader& header, accessUnitPool* pool,
                              accessUnitPtr& unit) {
    unit.reset();
    // A length shorter than its own header, or longer than any unit the
    // board makes, is no packet: nothing is allocated for it.
    if (header.length < headerSize + header.debugCount || header.length > largestPacket)
        return readFailed;
    // The check above keeps this from wrapping below zero: a packet length of 272 with 3 debug
    // bytes leaves 253. The debug bytes are subtracted but not read here, so they must have been
    // skipped before.
    const zelUInt32 length = header.length - headerSize - header.debugCount;
    if (!pool) {
        std::unique_ptr<zelUInt8[]> dropped(new (std::nothrow) zelUInt8[length ? length : 1]);
        if (!dropped)
            return readFailed;
        return readAllOrNothing(dropped.get(), length);
    }
    accessUnitPtr taken = pool->get(length);
    if (!taken)
        return readFailed;
    const int read = readAllOrNothing(taken->payload(), length);
    if (read != 0) {
        pool->put(taken);
        return read;
    }
    taken->setPayloadLength(length);
    unit = std::move(taken);
    return 0;
}

int veltraStream::extractVideoConfig(const zelUInt8* payload, zelUInt32 length,
                                     std::vector<zelUInt8>& config) {
    // A unit that begins with a VOP carries no configuration.
    if (length <= 4 || payload[3] == 0xB6)
        return invalidStream;
    for (zelUInt32 i = 0; i + 4 < length; ++i) {
        if (payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 1 &&
            payload[i + 3] == 0xB6) {
            // With the VOP start code at offset 30, config receives the first 30 bytes; when none
            // is found, config keeps what it held.
            config.assign(payload, payload + i);
            return 0;
        }
    }
    return invalidStream;
}

} // namespace zel::mediaSvc
