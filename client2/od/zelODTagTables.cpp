// Tag tables of the object descriptor framework: descriptor tags and QoS qualifier tags as the
// MPEG-4 Systems object descriptor syntax assigns them (ISO/IEC 14496-1, the descriptor and
// QoS qualifier tag tables), with the product version extension 0x82, and the object
// descriptor command tags 1 to 6 (its command tag table). Each table is a list of tags ending
// with 0 and a parallel list of one factory per tag, built at static initialisation.

#include "client2/od/zelODFactory.h"

#include "client2/od/zelDescriptorPointers.h"
#include "client2/od/zelES_Descriptor.h"
#include "client2/od/zelExtensionDescriptor.h"
#include "client2/od/zelIP_IdentificationDataSet.h"
#include "client2/od/zelOCI_Descriptor.h"
#include "client2/od/zelODCommands.h"
#include "client2/od/zelObjectDescriptor.h"
#include "client2/od/zelQoS_Descriptor.h"
#include "client2/od/zelRegistrationDescriptor.h"

using zelObjectDescriptorFactory = zelFactoryOf<zelObjectDescriptor, zelBaseDescriptorFactory>;
using zelInitialObjectDescriptorFactory =
    zelFactoryOf<zelInitialObjectDescriptor, zelBaseDescriptorFactory>;
using zelES_DescriptorFactory = zelFactoryOf<zelES_Descriptor, zelBaseDescriptorFactory>;
using zelDecoderConfigDescriptorFactory =
    zelFactoryOf<zelDecoderConfigDescriptor, zelBaseDescriptorFactory>;
using zelDecoderSpecificInfoFactory =
    zelFactoryOf<zelDecoderSpecificInfo, zelBaseDescriptorFactory>;
using zelSLConfigDescriptorFactory = zelFactoryOf<zelSLConfigDescriptor, zelBaseDescriptorFactory>;
using zelContentIdentificationDescriptorFactory =
    zelFactoryOf<zelContentIdentificationDescriptor, zelBaseDescriptorFactory>;
using zelSupplContentIdentificationDescriptorFactory =
    zelFactoryOf<zelSupplContentIdentificationDescriptor, zelBaseDescriptorFactory>;
using zelIPI_DescriptorPointerFactory =
    zelFactoryOf<zelIPI_DescriptorPointer, zelBaseDescriptorFactory>;
using zelIPMP_DescriptorPointerFactory =
    zelFactoryOf<zelIPMP_DescriptorPointer, zelBaseDescriptorFactory>;
using zelQoS_DescriptorFactory = zelFactoryOf<zelQoS_Descriptor, zelBaseDescriptorFactory>;
using zelRegistrationDescriptorFactory =
    zelFactoryOf<zelRegistrationDescriptor, zelBaseDescriptorFactory>;
using zelContentClassificationDescriptorFactory =
    zelFactoryOf<zelContentClassificationDescriptor, zelBaseDescriptorFactory>;
using zelKeyWordDescriptorFactory = zelFactoryOf<zelKeyWordDescriptor, zelBaseDescriptorFactory>;
using zelRatingDescriptorFactory = zelFactoryOf<zelRatingDescriptor, zelBaseDescriptorFactory>;
using zelLanguageDescriptorFactory = zelFactoryOf<zelLanguageDescriptor, zelBaseDescriptorFactory>;
using zelShortTextualDescriptorFactory =
    zelFactoryOf<zelShortTextualDescriptor, zelBaseDescriptorFactory>;
using zelExpandedTextualDescriptorFactory =
    zelFactoryOf<zelExpandedTextualDescriptor, zelBaseDescriptorFactory>;
using zelContentCreatorNameDescriptorFactory =
    zelFactoryOf<zelContentCreatorNameDescriptor, zelBaseDescriptorFactory>;
using zelContentCreationDateDescriptorFactory =
    zelFactoryOf<zelContentCreationDateDescriptor, zelBaseDescriptorFactory>;
