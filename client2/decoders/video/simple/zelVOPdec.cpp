// VOP and short-header picture headers, reference rotation and padding.
#include "client2/decoders/video/common/zelGlobalMotion.h"
#include "client2/decoders/video/common/zelVideoDiag.h"
#include "client2/decoders/video/simple/zelMBScalabledec.h"
#include "client2/decoders/video/simple/zelMBdec.h"
#include "client2/decoders/video/simple/zelVideoDecoder.h"

#include <utility>

namespace zel::vdec {

namespace {

// Only the last byte of the start code; nextStartCode has already consumed the 00 00 01 before it.
constexpr zelUInt32 vopStart = 0xB6;
constexpr zelUInt32 govStart = 0xB3;

// Finds the next VOP or GOV start code; false when the data ends first.
bool findVopOrGov(zelBitReader& reader, zelUInt32& code) {
    // Other start codes are passed over, since each round searches on from behind the code byte
    // just read.
    while (nextStartCode(reader)) {
        code = getBits(reader, 8);
        if (code == vopStart || code == govStart)
            return true;
    }
    return false;
}

// Must run before a reference is decoded: the last reference becomes previousReference to predict
// from, and the new picture overwrites the older store, now currentReference.
void rotateReferences(zelVideoLayer& layer) {
    std::swap(layer.previousReference, layer.currentReference);
}

// Runs after decoding, when the new picture is complete. The swaps keep its macroblock data and
// vectors as the previous ones for later pictures, and the padding extends the edges for motion
// vectors that point outside.
void finishReference(zelVideoLayer& layer) {
    std::swap(layer.macroblocks, layer.previousMacroblocks);
    std::swap(layer.vectors, layer.previousVectors);
    padReference(layer);
}

// Header outcome: 1 coded, 0 not coded, 255 syntax error.
int readVopHeader(zelBitReader& reader, zelVideoLayer& layer, zelUInt32 code) {
    if (code == govStart) {
        layer.govSeen = 1;
        layer.brokenLink = 0;
        const int hours = static_cast<int>(getBits(reader, 5));
        const int minutes = static_cast<int>(getBits(reader, 6));
        getBits(reader, 1);
        const int seconds = static_cast<int>(getBits(reader, 6));
        // Both clocks restart from the GOV time code: 1 h 2 min 3 s gives 3723. The VOP that
        // follows counts its whole seconds from there.
        layer.previousSeconds = layer.currentSeconds = 3600 * hours + 60 * minutes + seconds;
        const int closedGov = static_cast<int>(getBit(reader));
        const int brokenLink = static_cast<int>(getBit(reader));
        // The link counts as broken only for an open group; a closed one does not refer back
        // across its start.
        if (!closedGov && brokenLink)
            layer.brokenLink = 1;
        if (!nextStartCode(reader) || getBits(reader, 8) != vopStart) {
            ZEL_VDEC_REPORT(diag::syntaxError);
            return 255;
        }
    }
    layer.codingType = static_cast<int>(getBits(reader, 2));
    int count = 0;
    // Each 1 bit stands for one whole second passed since the base, and a 0 ends the run. The
    // overrun test stops the loop when the data run out.
    while (getBit(reader)) {
        if (reader.overrun)
            break;
        ++count;
    }
    // A base-layer B-VOP is shown before the reference decoded ahead of it, so its seconds count
    // from the reference before that one, which previousSeconds holds.
    const bool baseB = layer.codingType == vopB && layer.scalability == 0;
    const zelInt64 base = baseB ? layer.previousSeconds : layer.currentSeconds;
    if (getBit(reader) != 1) {
        ZEL_VDEC_REPORT(diag::syntaxError);
        return 255;
    }
    const zelInt64 increment = getBits(reader, layer.timeIncrementBits);
    if (getBit(reader) != 1) {
        ZEL_VDEC_REPORT(diag::syntaxError);
        return 255;
    }
    // B-VOPs leave the clocks alone. This runs before the coded bit is read, so a reference that
    // is not coded moves the time on too.
    if (!baseB) {
        layer.previousSeconds = layer.currentSeconds;
        layer.currentSeconds = base + count;
    }
    // With 30 ticks a second and both clocks at 0, a P-VOP with count 1 and increment 15 gets time
    // 45; a following B-VOP with count 0 and increment 20 gets 20, ahead of it.
    layer.vopTime = increment + (base + count) * layer.timeIncrementResolution;
    if (!getBit(reader)) {
        layer.interlaced = 0;
        return 0;
    }
    // S-VOPs exist only in layers with global motion compensation, where they are references
    // predicted like P-VOPs.
    const bool globalMotion = layer.codingType == vopS && layer.spriteEnable == 2;
    if (layer.codingType == vopS && !globalMotion) {
        ZEL_VDEC_REPORT(diag::syntaxError);
        return 255;
    }
    const bool predicted = layer.codingType == vopP || globalMotion;
    // The rounding bit is present only in predicted VOPs; for the others it must not be read, or
    // every later field would shift by one bit.
    layer.roundingType = predicted ? static_cast<int>(getBit(reader)) : 0;
    layer.intraDcVlcThr = static_cast<int>(getBits(reader, 3));
    layer.alternateVerticalScan = 0;
    if (globalMotion) {
        if (layer.warpingPoints > 0 &&
            !readSpriteTrajectory(reader, layer.warpingPoints, layer.spriteDu, layer.spriteDv))
            return 255;
        // The warping points sit at the corners of the picture as the header sizes it.
        setGlobalMotion(layer.warping, layer.warpingPoints, layer.warpingAccuracy, layer.spriteDu,
                        layer.spriteDv, layer.width, layer.height);
    }
    // Five bits of precision allow quantisers 1 to 31; 0 is refused as a syntax error.
    const int maxQuantiser = (1 << layer.quantPrecision) - 1;
    const int quantiser = static_cast<int>(getBits(reader, layer.quantPrecision));
    if (quantiser < 1 || quantiser > maxQuantiser) {
        ZEL_VDEC_REPORT(diag::syntaxError);
        return 255;
    }
    layer.quantiser = quantiser;
    if (layer.codingType == vopI) {
        layer.intraQuantiser = quantiser;
        layer.fcodeForward = layer.fcodeBackward = 1;
    } else {
        // Checked before they are kept: a later VOP that codes no fcodes of its
        // own (one that is not coded) goes on with these.
        const int forward = static_cast<int>(getBits(reader, 3));
        // Only a B-VOP codes a backward fcode. Other types carry the stored one through, so the
        // zero test below covers that value as well.
        const int backward =
            layer.codingType == vopB ? static_cast<int>(getBits(reader, 3)) : layer.fcodeBackward;
        if (forward == 0 || backward == 0) {
            ZEL_VDEC_REPORT(diag::syntaxError);
            return 255;
        }
        if (layer.codingType == vopB)
            layer.bQuantiser = quantiser;
        layer.fcodeForward = forward;
        layer.fcodeBackward = backward;
    }
    // Checked once the last field is read: a header cut short must not reach macroblock decoding.
    if (reader.overrun) {
        ZEL_VDEC_REPORT(diag::syntaxError);
        return 255;
    }
    return 1;
}

} // namespace

int decodeVop(const zelUInt8* data, zelUInt32 size, void* /*enhancementContext*/,
              zelVideoLayer& layer) {
    if (!layer.allocated)
        return 0;
    // The layer's own reader is used because macroblock decoding continues at the bit where the
    // header ends.
    zelBitReader& reader = layer.reader;
    initBitReader(reader, data, size);
    zelUInt32 code = 0;
    if (!findVopOrGov(reader, code))
        return 0;
    const int outcome = readVopHeader(reader, layer, code);
    if (outcome == 255)
        return 0; // a broken header decodes nothing and leaves the references alone
    const int type = layer.codingType;
    const bool reference =
        type == vopI || type == vopP || (type == vopS && layer.spriteEnable == 2);
    if (reference) {
        // Remembered for the B-VOPs that follow: after a reference that was not coded they are
        // dropped below, as one of their two references is absent.
        layer.lastReferenceCoded = static_cast<zelUInt8>(outcome);
        // An uncoded reference replaces only the latest time; previousReferenceTime keeps its
        // value because no picture was added.
        if (outcome != 0)
            layer.previousReferenceTime = layer.lastReferenceTime;
        layer.lastReferenceTime = layer.vopTime;
        layer.bVopCount = 0;
    } else if (type == vopB) {
        ++layer.bVopCount;
    }
    if (layer.lastReferenceCoded == 0 || (type != vopB && outcome == 0))
        return 0;
    // An intra VOP needs no earlier picture and so ends the broken link; until one arrives, the
    // other types are dropped.
    if (type == vopI && layer.govSeen)
        layer.brokenLink = 0;
    if (type != vopI && layer.brokenLink && layer.govSeen) {
        ZEL_VDEC_REPORT(diag::skippedAfterBrokenLink);
        return 0;
    }
    switch (type) {
    case vopI:
        rotateReferences(layer);
        decodeIntraVop(reader, layer);
        break;
    case vopP:
    case vopS:
        rotateReferences(layer);
        decodePredictedVop(reader, layer);
        break;
    case vopB:
        decodeBidirectionalVop(reader, layer);
        // Returns ahead of finishReference: a B picture goes to its own store and is never
        // predicted from, so neither the references nor the saved vectors may change.
        return 1;
    default:
        return 0;
    }
    finishReference(layer);
    return 1;
}

int decodeShortHeaderPicture(const zelUInt8* data, zelUInt32 size, zelVideoLayer& layer) {
    if (!layer.allocated)
        return 0;
    zelBitReader& reader = layer.reader;
    initBitReader(reader, data, size);
    // The 22-bit picture start code, sixteen zeros, a one and five zeros, is looked for at every
    // bit position rather than at byte boundaries.
    while (!atEnd(reader) && peekBits(reader, 22) != 0x20)
        skipBits(reader, 1);
    if (atEnd(reader))
        return 0;
    skipBits(reader, 22);
    getBits(reader, 8); // temporal_reference
    // The two fixed bits that follow the temporal reference, a 1 and then a 0.
    if (getBit(reader) != 1 || getBit(reader) != 0) {
        ZEL_VDEC_REPORT(diag::syntaxError);
        return 0;
    }
    getBits(reader, 3); // split screen, document camera, freeze release
    const int format = static_cast<int>(getBits(reader, 3));
    const int codingType = static_cast<int>(getBit(reader));
    const int options = static_cast<int>(getBits(reader, 4));
    const int quantiser = static_cast<int>(getBits(reader, 5));
    getBit(reader);          // zero_bit
    // Each 1 bit announces one more byte of supplemental data; overrun ends the loop on truncated
    // input.
    while (getBit(reader)) { // pei, psupp
        getBits(reader, 8);
        if (reader.overrun)
            break;
    }
    if (format < 1 || format > 5) {
        ZEL_VDEC_REPORT(diag::noPictureSize);
        return 0;
    }
    static const int widths[6] = {0, 128, 176, 352, 704, 1408};
    static const int heights[6] = {0, 96, 144, 288, 576, 1152};
    if (widths[format] != layer.width || heights[format] != layer.height) {
        // The layer's pictures were allocated for the configured size.
        ZEL_VDEC_REPORT(diag::invalidValue);
        return 0;
    }
    if (options != 0 || quantiser == 0 || reader.overrun) {
        // Optional H.263 modes are not part of the short header.
        ZEL_VDEC_REPORT(diag::unsupportedTool);
        return 0;
    }
    // Layer fields are written only from here on, so a picture refused above leaves the layer's
    // state and references as they were, apart from the reader.
    layer.intraQuantiser = layer.quantiser = quantiser;
    layer.govSeen = layer.brokenLink = 0;
    layer.roundingType = 0;
    layer.intraDcVlcThr = 0;
    layer.interlaced = 0;
    layer.alternateVerticalScan = 0;
    layer.vopTime = 1;
    layer.fcodeForward = layer.fcodeBackward = 1;
    // One bit was read, so the type is vopI or vopP; there are no B pictures that would need real
    // time distances, and a constant time will do.
    layer.codingType = codingType;
    layer.previousReferenceTime = layer.lastReferenceTime;
    layer.lastReferenceTime = 1;
    layer.bVopCount = 0;
    layer.lastReferenceCoded = 1;
    rotateReferences(layer);
    if (codingType == vopP)
        decodePredictedVop(reader, layer);
    else
        decodeIntraVop(reader, layer);
    finishReference(layer);
    return 1;
}

bool peekVopType(const zelUInt8* data, zelUInt32 size, int& type) {
    zelBitReader reader;
    initBitReader(reader, data, size);
    zelUInt32 code = 0;
    // A GOV header is skipped simply by searching on for the next start code; its time code is not
    // interpreted here.
    while (findVopOrGov(reader, code)) {
        if (code == vopStart) {
            type = static_cast<int>(getBits(reader, 2));
            return !reader.overrun;
        }
    }
    return false;
}

bool peekShortHeaderType(const zelUInt8* data, zelUInt32 size, int& type) {
    zelBitReader reader;
    initBitReader(reader, data, size);
    while (!atEnd(reader) && peekBits(reader, 22) != 0x20)
        skipBits(reader, 1);
    if (atEnd(reader))
        return false;
    // Skips 38 bits: start code, temporal reference, five flag bits and the source format. The
    // next bit is the coding type, as in decodeShortHeaderPicture, which alone checks the flags
    // and the format.
    skipBits(reader, 22 + 8 + 5 + 3);
    type = static_cast<int>(getBit(reader));
    return !reader.overrun;
}

} // namespace zel::vdec
