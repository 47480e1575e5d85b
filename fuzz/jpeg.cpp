// Feeds arbitrary bytes to the JPEG decoder: the size query, then a decode into an output of the
// announced size (capped), so that the library's error paths and the output bound see hostile
// frame headers, scans and truncations.
#include "client2/decoders/image/zelJpegDecoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zelJpegDecoder decoder;
    decoder.init(1);
    const zelUInt8 config[] = {0, 0, 0, 0, 0, 0, 3};
    const zelUInt8* info = config;
    const zelUInt32 infoSize = sizeof config;
    decoder.setDecoderConfig(1, &info, &infoSize);
    const zelUInt32 n = static_cast<zelUInt32>(size);
    zelUInt32 announced = 4096;
    if (decoder.decode(1, &data, &n, nullptr, nullptr, nullptr) == 0)
        announced = decoder.getOutputSize();
    // Keep the output within the fuzzer's memory; a smaller one must be refused, not overrun.
    std::vector<zelUInt8> output(announced < (64u << 20) ? announced : (64u << 20));
    zelUInt32 used = static_cast<zelUInt32>(output.size());
    decoder.decode(1, &data, &n, output.data(), &used, nullptr);
    return 0;
}
