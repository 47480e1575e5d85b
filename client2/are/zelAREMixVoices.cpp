#include "client2/are/zelAREMixVoices.h"

#include <algorithm>
#include <cstring>

namespace zel::are {

namespace {

zelInt32 sampleAt(const zelUInt8* buffer, zelUInt32 index) {
    // Little-endian regardless of the host, and without alignment requirements.
    return zelInt16(zelUInt16(buffer[2 * index]) | zelUInt16(buffer[2 * index + 1]) << 8);
}

void storeAt(zelUInt8* buffer, zelUInt32 index, zelInt16 value) {
    buffer[2 * index] = zelUInt8(zelUInt16(value) & 0xFF);
    buffer[2 * index + 1] = zelUInt8(zelUInt16(value) >> 8);
}

} // namespace

void mixVoices(zelUInt32 byteCount, zelUInt32 inputCount, const zelUInt8* const* inputs,
               zelUInt32 outputCount, zelUInt8* const* outputs) {
    const zelUInt32 samples = byteCount / 2;
    const zelUInt32 used = std::min(inputCount, maxMixInputs);
    for (zelUInt32 s = 0; s < samples; ++s) {
        zelInt32 sum = 0; // 32 inputs of 16 bits cannot overflow 32 bits
        for (zelUInt32 i = 0; i < used; ++i)
            sum += sampleAt(inputs[i], s);
        const zelInt16 value = saturate16(sum);
        for (zelUInt32 o = 0; o < outputCount; ++o)
            storeAt(outputs[o], s, value);
    }
}

} // namespace zel::are
