#pragma once

#include "client2/od/zelDecoderConfigDescriptor.h"
#include "client2/od/zelDescriptorPointers.h"
#include "client2/od/zelElementArray.h"
#include "client2/od/zelExpandableClass.h"
#include "client2/od/zelOCI_Descriptor.h"
#include "client2/od/zelQoS_Descriptor.h"
#include "client2/od/zelRegistrationDescriptor.h"
#include "client2/od/zelSLConfigDescriptor.h"

// ES descriptor, tag 0x03: one elementary stream. The decoder and SL configurations are always
// there and are read in place, whatever tag the stream gives them; missing ones read as 0.
class zelES_Descriptor : public zelBaseDescriptor {
public:
    zelES_Descriptor() : zelBaseDescriptor(0x03) {}
    const char* getClassName() const override { return "ES_Descriptor"; }

    zelScalarField esId{16};
    zelScalarField streamDependenceFlag{1};
    zelScalarField urlFlag{1};
    zelScalarField ocrStreamFlag{1};
    zelScalarField streamPriority{5};
    zelScalarField dependsOnEsId{16};
    zelScalarField urlLength{8};
    zelByteString urlString;
    zelScalarField ocrEsId{16};
    zelDecoderConfigDescriptor decoderConfig;
    zelSLConfigDescriptor slConfig;
    zelIPI_DescriptorPointerArray ipiDescriptorPointers{0, 1};
    zelIP_IdentificationDataSetRangeArray ipIdentificationDataSets;
    zelIPMP_DescriptorPointerArray ipmpDescriptorPointers{0, 255};
    zelLanguageDescriptorArray languageDescriptors{0, 1};
    zelQoS_DescriptorArray qosDescriptors{0, 1};
    zelRegistrationDescriptorArray registrationDescriptors{0, 1};

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};

using zelES_DescriptorArray = zelDescriptorArrayOf<zelES_Descriptor, 0x03>;
