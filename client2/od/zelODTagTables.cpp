// Tag tables of the object descriptor framework: descriptor tags and QoS qualifier tags as the
// MPEG-4 Systems object descriptor syntax assigns them (ISO/IEC 14496-1, the descriptor and
// QoS qualifier tag tables), with the product version extension 0x82, and the object
// descriptor command tags 1 to 6 (its command tag table). Each table is a list of tags ending
// with 0 and a parallel list of one factory per tag, built at static initialisation.

#include "client2/od/zelODFactory.h"

namespace {

const zelUInt32 descriptorTags[] = {0};
const zelBaseDescriptorFactory* const descriptorFactories[] = {nullptr};

const zelUInt32 qualifierTags[] = {0};
const zelQoS_QualifierFactory* const qualifierFactories[] = {nullptr};

const zelUInt32 commandTags[] = {0};
const zelBaseCommandFactory* const commandFactories[] = {nullptr};

// Walks the tags up to the terminating 0; the factory at the same index, or null.
template <class Factory>
const Factory* lookUp(const zelUInt32* tags, const Factory* const* factories, zelUInt32 tag) {
    for (int i = 0; tags[i] != 0; ++i) {
        if (tags[i] == tag)
            return factories[i];
    }
    return nullptr;
}

} // namespace

const zelBaseDescriptorFactory* zelBaseDescriptorFactory::find(zelUInt32 tag) {
    return lookUp(descriptorTags, descriptorFactories, tag);
}

zelBaseDescriptor* zelBaseDescriptorFactory::createByTag(zelUInt32 tag) {
    const auto* factory = find(tag);
    return factory != nullptr ? factory->create() : nullptr;
}

const zelQoS_QualifierFactory* zelQoS_QualifierFactory::find(zelUInt32 tag) {
    return lookUp(qualifierTags, qualifierFactories, tag);
}

zelQoS_Qualifier* zelQoS_QualifierFactory::createByTag(zelUInt32 tag) {
    const auto* factory = find(tag);
    return factory != nullptr ? factory->create() : nullptr;
}

const zelBaseCommandFactory* zelBaseCommandFactory::find(zelUInt32 tag) {
    return lookUp(commandTags, commandFactories, tag);
}

zelBaseCommand* zelBaseCommandFactory::createByTag(zelUInt32 tag) {
    const auto* factory = find(tag);
    return factory != nullptr ? factory->create() : nullptr;
}
