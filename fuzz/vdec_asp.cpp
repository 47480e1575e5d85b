// Feeds arbitrary bytes to the advanced simple visual decoder: the first byte picks how the rest
// is cut into a configuration and access units, the post filter and the decode mode, so that
// the header parsers, the macroblock layers with their quarter-sample, global and overlapped
// motion compensation, and the post filter all see hostile input.
#include "client2/decoders/video/advancedSimple/zelASPVideoDecoder.h"
#include "client2/decoders/video/advancedSimple/zelASPvol.h"
#include "client2/decoders/video/simple/zelVisualStream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const int control = data[0];
    ++data;
    --size;
    zelASPVideoDecoder decoder;
    decoder.init(1);
    decoder.setPostFilter(static_cast<zel::vdec::postFilter>((control >> 2) & 3));
    if (control & 0x30)
        decoder.setDecodeMode((control >> 4) & 3);
    const zel::vdec::visualStream es = zel::vdec::splitVisualStream(data, size);
    std::vector<zelUInt8> config;
    std::vector<std::vector<zelUInt8>> units;
    if ((control & 3) != 0 && !es.units.empty()) {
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
    zel::vdec::aspLayerVersion(c, cs);
    if (decoder.setDecoderConfig(1, &c, &cs) == 0) {
        std::vector<zelUInt8> buffer(decoder.getOutputSize());
        for (size_t i = 0; i < units.size(); ++i) {
            const zelUInt8* p = units[i].data();
            const zelUInt32 n = static_cast<zelUInt32>(units[i].size());
            zelUInt32 used = static_cast<zelUInt32>(buffer.size());
            decoder.peekAccessUnitType(p, n);
            decoder.decode(1, &p, &n, buffer.data(), &used, nullptr);
            if ((control & 0x40) && i == units.size() / 2)
                decoder.handleEvent(zel::decoder::event::stop);
        }
        zelUInt32 used = static_cast<zelUInt32>(buffer.size());
        decoder.drain(buffer.data(), &used);
    }
    decoder.release();
    return 0;
}
