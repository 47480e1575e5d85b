/*
 * Encodes four-byte pixels into a PNG file through libpng, one row at a time, with library errors
 * funnelled into a single cleanup path.
 */
#include "client2/gre/zelPngFile.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace zel::gre {

bool writePng(const std::string& path, zelInt32 width, zelInt32 height, const zelUInt8* rgba) {
    if (width <= 0 || height <= 0 || rgba == nullptr)
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (file == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // The null test comes first because png_jmpbuf needs a live png. Later libpng errors jump back
    // here with a nonzero value, so both structures are freed before returning.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (zelInt32 y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgba + static_cast<size_t>(y) * rowBytes));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The unique_ptr discards fclose's result, so this flush is what reports buffered bytes that
    // could not be written.
    return std::fflush(file.get()) == 0;
}

} // namespace zel::gre
