#include "client2/decoders/video/zelVideoDSIParser.h"

#include "client2/decoders/video/zelBitReader.h"
#include "client2/decoders/video/zelPictureHeader.h"

namespace {

constexpr zelUInt32 startCodePrefix = 0x000001;
constexpr zelUInt32 visualObjectSequenceStart = 0x000001B0;
constexpr zelUInt32 userDataStart = 0x000001B2;
constexpr zelUInt32 visualObjectStart = 0x000001B5;
constexpr zelUInt32 userDataCode = 0xB2;
constexpr zelUInt32 videoTypeVideo = 1;
constexpr zelUInt32 fineGranularityScalable = 18;
constexpr zelUInt32 extendedPar = 15;
constexpr zelUInt32 rectangular = 0;
constexpr zelUInt32 grayscale = 3;

// Skips whole bytes up to the next start code prefix; false when the data ends first.
bool seekStartCode(zelBitReader& reader) {
    while (peekBits(reader, 24) != startCodePrefix) {
        if (bitsLeft(reader) < 32)
            return false;
        skipBits(reader, 8);
    }
    return true;
}

// The visual object sequence and visual object headers; p receives the profile and level.
bool readSequenceHeaders(zelBitReader& reader, zelUInt32& p) {
    skipBits(reader, 32);
    p = getBits(reader, 8);
    if (peekBits(reader, 32) == userDataStart) {
        skipBits(reader, 32);
        if (!seekStartCode(reader))
            return false;
    }
    if (getBits(reader, 32) != visualObjectStart)
        return false;
    if (getBit(reader)) {
        skipBits(reader, 4); // visual_object_verid
        skipBits(reader, 3); // visual_object_priority
    }
    if (getBits(reader, 4) != videoTypeVideo)
        return false;
    if (getBit(reader)) {    // video_signal_type
        skipBits(reader, 4); // video_format, video_range
        if (getBit(reader))  // colour_description
            skipBits(reader, 24);
    }
    return !reader.overrun;
}

// Bits needed for vop_time_increment: those of resolution - 1, at least 1.
int timeIncrementBits(zelUInt32 resolution) {
    int bits = 1;
    while (bits < 16 && ((resolution - 1) >> bits) != 0)
        ++bits;
    return bits;
}

} // namespace

int zelVideoDSIParser::parse(const zelUInt8* data, zelUInt32 size) {
    width = height = versionNotOne = 0;
    if (size == 0)
        return 0;
    zelBitReader reader;
    initBitReader(reader, data, size);

    zelUInt32 p = 0;
    if (peekBits(reader, 32) == visualObjectSequenceStart && !readSequenceHeaders(reader, p))
        return 1;

    alignBits(reader);
    if (getBits(reader, 27) != 8) // video_object_start_code 0x100 to 0x11F
        return 1;
    skipBits(reader, 5);
    if (reader.overrun)
        return 1;

    if (bitsLeft(reader) < 32)
        return 1; // the data ends where a layer header or other content must follow
    if (peekBits(reader, 24) != startCodePrefix) {
        // A video object without a layer header: short-header content of the simple profiles.
        if (p >= 1 && p <= 5) {
            versionNotOne = 1;
            return 0;
        }
        return 1;
    }

    alignBits(reader);
    for (;;) {
        if (!seekStartCode(reader))
            return 1;
        skipBits(reader, 24);
        if (peekBits(reader, 8) != userDataCode)
            break;
    }

    if (getBits(reader, 4) != 2) // video_object_layer_start_code 0x20 to 0x2F
        return 1;
    skipBits(reader, 4); // video_object_layer_id
    skipBits(reader, 1); // random_accessible_vol
    if (getBits(reader, 8) == fineGranularityScalable)
        return 1;
    zelUInt32 verid = 1;
    if (getBit(reader)) { // is_object_layer_identifier
        verid = getBits(reader, 4);
        skipBits(reader, 3);
    }
    if (getBits(reader, 4) == extendedPar)
        skipBits(reader, 16);
    if (getBit(reader)) {     // vol_control_parameters
        skipBits(reader, 3);  // chroma_format, low_delay
        if (getBit(reader)) { // vbv_parameters
            skipBits(reader, 15 + 1 + 15);
            skipBits(reader, 48);
        }
    }
    const zelUInt32 shape = getBits(reader, 2);
    if (shape == grayscale && verid != 1)
        skipBits(reader, 4); // video_object_layer_shape_extension
    if (getBit(reader) != 1)
        return 1;
    const zelUInt32 resolution = getBits(reader, 16);
    if (getBit(reader) != 1 || resolution == 0)
        return 1;
    if (getBit(reader)) // fixed_vop_rate
        skipBits(reader, static_cast<zelUInt32>(timeIncrementBits(resolution)));
    if (shape == rectangular) {
        if (getBit(reader) != 1)
            return 1;
        const zelUInt32 w = getBits(reader, 13);
        if (getBit(reader) != 1)
            return 1;
        const zelUInt32 h = getBits(reader, 13);
        if (getBit(reader) != 1 || reader.overrun)
            return 1;
        width = w;
        height = h;
    }
    if (reader.overrun)
        return 1;
    versionNotOne = verid != 1 ? 1 : 0;
    return 0;
}

void zelVideoDSIParser::writePictureHeader(zelUInt8* destination) const {
    zel::picture::writeHeader(destination, width, height, zel::picture::formatYuv420);
}
