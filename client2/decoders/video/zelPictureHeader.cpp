/*
 * Fills in the fixed-size header in front of a decoded picture; a width of 1920 (0x780) is stored
 * as 0x07, 0x80.
 */
#include "client2/decoders/video/zelPictureHeader.h"

#include <cstring>

namespace zel::picture {

void writeHeader(zelUInt8* header, zelUInt32 width, zelUInt32 height, zelUInt8 format) {
    // Clears the bytes not set below.
    std::memset(header, 0, headerSize);
    header[8] = static_cast<zelUInt8>((width >> 8) & 0xFF);
    header[9] = static_cast<zelUInt8>(width & 0xFF);
    header[10] = static_cast<zelUInt8>((height >> 8) & 0xFF);
    header[11] = static_cast<zelUInt8>(height & 0xFF);
    header[12] = format;
    header[13] = 8;
}

} // namespace zel::picture
