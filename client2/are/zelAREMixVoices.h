#pragma once

#include "runtime/zelTypes.h"

// The mixing kernel: adds the 16-bit samples of up to 32 input buffers and writes the sum, limited
// to the 16-bit range, into every output buffer (replacing what they held). The sum is taken in
// 32 bits and saturated once per sample, so the result does not depend on the order of the
// inputs. byteCount / 2 samples are processed; an odd last byte of the outputs is left alone.
// Inputs beyond the first 32 are ignored; with no inputs the outputs receive silence.
namespace zel::are {

constexpr zelUInt32 maxMixInputs = 32;

void mixVoices(zelUInt32 byteCount, zelUInt32 inputCount, const zelUInt8* const* inputs,
               zelUInt32 outputCount, zelUInt8* const* outputs);

// One saturating 16-bit addition step, shared with the driver's positioned-voice mixing.
inline zelInt16 saturate16(zelInt32 value) {
    return value > 32767 ? zelInt16(32767) : value < -32768 ? zelInt16(-32768) : zelInt16(value);
}

} // namespace zel::are
