// Feeds arbitrary bytes to the PNG decoder as several access units: the first byte chooses
// how many pieces the rest is cut into (bits 0-1) and whether the stream is configured without
// decoder-specific information, as the common writers store it (bit 2); then the size query
// runs on the first piece and every piece is decoded into an output of the announced size
// (capped).
#include "client2/decoders/image/zelPNGDecoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::size_t pieces = 1 + data[0] % 4;
    const bool withoutRecord = (data[0] & 4) != 0;
    ++data;
    --size;
    zelPNGDecoder decoder;
    decoder.init(1);
    const zelUInt8 config[] = {0, 0, 0, 0, 0, 0, 4};
    const zelUInt8* info = config;
    const zelUInt32 infoSize = withoutRecord ? 0 : sizeof config;
    if (decoder.setDecoderConfig(1, &info, &infoSize) != 0)
        return 0;
    const std::size_t step = (size + pieces - 1) / pieces;
    std::vector<zelUInt8> output;
    for (std::size_t at = 0; at < size; at += step) {
        // Each piece in its own block, so that a read past it shows.
        const std::vector<zelUInt8> piece(data + at, data + (at + step < size ? at + step : size));
        const zelUInt8* p = piece.data();
        const zelUInt32 n = static_cast<zelUInt32>(piece.size());
        if (output.empty()) {
            zelUInt32 announced = 4096;
            if (decoder.decode(1, &p, &n, nullptr, nullptr, nullptr) == 0)
                announced = decoder.getOutputSize();
            output.resize(announced < (64u << 20) ? announced : (64u << 20));
        }
        zelUInt32 used = static_cast<zelUInt32>(output.size());
        decoder.decode(1, &p, &n, output.data(), &used, nullptr);
        decoder.isPictureComplete();
    }
    return 0;
}
