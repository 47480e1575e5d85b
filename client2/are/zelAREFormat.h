#pragma once

#include "runtime/zelTypes.h"

// The format of the audio handed through the graph and to the output driver. The graph mixes only
// signed 16-bit little-endian samples with the channels interleaved; the other fields say how
// many bytes make a frame and how frames map to time.
struct zelAREFormat {
    zelUInt32 rate = 44100;
    zelUInt16 bits = 16;
    zelUInt16 channels = 2;

    zelUInt32 bytesPerFrame() const { return zelUInt32(channels) * bits / 8; }
    bool operator==(const zelAREFormat& other) const {
        return rate == other.rate && bits == other.bits && channels == other.channels;
    }
    bool operator!=(const zelAREFormat& other) const { return !(*this == other); }
};

// Results of the audio rendering engine that are not DirectSound-style device errors.
namespace zel::are {
constexpr int ok = 0;
constexpr int outOfMemory = -4;
// The output device could not be opened (no usable audio driver or device).
constexpr int deviceUnavailable = int(0xF0000004u);
// The driver thread did not report its start in time.
constexpr int startTimedOut = int(0xF0000005u);

// Voice flags: 0x40000000 gives the voice an output buffer of its own (a positioned voice).
constexpr zelUInt32 positionedVoice = 0x40000000u;
constexpr zelUInt32 ordinaryVoiceFlags = 0x10000031u;
constexpr zelUInt32 positionedVoiceFlags = 0x50000031u;
constexpr zelUInt32 monoOutputFlags = 0x10000010u;

// One sample at p, as the graph stores it: signed 16 bits, little-endian whatever the host, at
// any alignment.
inline zelInt16 sampleAt(const zelUInt8* p) {
    return zelInt16(zelUInt16(p[0]) | zelUInt16(p[1]) << 8);
}

inline void storeAt(zelUInt8* p, zelInt16 value) {
    p[0] = zelUInt8(zelUInt16(value) & 0xFF);
    p[1] = zelUInt8(zelUInt16(value) >> 8);
}
} // namespace zel::are
