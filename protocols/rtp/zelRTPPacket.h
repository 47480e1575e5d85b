#pragma once

#include "runtime/zelTypes.h"

#include <cstddef>

// The RTP fixed header (RFC 3550 5.1) with its CSRC list and header extension,
// read from and written to network byte order. The reader checks every length
// against the bytes it was given, so a datagram from anyone can be handed to it.
struct zelRTPHeader {
    static constexpr std::size_t fixedLength = 12;
    static constexpr unsigned maxCsrcs = 15;

    zelUInt8 version = 2;
    bool padding = false;
    bool extension = false;
    zelUInt8 csrcCount = 0;
    bool marker = false;
    zelUInt8 payloadType = 0;
    zelUInt16 sequence = 0;
    zelUInt32 timestamp = 0;
    zelUInt32 ssrc = 0;
    zelUInt32 csrcs[maxCsrcs] = {};
    zelUInt16 extensionProfile = 0;
    zelUInt16 extensionWords = 0; // 32-bit words of extension data after its 4-byte header

    // Where the payload lies in the packet, padding excluded.
    std::size_t payloadOffset = 0;
    std::size_t payloadLength = 0;
    zelUInt8 paddingLength = 0;

    // Bytes the header takes: 12, 4 per CSRC, and 4 + 4 per extension word.
    std::size_t length() const;
};

// Reads a packet's header and locates its payload. False when the bytes are
// not a version 2 RTP packet or a length inside them points past the end (the
// CSRC list, the extension, a padding count of 0 or beyond the payload).
bool zelRTPParseHeader(const zelUInt8* packet, std::size_t size, zelRTPHeader& header);

// Writes the header (CSRCs and an extension header without data words) and
// returns its length; 0, nothing written, when `capacity` is too small.
std::size_t zelRTPWriteHeader(const zelRTPHeader& header, zelUInt8* out, std::size_t capacity);

// Sequence numbers and time stamps compare modulo 2^16 and 2^32: a is later
// than b when it lies less than half the range ahead.
inline bool zelRTPSequenceAfter(zelUInt16 a, zelUInt16 b) {
    return a != b && static_cast<zelUInt16>(a - b) < 0x8000;
}
inline bool zelRTPTimestampAfter(zelUInt32 a, zelUInt32 b) {
    return a != b && static_cast<zelUInt32>(a - b) < 0x80000000u;
}

// Big-endian helpers for the packet writers and readers.
inline zelUInt16 zelRTPRead16(const zelUInt8* p) {
    return static_cast<zelUInt16>(p[0] << 8 | p[1]);
}
inline zelUInt32 zelRTPRead32(const zelUInt8* p) {
    return static_cast<zelUInt32>(p[0]) << 24 | static_cast<zelUInt32>(p[1]) << 16 |
           static_cast<zelUInt32>(p[2]) << 8 | p[3];
}
inline void zelRTPWrite16(zelUInt8* p, zelUInt16 v) {
    p[0] = static_cast<zelUInt8>(v >> 8);
    p[1] = static_cast<zelUInt8>(v);
}
inline void zelRTPWrite32(zelUInt8* p, zelUInt32 v) {
    p[0] = static_cast<zelUInt8>(v >> 24);
    p[1] = static_cast<zelUInt8>(v >> 16);
    p[2] = static_cast<zelUInt8>(v >> 8);
    p[3] = static_cast<zelUInt8>(v);
}
