/*
 * Feeds damaged streams to the decoder; the tests pass if nothing faults and no picture is
 * reported larger than its buffer. Cuts and bit flips in the picture data go through
 * decodeDamaged, which takes the configuration and the unit boundaries from the intact stream, so
 * the damage cannot stop decoding before it starts. Damaged headers and plain noise go through
 * vdectest::decodeStream instead, which has just the damaged bytes to configure itself from.
 * Whether a damaged unit decodes or is refused is left open, since both are acceptable.
 */
#include "VdecTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Deterministic damage: a small generator so every run corrupts the same bits.
class damage {
public:
    explicit damage(std::uint32_t seed) : m_state(seed) {}
    std::uint32_t next() {
        // The product wraps modulo 2^32, which is well defined for unsigned values. The low bits
        // of such a generator repeat quickly (the lowest three at least every 8 steps), so the low
        // byte is dropped before callers take remainders.
        m_state = m_state * 1664525u + 1013904223u;
        return m_state >> 8;
    }

private:
    std::uint32_t m_state;
};

const char* const streams[] = {
    "mp4v_sp_176x144.m4v",   "mp4v_sp_200x120.m4v", "mp4v_sp_4mv.m4v",   "mp4v_sp_datapart.m4v",
    "mp4v_sp_mpegquant.m4v", "mp4v_sp_resync.m4v",  "h263_176x144.h263", "mp4v_bvop_v1.m4v"};

// Decodes the first `units` access units of a (damaged) stream with a decoder configured from
// the undamaged headers, so that the damage reaches the picture decoding; every picture must
// fit its buffer.
void decodeDamaged(const std::vector<zelUInt8>& original, std::vector<zelUInt8> damaged,
                   size_t units) {
    // Offsets and sizes come from the intact stream and still fit the damaged one, because callers
    // change bytes in place or cut the end but never shift data.
    const auto es = zel::vdec::splitVisualStream(original.data(), original.size());
    zelScalableVideoDecoder decoder;
    decoder.init(1);
    const zelUInt8* config = es.config.data();
    const zelUInt32 configSize = static_cast<zelUInt32>(es.config.size());
    ASSERT_EQ(decoder.setDecoderConfig(1, &config, &configSize), 0);
    std::vector<zelUInt8> buffer(decoder.getOutputSize());
    for (size_t i = 0; i < es.units.size() && i < units; ++i) {
        // Each unit is handed over in a buffer of its own size so that any read past it is
        // caught by the address sanitizer.
        const auto& u = es.units[i];
        // A cut stream may end before this unit starts; without this check the unsigned
        // subtraction below could wrap around to a huge size.
        if (u.offset >= damaged.size())
            break;
        // The unit is shortened to what is left: 900 bytes at offset 2000 of a stream cut to 2300
        // become 300.
        const size_t size = std::min<size_t>(u.size, damaged.size() - u.offset);
        std::vector<zelUInt8> unit(damaged.begin() + static_cast<long>(u.offset),
                                   damaged.begin() + static_cast<long>(u.offset + size));
        const zelUInt8* p = unit.data();
        const zelUInt32 n = static_cast<zelUInt32>(unit.size());
        // Goes in as the capacity of the buffer and comes back as the number of bytes written.
        zelUInt32 used = static_cast<zelUInt32>(buffer.size());
        const int bits = decoder.decode(1, &p, &n, buffer.data(), &used, nullptr);
        if (bits & zel::vdec::result::pictureWritten) {
            ASSERT_LE(used, buffer.size());
        }
    }
    decoder.release();
}

