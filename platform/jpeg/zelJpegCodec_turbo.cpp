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
    jpeg_destroy_decompress(&info);
    return true;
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
    if (!greyOrColour || !acceptableSize(info.image_width, info.image_height) ||
        needed > capacity) {
        setError(error, !greyOrColour ? "only grey and three-component images are decoded"
                        : needed > capacity ? "the picture does not fit the output"
                                            : "the picture is too large");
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