using zelOCICreatorNameDescriptorFactory =
    zelFactoryOf<zelOCICreatorNameDescriptor, zelBaseDescriptorFactory>;
using zelOCICreationDateDescriptorFactory =
    zelFactoryOf<zelOCICreationDateDescriptor, zelBaseDescriptorFactory>;
using zelKemroVersionDescriptorFactory =
    zelFactoryOf<zelKemroVersionDescriptor, zelBaseDescriptorFactory>;
using zelSegmentDescriptorFactory = zelFactoryOf<zelSegmentDescriptor, zelBaseDescriptorFactory>;

using zelQoS_Qualifier_MAX_DELAYFactory =
    zelFactoryOf<zelQoS_Qualifier_MAX_DELAY, zelQoS_QualifierFactory>;
using zelQoS_Qualifier_PREF_MAX_DELAYFactory =
    zelFactoryOf<zelQoS_Qualifier_PREF_MAX_DELAY, zelQoS_QualifierFactory>;
using zelQoS_Qualifier_MAX_GAP_LOSSFactory =
    zelFactoryOf<zelQoS_Qualifier_MAX_GAP_LOSS, zelQoS_QualifierFactory>;
using zelQoS_Qualifier_MAX_AU_SIZEFactory =
    zelFactoryOf<zelQoS_Qualifier_MAX_AU_SIZE, zelQoS_QualifierFactory>;
using zelQoS_Qualifier_AVG_AU_SIZEFactory =
    zelFactoryOf<zelQoS_Qualifier_AVG_AU_SIZE, zelQoS_QualifierFactory>;
using zelQoS_Qualifier_MAX_AU_RATEFactory =
    zelFactoryOf<zelQoS_Qualifier_MAX_AU_RATE, zelQoS_QualifierFactory>;

using zelObjectDescriptorUpdateFactory =
    zelFactoryOf<zelObjectDescriptorUpdate, zelBaseCommandFactory>;
using zelObjectDescriptorRemoveFactory =
    zelFactoryOf<zelObjectDescriptorRemove, zelBaseCommandFactory>;
using zelES_DescriptorUpdateFactory = zelFactoryOf<zelES_DescriptorUpdate, zelBaseCommandFactory>;
using zelES_DescriptorRemoveFactory = zelFactoryOf<zelES_DescriptorRemove, zelBaseCommandFactory>;
using zelIPMP_DescriptorUpdateFactory =
    zelFactoryOf<zelIPMP_DescriptorUpdate, zelBaseCommandFactory>;
using zelIPMP_DescriptorRemoveFactory =
    zelFactoryOf<zelIPMP_DescriptorRemove, zelBaseCommandFactory>;

