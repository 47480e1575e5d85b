// Feeds arbitrary bytes to the visual configuration probe, whole and as every prefix of the
// first 64 bytes, so that a header ending anywhere is tried.
#include "client2/decoders/video/zelVideoDSIParser.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zelVideoDSIParser probe;
    probe.parse(data, static_cast<zelUInt32>(size));
    zelUInt8 header[32];
    probe.writePictureHeader(header);
    for (std::size_t n = 1; n < size && n < 64; ++n) {
        const std::vector<zelUInt8> prefix(data, data + n);
        probe.parse(prefix.data(), static_cast<zelUInt32>(n));
    }
    return 0;
}
