// Reads arbitrary payloads as mpeg4-generic packets under the layouts the
// server sends and a few it does not, and checks that every unit lies inside
// the payload.

#include "protocols/rtp/zelRTPPayloadFormat.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static const zelAUHeaderLayout layouts[] = {
        {0, 13, 3, 3}, {0, 6, 2, 2}, {0, 16, 0, 0}, {0, 13, 2, 2}, {0, 32, 8, 8}, {0, 8, 0, 8},
    };
    const zelAUHeaderLayout& layout = layouts[data[0] % (sizeof layouts / sizeof layouts[0])];
    const std::uint8_t* payload = data + 1;
    const std::size_t length = size - 1;
    const zelAUHeaderResult result = zelReadAUHeaders(payload, length, layout);
    std::size_t end = 0;
    for (const zelAUEntry& unit : result.units) {
        if (unit.offset < end || unit.offset + unit.present > length || unit.present > unit.size)
            __builtin_trap();
        end = unit.offset + unit.present;
    }
    const std::size_t count = zelAUCount(payload, length, layout);
    if (!result.malformed && count != result.units.size())
        __builtin_trap();
    zelAUTimestamp(0, result.units, result.units.size(), 1024);

    std::vector<zelUInt8> config(payload, payload + (length < 8 ? length : 8));
    zelAudioUnitDuration(config, 44100);
    return 0;
}
