#pragma once

#include "client2/systems/zelSLConfig.h"
#include "runtime/zelTypes.h"

// One SL packet header as ISO/IEC 14496-1 lays it out, read under a stream's SL configuration.
// Fields the configuration leaves out read as 0 (flags as false), except the unit start flag:
// without it a packet starts a unit when the packet before ended one (every packet does when
// neither flag is used), and the rest of the header follows that derived flag, as writers
// lay it out. Values wider than 64 bits keep
// their low 64 bits; accessUnitLength saturates instead, so that a huge declared length is not
// taken for a small one.
struct zelSLPacketHeader {
    bool accessUnitStartFlag = false;
    bool accessUnitEndFlag = false;
    bool ocrFlag = false;
    bool idleFlag = false;
    bool paddingFlag = false;
    zelUInt32 paddingBits = 0;
    zelUInt64 packetSequenceNumber = 0;
    bool degPrioFlag = false;
    zelUInt32 degradationPriority = 0;
    zelUInt64 objectClockReference = 0;
    bool randomAccessPointFlag = false;
    zelUInt64 auSequenceNumber = 0;
    bool decodingTimeStampFlag = false;
    bool compositionTimeStampFlag = false;
    bool instantBitrateFlag = false;
    zelUInt64 decodingTimeStamp = 0;
    zelUInt64 compositionTimeStamp = 0;
    zelUInt64 accessUnitLength = 0;
    zelUInt64 instantBitrate = 0;

    // The header stopped after the padding bits (an idle packet, or padding without bits):
    // no sequence number, clock reference or time stamps follow.
    bool shortHeader = false;
    // Where the payload starts: the header rounded up to whole bytes.
    zelUInt32 headerBytes = 0;
};

class zelBitParser;

// Reads the header at the front of a packet of size bytes. Nothing outside the packet is read.
// Returns 0, or 1 when the header claims more bits than the packet has (the packet is then
// unusable and header is left partly filled). The reader is the caller's, so that a stream
// reuses one for all its packets.
// previousEnded: the packet before ended a unit (its end flag, for streams that use only end
// flags; false before the first packet).
int zelReadSLPacketHeader(const zelSLConfig& config, zelBitParser& reader, const zelUInt8* data,
                          zelUInt32 size, bool previousEnded, zelSLPacketHeader& header);
int zelReadSLPacketHeader(const zelSLConfig& config, const zelUInt8* data, zelUInt32 size,
                          bool previousEnded, zelSLPacketHeader& header);
