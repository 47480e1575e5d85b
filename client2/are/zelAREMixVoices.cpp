/*
 * Sums input buffers sample by sample into the output buffers.
 */
#include "client2/are/zelAREMixVoices.h"

#include "client2/are/zelAREFormat.h"

#include <algorithm>
#include <cstring>

namespace zel::are {

void mixVoices(zelUInt32 byteCount, zelUInt32 inputCount, const zelUInt8* const* inputs,
               zelUInt32 outputCount, zelUInt8* const* outputs) {
    const zelUInt32 samples = byteCount / 2;
    const zelUInt32 used = std::min(inputCount, maxMixInputs);
    for (zelUInt32 s = 0; s < samples; ++s) {
        zelInt32 sum = 0; // 32 inputs of 16 bits cannot overflow 32 bits
        for (zelUInt32 i = 0; i < used; ++i)
            sum += sampleAt(inputs[i] + 2 * s);
        // Limited only after the full sum: 30000 + 10000 - 15000 gives 25000, where limiting at
        // each step would give 17767.
        const zelInt16 value = saturate16(sum);
        for (zelUInt32 o = 0; o < outputCount; ++o)
            storeAt(outputs[o] + 2 * s, value);
    }
}

} // namespace zel::are
