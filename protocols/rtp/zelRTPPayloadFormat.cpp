/*
 * Works out which units an RTP payload carries and how far apart they lie in time. The encoding
 * name selects a payload family. For mpeg4-generic, the AU-header section is read bit by bit into
 * a list of units, from which units are counted and their time stamps derived. The ticks per unit
 * come from a separate path, which decodes an audio config into samples and a sampling rate and
 * scales them to the RTP clock. The functions share no state; input they cannot use yields a
 * malformed mark, false or 0.
 */
#include "protocols/rtp/zelRTPPayloadFormat.h"

#include <algorithm>
#include <cctype>

namespace {

bool equalsNoCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    // Both strings must end together, so a mere prefix does not match.
    return i == a.size() && b[i] == 0;
}

// Reads bits most significant first, within the bytes it was given.
class bitReader {
public:
    bitReader(const zelUInt8* data, std::size_t size) : m_data(data), m_bits(size * 8) {}
    bool read(unsigned count, zelUInt32& value) {
        // The position never passes the end, so the difference cannot wrap. A failed read moves
        // nothing and leaves the value alone; a count of 0 succeeds with 0, which serves an index
        // field of no bits.
        if (count > 32 || m_bits - m_position < count)
            return false;
        value = 0;
        for (unsigned i = 0; i < count; ++i, ++m_position)
            value = value << 1 | ((m_data[m_position / 8] >> (7 - m_position % 8)) & 1);
        return true;
    }
    bool skip(unsigned count) {
        if (m_bits - m_position < count)
            return false;
        m_position += count;
        return true;
    }

private:
    const zelUInt8* m_data;
    std::size_t m_bits;
    std::size_t m_position = 0;
};

// Indexes 13 to 15 give 0. The caller replaces it for 15 with a rate spelled out in the config and
// refuses the other two.
zelUInt32 samplingFrequency(zelUInt32 index) {
    static const zelUInt32 table[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                        22050, 16000, 12000, 11025, 8000,  7350};
    return index < 13 ? table[index] : 0;
}

// Samples of a CELP frame (ISO/IEC 14496-3 CELP header); 0 for none.
zelUInt32 celpSamples(bool mpe, bool sixteenKHz, zelUInt32 configuration) {
    if (!mpe) {
        if (!sixteenKHz)
            return 0;
        return configuration == 1 ? 160 : (configuration <= 3 ? 240 : 0);
    }
    if (!sixteenKHz) {
        if (configuration <= 2)
            return 320;
        if (configuration <= 5 || configuration == 27)
            return 240;
        if (configuration <= 21)
            return 160;
        if (configuration <= 26)
            return 80;
        return 0;
    }
    if (configuration == 7 || configuration == 23)
        return 0;
    return configuration <= 15 ? 320 : 160;
}

} // namespace

zelRTPPayloadFamily zelRTPPayloadFamilyOf(const std::string& encodingName) {
    if (equalsNoCase(encodingName, "mpeg4-generic"))
        return zelRTPPayloadFamily::generic;
    if (equalsNoCase(encodingName, "MP4V-ES"))
        return zelRTPPayloadFamily::mpeg4Visual;
    return zelRTPPayloadFamily::wholeUnit;
}

zelAUHeaderResult zelReadAUHeaders(const zelUInt8* payload, std::size_t length,
                                   const zelAUHeaderLayout& layout) {
    zelAUHeaderResult result;
    const zelUInt32 s = layout.sizeLength;
    const zelUInt32 first = s + layout.indexLength;
    const zelUInt32 next = s + layout.indexDeltaLength;
    // A nonzero size length also keeps `next` above 0, which the division for the unit count
    // needs.
    if (!payload || s == 0 || s > 32 || layout.indexLength > 32 || layout.indexDeltaLength > 32 ||
        first % 8 != 0 || next % 8 != 0 || length < 2) {
        result.malformed = true;
        return result;
    }
    // The section's length is given in bits and excludes these two bytes, hence the rounding up to
    // bytes and the 2 added to reach the first unit.
    const zelUInt32 sectionBits = static_cast<zelUInt32>(payload[0]) << 8 | payload[1];
    const std::size_t sectionBytes = (sectionBits + 7) / 8;
    // The section must fit and hold a first header; the count of the units
    // would underflow otherwise.
    if (sectionBytes > length - 2 || sectionBits < first) {
        result.malformed = true;
        return result;
    }
    // With a 13-bit size and 3-bit index fields, a section of 32 bits gives (32 - 16) / 16 + 1 = 2
    // units, and their data starts at byte 6. Leftover bits too few for a header are ignored.
    const std::size_t count = (sectionBits - first) / next + 1;
    bitReader headers(payload + 2, sectionBytes);
    std::size_t offset = 2 + sectionBytes;
    for (std::size_t k = 0; k < count; ++k) {
        zelAUEntry unit;
        if (!headers.read(s, unit.size) ||
            !headers.read(k == 0 ? layout.indexLength : layout.indexDeltaLength, unit.index))
            break;
        const std::size_t left = length - offset;
        if (left == 0) {
            result.malformed = true; // a header without a byte of its unit
            break;
        }
        unit.offset = offset;
        // If 120 bytes follow the headers of units sized 100 and 50, the first is whole and the
        // second has 20 bytes present, which is accepted as a fragment because it is the last.
        unit.present = std::min<std::size_t>(unit.size, left);
        offset += unit.present;
        const bool last = k + 1 == count;
        if (unit.present < unit.size && !last)
            result.malformed = true; // only the last unit may go on in the next packet
        result.units.push_back(unit);
        if (result.malformed)
            break;
    }
    return result;
}

