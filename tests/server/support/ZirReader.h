/*
 * Loads a whole recording into memory and walks it record by record, decoding fields at fixed
 * offsets. Each record's length decides where the next one starts, so reading stops at the first
 * record that doesn't add up. Those before it are kept, and the complete flag tells a test whether
 * the walk reached the exact end of the file.
 */
#pragma once

// Reads a recording back as the tests check it: the 16-byte file header and
// every record with its header fields and payload, all little-endian. Written
// from the file layout alone, apart from the writer.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kemro::test {

struct zirRecord {
    // Covers the 88-byte record header as well as the payload.
    uint64_t length = 0;
    uint16_t version = 0;
    uint64_t decodingTime = 0;
    uint64_t compositionTime = 0;
    uint16_t flags = 0;
    uint64_t payloadLength = 0;
    uint8_t streamType = 0;
    uint8_t kind = 0;
    float frameRate = 0;
    std::vector<uint8_t> payload;
};

struct zirFile {
    std::vector<uint8_t> header; // the first 16 bytes
    uint32_t timeScale = 0;
    std::vector<zirRecord> records;
    bool complete = false; // every record whole
};

// Starts at the highest byte and shifts it up as lower ones join: 34 12 (hex) gives 0x12, then
// 0x1234. At most 8 bytes fit the result.
inline uint64_t little(const uint8_t* at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

inline zirFile readZir(const std::string& path) {
    zirFile file;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty and also ends here, with complete still false.
    if (bytes.size() < 16)
        return file;
    file.header.assign(bytes.begin(), bytes.begin() + 16);
    file.timeScale = static_cast<uint32_t>(little(bytes.data() + 12, 4));
    std::size_t at = 16;
    while (at + 88 <= bytes.size()) {
        const uint8_t* h = bytes.data() + at;
        zirRecord r;
        r.length = little(h, 8);
        r.version = static_cast<uint16_t>(little(h + 8, 2));
        r.decodingTime = little(h + 12, 8);
        r.compositionTime = little(h + 20, 8);
        r.flags = static_cast<uint16_t>(little(h + 36, 2));
        r.payloadLength = little(h + 40, 8);
        r.streamType = h[64];
        r.kind = h[65];
        const uint32_t rate = static_cast<uint32_t>(little(h + 68, 4));
        // Copies the bits, since a cast would convert the integer's value instead.
        std::memcpy(&r.frameRate, &rate, sizeof rate);
        if (r.length != 88 + r.payloadLength || at + r.length > bytes.size())
            return file;
        r.payload.assign(h + 88, h + r.length);
        file.records.push_back(std::move(r));
        at += static_cast<std::size_t>(88 + r.payloadLength);
    }
    // Fewer than 88 leftover bytes end the loop and make this false; a bare 16-byte header counts
    // as complete with no records.
    file.complete = at == bytes.size();
    return file;
}

} // namespace kemro::test
