/*
 * Converts between RTP header bytes and a struct. The reader walks the packet with one running
 * offset, past the fixed header, the CSRC list and the extension, and compares each length with
 * the bytes left before moving on; what then remains, less any padding, is the payload. The writer
 * lays the fields out in the same order.
 */
#include "protocols/rtp/zelRTPPacket.h"

std::size_t zelRTPHeader::length() const {
    return fixedLength + 4u * csrcCount + (extension ? 4u + 4u * extensionWords : 0u);
}

bool zelRTPParseHeader(const zelUInt8* packet, std::size_t size, zelRTPHeader& header) {
    if (!packet || size < zelRTPHeader::fixedLength)
        return false;
    // From here on a false return can leave the header partly filled, so its fields count only
    // after true.
    header = zelRTPHeader();
    header.version = static_cast<zelUInt8>(packet[0] >> 6);
    if (header.version != 2)
        return false;
    header.padding = (packet[0] & 0x20) != 0;
    header.extension = (packet[0] & 0x10) != 0;
    header.csrcCount = static_cast<zelUInt8>(packet[0] & 0x0f);
    header.marker = (packet[1] & 0x80) != 0;
    header.payloadType = static_cast<zelUInt8>(packet[1] & 0x7f);
    header.sequence = zelRTPRead16(packet + 2);
    header.timestamp = zelRTPRead32(packet + 4);
    header.ssrc = zelRTPRead32(packet + 8);

    std::size_t offset = zelRTPHeader::fixedLength;
    // The subtraction cannot wrap, as size is at least 12 here. The four-bit count is at most 15,
    // which is the room in csrcs.
    if (size - offset < 4u * header.csrcCount)
        return false;
    for (unsigned i = 0; i < header.csrcCount; ++i, offset += 4)
        header.csrcs[i] = zelRTPRead32(packet + offset);
    if (header.extension) {
        if (size - offset < 4)
            return false;
        header.extensionProfile = zelRTPRead16(packet + offset);
        header.extensionWords = zelRTPRead16(packet + offset + 2);
        offset += 4;
        // Whole words are compared: 11 bytes left hold 2 extension words but not 3.
        if ((size - offset) / 4 < header.extensionWords)
            return false;
        offset += 4u * header.extensionWords;
    }
    std::size_t payload = size - offset;
    if (header.padding) {
        // The count includes itself, so 0 cannot be; it may not reach into the header.
        const zelUInt8 count = packet[size - 1];
        // A count equal to the payload passes and leaves it empty.
        if (count == 0 || count > payload)
            return false;
        header.paddingLength = count;
        payload -= count;
    }
    header.payloadOffset = offset;
    header.payloadLength = payload;
    return true;
}

std::size_t zelRTPWriteHeader(const zelRTPHeader& header, zelUInt8* out, std::size_t capacity) {
    // A larger count would spill into the flag bits of the first byte and read past the end of
    // csrcs.
    const unsigned csrcs =
        header.csrcCount > zelRTPHeader::maxCsrcs ? zelRTPHeader::maxCsrcs : header.csrcCount;
    // Unlike length(), this leaves out the extension's data: with one CSRC and 3 extension words
    // it is 20, where length() gives 32.
    const std::size_t length =
        zelRTPHeader::fixedLength + 4u * csrcs + (header.extension ? 4u : 0u);
    if (!out || capacity < length)
        return 0;
    out[0] = static_cast<zelUInt8>(2u << 6 | (header.padding ? 0x20 : 0) |
                                   (header.extension ? 0x10 : 0) | csrcs);
    out[1] = static_cast<zelUInt8>((header.marker ? 0x80 : 0) | (header.payloadType & 0x7f));
    zelRTPWrite16(out + 2, header.sequence);
    zelRTPWrite32(out + 4, header.timestamp);
    zelRTPWrite32(out + 8, header.ssrc);
    std::size_t offset = zelRTPHeader::fixedLength;
    for (unsigned i = 0; i < csrcs; ++i, offset += 4)
        zelRTPWrite32(out + offset, header.csrcs[i]);
    if (header.extension) {
        // The extension's data words are the caller's to write after the header.
        zelRTPWrite16(out + offset, header.extensionProfile);
        zelRTPWrite16(out + offset + 2, header.extensionWords);
    }
    return length;
}
