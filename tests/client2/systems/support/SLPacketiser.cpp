/*
 * Builds SL packets bit by bit from a configuration: a unit is cut into payload pieces, and each
 * piece gets a header whose optional fields appear only when the configuration has them. Counters,
 * a waiting clock reference and the memory of whether the last packet ended a unit live in the
 * object, so packets must be made in the order they are to be sent. The seeded generator decides
 * cuts, padding and priorities, so the same seed and calls give the same packets.
 */
#include "SLPacketiser.h"

// Packs bits from the top of each byte down; bits not reached in the last byte stay 0. Writing 5
// in 3 bits into an empty writer gives the byte 0xA0.
class SLPacketiser::BitWriter {
public:
    void put(std::uint64_t value, std::uint32_t width) {
        // Fields wider than 64 bits get zeros above the value.
        for (std::uint32_t i = width; i > 0; --i) {
            const std::uint32_t bit = i - 1;
            // Bits 64 and up are tested for first because shifting a 64-bit value that far is
            // undefined.
            putBit(bit < 64 ? (value >> bit) & 1u : 0u);
        }
    }
    void putBit(std::uint64_t bit) {
        if (m_used % 8 == 0)
            m_bytes.push_back(0);
        if (bit)
            m_bytes.back() |= static_cast<std::uint8_t>(0x80u >> (m_used % 8));
        ++m_used;
    }
    std::vector<std::uint8_t> take() { return std::move(m_bytes); }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_used = 0;
};

SLPacketiser::SLPacketiser(const zelSLConfig& config, std::uint32_t seed)
    : m_config(config), m_random(seed) {}

std::vector<std::uint8_t> SLPacketiser::packet(const Unit& unit, bool first, bool last,
                                               const std::uint8_t* payload, std::size_t size) {
    const zelSLConfig& c = m_config;
    BitWriter w;
    // Without a start flag a packet starts a unit when the one before ended one.
    bool start = true;
    if (c.useAccessUnitStartFlag) {
        start = first;
        w.putBit(start);
    } else if (c.useAccessUnitEndFlag) {
        start = m_previousEnded;
    }
    if (c.useAccessUnitEndFlag)
        w.putBit(last);
    m_previousEnded = c.useAccessUnitEndFlag ? last : true;
    const bool ocr = c.ocrLength > 0 && m_ocrPending;
    if (c.ocrLength > 0)
        w.putBit(ocr);
    if (c.useIdleFlag)
        w.putBit(0);
    if (c.usePaddingFlag) {
        // Now and then a data packet with padding bits other than 0, which still carries data.
        const bool padded = (m_random() % 4) == 0;
        w.putBit(padded);
        if (padded)
            w.put(1 + m_random() % 7, 3);
    }
    // Only the low packetSeqNumLength bits go out, so the number wraps by itself: with 3 bits, the
    // ninth packet carries 0 again. The counter advances even when the length is 0 and nothing is
    // written.
    w.put(m_sequence++, c.packetSeqNumLength);
    if (c.degradationPriorityLength > 0) {
        const bool priority = (m_random() % 2) == 0;
        w.putBit(priority);
        if (priority)
            w.put(m_random(), c.degradationPriorityLength);
    }
    if (ocr) {
        w.put(m_ocr, c.ocrLength);
        m_ocrPending = false;
    }
    if (start) {
        if (c.useRandomAccessPointFlag)
            w.putBit(unit.randomAccessPoint);
        w.put(m_auSequence++, c.auSeqNumLength);
        if (c.useTimeStampsFlag) {
            w.putBit(unit.hasDts);
            w.putBit(unit.hasCts);
        }
        const bool bitrate = c.instantBitrateLength > 0;
        if (bitrate)
            w.putBit(1);
        if (c.useTimeStampsFlag && unit.hasDts)
            w.put(unit.dts, c.timeStampLength);
        if (c.useTimeStampsFlag && unit.hasCts)
            w.put(unit.cts, c.timeStampLength);
        if (c.auLength > 0)
            w.put(m_declaredLength > 0 ? m_declaredLength : unit.bytes.size(), c.auLength);
        if (bitrate)
            w.put(128000, c.instantBitrateLength);
    }
    std::vector<std::uint8_t> bytes = w.take();
    bytes.insert(bytes.end(), payload, payload + size);
    return bytes;
}

std::vector<std::vector<std::uint8_t>> SLPacketiser::packetise(const Unit& unit) {
    std::vector<std::vector<std::uint8_t>> packets;
    const bool whole = !m_config.useAccessUnitStartFlag && !m_config.useAccessUnitEndFlag;
    const std::size_t total = unit.bytes.size();
    std::size_t offset = 0;
    // Runs at least once, so an empty unit still gives one packet, which is both its first and its
    // last.
    do {
        std::size_t size = total - offset;
        if (!whole) {
            const std::size_t cut = 1 + m_random() % m_maxPayload;
            if (cut < size)
                size = cut;
        }
        const bool first = offset == 0;
        const bool last = offset + size == total;
        packets.push_back(packet(unit, first, last, unit.bytes.data() + offset, size));
        offset += size;
    } while (offset < total);
    return packets;
}

// Stops after the padding bits, with no sequence number, and leaves the counters, the waiting
// clock reference and the unit state alone, so it can stand between two packets of a unit.
std::vector<std::uint8_t> SLPacketiser::paddingPacket() {
    const zelSLConfig& c = m_config;
    BitWriter w;
    if (c.useAccessUnitStartFlag)
        w.putBit(0);
    if (c.useAccessUnitEndFlag)
        w.putBit(0);
    if (c.ocrLength > 0)
        w.putBit(0);
    if (c.useIdleFlag)
        w.putBit(0);
    w.putBit(1);
    w.put(0, 3);
    std::vector<std::uint8_t> bytes = w.take();
    for (int i = 0; i < 5; ++i)
        bytes.push_back(static_cast<std::uint8_t>(m_random()));
    return bytes;
}

std::vector<std::uint8_t> SLPacketiser::idlePacket() {
    const zelSLConfig& c = m_config;
    BitWriter w;
    if (c.useAccessUnitStartFlag)
        w.putBit(0);
    if (c.useAccessUnitEndFlag)
        w.putBit(0);
    if (c.ocrLength > 0)
        w.putBit(0);
    w.putBit(1);
    if (c.usePaddingFlag)
        w.putBit(0);
    return w.take();
}
