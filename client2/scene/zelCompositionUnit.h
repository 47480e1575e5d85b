#pragma once

#include "runtime/zelTypes.h"

// One decoded unit as a composer hands it to its readers. Decoded audio starts with a 32-byte
// header laid out as a PCM wave format description (channels at byte 2, sample rate at byte 4,
// bits per sample at byte 14, little-endian), followed by interleaved 16-bit samples.
struct zelCompositionUnit {
    static constexpr zelUInt32 audioHeaderSize = 32;

    const zelUInt8* data = nullptr;
    // Bytes used, header included.
    zelUInt32 size = 0;
    // Engine-clock milliseconds; an audio composer's units carry their composition time plus the
    // audio composition offset.
    zelInt64 time = 0;
    // Readers holding the unit; the composer frees no unit that a reader holds.
    zelInt32 lockCount = 0;
};
