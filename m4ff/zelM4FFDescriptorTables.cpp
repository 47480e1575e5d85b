// Tags of the MPEG-4 Systems descriptors (ISO/IEC 14496-1) and of their MP4 file forms
// (ISO/IEC 14496-14), with the class that reads each and the tag of its delivery form.

#include "m4ff/zelM4FFDescriptorTables.h"

#include "m4ff/zelM4FFObjectDescriptors.h"

namespace {

template <class T> std::unique_ptr<zelM4FFBaseDescriptor> make() {
    return std::make_unique<T>();
}

struct descriptorClass {
    zelUInt8 tag;
    std::unique_ptr<zelM4FFBaseDescriptor> (*make)();
};

// Classes by file-form tag.
const descriptorClass readClasses[] = {
    {0x03, make<zelM4FFES_Descriptor>},      {0x04, make<zelM4FFDecoderConfigDescriptor>},
    {0x06, make<zelM4FFSLConfigDescriptor>}, {0x0A, make<zelM4FFIPMPDescriptorPtr>},
    {0x0B, make<zelM4FFIPMP_Descriptor>},    {0x0E, make<zelM4FFES_ID_Inc>},
    {0x0F, make<zelM4FFES_ID_Ref>},
};

struct tagMapping {
    zelUInt8 fileTag;
    zelUInt8 deliveryTag;
};

const tagMapping deliveryTags[] = {
    {0x0E, 0x03}, // ES_ID_Inc: the named track's ES descriptor
    {0x0F, 0x03}, // ES_ID_Ref: the referenced track's ES descriptor
    {0x10, 0x02}, // MP4_IOD
    {0x11, 0x01}, // MP4_OD
    {0x12, 0x09},
};

} // namespace

std::unique_ptr<zelM4FFBaseDescriptor> zelM4FFDescriptorForTag(zelUInt8 tag) {
    if (tag == 0x01 || tag == 0x11)
        return std::make_unique<zelM4FFObjectDescriptor>(tag);
    if (tag == 0x10)
        return std::make_unique<zelM4FFInitialObjectDescriptor>(tag);
    for (const descriptorClass& entry : readClasses) {
        if (entry.tag == tag)
            return entry.make();
    }
    return std::make_unique<zelM4FFUnknownDescriptor>(tag);
}

std::unique_ptr<zelM4FFBaseDescriptor> zelM4FFCreatedDescriptorForTag(zelUInt8 tag) {
    if (tag == 1)
        return std::make_unique<zelM4FFObjectDescriptor>(0x11);
    if (tag == 2)
        return std::make_unique<zelM4FFInitialObjectDescriptor>(0x10);
    for (const descriptorClass& entry : readClasses) {
        if (entry.tag == tag)
            return entry.make();
    }
    return std::make_unique<zelM4FFUnknownDescriptor>(tag);
}

zelUInt8 zelM4FFDeliveryTag(zelUInt8 fileTag) {
    for (const tagMapping& mapping : deliveryTags) {
        if (mapping.fileTag == fileTag)
            return mapping.deliveryTag;
    }
    return fileTag;
}
