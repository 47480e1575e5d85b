#pragma once

#include "client2/od/zelElementArray.h"
#include "client2/od/zelExpandableClass.h"

// Decoder-specific information, tag 0x05: the whole body, as the stream's decoder reads it.
class zelDecoderSpecificInfo : public zelBaseDescriptor {
public:
    zelDecoderSpecificInfo() : zelBaseDescriptor(0x05) {}
    const char* getClassName() const override { return "DecoderSpecificInfo"; }

    zelByteString data;

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};

using zelDecoderSpecificInfoArray = zelDescriptorArrayOf<zelDecoderSpecificInfo, 0x05>;

// Decoder configuration, tag 0x04: which decoder a stream needs and how it is fed.
class zelDecoderConfigDescriptor : public zelBaseDescriptor {
public:
    zelDecoderConfigDescriptor() : zelBaseDescriptor(0x04) {}
    const char* getClassName() const override { return "DecoderConfigDescriptor"; }

    // The first decoder-specific information, or null.
    const zelDecoderSpecificInfo* getDecoderSpecificInfo() const {
        return decoderSpecificInfo.getAt(0);
    }

    zelScalarField objectTypeIndication{8};
    zelScalarField streamType{6};
    zelScalarField upStream{1};
    zelScalarField reserved{1};
    zelScalarField bufferSizeDB{24};
    zelScalarField maxBitrate{32};
    zelScalarField avgBitrate{32};
    zelDecoderSpecificInfoArray decoderSpecificInfo{0, 1};

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};
