#pragma once

#include "runtime/zelTypes.h"

#include <cstddef>

// What the AAC decoder wrapper needs of the platform's AAC library (platform/faad): open,
// configure from an AudioSpecificConfig, decode one block and close. Samples come out as 16-bit
// interleaved frames at the stream's own rate (implicit SBR never doubles it), mono as it is
// coded and streams of more than two channels mixed down to two.
namespace zel::audio {

struct aacCodec; // owned by the AAC layer

struct aacBlock {
    const zelInt16* samples = nullptr; // frames * channels, valid until the next call
    zelUInt32 frames = 0;
    zelUInt32 channels = 0;
    zelUInt32 rate = 0;
    zelUInt32 consumed = 0; // bytes of the input the block took (a whole ADTS frame)
    bool adts = false;
    zelUInt32 adtsChannels = 0; // channel_configuration of the ADTS header
};

// Null when the library cannot be opened.
aacCodec* openAacCodec();
void closeAacCodec(aacCodec* codec);
// Configures from an AudioSpecificConfig; false when the library refuses it.
bool configureAacCodec(aacCodec* codec, const zelUInt8* config, size_t size);
// Decodes one raw block, or one ADTS frame after configuring from its header when that names
// another format; false (nothing produced) on any failure, including an unconfigured codec.
bool decodeAacBlock(aacCodec* codec, const zelUInt8* data, size_t size, aacBlock& block);

} // namespace zel::audio
