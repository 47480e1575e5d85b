/*
 * Writes test pictures to PNG files and turns X window dumps back into RGBA pixels. savePng asks
 * pictureFolder for the folder before each write, so the folder need not exist beforehand. readXwd
 * checks the header's numbers against the file's length before it touches the picture, so a false
 * return leaves the caller's picture as it was.
 */
#include "PictureFiles.h"

#include "client2/gre/zelPngFile.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>

std::string pictureFolder() {
    // A folder left from an earlier call makes mkdir fail harmlessly, so its result is not looked
    // at.
    mkdir("gre_pictures", 0755);
    return "gre_pictures";
}

std::string savePng(const zelTestPicture& picture, const std::string& name) {
    const std::string path = pictureFolder() + "/" + name + ".png";
    return zel::gre::writePng(path, picture.width, picture.height, picture.rgba.data()) ? path : "";
}

namespace {
zelUInt32 be32(const std::vector<zelUInt8>& d, size_t at) {
    return static_cast<zelUInt32>(d[at]) << 24 | static_cast<zelUInt32>(d[at + 1]) << 16 |
           static_cast<zelUInt32>(d[at + 2]) << 8 | d[at + 3];
}
// Counts the zero bits below the mask's lowest set bit: 0xFF00 gives 8. A zero mask gives 0
// instead of looping forever.
int shiftOf(zelUInt32 mask) {
    int s = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++s;
    }
    return s;
}
} // namespace

bool readXwd(const std::string& path, zelTestPicture& picture) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<zelUInt8> d((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    // The last header field read below ends at byte 79, so this keeps be32 within the data.
    if (d.size() < 100) {
        return false;
    }
    const zelUInt32 headerSize = be32(d, 0);
    const zelUInt32 width = be32(d, 16);
    const zelUInt32 height = be32(d, 20);
    const zelUInt32 byteOrder = be32(d, 28);
    const zelUInt32 bitsPerPixel = be32(d, 44);
    const zelUInt32 bytesPerLine = be32(d, 48);
    const zelUInt32 masks[3] = {be32(d, 56), be32(d, 60), be32(d, 64)};
    const zelUInt32 colors = be32(d, 76);
    // Colour map entries of 12 bytes lie between header and pixels: a header of 100 bytes with 256
    // colours puts the pixels at 3172.
    const size_t data = static_cast<size_t>(headerSize) + static_cast<size_t>(colors) * 12;
    if ((bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0 || width > 16384 ||
        height > 16384 || data + static_cast<size_t>(bytesPerLine) * height > d.size()) {
        return false;
    }
    picture.width = static_cast<zelInt32>(width);
    picture.height = static_cast<zelInt32>(height);
    picture.rgba.assign(static_cast<size_t>(width) * height * 4, 255);
    const size_t bytes = bitsPerPixel / 8;
    for (zelUInt32 y = 0; y < height; ++y) {
        for (zelUInt32 x = 0; x < width; ++x) {
            const zelUInt8* p = &d[data + static_cast<size_t>(y) * bytesPerLine + x * bytes];
            zelUInt32 value = 0;
            for (size_t i = 0; i < bytes; ++i) {
                // With byte order 0, the bytes 33 22 11 (hex) become 0x112233; any other order
                // reads them from the far end.
                value |= static_cast<zelUInt32>(byteOrder == 0 ? p[i] : p[bytes - 1 - i])
                         << (8 * i);
            }
            zelUInt8* out = &picture.rgba[(static_cast<size_t>(y) * width + x) * 4];
            for (int c = 0; c < 3; ++c) {
                out[c] = static_cast<zelUInt8>((value & masks[c]) >> shiftOf(masks[c]));
            }
        }
    }
    return true;
}
