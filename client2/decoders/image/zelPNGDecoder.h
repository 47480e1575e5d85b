#pragma once

#include "client2/decoders/image/zelImageStreamDecoder.h"

#include <memory>

namespace zel::image {
struct pngReader;
}

// Decodes PNG still images (objectTypeIndication 109) with a progressive reader, so that one
// image may arrive over several access units: each decode delivers the whole picture as far as
// it has been read, as the 32-byte picture header and rows of R G B (format 1, for images
// without alpha) or A R G B (format 2). The partial picture lives in memory the reader owns, so
// it does not depend on the caller handing the same output buffer again.
class zelPNGDecoder : public zelImageStreamDecoder {
public:
    zelPNGDecoder();
    ~zelPNGDecoder() override;

    // Reads the decoder-specific information when there is some (a stream without it is
    // configured too: the image header sizes the picture) and sets up the reader; 1 when the
    // reader cannot be set up.
    int setDecoderConfig(zelUInt8 layerCount, const zelUInt8* const* infos,
                         const zelUInt32* sizes) override;
    // With a null output: the size query, from the image header found within the unit (1 when
    // there is none, or it claims a picture beyond the accepted size). Otherwise feeds the unit
    // to the reader and writes the picture so far, never past the capacity *outputSize gives
    // (or the announced output size). 0 on success, 1 on failure.
    int decode(zelUInt8 layerCount, const zelUInt8* const* units, const zelUInt32* sizes,
               zelUInt8* output, zelUInt32* outputSize, const zelUInt32* layerValues) override;

    // Added after the common operations: whether the image's end has been read, so that the
    // image stage knows the picture will not change any more.
    virtual bool isPictureComplete() const;

private:
    struct readerCloser {
        void operator()(zel::image::pngReader* reader) const;
    };
    int sizeQuery(const zelUInt8* data, zelUInt32 size);

    std::unique_ptr<zel::image::pngReader, readerCloser> m_reader;
};
