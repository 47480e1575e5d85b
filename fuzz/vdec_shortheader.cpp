// Feeds short-header (H.263 baseline) pictures to the simple-profile visual decoder: the picture
// headers, the group-of-blocks headers and the macroblocks behind them. The stream is cut into
// pictures at their start codes as a raw short-header stream is, the first picture configures
// the decoder and every picture is then decoded in turn.
//
// Input: two bytes of choices, then the stream. Bit 0 of the first picks the source format of a
// picture header the target writes in front of the stream (sub-QCIF or QCIF) and bit 2 whether
// it writes one: without it the stream is taken as it is, and must open with a picture of its
// own. Bit 3 makes the written picture a predicted one; the low five bits of the second byte are
// its quantiser. With a written header the stream's first bytes are the macroblocks of that
// picture, so the fuzzer reaches them without having to find a valid header first.
//
// The decoder is configured for sub-QCIF or QCIF only: a stream whose first picture is of a
// larger format is left alone. The larger formats run the same code over more macroblocks (the
// group-of-blocks layout comes from a table), but a decoder for them allocates and clears
// megabytes of pictures, which made one input of CIF or 4CIF cost as much as tens of QCIF.
// Later pictures may still claim any format, and are refused as the player refuses them.

#include "client2/decoders/video/simple/zelScalableVideoDecoder.h"
#include "client2/decoders/video/simple/zelVisualStream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

class bitWriter {
public:
    void put(zelUInt32 value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (m_used == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1u)
                m_bytes.back() = static_cast<zelUInt8>(m_bytes.back() | (0x80u >> m_used));
            m_used = (m_used + 1) & 7;
        }
    }
    // A whole byte at once: the stream behind a written header is copied a byte at a time.
    void putByte(zelUInt8 byte) {
        if (m_used == 0) {
            m_bytes.push_back(byte);
            return;
        }
        m_bytes.back() = static_cast<zelUInt8>(m_bytes.back() | (byte >> m_used));
        m_bytes.push_back(static_cast<zelUInt8>(byte << (8 - m_used)));
    }
    void reserve(std::size_t bytes) { m_bytes.reserve(bytes); }
    std::vector<zelUInt8>& bytes() { return m_bytes; }

private:
    std::vector<zelUInt8> m_bytes;
    int m_used = 0;
};

// A picture header of the short header: start code, temporal reference, type with the source
// format and no optional modes, quantiser, no continuous presence, no extra information.
void writePictureHeader(bitWriter& out, int format, bool predicted, int quantiser) {
    out.put(0x20, 22);
    out.put(0, 8);
    out.put(2, 2); // marker, then the bit that tells H.263 from H.261
    out.put(0, 3);
    out.put(static_cast<zelUInt32>(format), 3);
    out.put(predicted ? 1 : 0, 1);
    out.put(0, 4);
    out.put(static_cast<zelUInt32>(quantiser), 5);
    out.put(0, 1);
    out.put(0, 1);
}

// Where the next byte-aligned picture start code begins, or size.
std::size_t nextPicture(const zelUInt8* data, std::size_t size, std::size_t from) {
    for (std::size_t i = from; i + 2 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && (data[i + 2] & 0xFC) == 0x80)
            return i;
    }
    return size;
}

// Whether a stream's first picture is a short-header one of a source format above QCIF.
bool configuresLargePicture(const std::vector<zelUInt8>& picture) {
    if (picture.size() < 5 || picture[0] != 0 || picture[1] != 0 || (picture[2] & 0xFC) != 0x80)
        return false;
    const int format = (picture[4] >> 2) & 7;
    return format >= 3 && format <= 5;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > (1u << 20))
        return 0;
    const zelUInt8 choices = data[0];
    const int quantiser = data[1] & 31;
    data += 2;
    size -= 2;

    std::vector<std::vector<zelUInt8>> pictures;
    std::size_t rest = 0;
    if (choices & 4) {
        bitWriter first;
        writePictureHeader(first, (choices & 1) + 1, (choices & 8) != 0, quantiser);
        rest = nextPicture(data, size, 0);
        first.reserve(rest + 8);
        for (std::size_t i = 0; i < rest; ++i)
            first.putByte(data[i]);
        pictures.push_back(std::move(first.bytes()));
    }
    const zel::vdec::visualStream stream = zel::vdec::splitVisualStream(data + rest, size - rest);
    for (const auto& unit : stream.units) {
        const zelUInt8* at = data + rest + unit.offset;
        pictures.emplace_back(at, at + unit.size);
    }
    if (pictures.empty() || configuresLargePicture(pictures.front()))
        return 0;

    zelScalableVideoDecoder decoder;
    decoder.init(1);
    const zelUInt8* config = pictures.front().data();
    const zelUInt32 configSize = static_cast<zelUInt32>(pictures.front().size());
    if (decoder.setDecoderConfig(1, &config, &configSize) == 0) {
        std::vector<zelUInt8> output(decoder.getOutputSize());
        for (const auto& picture : pictures) {
            const zelUInt8* p = picture.data();
            const zelUInt32 n = static_cast<zelUInt32>(picture.size());
            zelUInt32 used = static_cast<zelUInt32>(output.size());
            decoder.peekAccessUnitType(p, n);
            decoder.decode(1, &p, &n, output.data(), &used, nullptr);
        }
        zelUInt32 used = static_cast<zelUInt32>(output.size());
        decoder.drain(output.data(), &used);
    }
    decoder.release();
    return 0;
}
