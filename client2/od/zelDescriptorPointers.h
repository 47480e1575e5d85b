/*
 * Declares two descriptors whose body is a single identifier, and the list types that collect them
 * by tag.
 */
#pragma once

#include "client2/od/zelElementArray.h"
#include "client2/od/zelExpandableClass.h"

// IPI descriptor pointer, tag 0x09: the ES whose IP identification data applies.
class zelIPI_DescriptorPointer : public zelBaseDescriptor {
public:
    // This tag has to equal the one in the array alias below, or the list would not accept its own
    // elements when read back.
    zelIPI_DescriptorPointer() : zelBaseDescriptor(0x09) {}
    const char* getClassName() const override { return "IPI_DescriptorPointer"; }

    zelScalarField ipiEsId{16};

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};

// IPMP descriptor pointer, tag 0x0A.
class zelIPMP_DescriptorPointer : public zelBaseDescriptor {
public:
    zelIPMP_DescriptorPointer() : zelBaseDescriptor(0x0A) {}
    const char* getClassName() const override { return "IPMP_DescriptorPointer"; }

    // Eight bits, so identifiers run from 0 to 255.
    zelScalarField ipmpDescriptorId{8};

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};

using zelIPI_DescriptorPointerArray = zelDescriptorArrayOf<zelIPI_DescriptorPointer, 0x09>;
using zelIPMP_DescriptorPointerArray = zelDescriptorArrayOf<zelIPMP_DescriptorPointer, 0x0A>;
