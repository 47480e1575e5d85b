/*
 * Cuts a stream held in memory into decoder configuration and units, and loads a whole file into a
 * byte vector. The first three bytes choose the path: one collects picture start codes, the other
 * lists the 00 00 01 codes and then walks that list, tracking whether the open unit has its VOP
 * yet. Units are offsets into the caller's buffer, while the configuration is a copy.
 */
#include "client2/decoders/video/simple/zelVisualStream.h"

#include <cstdio>
#include <cstring>

namespace zel::vdec {

namespace {

bool isVop(zelUInt8 code) {
    return code == 0xB6;
}

// Start codes that open the headers in front of a VOP.
bool opensAccessUnit(zelUInt8 code) {
    return code == 0xB0 || code == 0xB5 || code <= 0x2F || code == 0xB3 || code == 0xB6;
}

} // namespace

visualStream splitVisualStream(const zelUInt8* data, size_t size) {
    visualStream result;
    if (!data || size < 4)
        return result;
    // A short-header stream starts with a picture start code (22 bits: 0x000080 to 0x000083).
    if (data[0] == 0 && data[1] == 0 && (data[2] & 0xFC) == 0x80) {
        result.shortHeader = true;
        std::vector<size_t> starts;
        // memchr finds the candidates (a zero byte) far faster than a look at every byte.
        for (size_t i = 0; i + 2 < size; ++i) {
            const void* zero = std::memchr(data + i, 0, size - 2 - i);
            if (!zero)
                break;
            i = static_cast<size_t>(static_cast<const zelUInt8*>(zero) - data);
            if (data[i + 1] == 0 && (data[i + 2] & 0xFC) == 0x80)
                starts.push_back(i);
        }
        for (size_t k = 0; k < starts.size(); ++k) {
            const size_t end = k + 1 < starts.size() ? starts[k + 1] : size;
            result.units.push_back({starts[k], static_cast<zelUInt32>(end - starts[k])});
        }
        // The test above matched at offset 0, so there is at least one unit here.
        const size_t first = result.units.front().size;
        result.config.assign(data, data + first);
        return result;
    }
    std::vector<std::pair<size_t, zelUInt8>> codes;
    for (size_t i = 0; i + 3 < size; ++i) {
        // Stops 3 bytes short of the end, so the value byte at i + 3 exists.
        const void* zero = std::memchr(data + i, 0, size - 3 - i);
        if (!zero)
            break;
        i = static_cast<size_t>(static_cast<const zelUInt8*>(zero) - data);
        if (data[i + 1] == 0 && data[i + 2] == 1) {
            codes.emplace_back(i, data[i + 3]);
            i += 2;
        }
    }
    size_t unitStart = 0;
    bool configDone = false;
    bool sawVop = false;
    for (size_t k = 0; k < codes.size(); ++k) {
        const size_t pos = codes[k].first;
        const zelUInt8 code = codes[k].second;
        if (!configDone) {
            // Codes B0, 20, B3, B6, B6 give a configuration of B0 and 20, then the units B3 B6 and
            // B6.
            if (code == 0xB3 || isVop(code)) {
                result.config.assign(data, data + pos);
                configDone = true;
                unitStart = pos;
                sawVop = isVop(code);
            }
            continue;
        }
        // Cuts only once the open unit has its VOP, so consecutive headers stay with the VOP they
        // precede.
        if (sawVop && opensAccessUnit(code)) {
            result.units.push_back({unitStart, static_cast<zelUInt32>(pos - unitStart)});
            unitStart = pos;
            sawVop = false;
        }
        if (isVop(code))
            sawVop = true;
    }
    // Headers left after the last VOP form no unit; without a VOP both config and units stay
    // empty.
    if (configDone && sawVop)
        result.units.push_back({unitStart, static_cast<zelUInt32>(size - unitStart)});
    return result;
}

bool readWholeFile(const std::string& path, std::vector<zelUInt8>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    bytes.clear();
    // Room for the whole file at once where its size is known (not for a pipe).
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long length = std::ftell(file);
        if (length > 0)
            bytes.reserve(static_cast<size_t>(length));
        std::rewind(file);
    }
    zelUInt8 chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    // fread returns 0 both at the end and on an error; on an error, bytes keeps what was read.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

} // namespace zel::vdec
