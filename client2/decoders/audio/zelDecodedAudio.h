#pragma once

#include "runtime/zelTypes.h"

// The output format of every audio decoder: 48000 Hz, two channels, 16-bit little-endian
// samples, left then right, after a 32-byte header laid out as a PCM wave format description
// (format 1, 2 channels, 48000 Hz, 192000 bytes a second, 4 bytes a frame, 16 bits, then 16
// zero bytes). The audio composer and output rely on exactly this format.
namespace zel::audio {

constexpr zelUInt32 headerSize = 32;
constexpr zelUInt32 outputRate = 48000;
constexpr zelUInt32 outputChannels = 2;
constexpr zelUInt32 bytesPerFrame = 4;

void writeHeader(zelUInt8* output);

// Results of the audio decoders.
constexpr int ok = 0;
constexpr int notDecodable = 1;   // the stage discards the stream
constexpr int blockFailed = -1;   // the library failed on a block
constexpr int noParameters = 250503;
constexpr int emptyConfiguration = 250514;

// The rate of an AudioSpecificConfig's samplingFrequencyIndex; 0 for the escape and reserved
// values.
zelUInt32 samplingFrequency(zelUInt32 index);

// The start of an AudioSpecificConfig: object type, rate (from the index or the explicit
// frequency) and channel configuration; false when the bytes end first.
struct audioSpecificConfig {
    zelUInt32 objectType = 0;
    zelUInt32 rate = 0;
    zelUInt32 channelConfiguration = 0;
};
bool readAudioSpecificConfig(const zelUInt8* data, zelUInt32 size, audioSpecificConfig& config);

inline zelInt16 saturate16(double value) {
    if (value >= 32767.0)
        return 32767;
    if (value <= -32768.0)
        return -32768;
    return static_cast<zelInt16>(value); // towards zero
}

} // namespace zel::audio
