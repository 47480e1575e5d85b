#pragma once

#include "runtime/zelTypes.h"

#include <memory>

// The CELP frame decoding the CELP wrapper builds on: configuration from the AudioSpecificConfig
// (audioObjectType, sampling frequency, channel configuration and the CelpSpecificConfig that
// follows), one frame at a time into float samples per channel, reporting the bits it used.
// The system carries no implementation; createCelpFrameDecoder answers null until one is
// linked, and CELP streams are then not decodable.

// Decoding options, as the wrapper sets them before configuration.
struct zelCelpOptions {
    zelUInt8 postFilter = 1;
    zelUInt8 enhancementLayers = 3;
    zelUInt8 bandwidthSwitch = 1;
};

// What a configured decoder reports of its stream.
struct zelCelpStreamFormat {
    zelUInt32 sampleRate = 0;
    zelUInt32 channels = 0;
    zelUInt32 samplesPerFrame = 0;
    zelUInt32 minFrameBits = 8; // fewer bits left in a unit than this are padding
};

class zelCelpFrameDecoder {
public:
    virtual ~zelCelpFrameDecoder() = default;
    // Configures from `bits` bits of the AudioSpecificConfig; 0 when configured.
    virtual int configure(const zelCelpOptions& options, const zelUInt8* config, zelUInt32 bits,
                          zelCelpStreamFormat& format) = 0;
    // Decodes the frame that starts at bit `position` of data (totalBits long) into
    // samplesPerFrame floats per channel and moves position past it; 0 on success.
    virtual int decodeFrame(const zelUInt8* data, zelUInt32 totalBits, zelUInt32& position,
                            float* const* channels) = 0;
    // Frees what configure built.
    virtual void release() = 0;
};

// The linked CELP implementation, or null when there is none.
std::unique_ptr<zelCelpFrameDecoder> createCelpFrameDecoder();

// The table of 1256 values -2 cos(0.005 i) that CELP synthesis reads, built once on first use
// and never changed, so that decoders on several workers share it without a lock.
const double* celpCosineTable();
constexpr int celpCosineTableSize = 1256;
