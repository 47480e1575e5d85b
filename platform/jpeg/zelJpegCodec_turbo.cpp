// The JPEG layer on libjpeg-turbo. libjpeg reports errors through its error manager, which here
// jumps back to the decoding function instead of ending the process. The functions that arm the
// jump hold plain data only, so that the jump skips no destructor.
#include "client2/decoders/image/zelImageCodecs.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace {

struct jumpingErrorManager {
    jpeg_error_mgr base; // first, so that the library's pointer is ours
    std::jmp_buf back;
    char* text;
};

void jumpBack(j_common_ptr info) {
    auto* manager = reinterpret_cast<jumpingErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->text);
    std::longjmp(manager->back, 1);
}

void keepQuiet(j_common_ptr, int) {}

// Progressive images can hold any number of scans; past this many the image is refused rather
// than decoded in time that grows with a hostile scan count.
constexpr int maxScans = 1000;

void watchScans(j_common_ptr info) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->is_decompressor && decompress->input_scan_number > maxScans) {
        auto* manager = reinterpret_cast<jumpingErrorManager*>(info->err);
        std::snprintf(manager->text, zel::image::errorTextSize, "more than %d scans", maxScans);
        std::longjmp(manager->back, 1);
    }
}

// Memory libjpeg may take for one image (the coefficients of a progressive image among it).
constexpr long maxLibraryMemory = 768l * 1024 * 1024;

void setUp(jpeg_decompress_struct& info, jumpingErrorManager& errors, jpeg_progress_mgr& progress,
           char* text) {
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jumpBack;
    errors.base.emit_message = keepQuiet;
    errors.text = text;
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = maxLibraryMemory;
    progress.progress_monitor = watchScans;
    info.progress = &progress;
}

void setError(char* error, const char* text) {
    if (error)
        std::snprintf(error, zel::image::errorTextSize, "%s", text);
}

// The 8x8 blocks of all components, as the frame header lays them out (known once the header is
// read).
zelUInt64 blocksOf(const jpeg_decompress_struct& info) {
    zelUInt64 blocks = 0;
    for (int i = 0; i < info.num_components; ++i)
        blocks += static_cast<zelUInt64>(info.comp_info[i].width_in_blocks) *
                  info.comp_info[i].height_in_blocks;
    return blocks;
}

// Whether the header's picture is within the fixed cap and the stream can hold it; the error
// filled otherwise.
bool checkSize(const jpeg_decompress_struct& info, size_t size, char* error) {
    const zelUInt64 pixels = static_cast<zelUInt64>(info.image_width) * info.image_height;
    if (!zel::image::acceptableSize(info.image_width, info.image_height)) {
        if (error)
            zel::image::describeTooLarge(error, info.image_width, info.image_height);
        return false;
    }
    if (!zel::image::plausibleJpegStream(pixels, blocksOf(info), size)) {
        if (error)
            zel::image::describeTooShort(error, size, info.image_width, info.image_height);
        return false;
    }
    return true;
}

} // namespace

namespace zel::image {

bool readJpegHeader(const zelUInt8* data, size_t size, jpegPicture& picture, char* error) {
    picture = jpegPicture{};
    if (!data || size == 0 || size > 0xFFFFFFFFu) {
        setError(error, "no JPEG data");
        return false;
    }
    jpeg_decompress_struct info;
    jumpingErrorManager errors;
    jpeg_progress_mgr progress;
    char scratch[errorTextSize];
    setUp(info, errors, progress, error ? error : scratch);
    if (setjmp(errors.back)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    picture.width = info.image_width;
    picture.height = info.image_height;
    picture.components = static_cast<zelUInt32>(info.num_components);
    const bool plausible = checkSize(info, size, error);
    jpeg_destroy_decompress(&info);
    return plausible;
}

bool decodeJpegRgb(const zelUInt8* data, size_t size, zelUInt8* rgb, size_t capacity,
                   jpegPicture& picture, char* error) {
    picture = jpegPicture{};
    if (!data || size == 0 || size > 0xFFFFFFFFu || !rgb) {
        setError(error, "no JPEG data");
        return false;
    }
    jpeg_decompress_struct info;
    jumpingErrorManager errors;
    jpeg_progress_mgr progress;
    char scratch[errorTextSize];
    setUp(info, errors, progress, error ? error : scratch);
    if (setjmp(errors.back)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    picture.width = info.image_width;
    picture.height = info.image_height;
    picture.components = static_cast<zelUInt32>(info.num_components);
    const bool greyOrColour = (info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE) ||
                              (info.num_components == 3 && (info.jpeg_color_space == JCS_YCbCr ||
                                                            info.jpeg_color_space == JCS_RGB));
    const size_t needed = static_cast<size_t>(info.image_width) * info.image_height * 3;
    // Checked before jpeg_start_decompress, which allocates the picture's buffers (all its
    // coefficients when it is progressive).
    const bool usable = greyOrColour && checkSize(info, size, error);
    if (!greyOrColour)
        setError(error, "only grey and three-component images are decoded");
    else if (usable && needed > capacity)
        setError(error, "the picture does not fit the output");
    if (!usable || needed > capacity) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const size_t stride = static_cast<size_t>(info.output_width) * 3;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = rgb + static_cast<size_t>(info.output_scanline) * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace zel::image
