// Feeds arbitrary bytes to the simple-profile visual decoder: the first byte picks how the rest
// is cut into a configuration and access units, so that both the header parser and the picture
// decoding see hostile input.
#include "client2/decoders/video/simple/zelScalableVideoDecoder.h"
#include "client2/decoders/video/simple/zelVisualStream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const int mode = data[0] & 3;
    ++data;
    --size;
    zelScalableVideoDecoder decoder;
    decoder.init(1);
    decoder.setPostFilter(static_cast<zel::vdec::postFilter>((data[0] >> 2) & 3));
    const zel::vdec::visualStream es = zel::vdec::splitVisualStream(data, size);
    std::vector<zelUInt8> config;
    std::vector<std::vector<zelUInt8>> units;
    if (mode != 0 && !es.units.empty()) {
        config = es.config;
        for (const auto& u : es.units)
            units.emplace_back(data + u.offset, data + u.offset + u.size);
    } else {
        // The whole input as configuration, then as one access unit.
        config.assign(data, data + size);
        units.emplace_back(data, data + size);
    }
    const zelUInt8* c = config.data();
    const zelUInt32 cs = static_cast<zelUInt32>(config.size());
    if (decoder.setDecoderConfig(1, &c, &cs) == 0) {
        std::vector<zelUInt8> buffer(decoder.getOutputSize());
        for (const auto& unit : units) {
            const zelUInt8* p = unit.data();
            const zelUInt32 n = static_cast<zelUInt32>(unit.size());
            zelUInt32 used = static_cast<zelUInt32>(buffer.size());
            decoder.peekAccessUnitType(p, n);
            decoder.decode(1, &p, &n, buffer.data(), &used, nullptr);
        }
        zelUInt32 used = static_cast<zelUInt32>(buffer.size());
        decoder.drain(buffer.data(), &used);
    }
    decoder.release();
    return 0;
}
