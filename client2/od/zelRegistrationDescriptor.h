#pragma once

#include "client2/od/zelElementArray.h"
#include "client2/od/zelExpandableClass.h"

// Registration descriptor, tag 0x0D: a registered format and what further identifies it.
class zelRegistrationDescriptor : public zelBaseDescriptor {
public:
    zelRegistrationDescriptor() : zelBaseDescriptor(0x0D) {}
    const char* getClassName() const override { return "RegistrationDescriptor"; }

    zelScalarField formatIdentifier{32};
    zelByteString additionalIdentificationInfo; // the rest of the body

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};

using zelRegistrationDescriptorArray = zelDescriptorArrayOf<zelRegistrationDescriptor, 0x0D>;
