// Decodes arbitrary bytes as a BIFS scene stream: configuration, then access
// units whose frames run on the scene they build, then the scene and the
// commands written as text.
//
// Input: objectTypeIndication (1 byte), configuration size (1 byte) and bytes,
// then units, each with a 2-byte big-endian size (the last one takes the rest).
// Every unit is copied into a heap block of exactly its size.

#include "client2/decoders/bifs/zelSceneDump.h"
#include "runtime/zelTraceRegistry.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        // Bad units write warnings; the fuzzer does not need them.
        static std::FILE* sink = std::fopen("/dev/null", "w");
        getTraceRegistry()->redirectForTesting(sink, sink);
        return true;
    }();
    (void)quiet;
    if (size < 2)
        return 0;
    const zelUInt32 objectType = data[0];
    const std::size_t configSize = data[1];
    std::size_t pos = 2;
    if (size - pos < configSize)
        return 0;
    const std::vector<zelUInt8> config(data + pos, data + pos + configSize);
    pos += configSize;

    std::vector<std::unique_ptr<zelUInt8[]>> blocks;
    std::vector<zel::bifs::zelSceneUnit> units;
    zelUInt32 time = 0;
    while (pos < size && units.size() < 64) {
        std::size_t length = size - pos;
        if (length >= 2) {
            const std::size_t announced = (std::size_t{data[pos]} << 8) | data[pos + 1];
            if (announced <= length - 2) {
                length = announced;
                pos += 2;
            }
        }
        blocks.emplace_back(new zelUInt8[length ? length : 1]);
        if (length)
            std::memcpy(blocks.back().get(), data + pos, length);
        units.push_back({time, blocks.back().get(), static_cast<zelUInt32>(length)});
        time += 500;
        pos += length;
    }
    zel::bifs::dumpSceneStream(objectType, config, units);
    return 0;
}
