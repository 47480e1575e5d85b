/*
 * Writes RTCP packets into one growing byte buffer and reads received compound packets back into
 * structures. On the writing side each add call appends one packet: beginPacket puts down a header
 * with an empty length, the body follows, and endPacket pads it and fills the length in. On the
 * reading side zelRTCPParseCompound walks the packets by their length fields, strips padding and
 * hands each body to readPacket, which checks the counts against the length before it reads. The
 * writer does not enforce packet order, so the caller must add a report first for the result to
 * pass the parser.
 */
#include "protocols/rtp/zelRTCPPacket.h"

#include "protocols/rtp/zelRTPPacket.h"

#include <algorithm>

namespace {

constexpr std::size_t maxBlocks = 31;
constexpr std::size_t senderInfoLength = 20;
constexpr std::size_t blockLength = 24;
constexpr zelUInt8 cnameItem = 1;

// Grows the buffer before writing through data(), since the resize may move the bytes and leave an
// earlier pointer dangling.
void put32(std::vector<zelUInt8>& out, zelUInt32 value) {
    const std::size_t at = out.size();
    out.resize(at + 4);
    zelRTPWrite32(out.data() + at, value);
}

void putBlocks(std::vector<zelUInt8>& out, const std::vector<zelRTCPReportBlock>& blocks) {
    const std::size_t count = std::min(blocks.size(), maxBlocks);
    for (std::size_t i = 0; i < count; ++i) {
        const zelRTCPReportBlock& b = blocks[i];
        put32(out, b.ssrc);
        // One word holds both loss figures, the fraction in the top octet: a fraction of 64 with a
        // cumulative loss of -1 gives 0x40ffffff. The mask keeps the sign bits of a negative count
        // out of the fraction.
        put32(out, static_cast<zelUInt32>(b.fractionLost) << 24 |
                       (static_cast<zelUInt32>(b.cumulativeLost) & 0xffffff));
        put32(out, b.extendedHighestSequence);
        put32(out, b.jitter);
        put32(out, b.lastSR);
        put32(out, b.delaySinceLastSR);
    }
}

// Does no bounds check of its own: the caller must have made sure that count * 24 bytes are
// readable at p.
void readBlocks(const zelUInt8* p, std::size_t count, std::vector<zelRTCPReportBlock>& blocks) {
    for (std::size_t i = 0; i < count; ++i, p += blockLength) {
        zelRTCPReportBlock b;
        b.ssrc = zelRTPRead32(p);
        b.fractionLost = p[4];
        zelUInt32 lost = zelRTPRead32(p + 4) & 0xffffff;
        // A count of 0xfffffe becomes 0xfffffffe, which is -2; duplicates can make the loss
        // negative.
        if (lost & 0x800000)
            lost |= 0xff000000u; // sign-extend the 24-bit count
        b.cumulativeLost = static_cast<zelInt32>(lost);
        b.extendedHighestSequence = zelRTPRead32(p + 8);
        b.jitter = zelRTPRead32(p + 12);
        b.lastSR = zelRTPRead32(p + 16);
        b.delaySinceLastSR = zelRTPRead32(p + 20);
        blocks.push_back(b);
    }
}

// Reads one packet's body; `body` and `length` exclude the 4-byte common header
// and any padding.
bool readPacket(zelUInt8 count, const zelUInt8* body, std::size_t length, zelRTCPPacketInfo& info) {
    switch (info.type) {
    case zelRTCPTypeSR:
        // The first test keeps the subtraction in the second from wrapping below zero. Two blocks
        // need 4 + 20 + 48 = 72 bytes; bytes beyond the counted blocks are accepted and ignored.
        if (length < 4 + senderInfoLength || (length - 4 - senderInfoLength) / blockLength < count)
            return false;
        info.ssrc = zelRTPRead32(body);
        info.sender.ntpSeconds = zelRTPRead32(body + 4);
        info.sender.ntpFraction = zelRTPRead32(body + 8);
        info.sender.rtpTimestamp = zelRTPRead32(body + 12);
        info.sender.packetCount = zelRTPRead32(body + 16);
        info.sender.octetCount = zelRTPRead32(body + 20);
        readBlocks(body + 4 + senderInfoLength, count, info.blocks);
        return true;
    case zelRTCPTypeRR:
        if (length < 4 || (length - 4) / blockLength < count)
            return false;
        info.ssrc = zelRTPRead32(body);
        readBlocks(body + 4, count, info.blocks);
        return true;
    case zelRTCPTypeSDES: {
        // Chunks: SSRC, items up to a null item, padded to 32 bits.
        std::size_t offset = 0;
        for (zelUInt8 chunk = 0; chunk < count; ++chunk) {
            if (length - offset < 4)
                return false;
            const zelUInt32 ssrc = zelRTPRead32(body + offset);
            if (chunk == 0)
                info.ssrc = ssrc;
            offset += 4;
            for (;;) {
                // A chunk has to end with a null item, so running out of bytes first makes the
                // packet invalid.
                if (offset >= length)
                    return false;
                const zelUInt8 item = body[offset];
                if (item == 0) {
                    // Steps past the null and on to the next 32-bit boundary. A null at 9 leads to
                    // 12, and one at 12 leads to 16, so the null itself is consumed even when it
                    // is already aligned.
                    offset = (offset + 4) & ~static_cast<std::size_t>(3);
                    break;
                }
                if (length - offset < 2 || length - offset - 2 < body[offset + 1])
                    return false;
                const zelUInt8 itemLength = body[offset + 1];
                // Only the first chunk's CNAME is kept, to match info.ssrc; other items and later
                // chunks are still walked to check their lengths.
                if (item == cnameItem && chunk == 0)
                    info.cname.assign(reinterpret_cast<const char*>(body + offset + 2), itemLength);
                offset += 2u + itemLength;
            }
            if (offset > length)
                return false;
        }
        return true;
    }
    case zelRTCPTypeBYE: {
        if (length / 4 < count)
            return false;
        for (zelUInt8 i = 0; i < count; ++i)
            info.byeSources.push_back(zelRTPRead32(body + 4u * i));
        if (count > 0)
            info.ssrc = info.byeSources.front();
        const std::size_t offset = 4u * count;
        // The reason is optional. Its length octet is checked against what is left, and any octets
        // after the text are ignored as padding.
        if (offset < length) {
            const zelUInt8 reasonLength = body[offset];
            if (length - offset - 1 < reasonLength)
                return false;
            info.byeReason.assign(reinterpret_cast<const char*>(body + offset + 1), reasonLength);
        }
        return true;
    }
    case zelRTCPTypeAPP:
        // SSRC and name, then data in 32-bit words.
        if (length < 8)
            return false;
        info.ssrc = zelRTPRead32(body);
        // The five header bits that count blocks, chunks or sources in the other types carry the
        // subtype here.
        info.appSubtype = count;
        info.appName.assign(reinterpret_cast<const char*>(body + 4), 4);
        info.appData.assign(body + 8, body + length);
        return true;
    default:
        return true; // types to come: passed over
    }
}

// Begins the BYE reason of a source that failed.
const char sourceFailedPrefix[] = "Source failed: ";

} // namespace

