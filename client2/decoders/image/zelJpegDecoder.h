#pragma once

#include "client2/decoders/image/zelImageStreamDecoder.h"

// Decodes JPEG still images (objectTypeIndication 108): one access unit holds one whole image,
// delivered as the 32-byte picture header (format 1) and 8-bit R G B rows. Every picture, grey
// ones included, is sized and decoded at three bytes a pixel; images of other component counts
// are refused. No library state is kept between access units.
class zelJpegDecoder : public zelImageStreamDecoder {
public:
    // Reads the decoder-specific information when there is some; a stream without it is
    // configured too (the frame header sizes each picture). Returns 0.
    int setDecoderConfig(zelUInt8 layerCount, const zelUInt8* const* infos,
                         const zelUInt32* sizes) override;
    // With a null output: the size query (width, height and the output size from the frame
    // header). Otherwise decodes the first layer's unit into output, never writing past the
    // capacity *outputSize gives (or the announced output size). 0 on success, 1 on failure.
    int decode(zelUInt8 layerCount, const zelUInt8* const* units, const zelUInt32* sizes,
               zelUInt8* output, zelUInt32* outputSize, const zelUInt32* layerValues) override;
};