std::size_t zelAUCount(const zelUInt8* payload, std::size_t length,
                       const zelAUHeaderLayout& layout) {
    // A constant size takes precedence over a header section, and a remainder shorter than one
    // unit is not counted.
    if (layout.constantSize > 0)
        return length / layout.constantSize;
    if (layout.sizeLength > 0) {
        const zelAUHeaderResult result = zelReadAUHeaders(payload, length, layout);
        return result.malformed ? 0 : result.units.size();
    }
    return 1;
}

// The outputs are written only on success. Reads must follow the config's bit order, since each
// field starts where the previous one ended.
bool zelAudioFrameOf(const std::vector<zelUInt8>& config, zelUInt32& samples,
                     zelUInt32& samplingRate) {
    bitReader reader(config.data(), config.size());
    zelUInt32 objectType = 0;
    zelUInt32 frequencyIndex = 0;
    if (!reader.read(5, objectType) || !reader.read(4, frequencyIndex))
        return false;
    zelUInt32 rate = samplingFrequency(frequencyIndex);
    // Index 15 means that the rate itself follows in 24 bits, which also shifts every later field.
    if (frequencyIndex == 15 && !reader.read(24, rate))
        return false;
    zelUInt32 channels = 0;
    if (!reader.read(4, channels) || rate == 0)
        return false;
    // The bytes 0x12 0x10 split into object type 2, frequency index 4, channels 2 and flag 0, so
    // the result is 1024 samples at 44100 Hz.
    if (objectType >= 1 && objectType <= 4) {
        zelUInt32 frameLengthFlag = 0;
        if (!reader.read(1, frameLengthFlag))
            return false;
        samples = frameLengthFlag ? 960 : 1024;
        samplingRate = rate;
        return true;
    }
    if (objectType != 8)
        return false;
    zelUInt32 excitation = 0;
    zelUInt32 rateMode = 0;
    zelUInt32 fineRate = 0;
    if (!reader.read(1, excitation) || !reader.read(1, rateMode) || !reader.read(1, fineRate))
        return false;
    // ExcitationMode 0 is MPE, 1 RPE; SampleRateMode 0 is 8 kHz, 1 16 kHz.
    const bool mpe = excitation == 0;
    zelUInt32 configuration = 0;
    // The field's width depends on the excitation mode, so that bit has to be read first.
    if (!reader.read(mpe ? 5 : 3, configuration))
        return false;
    zelUInt32 frame = celpSamples(mpe, rateMode == 1, configuration);
    if (frame == 0)
        return false;
    if (mpe) {
        // BandwidthScalabilityMode follows MPE_Configuration and the two bits
        // of NumEnhLayers, the last bit of their byte; a set bit doubles the frame.
        zelUInt32 scalable = 0;
        // Only MPE configs carry these bits; at 8 kHz, configuration 0 gives 320 samples, or 640
        // with the scalable bit set.
        if (!reader.skip(2) || !reader.read(1, scalable))
            return false;
        if (scalable)
            frame *= 2;
    }
    samples = frame;
    samplingRate = rate;
    return true;
}

zelUInt32 zelAudioUnitDuration(const std::vector<zelUInt8>& config, zelUInt32 clockRate) {
    zelUInt32 samples = 0;
    zelUInt32 rate = 0;
    if (!zelAudioFrameOf(config, samples, rate) || rate == 0)
        return 0;
    // The product is formed in 64 bits, as 1024 samples times a clock of 4194304 Hz or more would
    // not fit in 32. The division rounds down: 1024 samples at 44100 Hz on a 90000 Hz clock are
    // 2089 ticks.
    return static_cast<zelUInt32>(static_cast<zelUInt64>(samples) * clockRate / rate);
}

zelUInt32 zelAUTimestamp(zelUInt32 packetTimestamp, const std::vector<zelAUEntry>& units,
                         std::size_t k, zelUInt32 unitDuration) {
    // The packet's time stamp is its first unit's. The first unit's index field is its serial
    // number, not a distance; each later unit's field counts the units left out just before it.
    zelUInt32 t = packetTimestamp;
    // With T = 1000, a duration of 1024 and index fields 7, 0 and 2, unit 2 falls at 1000 + 1024 +
    // 3 × 1024 = 5096. A k past the end gives the last unit's time, and an empty list gives T.
    for (std::size_t j = 1; j <= k && j < units.size(); ++j)
        t += unitDuration * (units[j].index + 1);
    return t;
}

void zelWriteAUHeader(zelUInt8* out, unsigned headerBytes, unsigned indexLength, zelUInt32 size) {
    // The size must fit the bits left beside the index, up to 8191 for two bytes with a 3-bit
    // index; higher bits are lost. A size of 100 becomes 800, written as 0x03 0x20.
    const zelUInt32 value = size << indexLength;
    if (headerBytes == 1) {
        out[0] = static_cast<zelUInt8>(value);
    } else {
        out[0] = static_cast<zelUInt8>(value >> 8);
        out[1] = static_cast<zelUInt8>(value);
    }
}