// Returns an offset rather than a pointer, because the buffer may be reallocated before endPacket
// uses it.
std::size_t zelRTCPWriter::beginPacket(zelUInt8 count, zelUInt8 type) {
    const std::size_t start = m_bytes.size();
    // Version 2 with the padding bit clear. The mask keeps a large value out of those bits: an APP
    // subtype of 33 goes out as 1.
    m_bytes.push_back(static_cast<zelUInt8>(2u << 6 | (count & 0x1f)));
    m_bytes.push_back(type);
    m_bytes.push_back(0);
    m_bytes.push_back(0);
    return start;
}

// Must follow each beginPacket once the body is complete. The null octets added here count as part
// of the body, not as RTCP padding, so the padding bit stays clear.
void zelRTCPWriter::endPacket(std::size_t start) {
    while ((m_bytes.size() - start) % 4 != 0)
        m_bytes.push_back(0);
    // The length field holds the 32-bit words minus one: a packet of 28 bytes gets 6.
    const std::size_t words = (m_bytes.size() - start) / 4 - 1;
    zelRTPWrite16(m_bytes.data() + start + 2, static_cast<zelUInt16>(words));
}

void zelRTCPWriter::addSenderReport(zelUInt32 ssrc, const zelRTCPSenderInfo& info,
                                    const std::vector<zelRTCPReportBlock>& blocks) {
    const std::size_t start =
        beginPacket(static_cast<zelUInt8>(std::min(blocks.size(), maxBlocks)), zelRTCPTypeSR);
    put32(m_bytes, ssrc);
    put32(m_bytes, info.ntpSeconds);
    put32(m_bytes, info.ntpFraction);
    put32(m_bytes, info.rtpTimestamp);
    put32(m_bytes, info.packetCount);
    put32(m_bytes, info.octetCount);
    putBlocks(m_bytes, blocks);
    endPacket(start);
}

void zelRTCPWriter::addReceiverReport(zelUInt32 ssrc,
                                      const std::vector<zelRTCPReportBlock>& blocks) {
    const std::size_t start =
        beginPacket(static_cast<zelUInt8>(std::min(blocks.size(), maxBlocks)), zelRTCPTypeRR);
    put32(m_bytes, ssrc);
    putBlocks(m_bytes, blocks);
    endPacket(start);
}

