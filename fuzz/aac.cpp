// Feeds arbitrary bytes to the AAC decoder: the first byte gives the length of an
// AudioSpecificConfig taken from the front, the rest is cut into units at 0xFF bytes, so that
// raw blocks, length-prefixed blocks and ADTS frames all reach the library and the output bound.
#include "client2/decoders/audio/zelAacAudioStreamDecoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    std::size_t configSize = 1 + data[0] % 5;
    ++data;
    --size;
    if (configSize > size)
        configSize = size;
    zelAacAudioStreamDecoder decoder;
    decoder.init(1);
    const zelUInt8* config = data;
    const zelUInt32 n = static_cast<zelUInt32>(configSize);
    if (decoder.setDecoderConfig(1, &config, &n) != 0)
        return 0;
    std::vector<zelUInt8> output(decoder.getOutputSize());
    std::size_t at = configSize;
    while (at < size) {
        std::size_t end = at + 1;
        while (end < size && data[end] != 0xFF)
            ++end;
        const std::vector<zelUInt8> unit(data + at, data + end);
        const zelUInt8* p = unit.data();
        const zelUInt32 m = static_cast<zelUInt32>(unit.size());
        zelUInt32 used = static_cast<zelUInt32>(output.size());
        decoder.decode(1, &p, &m, output.data(), &used, nullptr);
        at = end;
    }
    return 0;
}
