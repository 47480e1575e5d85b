/*
 * Loads a media file and cuts it into the units a decoder takes one at a time: MPEG-4 video
 * pictures or ADTS audio frames. An unreadable file gives no bytes, and no bytes give no units.
 */
#include "MediaUnits.h"

#include <fstream>
#include <iterator>

std::vector<std::uint8_t> readFileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file),
                                     std::istreambuf_iterator<char>());
}

std::vector<std::vector<std::uint8_t>> cutVops(const std::vector<std::uint8_t>& stream) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 0xB6)
            starts.push_back(i);
    }
    std::vector<std::vector<std::uint8_t>> units;
    for (std::size_t n = 0; n < starts.size(); ++n) {
        // The first unit starts at 0 to keep the headers ahead of the first picture. Start codes
        // at 20 and 100 in 250 bytes give 0-100 and 100-250.
        const std::size_t from = n == 0 ? 0 : starts[n];
        const std::size_t to = n + 1 < starts.size() ? starts[n + 1] : stream.size();
        units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(from),
                           stream.begin() + static_cast<std::ptrdiff_t>(to));
    }
    return units;
}

std::vector<std::vector<std::uint8_t>> cutAdtsFrames(const std::vector<std::uint8_t>& stream) {
    std::vector<std::vector<std::uint8_t>> units;
    std::size_t at = 0;
    while (at + 7 <= stream.size()) {
        if (stream[at] != 0xFF || (stream[at + 1] & 0xF0) != 0xF0)
            break;
        // The 13-bit length counts the header too: bytes 0x80, 0x10, 0x20 give 128 + 1 = 129.
        const std::size_t length = ((stream[at + 3] & 0x03u) << 11) | (stream[at + 4] << 3) |
                                   (stream[at + 5] >> 5);
        // A length of 0 would loop forever; a cut-off last frame is dropped.
        if (length < 7 || at + length > stream.size())
            break;
        units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                           stream.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return units;
}
