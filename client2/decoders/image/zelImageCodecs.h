#pragma once

#include "runtime/zelTypes.h"

#include <cstddef>
#include <cstdio>

// What the image decoders need of the platform's image libraries. The JPEG layer
// (platform/jpeg) and the PNG layer (platform/png) implement these functions; nothing above
// them sees a library header. Every function survives hostile input: it reports failure and
// never ends the process, never reads outside the data and never writes past the capacity.
namespace zel::image {

// Largest picture the image decoders accept: sides fit the 16-bit fields of the picture header,
// and the pixel cap keeps a hostile header from claiming gigabytes.
constexpr zelUInt32 maxSide = 65535;
constexpr zelUInt64 maxPixels = 32ull * 1024 * 1024;

inline bool acceptableSize(zelUInt64 width, zelUInt64 height) {
    return width > 0 && height > 0 && width <= maxSide && height <= maxSide &&
           width * height <= maxPixels;
}

// Pictures of up to this many pixels are decoded whatever the size of their stream; above it, a
// picture must come in a stream that can hold it. A header that claims far more than its stream
// can code belongs to a stream cut far short or made to cost memory and time, and is refused
// before anything is allocated for the picture.
constexpr zelUInt64 pixelsAlwaysDecoded = 2048 * 2048;

// Huffman coding spends at least one bit on every 8x8 block of every scan, so the blocks of a
// real JPEG picture, flat colour ones among them, number at most 8 per byte of the stream (a
// progressive picture keeps all its coefficients, 128 bytes a block, before its first row comes
// out). Arithmetic coding can spend less than a bit a block: such a picture above the floor that
// is nearly all one colour is refused too.
constexpr zelUInt64 maxJpegBlocksPerByte = 32;

inline bool plausibleJpegStream(zelUInt64 pixels, zelUInt64 blocks, zelUInt64 streamBytes) {
    return pixels <= pixelsAlwaysDecoded || blocks <= streamBytes * maxJpegBlocksPerByte;
}

// Deflate codes at most 258 bytes in a match of at least two bits: a PNG stream inflates to at
// most 1032 times its size, filter bytes and all.
constexpr zelUInt64 maxInflateRatio = 1032;

// The bytes a PNG's image data inflates to, without interlacing: a filter byte and the packed
// samples of each row.
inline zelUInt64 pngImageDataBytes(zelUInt64 width, zelUInt64 height, zelUInt64 samplesPerPixel,
                                   zelUInt64 bitDepth) {
    return height * (1 + (width * samplesPerPixel * bitDepth + 7) / 8);
}

// Samples per pixel of a PNG colour type as stored (a palette index is one), 0 for an unknown
// type.
inline zelUInt64 pngSamplesPerPixel(zelUInt32 colourType) {
    switch (colourType) {
    case 0: // grey
    case 3: // palette
        return 1;
    case 2: // R G B
        return 3;
    case 4: // grey and alpha
        return 2;
    case 6: // R G B A
        return 4;
    default:
        return 0;
    }
}

// Whether the streamBytes of a PNG seen with its header can hold its image data; a picture
// split over several units is judged by the bytes that came with its header.
inline bool plausiblePngStream(zelUInt64 width, zelUInt64 height, zelUInt64 imageDataBytes,
                               zelUInt64 streamBytes) {
    return width * height <= pixelsAlwaysDecoded || imageDataBytes <= streamBytes * maxInflateRatio;
}

// Failure texts of the libraries fit in this many bytes (terminator included).
constexpr size_t errorTextSize = 200;

// The failure text of a picture beyond acceptableSize, into error (errorTextSize bytes).
inline void describeTooLarge(char* error, zelUInt64 width, zelUInt64 height) {
    std::snprintf(error, errorTextSize,
                  "the picture is too large: %llu x %llu pixels, more than %llu",
                  static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                  static_cast<unsigned long long>(maxPixels));
}

// The failure text of a picture its stream cannot hold, into error (errorTextSize bytes).
inline void describeTooShort(char* error, zelUInt64 streamBytes, zelUInt64 width,
                             zelUInt64 height) {
    std::snprintf(error, errorTextSize,
                  "the stream is too short for its picture: %llu bytes cannot hold %llu x %llu "
                  "pixels",
                  static_cast<unsigned long long>(streamBytes),
                  static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
}

struct jpegPicture {
    zelUInt32 width = 0;
    zelUInt32 height = 0;
    zelUInt32 components = 0; // as the frame header says
};

// Reads the frame header of a JPEG image; false (error filled) when it cannot be read or claims
// more pixels than the stream can hold (plausibleJpegStream).
bool readJpegHeader(const zelUInt8* data, size_t size, jpegPicture& picture, char* error);

// Decodes a whole JPEG image into 8-bit R G B rows without padding, grey images as three equal
// samples. Fails without writing past rgb + capacity when the image needs more, and refuses
// component counts other than 1 and 3 and images beyond acceptableSize or plausibleJpegStream,
// before the library allocates anything for the picture.
bool decodeJpegRgb(const zelUInt8* data, size_t size, zelUInt8* rgb, size_t capacity,
                   jpegPicture& picture, char* error);

// The picture a progressive PNG reader builds, in memory the reader owns.
struct pngPicture {
    zelUInt32 width = 0;
    zelUInt32 height = 0;
    // Samples per pixel of the rows as stored: 1 grey, 2 alpha and grey, 3 R G B, 4 A R G B.
    zelUInt32 channels = 0;
    const zelUInt8* pixels = nullptr; // width * height * channels bytes once the header is read
    bool headerRead = false;
    bool complete = false; // the image's end has been read
};

struct pngReader; // owned by the PNG layer

// A reader for one PNG image fed in pieces; null when the library cannot be set up.
pngReader* openPngReader();
void closePngReader(pngReader* reader);
// Feeds the next piece of the image; false (error filled) on any library failure, including
// data after the image's end and a header beyond acceptableSize or plausiblePngStream (judged by
// the bytes fed until the header). After a failure the reader refuses everything fed later.
bool feedPngReader(pngReader* reader, const zelUInt8* data, size_t size, char* error);
const pngPicture& pngPictureOf(const pngReader* reader);

} // namespace zel::image
