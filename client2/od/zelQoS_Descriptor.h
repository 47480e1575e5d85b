/*
 * Declares the QoS descriptor and the qualifiers it holds. The qualifier classes differ only in
 * tag and class name, while zelQoS_ValueQualifier holds the value and serialises it for them.
 * Their tags must match the entries in the qualifier tag table, through which new objects are
 * made.
 */
#pragma once

#include "client2/od/zelElementArray.h"
#include "client2/od/zelExpandableClass.h"

// A QoS qualifier: one 32-bit value after its tag and size.
class zelQoS_ValueQualifier : public zelQoS_Qualifier {
public:
    zelScalarField value{32};

protected:
    // Protected, so that a qualifier is made only through a class that fixes its tag.
    explicit zelQoS_ValueQualifier(zelUInt32 tag) : zelQoS_Qualifier(tag) {}
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};

class zelQoS_Qualifier_MAX_DELAY : public zelQoS_ValueQualifier {
public:
    zelQoS_Qualifier_MAX_DELAY() : zelQoS_ValueQualifier(0x01) {}
    const char* getClassName() const override { return "QoS_Qualifier_MAX_DELAY"; }
};

class zelQoS_Qualifier_PREF_MAX_DELAY : public zelQoS_ValueQualifier {
public:
    zelQoS_Qualifier_PREF_MAX_DELAY() : zelQoS_ValueQualifier(0x02) {}
    const char* getClassName() const override { return "QoS_Qualifier_PREF_MAX_DELAY"; }
};

// The tag skips 0x03, which has no class.
class zelQoS_Qualifier_MAX_GAP_LOSS : public zelQoS_ValueQualifier {
public:
    zelQoS_Qualifier_MAX_GAP_LOSS() : zelQoS_ValueQualifier(0x04) {}
    const char* getClassName() const override { return "QoS_Qualifier_MAX_GAP_LOSS"; }
};

// From here the tags continue at 0x41.
class zelQoS_Qualifier_MAX_AU_SIZE : public zelQoS_ValueQualifier {
public:
    zelQoS_Qualifier_MAX_AU_SIZE() : zelQoS_ValueQualifier(0x41) {}
    const char* getClassName() const override { return "QoS_Qualifier_MAX_AU_SIZE"; }
};

class zelQoS_Qualifier_AVG_AU_SIZE : public zelQoS_ValueQualifier {
public:
    zelQoS_Qualifier_AVG_AU_SIZE() : zelQoS_ValueQualifier(0x42) {}
    const char* getClassName() const override { return "QoS_Qualifier_AVG_AU_SIZE"; }
};

class zelQoS_Qualifier_MAX_AU_RATE : public zelQoS_ValueQualifier {
public:
    zelQoS_Qualifier_MAX_AU_RATE() : zelQoS_ValueQualifier(0x43) {}
    const char* getClassName() const override { return "QoS_Qualifier_MAX_AU_RATE"; }
};

// QoS descriptor, tag 0x0C: the qualifiers are read up to the end of the body whatever
// predefined holds.
class zelQoS_Descriptor : public zelBaseDescriptor {
public:
    zelQoS_Descriptor() : zelBaseDescriptor(0x0C) {}
    const char* getClassName() const override { return "QoS_Descriptor"; }

    // Carried as a plain number; it does not decide whether qualifiers follow.
    zelScalarField predefined{8};
    // 0x01 and 0x43 are the lowest and highest tags of the qualifier classes above.
    zelQoS_QualifierRangeArray qualifiers{1, 255, 0x01, 0x43};

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};

using zelQoS_DescriptorArray = zelDescriptorArrayOf<zelQoS_Descriptor, 0x0C>;
