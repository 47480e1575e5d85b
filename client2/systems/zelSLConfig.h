#pragma once

#include "runtime/zelTypes.h"

class zelSLConfigDescriptor;

// The numbers that shape one stream's SL packet headers, taken out of its SL configuration
// descriptor. Both the header reader and the tests' packet writer work from this record, so that
// a configuration means the same to each of them.
//
// Lengths are bit counts as the descriptor gives them (up to 255). A length the clock cannot use
// (above 64 bits, or with a resolution of 0) still shapes the header, so the payload is found
// where the writer put it; only the values are not used (see hasTimeStamps, hasOcr).
struct zelSLConfig {
    bool useAccessUnitStartFlag = false;
    bool useAccessUnitEndFlag = false;
    bool useRandomAccessPointFlag = false;
    bool usePaddingFlag = false;
    bool useTimeStampsFlag = false;
    bool useIdleFlag = false;
    zelUInt32 timeStampResolution = 0;
    zelUInt32 ocrResolution = 0;
    zelUInt32 timeStampLength = 0;
    zelUInt32 ocrLength = 0;
    zelUInt32 auLength = 0;
    zelUInt32 instantBitrateLength = 0;
    zelUInt32 degradationPriorityLength = 0;
    zelUInt32 auSeqNumLength = 0;
    zelUInt32 packetSeqNumLength = 0;

    // Time stamps that can be turned into milliseconds: a length of 1 to 64 bits and a
    // resolution above 0.
    bool hasTimeStamps() const {
        return useTimeStampsFlag && timeStampLength > 0 && timeStampLength <= 64 &&
               timeStampResolution > 0;
    }
    // Object clock references that can be used, on the same terms.
    bool hasOcr() const { return ocrLength > 0 && ocrLength <= 64 && ocrResolution > 0; }

    // A descriptor with a predefined value carries none of the fields: every packet is then a
    // whole unit without a header.
    static zelSLConfig fromDescriptor(const zelSLConfigDescriptor& descriptor);
};
