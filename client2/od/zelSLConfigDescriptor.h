#pragma once

#include "client2/od/zelExpandableClass.h"

// SL configuration, tag 0x06: how the sync layer packets of a stream are built. With a
// predefined value other than 0 only that value is carried and the rest stays 0.
class zelSLConfigDescriptor : public zelBaseDescriptor {
public:
    zelSLConfigDescriptor() : zelBaseDescriptor(0x06) {}
    const char* getClassName() const override { return "SLConfigDescriptor"; }

    zelScalarField predefined{8};
    zelScalarField useAccessUnitStartFlag{1};
    zelScalarField useAccessUnitEndFlag{1};
    zelScalarField useRandomAccessPointFlag{1};
    zelScalarField hasRandomAccessUnitsOnlyFlag{1};
    zelScalarField usePaddingFlag{1};
    zelScalarField useTimeStampsFlag{1};
    zelScalarField useIdleFlag{1};
    zelScalarField durationFlag{1};
    zelScalarField timeStampResolution{32};
    zelScalarField ocrResolution{32};
    zelScalarField timeStampLength{8};
    zelScalarField ocrLength{8};
    zelScalarField auLength{8};
    zelScalarField instantBitrateLength{8};
    zelScalarField degradationPriorityLength{4};
    zelScalarField auSeqNumLength{5};
    zelScalarField packetSeqNumLength{5};
    zelScalarField reserved{2};
    zelScalarField timeScale{32};
    zelScalarField accessUnitDuration{16};
    zelScalarField compositionUnitDuration{16};
    // timeStampLength bits each; the low 32 bits are kept.
    zelUInt32 startDecodingTimeStamp = 0;
    zelUInt32 startCompositionTimeStamp = 0;

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};
