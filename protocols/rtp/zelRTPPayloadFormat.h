#pragma once

#include "runtime/zelTypes.h"

#include <cstddef>
#include <string>
#include <vector>

// The MPEG-4 RTP payload formats that the server writes and the client reads:
// whole access units split over packets of one time stamp (the X-MP4 formats
// and MP4V-ES, RFC 3016), and mpeg4-generic (RFC 3640) with an AU-header
// section or a constant unit size. Both ends take their rules from here.

enum class zelRTPPayloadFamily {
    wholeUnit,   // "X-MP4OD", "X-MP4BIFS", ... and any name not below
    mpeg4Visual, // "MP4V-ES"
    generic,     // "mpeg4-generic"
};

// By the a=rtpmap encoding name, compared without regard to case.
zelRTPPayloadFamily zelRTPPayloadFamilyOf(const std::string& encodingName);

// The a=fmtp lengths that shape an mpeg4-generic payload.
struct zelAUHeaderLayout {
    zelUInt32 constantSize = 0;
    zelUInt32 sizeLength = 0;
    zelUInt32 indexLength = 0;
    zelUInt32 indexDeltaLength = 0;
};

// One access unit (or the part of one) that a packet carries.
struct zelAUEntry {
    std::size_t offset = 0;  // in the payload
    zelUInt32 size = 0;      // the unit's size as its header gives it
    std::size_t present = 0; // bytes of it in this packet (less for a fragment)
    zelUInt32 index = 0;     // AU-index, or AU-index-delta after the first
};

struct zelAUHeaderResult {
    std::vector<zelAUEntry> units;
    // The packet does not hold what its header section says; the client drops it.
    bool malformed = false;
};

// Reads an mpeg4-generic payload's units. The section must fit in the payload
// and hold at least one header; only headers that lie whole in the section
// count, every unit is clamped to the bytes present, and only the last unit
// may continue in the next packet (a fragment). Headers are read byte-aligned:
// SizeLength + IndexLength and SizeLength + IndexDeltaLength must be whole
// bytes, as every mode the server sends keeps them; other layouts are malformed.
zelAUHeaderResult zelReadAUHeaders(const zelUInt8* payload, std::size_t length,
                                   const zelAUHeaderLayout& layout);

// The number of units a packet holds: payload / ConstantSize, the count of
// the AU-header section, or one. 0 when the section is malformed.
std::size_t zelAUCount(const zelUInt8* payload, std::size_t length,
                       const zelAUHeaderLayout& layout);

// Ticks of the RTP clock per access unit, from an AudioSpecificConfig: 1024
// or 960 samples for AAC (object types 1 to 4), the CELP frame for object type
// 8; 0 when the config does not say.
zelUInt32 zelAudioUnitDuration(const std::vector<zelUInt8>& config, zelUInt32 clockRate);
// Samples per frame and sampling rate behind zelAudioUnitDuration; false when unknown.
bool zelAudioFrameOf(const std::vector<zelUInt8>& config, zelUInt32& samples,
                     zelUInt32& samplingRate);

// The time stamp of unit k of a packet with time stamp T, that of its first unit:
// each later unit up to k moves it on by D × (its index-delta field + 1), the
// units left out before it and itself; the first unit's index field is its
// serial number and moves nothing.
zelUInt32 zelAUTimestamp(zelUInt32 packetTimestamp, const std::vector<zelAUEntry>& units,
                         std::size_t k, zelUInt32 unitDuration);

// Writes one AU header of `headerBytes` (1 or 2) bytes: the size shifted over
// an index field of `indexLength` bits holding 0.
void zelWriteAUHeader(zelUInt8* out, unsigned headerBytes, unsigned indexLength, zelUInt32 size);
