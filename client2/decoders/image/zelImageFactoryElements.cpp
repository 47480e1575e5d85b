/*
 * Turns a decoder configuration into a JPEG or PNG still-image decoder. Both factories put the
 * descriptor through the same check and return null when it does not match.
 */
#include "client2/decoders/image/zelImageFactoryElements.h"

#include "client2/decoders/image/zelJpegDecoder.h"
#include "client2/decoders/image/zelPNGDecoder.h"
#include "client2/od/zelDecoderConfigDescriptor.h"

namespace zel::decoder::image {

namespace {
constexpr zelUInt32 visualStream = 4;
constexpr zelUInt32 jpegImage = 108;
constexpr zelUInt32 pngImage = 109;

// Both values must match: object type 108 under a stream type other than 4 is turned down.
bool isKey(const zelDecoderConfigDescriptor& descriptor, zelUInt32 objectType) {
    return descriptor.streamType.getValue() == visualStream &&
           descriptor.objectTypeIndication.getValue() == objectType;
}
} // namespace

std::unique_ptr<zelStreamDecoder> jpeg::factoryElement::create(
    const zelDecoderConfigDescriptor& descriptor) const {
    if (!isKey(descriptor, jpegImage))
        return nullptr;
    return std::make_unique<zelJpegDecoder>();
}

std::unique_ptr<zelStreamDecoder> png::factoryElement::create(
    const zelDecoderConfigDescriptor& descriptor) const {
    if (!isKey(descriptor, pngImage))
        return nullptr;
    // Has no reader until setDecoderConfig succeeds; decoding into an output before that fails.
    return std::make_unique<zelPNGDecoder>();
}

} // namespace zel::decoder::image
