/*
 * Carries the sync layer configuration in either direction. Values read early decide what follows:
 * predefined opens the block of flags and lengths, durationFlag the three timing fields, and
 * useTimeStampsFlag with timeStampLength the two start stamps. The order of calls is therefore the
 * layout itself and cannot be changed.
 */
#include "client2/od/zelSLConfigDescriptor.h"

namespace {

// The stamps' width comes from the stream, so they cannot be scalar fields, which are declared
// with a fixed width.
void serializeWide(zelBitBuffer& buffer, int direction, zelUInt32& value, int bits,
                   const char* name) {
    if (direction == zel::od::reading)
        value = buffer.readBits(bits, name);
    else
        buffer.writeBits(value, bits);
}

} // namespace

int zelSLConfigDescriptor::serializeBody(zelBitBuffer& buffer, int direction) {
    predefined.serialize(buffer, direction, "predefined");
    if (predefined.getValue() == 0) {
        useAccessUnitStartFlag.serialize(buffer, direction, "   useAccessUnitStartFlag");
        useAccessUnitEndFlag.serialize(buffer, direction, "   useAccessUnitEndFlag");
        useRandomAccessPointFlag.serialize(buffer, direction, "   useRandomAccessPointFlag");
        hasRandomAccessUnitsOnlyFlag.serialize(buffer, direction,
                                               "   hasRandomAccessUnitsOnlyFlag");
        usePaddingFlag.serialize(buffer, direction, "   usePaddingFlag");
        useTimeStampsFlag.serialize(buffer, direction, "   useTimeStampsFlag");
        useIdleFlag.serialize(buffer, direction, "   useIdleFlag");
        durationFlag.serialize(buffer, direction, "   durationFlag");
        timeStampResolution.serialize(buffer, direction, "   timeStampResolution");
        ocrResolution.serialize(buffer, direction, "   OCRResolution");
        timeStampLength.serialize(buffer, direction, "   timeStampLength");
        ocrLength.serialize(buffer, direction, "   OCRLength");
        auLength.serialize(buffer, direction, "   AU_Length");
        instantBitrateLength.serialize(buffer, direction, "   instantBitrateLength");
        degradationPriorityLength.serialize(buffer, direction, "   degradationPriorityLength");
        auSeqNumLength.serialize(buffer, direction, "   AU_seqNumLength");
        packetSeqNumLength.serialize(buffer, direction, "   packetSeqNumLength");
        reserved.serialize(buffer, direction, "   reserved1");
    }
    // Tested outside the block above: with another predefined value, a new object's flag is still
    // 0 and nothing is carried.
    if (durationFlag.getValue() == 1) {
        timeScale.serialize(buffer, direction, "timeScale");
        accessUnitDuration.serialize(buffer, direction, "accessUnitDuration");
        compositionUnitDuration.serialize(buffer, direction, "compositionUnitDuration");
    }
    // A new object with a nonzero predefined also enters here, but its timeStampLength is 0, so
    // the stamps take no bits.
    if (useTimeStampsFlag.getValue() == 0) {
        const int bits = static_cast<int>(timeStampLength.getValue());
        serializeWide(buffer, direction, startDecodingTimeStamp, bits, "startDecodingTimeStamp");
        serializeWide(buffer, direction, startCompositionTimeStamp, bits,
                      "startCompositionTimeStamp");
    }
    // Only the stamps can end inside a byte: two of 30 bits make 60, leaving 4 to skip.
    buffer.byteAlign();
    return zel::od::ok;
}
