#pragma once

#include "client2/od/zelElementArray.h"
#include "client2/od/zelExpandableClass.h"

#include <vector>

// Object content information descriptors, tags 0x40 to 0x5F. They are read so that their
// bytes are consumed and kept in the tree; nothing in the player interprets them.
//
// Texts with an isUTF8_string flag count characters: with the flag 0 each character takes two
// bytes, kept as stored.
class zelOCI_Descriptor : public zelBaseDescriptor {
protected:
    explicit zelOCI_Descriptor(zelUInt32 tag) : zelBaseDescriptor(tag) {}
};

// Content classification, tag 0x40.
class zelContentClassificationDescriptor : public zelOCI_Descriptor {
public:
    zelContentClassificationDescriptor() : zelOCI_Descriptor(0x40) {}
    const char* getClassName() const override { return "ContentClassificationDescriptor"; }

    zelScalarField classificationEntity{32};
    zelScalarField classificationTable{16};
    zelByteString contentClassificationData; // the rest of the body

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};

// One keyword of a keyword descriptor.
struct zelKeyWord {
    zelScalarField keyWordLength{8};
    zelByteString keyWord;
};

// Keywords, tag 0x41.
class zelKeyWordDescriptor : public zelOCI_Descriptor {
public:
    zelKeyWordDescriptor() : zelOCI_Descriptor(0x41) {}
    const char* getClassName() const override { return "KeyWordDescriptor"; }

    zelScalarField languageCode{24};
    zelScalarField isUtf8String{1};
    zelScalarField keyWordCount{8};
    std::vector<zelKeyWord> keyWords;

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};

// Rating, tag 0x42: laid out and read as a content classification.
class zelRatingDescriptor : public zelOCI_Descriptor {
public:
    zelRatingDescriptor() : zelOCI_Descriptor(0x42) {}
    const char* getClassName() const override { return "RatingDescriptor"; }

    zelScalarField ratingEntity{32};
    zelScalarField ratingCriteria{16};
    zelByteString ratingInfo; // the rest of the body

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};

// Language, tag 0x43.
class zelLanguageDescriptor : public zelOCI_Descriptor {
public:
    zelLanguageDescriptor() : zelOCI_Descriptor(0x43) {}
    const char* getClassName() const override { return "LanguageDescriptor"; }

    zelScalarField languageCode{24};

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};

using zelLanguageDescriptorArray = zelDescriptorArrayOf<zelLanguageDescriptor, 0x43>;

// Short textual description, tag 0x44.
class zelShortTextualDescriptor : public zelOCI_Descriptor {
public:
    zelShortTextualDescriptor() : zelOCI_Descriptor(0x44) {}
    const char* getClassName() const override { return "ShortTextualDescriptor"; }

    zelScalarField languageCode{24};
    zelScalarField isUtf8String{1};
    zelScalarField eventNameLength{8};
    zelByteString eventName;
    zelScalarField eventTextLength{8};
    zelByteString eventText;

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};

// One item of an expanded textual description.
struct zelTextItem {
    zelScalarField itemDescriptionLength{8};
    zelByteString itemDescription;
    zelScalarField itemLength{8};
    zelByteString itemText;
};

// Expanded textual description, tag 0x45.
class zelExpandedTextualDescriptor : public zelOCI_Descriptor {
public:
    zelExpandedTextualDescriptor() : zelOCI_Descriptor(0x45) {}
    const char* getClassName() const override { return "ExpandedTextualDescriptor"; }

    zelScalarField languageCode{24};
    zelScalarField isUtf8String{1};
    zelScalarField itemCount{8};
    std::vector<zelTextItem> items;
    // Carried as 8-bit textLength values: each 255 adds 255 and another value follows.
    zelUInt32 nonItemTextLength = 0;
    zelByteString nonItemText;

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};

// One name of a creator name descriptor.
struct zelCreatorName {
    zelScalarField languageCode{24};
    zelScalarField isUtf8String{1};
    zelScalarField nameLength{8};
    zelByteString name;
};

// Content creator names (tag 0x46) and OCI creator names (tag 0x48) share one layout.
class zelCreatorNameDescriptor : public zelOCI_Descriptor {
public:
    zelScalarField count{8}; // contentCreatorCount or OCICreatorCount
    std::vector<zelCreatorName> names;

protected:
    explicit zelCreatorNameDescriptor(zelUInt32 tag) : zelOCI_Descriptor(tag) {}
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};

class zelContentCreatorNameDescriptor : public zelCreatorNameDescriptor {
public:
    zelContentCreatorNameDescriptor() : zelCreatorNameDescriptor(0x46) {}
    const char* getClassName() const override { return "ContentCreatorNameDescriptor"; }
};

class zelOCICreatorNameDescriptor : public zelCreatorNameDescriptor {
public:
    zelOCICreatorNameDescriptor() : zelCreatorNameDescriptor(0x48) {}
    const char* getClassName() const override { return "OCICreatorNameDescriptor"; }
};

// Content creation date (tag 0x47) and OCI creation date (tag 0x49): a 40-bit date, the
// Modified Julian Date and then hours, minutes and seconds as binary-coded decimal digits.
class zelCreationDateDescriptor : public zelOCI_Descriptor {
public:
    zelScalarField modifiedJulianDate{16};
    zelScalarField hourTens{4};
    zelScalarField hourUnits{4};
    zelScalarField minuteTens{4};
    zelScalarField minuteUnits{4};
    zelScalarField secondTens{4};
    zelScalarField secondUnits{4};

protected:
    explicit zelCreationDateDescriptor(zelUInt32 tag) : zelOCI_Descriptor(tag) {}
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};

class zelContentCreationDateDescriptor : public zelCreationDateDescriptor {
public:
    zelContentCreationDateDescriptor() : zelCreationDateDescriptor(0x47) {}
    const char* getClassName() const override { return "ContentCreationDateDescriptor"; }
};

class zelOCICreationDateDescriptor : public zelCreationDateDescriptor {
public:
    zelOCICreationDateDescriptor() : zelCreationDateDescriptor(0x49) {}
    const char* getClassName() const override { return "OCICreationDateDescriptor"; }
};

// Segment, tag 0x65: a named stretch of the content, start and duration in seconds.
class zelSegmentDescriptor : public zelOCI_Descriptor {
public:
    zelSegmentDescriptor() : zelOCI_Descriptor(0x65) {}
    const char* getClassName() const override { return "SegmentDescriptor"; }

    double start = 0;
    double duration = 0;
    zelScalarField segmentNameLength{8};
    zelByteString segmentName;

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};
