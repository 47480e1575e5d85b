/*
 * Handles a JPEG unit in one of two ways, depending on whether the caller passes an output.
 * Without one, only the header is read and checked, and the size found is kept in the base class.
 * With one, the pixels are decoded behind the space for the picture header. The kept size then
 * serves as the capacity if the caller gives none.
 */
#include "client2/decoders/image/zelJpegDecoder.h"

#include "client2/decoders/image/zelImageCodecs.h"
#include "client2/decoders/video/zelPictureHeader.h"

int zelJpegDecoder::setDecoderConfig(zelUInt8 layerCount, const zelUInt8* const* infos,
                                     const zelUInt32* sizes) {
    return readConfiguration(layerCount, infos, sizes, "JPEG Image");
}

int zelJpegDecoder::decode(zelUInt8 layerCount, const zelUInt8* const* units,
                           const zelUInt32* sizes, zelUInt8* output, zelUInt32* outputSize,
                           const zelUInt32*) {
    clearError();
    if (layerCount == 0 || !units || !sizes || !units[0] || sizes[0] == 0) {
        fail("no image data");
        return failed;
    }
    zel::image::jpegPicture picture;
    if (!output) {
        if (!zel::image::readJpegHeader(units[0], sizes[0], picture, errorBuffer()))
            return failed;
        if (picture.components != 1 && picture.components != 3) {
            fail("only grey and three-component images are decoded");
            return failed;
        }
        if (!zel::image::acceptableSize(picture.width, picture.height)) {
            zel::image::describeTooLarge(errorBuffer(), picture.width, picture.height);
            return failed;
        }
        m_width = picture.width;
        m_height = picture.height;
        // For example, 640 x 480 announces 921600 + 32 = 921632 bytes.
        m_outputSize = m_width * m_height * 3 + zel::picture::headerSize;
        return ok;
    }
    const zelUInt32 capacity = capacityOf(outputSize);
    // Must precede the unsigned subtraction below: a capacity of 20 would wrap to 4294967284.
    if (capacity < zel::picture::headerSize) {
        fail("the output cannot hold the picture header");
        return failed;
    }
    if (!zel::image::decodeJpegRgb(units[0], sizes[0], output + zel::picture::headerSize,
                                   capacity - zel::picture::headerSize, picture, errorBuffer()))
        return failed;
    m_width = picture.width;
    m_height = picture.height;
    // Written after the pixels, since decoding supplies the dimensions.
    zel::picture::writeHeader(output, m_width, m_height, zel::picture::formatRgb24);
    // Replaces the caller's capacity with the bytes used.
    if (outputSize)
        *outputSize = m_width * m_height * 3 + zel::picture::headerSize;
    return ok;
}
