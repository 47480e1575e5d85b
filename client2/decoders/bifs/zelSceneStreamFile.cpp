/*
 * Parses the tools' container for a scene stream and hands its setup to a decoder.
 * parseSceneStream takes over the file's bytes, copies out the config and lets the units point
 * into those bytes. A false return can leave the stream partly filled.
 */
#include "client2/decoders/bifs/zelSceneStreamFile.h"

#include "client2/decoders/bifs/zelBifsDecoder.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace zel::bifs {

namespace {

// The reading methods check nothing, so has must succeed for the same number of bytes first.
class BigEndianReader {
public:
    explicit BigEndianReader(const std::vector<zelUInt8>& bytes) : m_bytes(bytes) {}
    // Subtracting instead of adding to m_pos keeps a huge n from overflowing.
    bool has(std::size_t n) const { return n <= m_bytes.size() - m_pos; }
    zelUInt32 u8() { return m_bytes[m_pos++]; }
    zelUInt32 u32() {
        zelUInt32 v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | m_bytes[m_pos++];
        return v;
    }
    const zelUInt8* take(std::size_t n) {
        const zelUInt8* at = m_bytes.data() + m_pos;
        m_pos += n;
        return at;
    }

private:
    const std::vector<zelUInt8>& m_bytes;
    std::size_t m_pos = 0;
};

} // namespace

bool parseSceneStream(std::vector<zelUInt8> bytes, zelSceneStream& stream) {
    stream = zelSceneStream();
    stream.bytes = std::move(bytes);
    // Reads the stored bytes, not the moved-from parameter, since units keep pointers into them. A
    // copied zelSceneStream would still point into the original's bytes.
    BigEndianReader r(stream.bytes);
    // Ten bytes cover the tag, version, object type and config size: 4 + 1 + 1 + 4.
    if (!r.has(10) || std::memcmp(r.take(4), "KBIF", 4) != 0 || r.u8() != 1)
        return false;
    stream.objectType = r.u8();
    const zelUInt32 configSize = r.u32();
    if (!r.has(configSize))
        return false;
    const zelUInt8* config = r.take(configSize);
    stream.config.assign(config, config + configSize);
    if (!r.has(4))
        return false;
    const zelUInt32 count = r.u32();
    // Nothing is reserved from count, so an exaggerated one just fails when the bytes run out.
    for (zelUInt32 i = 0; i < count; ++i) {
        if (!r.has(8))
            return false;
        const zelUInt32 time = r.u32();
        const zelUInt32 size = r.u32();
        if (!r.has(size))
            return false;
        stream.units.push_back({time, r.take(size), size});
    }
    return true;
}

bool readSceneStreamFile(const std::string& path, zelSceneStream& stream) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::vector<zelUInt8> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
    return parseSceneStream(std::move(bytes), stream);
}

void configureDecoder(zelBifsDecoder& decoder, const zelSceneStream& stream) {
    decoder.setObjectType(stream.objectType);
    const zelUInt8* info = stream.config.data();
    const auto infoSize = static_cast<zelUInt32>(stream.config.size());
    decoder.setDecoderConfig(1, &info, &infoSize);
}

} // namespace zel::bifs
