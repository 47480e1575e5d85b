#pragma once

#include "client2/decoders/zelStreamDecoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Helpers of the image decoder tests.
namespace imagetest {

inline std::string dataPath(const std::string& name) {
    return std::string(KEMRO_TEST_DATA_DIR) + "/image/" + name;
}

inline std::vector<zelUInt8> readData(const std::string& name) {
    std::ifstream in(dataPath(name), std::ios::binary);
    return std::vector<zelUInt8>((std::istreambuf_iterator<char>(in)), {});
}

// Standard output of a shell command; empty when it fails.
inline std::vector<zelUInt8> runCommand(const std::string& command) {
    std::vector<zelUInt8> bytes;
    std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return bytes;
    zelUInt8 chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    if (pclose(pipe) != 0)
        bytes.clear();
    return bytes;
}

// The image decoder-specific information: three 16-bit values, then the component count.
inline std::vector<zelUInt8> imageConfig(zelUInt8 components) {
    return {0, 0, 0, 0, 0, 0, components};
}

inline int configure(zelStreamDecoder& decoder, const std::vector<zelUInt8>& config) {
    const zelUInt8* info = config.data();
    const zelUInt32 size = static_cast<zelUInt32>(config.size());
    return decoder.setDecoderConfig(1, &info, &size);
}

// Decodes one access unit into output (null: the size query); *used as the decoder leaves it.
inline int decodeUnit(zelStreamDecoder& decoder, const zelUInt8* data, size_t size,
                      zelUInt8* output, zelUInt32* used) {
    const zelUInt32 n = static_cast<zelUInt32>(size);
    return decoder.decode(1, &data, &n, output, used, nullptr);
}

} // namespace imagetest
