/*
 * Maps a stream type and object type to the element that builds the decoder. Both createDecoder
 * overloads end in the same lookup, and a null answer means either that the key has no element or
 * that its element refused the descriptor.
 */
#include "client2/decoders/zelDecoderFactory.h"

#include "client2/decoders/zelStreamDecoder.h"
#include "client2/od/zelDecoderConfigDescriptor.h"

namespace zel::decoder {

factory* factory::instance() {
    // Deleted at program exit, with every registered element.
    static factory theFactory;
    return &theFactory;
}

bool factory::registerElement(zelUInt32 streamType, zelUInt32 objectType,
                              std::unique_ptr<factoryElement> element) {
    if (!element)
        return false;
    return m_elements.emplace(factoryKey{streamType, objectType}, std::move(element)).second;
}

std::unique_ptr<zelStreamDecoder> factory::createDecoder(
    const zelDecoderConfigDescriptor& descriptor) const {
    return createDecoder(descriptor.streamType.getValue(),
                         descriptor.objectTypeIndication.getValue(), descriptor);
}

std::unique_ptr<zelStreamDecoder> factory::createDecoder(
    zelUInt32 streamType, zelUInt32 objectType,
    const zelDecoderConfigDescriptor& descriptor) const {
    // The key comes from the arguments, but the element sees only the descriptor: key (3, 0) with
    // a descriptor of stream type 4 finds the scene element, which answers null.
    const auto found = m_elements.find({streamType, objectType});
    if (found == m_elements.end())
        return nullptr;
    return found->second->create(descriptor);
}

} // namespace zel::decoder
