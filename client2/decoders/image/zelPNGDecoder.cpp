#include "client2/decoders/image/zelPNGDecoder.h"

#include "client2/decoders/image/zelImageCodecs.h"
#include "client2/decoders/video/zelPictureHeader.h"

#include <cstring>

namespace {

constexpr zelUInt8 colourTypeRgb = 2;

zelUInt32 bigEndian32(const zelUInt8* p) {
    return (static_cast<zelUInt32>(p[0]) << 24) | (static_cast<zelUInt32>(p[1]) << 16) |
           (static_cast<zelUInt32>(p[2]) << 8) | p[3];
}

// Position of the first tag within data[from, size), or size when absent.
size_t findTag(const zelUInt8* data, size_t size, size_t from, const char* tag) {
    for (size_t i = from; i + 4 <= size; ++i) {
        if (std::memcmp(data + i, tag, 4) == 0)
            return i;
    }
    return size;
}

// Output samples per pixel for the channels the reader stores: grey widens to R G B, alpha and
// grey to A R G B.
zelUInt32 outputChannels(zelUInt32 channels) {
    return channels == 2 || channels == 4 ? 4 : 3;
}

void widen(const zel::image::pngPicture& picture, zelUInt8* out) {
    const size_t pixels = static_cast<size_t>(picture.width) * picture.height;
    const zelUInt8* in = picture.pixels;
    switch (picture.channels) {
    case 1:
        for (size_t i = 0; i < pixels; ++i, out += 3)
            out[0] = out[1] = out[2] = in[i];
        break;
    case 2:
        for (size_t i = 0; i < pixels; ++i, in += 2, out += 4) {
            out[0] = in[0];
            out[1] = out[2] = out[3] = in[1];
        }
        break;
    default:
        std::memcpy(out, in, pixels * picture.channels);
        break;
    }
}

} // namespace

void zelPNGDecoder::readerCloser::operator()(zel::image::pngReader* reader) const {
    zel::image::closePngReader(reader);
}

zelPNGDecoder::zelPNGDecoder() = default;
zelPNGDecoder::~zelPNGDecoder() = default;

int zelPNGDecoder::setDecoderConfig(zelUInt8 layerCount, const zelUInt8* const* infos,
                                    const zelUInt32* sizes) {
    const int result = readConfiguration(layerCount, infos, sizes, "PNG Image");
    if (result != ok)
        return result;
    m_reader.reset(zel::image::openPngReader());
    if (!m_reader) {
        fail("the PNG reader cannot be set up");
        return failed;
    }
    return ok;
}

int zelPNGDecoder::sizeQuery(const zelUInt8* data, zelUInt32 size) {
    // The header chunk follows the signature and its length at byte 12; a unit that does not
    // start there is searched, as far as the header's fields still lie within it.
    constexpr size_t fieldsAfterTag = 14; // tag, width, height, bit depth, colour type
    size_t tag = size;
    if (size >= 12 + fieldsAfterTag && std::memcmp(data + 12, "IHDR", 4) == 0)
        tag = 12;
    else if (size >= fieldsAfterTag)
        tag = findTag(data, size - fieldsAfterTag + 4, 0, "IHDR");
    if (tag + fieldsAfterTag > size) {
        fail("no image header in the unit");
        return failed;
    }
    const zelUInt32 width = bigEndian32(data + tag + 4);
    const zelUInt32 height = bigEndian32(data + tag + 8);
    if (!zel::image::acceptableSize(width, height)) {
        zel::image::describeTooLarge(errorBuffer(), width, height);
        return failed;
    }
    // The output is made for the picture this query announces: the unit must be able to hold it
    // (a bad colour type or bit depth is the reader's to name).
    const zelUInt64 samples = zel::image::pngSamplesPerPixel(data[tag + 13]);
    const zelUInt64 imageData =
        zel::image::pngImageDataBytes(width, height, samples ? samples : 1, data[tag + 12]);
    if (!zel::image::plausiblePngStream(width, height, imageData, size)) {
        zel::image::describeTooShort(errorBuffer(), size, width, height);
        return failed;
    }
    bool alpha = data[tag + 13] != colourTypeRgb;
    if (!alpha) {
        // Transparency of a truecolour image comes in its own chunk before the image data.
        const size_t imageData = findTag(data, size, tag, "IDAT");
        alpha = findTag(data, imageData, tag, "tRNS") < imageData;
    }
    m_width = width;
    m_height = height;
    m_components = alpha ? 4 : 3;
    m_outputSize = m_components * width * height + zel::picture::headerSize;
    return ok;
}

int zelPNGDecoder::decode(zelUInt8 layerCount, const zelUInt8* const* units,
                          const zelUInt32* sizes, zelUInt8* output, zelUInt32* outputSize,
                          const zelUInt32*) {
    clearError();
    if (layerCount == 0 || !units || !sizes || (sizes[0] && !units[0])) {
        fail("no image data");
        return failed;
    }
    if (!output)
        return sizeQuery(units[0], sizes[0]);
    if (!m_reader) {
        fail("not configured");
        return failed;
    }
    const zelUInt32 capacity = capacityOf(outputSize);
    if (capacity < zel::picture::headerSize) {
        fail("the output cannot hold the picture header");
        return failed;
    }
    if (!zel::image::feedPngReader(m_reader.get(), units[0], sizes[0], errorBuffer()))
        return failed;
    const zel::image::pngPicture& picture = zel::image::pngPictureOf(m_reader.get());
    if (!picture.headerRead) {
        // The header has not arrived yet: an empty picture.
        zel::picture::writeHeader(output, 0, 0, zel::picture::formatRgb24);
        if (outputSize)
            *outputSize = zel::picture::headerSize;
        return ok;
    }
    const zelUInt32 channels = outputChannels(picture.channels);
    const zelUInt32 pixels = picture.width * picture.height;
    const zelUInt32 written = channels * pixels + zel::picture::headerSize;
    if (written > capacity) {
        fail("the picture does not fit the output");
        return failed;
    }
    m_width = picture.width;
    m_height = picture.height;
    zel::picture::writeHeader(output, m_width, m_height,
                              channels == 4 ? zel::picture::formatArgb32
                                            : zel::picture::formatRgb24);
    widen(picture, output + zel::picture::headerSize);
    // The count announced by the size query, as long as the output holds it.
    const zelUInt32 announced =
        (m_components > channels ? m_components : channels) * pixels + zel::picture::headerSize;
    if (outputSize)
        *outputSize = announced <= capacity ? announced : written;
    return ok;
}

bool zelPNGDecoder::isPictureComplete() const {
    return zel::image::pngPictureOf(m_reader.get()).complete;
}
