/*
 * Chooses and builds the decoder for scene, object-descriptor, interaction and MPEG-4 visual
 * streams. Each create first matches the descriptor against its own key and answers null on a
 * mismatch. Only the visual element looks further: it probes the decoder-specific information,
 * picks one of two decoders by the result and attaches it to the shared configuration before
 * handing it out.
 */
#include "client2/decoders/zelCoreFactoryElements.h"

#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/decoders/video/advancedSimple/zelASPVideoDecoder.h"
#include "client2/decoders/video/simple/zelScalableVideoDecoder.h"
#include "client2/decoders/video/zelVideoDSIParser.h"
#include "client2/decoders/zelDecoderContext.h"
#include "client2/decoders/zelInteractionDecoder.h"
#include "client2/decoders/zelODDecoder.h"
#include "client2/od/zelDecoderConfigDescriptor.h"

namespace zel::decoder {

namespace {
// Both ends of the object type range are inclusive: 0 and 2 accept 0, 1 and 2, while 32 and 32
// accept 32 alone.
bool isKey(const zelDecoderConfigDescriptor& descriptor, zelUInt32 streamType,
           zelUInt32 firstObjectType, zelUInt32 lastObjectType) {
    const zelUInt32 objectType = descriptor.objectTypeIndication.getValue();
    return descriptor.streamType.getValue() == streamType && objectType >= firstObjectType &&
           objectType <= lastObjectType;
}
} // namespace

std::unique_ptr<zelStreamDecoder> bifs::factoryElement::create(
    const zelDecoderConfigDescriptor& descriptor) const {
    if (!isKey(descriptor, 3, 0, 2))
        return nullptr;
    return std::make_unique<zelBifsDecoder>();
}

std::unique_ptr<zelStreamDecoder> od::factoryElement::create(
    const zelDecoderConfigDescriptor& descriptor) const {
    if (!isKey(descriptor, 1, 0, 2))
        return nullptr;
    return std::make_unique<zelODDecoder>();
}

std::unique_ptr<zelStreamDecoder> interaction::factoryElement::create(
    const zelDecoderConfigDescriptor& descriptor) const {
    if (!isKey(descriptor, 10, 3, 3))
        return nullptr;
    return std::make_unique<zelInteractionDecoder>();
}

std::unique_ptr<zelStreamDecoder> video::mpeg4::factoryElement::create(
    const zelDecoderConfigDescriptor& descriptor) const {
    if (!isKey(descriptor, 4, 32, 32))
        return nullptr;
    const zelDecoderSpecificInfo* info = descriptor.getDecoderSpecificInfo();
    // Empty data must stop here: parse answers 0 for size 0 and leaves versionNotOne at 0, which
    // would select the simple decoder.
    if (!info || info->data.getCount() == 0)
        return nullptr;
    // A probe that fails leaves the version flag as far as it read (0 when nothing was): the
    // simple decoder then refuses what it cannot read.
    zelVideoDSIParser probe;
    probe.parse(info->data.getBytes(), info->data.getCount());
    // Held as the visual type because listenToParameters is not part of the zelStreamDecoder
    // interface that create returns.
    std::unique_ptr<zelVisualStreamDecoder> decoder;
    // A layer verid of 2 in headers that parse gives 1 here, and so does a video object without a
    // layer header whose profile and level byte is 1 to 5.
    if (probe.versionNotOne)
        decoder = std::make_unique<zelASPVideoDecoder>();
    else
        decoder = std::make_unique<zelScalableVideoDecoder>();
    // Every visual decoder follows the host's post filter setting while it runs.
    decoder->listenToParameters(&context::instance()->getConfiguration(),
                                &context::configurationMutex());
    return decoder;
}

} // namespace zel::decoder