void zelRTCPWriter::addSourceDescription(zelUInt32 ssrc, const std::string& cname) {
    const std::size_t start = beginPacket(1, zelRTCPTypeSDES);
    put32(m_bytes, ssrc);
    const std::size_t length = std::min<std::size_t>(cname.size(), 255);
    m_bytes.push_back(cnameItem);
    m_bytes.push_back(static_cast<zelUInt8>(length));
    m_bytes.insert(m_bytes.end(), cname.begin(), cname.begin() + static_cast<long>(length));
    // The item list ends with at least one null octet, then pads to 32 bits.
    m_bytes.push_back(0);
    // For the CNAME "abcd" the packet has 4 + 4 + 2 + 4 + 1 = 15 bytes here; one more null makes
    // 16, and the length field becomes 3.
    endPacket(start);
}

void zelRTCPWriter::addBye(const std::vector<zelUInt32>& ssrcs, const std::string& reason) {
    const std::size_t count = std::min<std::size_t>(ssrcs.size(), 31);
    const std::size_t start = beginPacket(static_cast<zelUInt8>(count), zelRTCPTypeBYE);
    for (std::size_t i = 0; i < count; ++i)
        put32(m_bytes, ssrcs[i]);
    // With no reason, the length octet is left out as well, and the packet ends after its sources.
    if (!reason.empty()) {
        const std::size_t length = std::min<std::size_t>(reason.size(), 255);
        m_bytes.push_back(static_cast<zelUInt8>(length));
        m_bytes.insert(m_bytes.end(), reason.begin(), reason.begin() + static_cast<long>(length));
    }
    endPacket(start);
}

void zelRTCPWriter::addApp(zelUInt8 subtype, zelUInt32 ssrc, const std::string& name,
                           const std::vector<zelUInt8>& data) {
    const std::size_t start = beginPacket(subtype, zelRTCPTypeAPP);
    put32(m_bytes, ssrc);
    // The name field is exactly four octets wide, so a longer name is cut.
    for (std::size_t i = 0; i < 4; ++i)
        m_bytes.push_back(static_cast<zelUInt8>(i < name.size() ? name[i] : ' '));
    m_bytes.insert(m_bytes.end(), data.begin(), data.end());
    endPacket(start);
}

bool zelRTCPSaysAllSent(const zelRTCPPacketInfo& packet) {
    return packet.type == zelRTCPTypeAPP && packet.appSubtype == zelRTCPAllSentSubtype &&
           packet.appName == zelRTCPAllSentName;
}

std::string zelRTCPSourceFailedReason(const std::string& cause) {
    return sourceFailedPrefix + cause;
}

std::string zelRTCPSourceFailureCause(const std::string& reason) {
    // sizeof counts the terminating null, which is not part of the prefix. A reason that is the
    // bare prefix gives an empty cause, the same answer as for an ordinary reason.
    const std::size_t prefix = sizeof sourceFailedPrefix - 1;
    if (reason.size() <= prefix || reason.compare(0, prefix, sourceFailedPrefix) != 0)
        return std::string();
    return reason.substr(prefix);
}

// The list is cleared first but may hold the packets read before a failure, so go by the result
// and not by the list.
bool zelRTCPParseCompound(const zelUInt8* data, std::size_t size,
                          std::vector<zelRTCPPacketInfo>& packets) {
    packets.clear();
    if (!data || size < 4 || size % 4 != 0)
        return false;
    // A.2: the first packet is a report and carries no padding.
    if ((data[0] & 0xe0) != 0x80 || (data[1] != zelRTCPTypeSR && data[1] != zelRTCPTypeRR))
        return false;
    std::size_t offset = 0;
    while (offset < size) {
        const zelUInt8* p = data + offset;
        if (size - offset < 4 || (p[0] >> 6) != 2)
            return false;
        // Undoes the minus one of the length field: 6 stands for 28 bytes. The result is at least
        // 4, so the loop always moves forward.
        const std::size_t length = (static_cast<std::size_t>(zelRTPRead16(p + 2)) + 1) * 4;
        if (length > size - offset)
            return false;
        std::size_t body = length - 4;
        const bool padded = (p[0] & 0x20) != 0;
        if (padded) {
            if (offset + length != size)
                return false; // padding only on the last packet
            // The last octet gives the padding length and counts itself, so zero is invalid.
            // Padding may fill the whole body but not reach into the header.
            const zelUInt8 pad = p[length - 1];
            if (pad == 0 || pad > body)
                return false;
            body -= pad;
        }
        zelRTCPPacketInfo info;
        info.type = p[1];
        if (!readPacket(static_cast<zelUInt8>(p[0] & 0x1f), p + 4, body, info))
            return false;
        packets.push_back(std::move(info));
        offset += length;
    }
    return offset == size;
}
