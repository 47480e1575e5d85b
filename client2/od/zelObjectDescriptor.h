#pragma once

#include "client2/od/zelDescriptorPointers.h"
#include "client2/od/zelES_Descriptor.h"
#include "client2/od/zelElementArray.h"
#include "client2/od/zelExpandableClass.h"

// What object descriptors and initial object descriptors share: an id, and either a URL that
// names where the descriptor lives or the ES descriptors of the object's streams.
class zelObjectDescriptorBase : public zelBaseDescriptor {
public:
    zelScalarField objectDescriptorId{10};
    zelScalarField urlFlag{1};
    zelScalarField reserved{5};
    zelScalarField urlLength{8};
    zelByteString urlString;
    zelES_DescriptorArray esDescriptors{1, 255};
    zelOCI_DescriptorRangeArray ociDescriptors;
    zelIPMP_DescriptorPointerArray ipmpDescriptorPointers{0, 255};
    zelExtensionDescriptorRangeArray extensionDescriptors;

protected:
    explicit zelObjectDescriptorBase(zelUInt32 tag) : zelBaseDescriptor(tag) {}
    int serializeBody(zelBitBuffer& buffer, int direction) override;
    // The fields between the URL flag's branch and the ES descriptors.
    virtual void serializeProfiles(zelBitBuffer& buffer, int direction);
};

// Object descriptor, tag 0x01.
class zelObjectDescriptor : public zelObjectDescriptorBase {
public:
    zelObjectDescriptor() : zelObjectDescriptorBase(0x01) {}
    const char* getClassName() const override { return "ObjectDescriptor"; }
};

// Initial object descriptor, tag 0x02: an object descriptor with the profiles and levels a
// terminal needs to play the whole presentation. The 5 bits after the URL flag are held as
// one value.
class zelInitialObjectDescriptor : public zelObjectDescriptorBase {
public:
    zelInitialObjectDescriptor() : zelObjectDescriptorBase(0x02) {}
    const char* getClassName() const override { return "InitialObjectDescriptor"; }

    zelScalarField odProfileLevelIndication{8};
    zelScalarField sceneProfileLevelIndication{8};
    zelScalarField audioProfileLevelIndication{8};
    zelScalarField visualProfileLevelIndication{8};
    zelScalarField graphicsProfileLevelIndication{8};

protected:
    void serializeProfiles(zelBitBuffer& buffer, int direction) override;
};