namespace {

// One factory object per descriptor class, shared by every lookup. They hold no data, and their
// constexpr constructor lets them be set up before any code runs, so a lookup from another static
// object's constructor finds them ready. They stand ahead of descriptorFactories because that
// table takes their addresses.
const zelObjectDescriptorFactory objectDescriptorFactory;
const zelInitialObjectDescriptorFactory initialObjectDescriptorFactory;
const zelES_DescriptorFactory esDescriptorFactory;
const zelDecoderConfigDescriptorFactory decoderConfigDescriptorFactory;
const zelDecoderSpecificInfoFactory decoderSpecificInfoFactory;
const zelSLConfigDescriptorFactory slConfigDescriptorFactory;
const zelContentIdentificationDescriptorFactory contentIdentificationDescriptorFactory;
const zelSupplContentIdentificationDescriptorFactory supplContentIdentificationDescriptorFactory;
const zelIPI_DescriptorPointerFactory ipiDescriptorPointerFactory;
const zelIPMP_DescriptorPointerFactory ipmpDescriptorPointerFactory;
const zelQoS_DescriptorFactory qosDescriptorFactory;
const zelRegistrationDescriptorFactory registrationDescriptorFactory;
const zelContentClassificationDescriptorFactory contentClassificationDescriptorFactory;
const zelKeyWordDescriptorFactory keyWordDescriptorFactory;
const zelRatingDescriptorFactory ratingDescriptorFactory;
const zelLanguageDescriptorFactory languageDescriptorFactory;
const zelShortTextualDescriptorFactory shortTextualDescriptorFactory;
const zelExpandedTextualDescriptorFactory expandedTextualDescriptorFactory;
const zelContentCreatorNameDescriptorFactory contentCreatorNameDescriptorFactory;
const zelContentCreationDateDescriptorFactory contentCreationDateDescriptorFactory;
const zelOCICreatorNameDescriptorFactory ociCreatorNameDescriptorFactory;
const zelOCICreationDateDescriptorFactory ociCreationDateDescriptorFactory;
const zelKemroVersionDescriptorFactory kemroVersionDescriptorFactory;
const zelSegmentDescriptorFactory segmentDescriptorFactory;

// Position is the only link to descriptorFactories: a new tag goes in before the final 0, and its
// factory at the same index there. The values need not be sorted, as 0x82 before 0x65 shows, since
// lookUp scans from the start. A tag that is not listed, such as 0x0B, has no factory, so find
// gives null for it.
const zelUInt32 descriptorTags[] = {
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x40,
    0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x82, 0x65, 0,
};

// Runs in step with descriptorTags: 24 factories for 24 tags, then a null opposite the 0. Tag 0x0C
// is at index 10, where qosDescriptorFactory stands. Leaving out one entry would shift those after
// it, and later tags would then create objects of the wrong class. The listed tag also has to
// agree with the one the class gives its base constructor, as zelQoS_Descriptor does with 0x0C.
const zelBaseDescriptorFactory* const descriptorFactories[] = {
    &objectDescriptorFactory,
    &initialObjectDescriptorFactory,
    &esDescriptorFactory,
    &decoderConfigDescriptorFactory,
    &decoderSpecificInfoFactory,
    &slConfigDescriptorFactory,
    &contentIdentificationDescriptorFactory,
    &supplContentIdentificationDescriptorFactory,
    &ipiDescriptorPointerFactory,
    &ipmpDescriptorPointerFactory,
    &qosDescriptorFactory,
    &registrationDescriptorFactory,
    &contentClassificationDescriptorFactory,
    &keyWordDescriptorFactory,
    &ratingDescriptorFactory,
    &languageDescriptorFactory,
    &shortTextualDescriptorFactory,
    &expandedTextualDescriptorFactory,
    &contentCreatorNameDescriptorFactory,
    &contentCreationDateDescriptorFactory,
    &ociCreatorNameDescriptorFactory,
    &ociCreationDateDescriptorFactory,
    &kemroVersionDescriptorFactory,
    &segmentDescriptorFactory,
    nullptr,
};

// The qualifier classes share one body layout, yet each needs a factory of its own: create takes
// no argument, so the class alone decides which tag the new object carries.
const zelQoS_Qualifier_MAX_DELAYFactory maxDelayFactory;
const zelQoS_Qualifier_PREF_MAX_DELAYFactory prefMaxDelayFactory;
const zelQoS_Qualifier_MAX_GAP_LOSSFactory maxGapLossFactory;
const zelQoS_Qualifier_MAX_AU_SIZEFactory maxAuSizeFactory;
const zelQoS_Qualifier_AVG_AU_SIZEFactory avgAuSizeFactory;
const zelQoS_Qualifier_MAX_AU_RATEFactory maxAuRateFactory;

// 0x03 has no class: such a qualifier is passed over.
const zelUInt32 qualifierTags[] = {0x01, 0x02, 0x03, 0x04, 0x41, 0x42, 0x43, 0};

// The null at index 2 lines up with tag 0x03 and keeps 0x04, at index 3, on maxGapLossFactory.
// Without it 0x03 would create a MAX_GAP_LOSS object and the tags after it would shift too. lookUp
// can return this null, whereas the last one stands opposite the terminating 0 and is not reached.
const zelQoS_QualifierFactory* const qualifierFactories[] = {
    &maxDelayFactory,  &prefMaxDelayFactory, nullptr,           &maxGapLossFactory,
    &maxAuSizeFactory, &avgAuSizeFactory,    &maxAuRateFactory, nullptr,
};

// These create zelBaseCommand objects, a different product type from the descriptors, so they
// cannot share descriptorFactories.
const zelObjectDescriptorUpdateFactory objectDescriptorUpdateFactory;
const zelObjectDescriptorRemoveFactory objectDescriptorRemoveFactory;
const zelES_DescriptorUpdateFactory esDescriptorUpdateFactory;
const zelES_DescriptorRemoveFactory esDescriptorRemoveFactory;
const zelIPMP_DescriptorUpdateFactory ipmpDescriptorUpdateFactory;
const zelIPMP_DescriptorRemoveFactory ipmpDescriptorRemoveFactory;

// Commands number their tags apart from descriptors and qualifiers: 1 is an update command here,
// zelObjectDescriptor in descriptorTags and MAX_DELAY in qualifierTags. A caller therefore has to
// know which kind it is reading before it looks up a tag.
const zelUInt32 commandTags[] = {1, 2, 3, 4, 5, 6, 0};

// Update and remove alternate, so tag 3, at index 2, gives zelES_DescriptorUpdate and tag 4 gives
// zelES_DescriptorRemove.
const zelBaseCommandFactory* const commandFactories[] = {
    &objectDescriptorUpdateFactory,
    &objectDescriptorRemoveFactory,
    &esDescriptorUpdateFactory,
    &esDescriptorRemoveFactory,
    &ipmpDescriptorUpdateFactory,
    &ipmpDescriptorRemoveFactory,
    nullptr,
};

// Walks the tags up to the terminating 0; the factory at the same index, or null.
template <class Factory>
const Factory* lookUp(const zelUInt32* tags, const Factory* const* factories, zelUInt32 tag) {
    // The 0 is the only bound on this loop: a list without it would be read past its end, and
    // factories needs an entry for each tag before it. Asking for tag 0 gives null, because the
    // loop ends before comparing the terminator. For qualifier tag 0x41, i goes from 0 to 4 and
    // factories[4] is maxAuSizeFactory.
    for (int i = 0; tags[i] != 0; ++i) {
        // The first match ends the search even when its factory is null, so a tag listed twice
        // would never reach its second entry.
        if (tags[i] == tag)
            return factories[i];
    }
    return nullptr;
}

} // namespace

