// The PNG layer on libpng 1.6's progressive reader. libpng reports errors by jumping back to
// the function that armed its jump buffer; those functions and the callbacks libpng calls in
// between hold plain data only, so that the jump skips no destructor.
#include "client2/decoders/image/zelImageCodecs.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include <png.h>

namespace zel::image {

struct pngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    pngPicture picture;
    zelUInt8* pixels = nullptr; // the picture's rows, owned here so that they outlive any unit
    size_t rowBytes = 0;
    zelUInt64 fed = 0; // bytes fed so far, those of the current feed among them
    bool failed = false;
    char* error = nullptr; // the caller's error buffer during a feed
};

} // namespace zel::image

namespace {

using zel::image::pngReader;

// Ancillary chunks (texts, profiles) larger than this are refused rather than buffered.
constexpr png_alloc_size_t maxChunkBytes = 8u * 1024 * 1024;

void reportAndJump(png_structp png, png_const_charp message) {
    auto* reader = static_cast<pngReader*>(png_get_error_ptr(png));
    if (reader && reader->error)
        std::snprintf(reader->error, zel::image::errorTextSize, "%s", message);
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

void readHeader(png_structp png, png_infop info) {
    auto* reader = static_cast<pngReader*>(png_get_progressive_ptr(png));
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
    // Refused before the rows are allocated (libpng's own limits have already held the sides to
    // maxSide), as is a picture the bytes fed so far cannot hold.
    char text[zel::image::errorTextSize];
    if (!zel::image::acceptableSize(width, height)) {
        zel::image::describeTooLarge(text, width, height);
        png_error(png, text);
    }
    const zelUInt64 imageData =
        zel::image::pngImageDataBytes(width, height, png_get_channels(png, info), bitDepth);
    if (!zel::image::plausiblePngStream(width, height, imageData, reader->fed)) {
        zel::image::describeTooShort(text, reader->fed, width, height);
        png_error(png, text);
    }
    if (bitDepth == 16)
        png_set_scale_16(png);
    if (bitDepth < 8)
        png_set_packing(png);
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    png_set_swap_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_byte channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (channels < 1 || channels > 4 || rowBytes != static_cast<size_t>(width) * channels)
        png_error(png, "unexpected row layout");
    // Zeroed, so that rows not yet received read as transparent black.
    reader->pixels = static_cast<zelUInt8*>(std::calloc(height, rowBytes));
    if (!reader->pixels)
        png_error(png, "out of memory");
    reader->rowBytes = rowBytes;
    reader->picture.width = width;
    reader->picture.height = height;
    reader->picture.channels = channels;
    reader->picture.pixels = reader->pixels;
    reader->picture.headerRead = true;
}

void readRow(png_structp png, png_bytep row, png_uint_32 number, int) {
    auto* reader = static_cast<pngReader*>(png_get_progressive_ptr(png));
    if (!row || !reader->pixels || number >= reader->picture.height)
        return;
    // Interlaced passes accumulate into the row they refine.
    png_progressive_combine_row(png, reader->pixels + number * reader->rowBytes, row);
}

void readEnd(png_structp png, png_infop) {
    static_cast<pngReader*>(png_get_progressive_ptr(png))->picture.complete = true;
}

// Sets up libpng for the reader; false when it cannot.
bool setUp(pngReader* reader) {
    reader->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, reader, reportAndJump,
                                         ignoreWarning);
    if (!reader->png)
        return false;
    reader->info = png_create_info_struct(reader->png);
    if (!reader->info)
        return false;
    if (setjmp(png_jmpbuf(reader->png)))
        return false;
    png_set_user_limits(reader->png, zel::image::maxSide, zel::image::maxSide);
    png_set_chunk_malloc_max(reader->png, maxChunkBytes);
    png_set_progressive_read_fn(reader->png, reader, readHeader, readRow, readEnd);
    return true;
}

} // namespace

namespace zel::image {

pngReader* openPngReader() {
    auto* reader = new (std::nothrow) pngReader;
    if (!reader)
        return nullptr;
    if (!setUp(reader)) {
        closePngReader(reader);
        return nullptr;
    }
    return reader;
}

void closePngReader(pngReader* reader) {
    if (!reader)
        return;
    if (reader->png)
        png_destroy_read_struct(&reader->png, reader->info ? &reader->info : nullptr, nullptr);
    std::free(reader->pixels);
    delete reader;
}

bool feedPngReader(pngReader* reader, const zelUInt8* data, size_t size, char* error) {
    if (!reader || reader->failed) {
        if (error)
            std::snprintf(error, errorTextSize, "the image could not be read before");
        return false;
    }
    if (size == 0)
        return true;
    if (!data || reader->picture.complete) {
        if (error)
            std::snprintf(error, errorTextSize, "data after the image's end");
        reader->failed = true;
        return false;
    }
    reader->error = error;
    reader->fed += size;
    if (setjmp(png_jmpbuf(reader->png))) {
        reader->failed = true;
        reader->error = nullptr;
        return false;
    }
    png_process_data(reader->png, reader->info, const_cast<png_bytep>(data), size);
    reader->error = nullptr;
    return true;
}

const pngPicture& pngPictureOf(const pngReader* reader) {
    static const pngPicture none;
    return reader ? reader->picture : none;
}

} // namespace zel::image