TEST(CorruptStream, TruncatedStreamsDecodeWithoutFault) {
    for (const char* name : streams) {
        SCOPED_TRACE(name);
        const auto stream = vdectest::readData(name);
        ASSERT_FALSE(stream.empty());
        const auto es = zel::vdec::splitVisualStream(stream.data(), stream.size());
        // Cut every one of the first units short at several places.
        for (size_t i = 0; i < 6 && i < es.units.size(); ++i) {
            const size_t size = es.units[i].size;
            // For an MPEG-4 picture, 1 byte ends inside the start code and 5 bytes just behind it;
            // the other two lengths end within the picture data and one byte before its end.
            for (const size_t keep : {size_t{1}, size_t{5}, size / 3, size - 1}) {
                auto damaged = stream;
                damaged.resize(es.units[i].offset + keep);
                // With i + 1 units the cut one is the last to be decoded, and the whole units
                // before it supply its reference pictures.
                decodeDamaged(stream, damaged, i + 1);
            }
        }
        // Truncated headers must fail configuration cleanly.
        for (size_t keep = 0; keep < es.config.size(); keep += 3) {
            zelScalableVideoDecoder decoder;
            decoder.init(1);
            const zelUInt8* p = es.config.data();
            const zelUInt32 n = static_cast<zelUInt32>(keep);
            std::vector<zelUInt8> copy(es.config.begin(),
                                       es.config.begin() + static_cast<long>(keep));
            // data() of an empty vector may be null, so the zero-length case passes a real pointer
            // with a size of 0.
            const zelUInt8* c = copy.empty() ? p : copy.data();
            decoder.setDecoderConfig(1, &c, &n);
            decoder.release();
        }
    }
}

TEST(CorruptStream, FlippedBitsDecodeWithoutFault) {
    for (const char* name : streams) {
        SCOPED_TRACE(name);
        const auto stream = vdectest::readData(name);
        const auto es = zel::vdec::splitVisualStream(stream.data(), stream.size());
        const size_t units = std::min<size_t>(es.units.size(), 10);
        // Flips stay below the end of the last unit that is decoded; beyond it they would have no
        // effect.
        const size_t end = es.units[units - 1].offset + es.units[units - 1].size;
        // The seed differs with the stream size but is the same on each run, so a failure can be
        // repeated.
        damage random(static_cast<std::uint32_t>(stream.size()));
        for (int round = 0; round < 12; ++round) {
            auto damaged = stream;
            // Rounds 0 to 5 flip 1 to 4 bits, rounds 6 to 11 flip 1 to 60.
            const int flips = 1 + static_cast<int>(random.next() % (round < 6 ? 4 : 60));
            for (int k = 0; k < flips; ++k) {
                // Starting behind the configuration bytes leaves the headers at the front of the
                // stream intact.
                const size_t at = es.config.size() + random.next() % (end - es.config.size());
                damaged[at] ^= static_cast<zelUInt8>(1u << (random.next() % 8));
            }
            decodeDamaged(stream, damaged, units);
        }
    }
}

TEST(CorruptStream, DamagedHeadersAndNoiseDecodeWithoutFault) {
    damage random(7);
    const auto stream = vdectest::readData("mp4v_sp_176x144.m4v");
    const auto es = zel::vdec::splitVisualStream(stream.data(), stream.size());
    for (int round = 0; round < 200; ++round) {
        auto damaged = stream;
        const int flips = 1 + static_cast<int>(random.next() % 3);
        for (int k = 0; k < flips; ++k) {
            // Here the flips hit nothing but the headers, the opposite of the test above.
            const size_t at = random.next() % es.config.size();
            damaged[at] ^= static_cast<zelUInt8>(1u << (random.next() % 8));
        }
        // Ending at the offset of unit 3 keeps the headers and the first three units, enough to
        // decode something if the damaged headers are still accepted.
        std::vector<zelUInt8> prefix(damaged.begin(),
                                     damaged.begin() + static_cast<long>(es.units[3].offset));
        (void)vdectest::decodeStream(prefix.data(), prefix.size());
    }
    std::vector<zelUInt8> noise(4096);
    for (auto& b : noise)
        b = static_cast<zelUInt8>(random.next());
    (void)vdectest::decodeStream(noise.data(), noise.size());
}

} // namespace
