#pragma once

#include "client2/systems/zelSLConfig.h"

#include <cstdint>
#include <random>
#include <vector>

// Writes SL packets as ISO/IEC 14496-1 lays out the SL_PacketHeader, for any SL configuration:
// unit start and end flags, OCR, idle and padding flags with padding bits, packet sequence
// numbers, degradation priority, random access point, AU sequence numbers, decoding and
// composition time stamps of 1 to 64 bits, accessUnitLength and instant bitrate. Units are cut
// into packets of random sizes (every packet is a whole unit when the configuration has neither
// start nor end flags). Written on its own bit writer, apart from the reader under test.
class SLPacketiser {
public:
    struct Unit {
        std::vector<std::uint8_t> bytes;
        bool hasDts = false;
        bool hasCts = false;
        std::uint64_t dts = 0; // ticks; only the low timeStampLength bits are written
        std::uint64_t cts = 0;
        bool randomAccessPoint = false;
    };

    SLPacketiser(const zelSLConfig& config, std::uint32_t seed);

    // Packets hold at most this many payload bytes each (at least 1).
    void setMaxPayload(std::uint32_t bytes) { m_maxPayload = bytes > 0 ? bytes : 1; }
    // The next data packet carries this object clock reference.
    void setNextOcr(std::uint64_t ocr) {
        m_ocrPending = true;
        m_ocr = ocr;
    }
    // A declared accessUnitLength other than the unit's size (0: the size).
    void setDeclaredLength(std::uint64_t length) { m_declaredLength = length; }

    std::vector<std::vector<std::uint8_t>> packetise(const Unit& unit);
    // A packet with paddingFlag 1 and paddingBits 0 (its payload is filler); needs usePaddingFlag.
    std::vector<std::uint8_t> paddingPacket();
    // A packet with idleFlag 1; needs useIdleFlag.
    std::vector<std::uint8_t> idlePacket();

private:
    class BitWriter;
    std::vector<std::uint8_t> packet(const Unit& unit, bool first, bool last, const std::uint8_t* payload,
                                     std::size_t size);

    zelSLConfig m_config;
    std::mt19937 m_random;
    std::uint32_t m_maxPayload = 700;
    bool m_ocrPending = false;
    std::uint64_t m_ocr = 0;
    std::uint64_t m_declaredLength = 0;
    std::uint64_t m_sequence = 0;
    std::uint64_t m_auSequence = 0;
    bool m_previousEnded = false;
};
