/*
 * Declares the fields of two identification descriptors over a base that passes their tag on. Each
 * scalar field is constructed with its width in bits, and serializeBody moves the fields in the
 * order they are declared. The title and value strings take their size from the length field
 * before them, while the content identifier has no length of its own.
 */
#pragma once

#include "client2/od/zelExpandableClass.h"

// Intellectual property identification, tags 0x07 and 0x08.
class zelIP_IdentificationDataSet : public zelBaseDescriptor {
protected:
    explicit zelIP_IdentificationDataSet(zelUInt32 tag) : zelBaseDescriptor(tag) {}
};

// Content identification, tag 0x07.
class zelContentIdentificationDescriptor : public zelIP_IdentificationDataSet {
public:
    zelContentIdentificationDescriptor() : zelIP_IdentificationDataSet(0x07) {}
    const char* getClassName() const override { return "ContentIdentificationDescriptor"; }

    // This field and the four below fill the first byte together: 2 + 1 + 1 + 1 + 3 bits.
    zelScalarField compatibility{2};
    zelScalarField contentTypeFlag{1};
    zelScalarField contentIdentifierFlag{1};
    zelScalarField protectedContent{1};
    zelScalarField reserved{3};
    // Left untouched by serializeBody unless contentTypeFlag is 1, so test the flag before relying
    // on the value.
    zelScalarField contentType{8};
    zelScalarField contentIdentifierType{8};
    zelByteString contentIdentifier; // the rest of the body

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};

// Supplementary content identification, tag 0x08.
class zelSupplContentIdentificationDescriptor : public zelIP_IdentificationDataSet {
public:
    zelSupplContentIdentificationDescriptor() : zelIP_IdentificationDataSet(0x08) {}
    const char* getClassName() const override { return "SupplContentIdentificationDescriptor"; }

    zelScalarField languageCode{24};
    zelScalarField supplContentIdentifierTitleLength{8};
    zelByteString supplContentIdentifierTitle;
    zelScalarField supplContentIdentifierValueLength{8};
    zelByteString supplContentIdentifierValue;

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};
