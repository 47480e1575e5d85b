#pragma once

#include "runtime/zelTypes.h"

#include <cstddef>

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

// Failure texts of the libraries fit in this many bytes (terminator included).
constexpr size_t errorTextSize = 200;

struct jpegPicture {
    zelUInt32 width = 0;
    zelUInt32 height = 0;
    zelUInt32 components = 0; // as the frame header says
};

// Reads the frame header of a JPEG image; false (error filled) when it cannot be read.
bool readJpegHeader(const zelUInt8* data, size_t size, jpegPicture& picture, char* error);

// Decodes a whole JPEG image into 8-bit R G B rows without padding, grey images as three equal
// samples. Fails without writing past rgb + capacity when the image needs more, and refuses
// component counts other than 1 and 3 and images beyond acceptableSize.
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
// data after the image's end and a header beyond acceptableSize. After a failure the reader
// refuses every later piece.
bool feedPngReader(pngReader* reader, const zelUInt8* data, size_t size, char* error);
const pngPicture& pngPictureOf(const pngReader* reader);

} // namespace zel::image
