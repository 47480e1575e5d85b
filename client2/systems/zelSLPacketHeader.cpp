/*
 * Reads one SL packet header bit by bit, with the configuration deciding which fields are present
 * and how wide they are. The leading flags settle whether the rest of the header follows. Values
 * are then read in the order they lie in the packet, so moving one read would shift everything
 * behind it. Running past the packet is checked once, after the last read.
 */
#include "client2/systems/zelSLPacketHeader.h"

#include "runtime/zelBitParser.h"

namespace {

// Reads a field of any width the configuration allows (up to 255 bits) in pieces of at most 32
// bits, so that no shift reaches the width of its type. Keeps the low 64 bits; overflow tells
// whether a 1 bit above them was dropped.
zelUInt64 readWide(zelBitParser& bits, zelUInt32 width, bool* overflow = nullptr) {
    zelUInt64 value = 0;
    bool dropped = false;
    while (width > 0) {
        const zelUInt32 take = width < 32 ? width : 32;
        const zelUInt64 piece = bits.readBits(take);
        // take is 1 to 32 here, so the shift stays between 32 and 63. A width of 70 is read as 32,
        // 32 and 6 bits, and before the last piece this tests the top 6 bits about to be pushed
        // out.
        if ((value >> (64 - take)) != 0)
            dropped = true;
        value = (value << take) | piece;
        width -= take;
    }
    if (overflow)
        *overflow = dropped;
    return value;
}

bool readFlag(zelBitParser& bits) { return bits.readBits(1) != 0; }

} // namespace

int zelReadSLPacketHeader(const zelSLConfig& config, const zelUInt8* data, zelUInt32 size,
                          bool previousEnded, zelSLPacketHeader& header) {
    zelBitParser reader;
    return zelReadSLPacketHeader(config, reader, data, size, previousEnded, header);
}

int zelReadSLPacketHeader(const zelSLConfig& config, zelBitParser& bits, const zelUInt8* data,
                          zelUInt32 size, bool previousEnded, zelSLPacketHeader& header) {
    header = zelSLPacketHeader{};
    bits.setBuffer(data, size);

    if (config.useAccessUnitStartFlag)
        header.accessUnitStartFlag = readFlag(bits);
    else
        header.accessUnitStartFlag = config.useAccessUnitEndFlag ? previousEnded : true;
    if (config.useAccessUnitEndFlag)
        header.accessUnitEndFlag = readFlag(bits);
    if (config.ocrLength > 0)
        header.ocrFlag = readFlag(bits);
    if (config.useIdleFlag)
        header.idleFlag = readFlag(bits);
    if (config.usePaddingFlag) {
        header.paddingFlag = readFlag(bits);
        if (header.paddingFlag)
            header.paddingBits = bits.readBits(3);
    }

    // Padding with a nonzero bit count is no short header and goes on to the full fields.
    if (header.idleFlag || (header.paddingFlag && header.paddingBits == 0)) {
        header.shortHeader = true;
    } else {
        header.packetSequenceNumber = readWide(bits, config.packetSeqNumLength);
        if (config.degradationPriorityLength > 0) {
            header.degPrioFlag = readFlag(bits);
            if (header.degPrioFlag)
                header.degradationPriority =
                    static_cast<zelUInt32>(readWide(bits, config.degradationPriorityLength));
        }
        if (header.ocrFlag)
            header.objectClockReference = readWide(bits, config.ocrLength);
        if (header.accessUnitStartFlag) {
            if (config.useRandomAccessPointFlag)
                header.randomAccessPointFlag = readFlag(bits);
            header.auSequenceNumber = readWide(bits, config.auSeqNumLength);
            if (config.useTimeStampsFlag) {
                // The two stamp flags and the bit rate flag all come before the first stamp value.
                header.decodingTimeStampFlag = readFlag(bits);
                header.compositionTimeStampFlag = readFlag(bits);
            }
            if (config.instantBitrateLength > 0)
                header.instantBitrateFlag = readFlag(bits);
            if (header.decodingTimeStampFlag)
                header.decodingTimeStamp = readWide(bits, config.timeStampLength);
            if (header.compositionTimeStampFlag)
                header.compositionTimeStamp = readWide(bits, config.timeStampLength);
            bool overflow = false;
            header.accessUnitLength = readWide(bits, config.auLength, &overflow);
            // A length of exactly 2^64 would otherwise be kept as 0, which zelSLDecoder takes as
            // no declared length.
            if (overflow)
                header.accessUnitLength = ~zelUInt64{0};
            if (header.instantBitrateFlag)
                header.instantBitrate = readWide(bits, config.instantBitrateLength);
        }
    }

    if (bits.overrun())
        return 1;
    // 13 bits used give (13 + 7) / 8 = 2 bytes. With overruns already turned away the result stays
    // within size, so the decoder's size - headerBytes cannot wrap.
    const std::size_t used = bits.size() * 8 - bits.bitsLeft();
    header.headerBytes = static_cast<zelUInt32>((used + 7) / 8);
    return 0;
}
