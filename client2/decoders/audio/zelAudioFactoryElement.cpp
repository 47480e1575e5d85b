/*
 * Chooses the decoder for an MPEG-4 audio stream from its descriptor. create first checks the
 * stream and object types, then lets kindFor read the configuration's first byte; a null result
 * means this element has no decoder for the stream. The decoder is returned unconfigured, so
 * setDecoderConfig is still to be called.
 */
#include "client2/decoders/audio/zelAudioFactoryElement.h"

#include "client2/decoders/audio/zelAacAudioStreamDecoder.h"
#include "client2/decoders/audio/zelCelpAudioDecoder.h"
#include "client2/od/zelDecoderConfigDescriptor.h"

namespace zel::decoder::audio::mpeg4 {

namespace {
constexpr zelUInt32 audioStream = 5;
constexpr zelUInt32 mpeg4Audio = 64;
constexpr zelUInt32 celpObjectType = 8;
} // namespace

decoderKind kindFor(const zelUInt8* config, zelUInt32 size) {
    if (!config || size == 0)
        return decoderKind::none;
    const zelUInt8 first = config[0];
    // The top five bits hold the object type: 0x12 >> 3 is 2, which falls in the AAC range below.
    if ((first >> 3) == celpObjectType)
        return decoderKind::celp;
    if (first >= 8 && first <= 39)
        return decoderKind::aac;
    return decoderKind::none;
}

std::unique_ptr<zelStreamDecoder> factoryElement::create(
    const zelDecoderConfigDescriptor& descriptor) const {
    if (descriptor.streamType.getValue() != audioStream ||
        descriptor.objectTypeIndication.getValue() != mpeg4Audio)
        return nullptr;
    const zelDecoderSpecificInfo* info = descriptor.getDecoderSpecificInfo();
    if (!info)
        return nullptr;
    switch (kindFor(info->data.getBytes(), info->data.getCount())) {
    case decoderKind::celp:
        return std::make_unique<zelCelpAudioDecoder>();
    case decoderKind::aac:
        return std::make_unique<zelAacAudioStreamDecoder>();
    case decoderKind::none:
        break;
    }
    return nullptr;
}

} // namespace zel::decoder::audio::mpeg4
