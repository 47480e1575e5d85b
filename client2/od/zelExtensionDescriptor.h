#pragma once

#include "client2/od/zelExpandableClass.h"

// Extension descriptors, tags 0x80 to 0xFE.
class zelExtensionDescriptor : public zelBaseDescriptor {
protected:
    explicit zelExtensionDescriptor(zelUInt32 tag) : zelBaseDescriptor(tag) {}
};

// Product version, tag 0x82: a length and that many bytes, not interpreted.
class zelKemroVersionDescriptor : public zelExtensionDescriptor {
public:
    zelKemroVersionDescriptor() : zelExtensionDescriptor(0x82) {}
    const char* getClassName() const override { return "KemroVersionDescriptor"; }

    zelScalarField length{8};
    zelByteString version;

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};
