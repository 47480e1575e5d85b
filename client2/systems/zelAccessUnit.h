#pragma once

#include "client2/delivery/zelDeliveryStream.h"
#include "runtime/zelMediaTime.h"
#include "runtime/zelTypes.h"

#include <memory>

// One access unit on its way from a channel's sync layer to its decode stage: the payload and
// its decoding and composition times on the engine clock.
//
// A unit reassembled from SL packets grows as its payloads arrive (append), never beyond the
// limit its stream allows, and keeps `reserve` zero bytes behind the payload so that a decoder
// may read a little past the end of a bitstream.
struct zelAccessUnit {
    static constexpr zelUInt32 reserve = 32;

    zelUInt32 used = 0;
    zelUInt32 flags = 0; // the delivery's flags for a complete unit; 0 for reassembled ones
    zelUInt32 capacity = 0;
    std::unique_ptr<zelUInt8[]> data;
    zelInt64 decodingTime = 0;    // engine ms
    zelInt64 compositionTime = 0; // engine ms
    zelUInt64 rawDecodingTime = 0;    // SL ticks, or the delivery's ms
    zelUInt64 rawCompositionTime = 0; // SL ticks, or the delivery's ms
    zelUInt16 esId = 0;
    double mediaTime = 0.0; // seconds since the stream's first composition time
    // The media time with its time base, when the delivery gave one (unknown otherwise).
    zelMediaTime media;
    // The media time at which its play starts (-1: not known): a unit before it is decoded for
    // the units that refer to it, and its picture is not shown.
    double playStart = -1.0;
    zelUInt32 unitFlags = 0; // the low two bits of the delivery's flags
    // The channel's play the delivery received it in (zelDecodeStage::playGeneration then);
    // anyPlay when not known. A unit of a play the channel has since stopped or sought is not
    // decoded. The delivery's own name for an unknown play: the unit carries the record's value.
    static constexpr zelUInt32 anyPlay = zelDeliveryTimeRecord::anyPlay;
    zelUInt32 play = anyPlay;
    bool randomAccessPoint = false;

    // Appends count bytes, growing the buffer geometrically but never past limit bytes.
    // 0; 1 when the unit would pass the limit; 20006 when memory runs out. Either failure leaves
    // the unit as it was.
    int append(const zelUInt8* bytes, zelUInt32 count, zelUInt32 limit);
};