// The result points to a static object of this file, so callers must not delete it.
const zelBaseDescriptorFactory* zelBaseDescriptorFactory::find(zelUInt32 tag) {
    return lookUp(descriptorTags, descriptorFactories, tag);
}

// Null means either an unlisted tag or no memory for the object; a caller that has to tell them
// apart asks find first. The new object is not recorded here, so it belongs to the caller.
zelBaseDescriptor* zelBaseDescriptorFactory::createByTag(zelUInt32 tag) {
    const auto* factory = find(tag);
    return factory != nullptr ? factory->create() : nullptr;
}

// Null covers both 0x03, which is listed without a class, and tags that are not listed at all.
const zelQoS_QualifierFactory* zelQoS_QualifierFactory::find(zelUInt32 tag) {
    return lookUp(qualifierTags, qualifierFactories, tag);
}

zelQoS_Qualifier* zelQoS_QualifierFactory::createByTag(zelUInt32 tag) {
    // For 0x03 this is null as well, so the check below also keeps create from being called
    // through the table's gap.
    const auto* factory = find(tag);
    return factory != nullptr ? factory->create() : nullptr;
}

// Only 1 to 6 have a factory; 0 and anything from 7 up give null.
const zelBaseCommandFactory* zelBaseCommandFactory::find(zelUInt32 tag) {
    return lookUp(commandTags, commandFactories, tag);
}

// As with descriptors, the caller owns the result and has to expect null.
zelBaseCommand* zelBaseCommandFactory::createByTag(zelUInt32 tag) {
    const auto* factory = find(tag);
    return factory != nullptr ? factory->create() : nullptr;
}
