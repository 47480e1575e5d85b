#pragma once

#include "runtime/zelTypes.h"

// RTP payload types the in-process server gives each kind of elementary
// stream. SDP generation writes them on m= and a=rtpmap lines and the RTP
// packetiser stamps them on packets, so both take them from here. Several
// kinds share 125; the rtpmap name tells them apart.
namespace zel::payloadType {
constexpr zelUInt8 audio = 96;      // mpeg4-generic
constexpr zelUInt8 mpeg4Video = 97; // MP4V-ES
// JPEG images carry whole access units ("X-MP4JPEG"), not RFC 2435 payloads, so
// they take a type of no static assignment rather than 26, which means RFC 2435 JPEG.
constexpr zelUInt8 jpeg = 20;
constexpr zelUInt8 png = 120;              // X-MP4PNG
constexpr zelUInt8 ipmp = 121;             // X-MP4IPMP
constexpr zelUInt8 oci = 122;              // X-MP4OCI
constexpr zelUInt8 scene = 123;            // X-MP4BIFS
constexpr zelUInt8 objectDescriptor = 124; // X-MP4OD
constexpr zelUInt8 shared = 125;           // X-MP4CLKREF, X-MPEG7, X-MPEGJ, X-MP4INPUTSENSOR
} // namespace zel::payloadType
