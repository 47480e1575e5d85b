/*
 * Parses the decoder-specific information of an advanced simple stream into a zelVideoLayer and
 * allocates the layer. aspConfigureLayer clears the layer and runs configure, which reads the
 * sequence, object and layer headers in stream order; aspReadVideoObjectLayer hands the tail of
 * its header to readSpriteFields and then readTextureFields. They all advance one shared bit
 * reader, so each has to consume exactly the bits of its own fields, including those whose values
 * are dropped. A refusal travels back as false together with a text. aspLayerVersion stands apart:
 * it scans with a reader of its own and touches no layer.
 */
#include "client2/decoders/video/advancedSimple/zelASPvol.h"

#include "client2/decoders/video/common/zelTextureTables.h"
#include "client2/decoders/video/common/zelVideoDiag.h"
#include "client2/decoders/video/simple/zelVideoDecoder.h"

#include <cstring>

namespace zel::vdec {

namespace {

constexpr zelUInt32 startCodePrefix = 0x000001;
constexpr zelUInt32 visualObjectSequenceStart = 0x1B0;
constexpr zelUInt32 userDataStart = 0x1B2;
constexpr zelUInt32 visualObjectStart = 0x1B5;
constexpr int fineGranularityScalable = 18;

// Reports a failure and says why the layer is refused.
bool refuse(int code, int line, const char* file, const char** refusal, const char* why) {
    // The text is stored only while the slot is still null, so the first reason found wins. The
    // result is false in every case, which lets callers return the call itself.
    report(code, line, file);
    if (refusal && !*refusal)
        *refusal = why;
    return false;
}

// Expands to code that uses a variable called refusal, so it works only in functions that have one
// in scope. As a macro it records the line and file of the refusing check rather than those of
// refuse.
#define ZEL_ASP_REFUSE(code, why) refuse((code), __LINE__, __FILE__, refusal, (why))

bool marker(zelBitReader& reader) {
    return getBit(reader) == 1;
}

// The sequence header is optional. Its start code is only peeked at, so when it is absent nothing
// is consumed and the caller goes on at the same bit.
bool readSequenceAndObject(zelBitReader& reader, zelVideoLayer& layer, const char** refusal) {
    if (peekBits(reader, 32) != visualObjectSequenceStart)
        return true;
    skipBits(reader, 32);
    layer.profileAndLevel = static_cast<int>(getBits(reader, 8));
    if (peekBits(reader, 32) == userDataStart) {
        skipBits(reader, 32);
        // Steps a byte at a time up to the next start code prefix, which stays unread because the
        // check below wants the full 32-bit code. The atEnd test ends the search when no further
        // start code follows.
        while (!atEnd(reader) && peekBits(reader, 24) != startCodePrefix)
            skipBits(reader, 8);
    }
    layer.width = layer.height = 0;
    if (getBits(reader, 32) != visualObjectStart)
        return ZEL_ASP_REFUSE(diag::missingStartCode, "the visual object header is missing");
    // Both values are read just to move past them; layer.verid is taken from the video object
    // layer header instead.
    if (getBit(reader)) {
        getBits(reader, 4); // visual_object_verid
        getBits(reader, 3); // visual_object_priority
    }
    if (getBits(reader, 4) != 1)
        return ZEL_ASP_REFUSE(diag::unsupportedVersion, "the visual object is not video");
    // The signal description is passed over: 4 bits of format and range, then, if the next flag is
    // set, 24 bits holding three 8-bit colour codes.
    if (getBit(reader)) { // video_signal_type
        getBits(reader, 4);
        if (getBit(reader))
            getBits(reader, 24);
    }
    return true;
}

bool readSpriteFields(zelBitReader& reader, zelVideoLayer& layer, const char** refusal) {
    if (layer.spriteEnable == 0)
        return true;
    if (layer.spriteEnable != 2) {
        // Static sprites (and the reserved value 3) need sprite decoding, which is not built.
        return ZEL_ASP_REFUSE(diag::unsupportedTool, "static sprites are not decoded");
    }
    if (layer.verid == 1) {
        // Version 1 layers have no global motion compensation: sprite_enable is one bit.
        return ZEL_ASP_REFUSE(diag::unsupportedTool, "static sprites are not decoded");
    }
    // Global motion sprites carry no sprite size or position fields, so the point count follows
    // sprite_enable directly.
    layer.warpingPoints = static_cast<int>(getBits(reader, 6));
    // The 6-bit field can hold up to 63, but the warping is defined by at most three picture
    // corners.
    if (layer.warpingPoints > 3)
        return ZEL_ASP_REFUSE(diag::vlcMiss, "more than three warping points");
    layer.warpingAccuracy = static_cast<int>(getBits(reader, 2));
    if (getBit(reader)) {
        // Its factor would have to be read from every S-VOP header and applied.
        return ZEL_ASP_REFUSE(diag::unsupportedTool, "sprite brightness change is not decoded");
    }
    return true;
}

bool readTextureFields(zelBitReader& reader, zelVideoLayer& layer, const char** refusal) {
    layer.not8Bit = static_cast<int>(getBit(reader));
    if (layer.not8Bit) {
        // An explicit depth is accepted as long as it says 8 bits with a quantiser precision of 3
        // to 9. Depths of 3 or less are reported as broken syntax, the other depths as
        // unsupported.
        layer.quantPrecision = static_cast<int>(getBits(reader, 4));
        layer.bitsPerPixel = static_cast<int>(getBits(reader, 4));
        if (layer.bitsPerPixel <= 3)
            return ZEL_ASP_REFUSE(diag::syntaxError, "the sample depth is 3 bits or less");
        // Pictures are stored in bytes: only 8-bit samples and the usual quantiser range.
        if (layer.bitsPerPixel != 8 || layer.quantPrecision < 3 || layer.quantPrecision > 9)
            return ZEL_ASP_REFUSE(diag::unsupportedValue, "only 8-bit samples are decoded");
    }
    layer.quantType = static_cast<int>(getBit(reader));
    // Both matrices get the defaults whatever quantType says, so a layer that sends only one
    // matrix, or none, still has two complete ones of 64 entries.
    std::memcpy(layer.intraMatrix, tables::defaultIntraMatrix, 64);
    std::memcpy(layer.nonIntraMatrix, tables::defaultNonIntraMatrix, 64);
    if (layer.quantType) {
        if (getBit(reader))
            readQuantiserMatrix(reader, layer.intraMatrix, tables::defaultIntraMatrix);
        if (getBit(reader))
            readQuantiserMatrix(reader, layer.nonIntraMatrix, tables::defaultNonIntraMatrix);
    }
    // Version 1 headers do not contain this bit. Reading it regardless would shift every later
    // field by one bit.
    if (layer.verid != 1)
        layer.quarterSample = static_cast<int>(getBit(reader));
    // The flag is inverted: 1 means that no estimation header follows.
    layer.complexityEstimationDisable = static_cast<int>(getBit(reader));
    if (!layer.complexityEstimationDisable) {
        // Its header would change every VOP header, and it is not read.
        return ZEL_ASP_REFUSE(diag::unsupportedTool,
                              "complexity estimation headers are not decoded");
    }
    layer.resyncMarkerDisable = static_cast<int>(getBit(reader));
    layer.dataPartitioned = static_cast<int>(getBit(reader));
    // The reversible VLC bit is present only in data-partitioned layers; otherwise the value is
    // set to 0 without reading.
    layer.reversibleVlc = layer.dataPartitioned ? static_cast<int>(getBit(reader)) : 0;
    if (layer.reversibleVlc)
        return ZEL_ASP_REFUSE(diag::unsupportedTool, "reversible VLCs are not decoded");
    if (layer.dataPartitioned && !layer.obmcDisable) {
        // Overlapping needs the right neighbour's vectors, which a partition may not hold.
        return ZEL_ASP_REFUSE(diag::unsupportedTool,
                              "overlapped motion with data partitioning is not decoded");
    }
    // These two flags, too, exist only in layers whose version is not 1.
    if (layer.verid != 1) {
        if (getBit(reader))
            return ZEL_ASP_REFUSE(diag::unsupportedTool, "NEWPRED is not decoded");
        if (getBit(reader))
            return ZEL_ASP_REFUSE(diag::unsupportedTool, "reduced-resolution VOPs are not decoded");
    }
    layer.scalability = static_cast<int>(getBit(reader));
    // Tested ahead of the general scalability refusal so that the combination is reported under
    // its own code.
    if (layer.scalability && layer.spriteEnable == 2)
        return ZEL_ASP_REFUSE(diag::spriteWithScalability,
                              "global motion compensation with scalability");
    if (layer.scalability) {
        // A first layer that claims to be an enhancement layer has no base to refer to.
        return ZEL_ASP_REFUSE(diag::unsupportedTool, "scalable layers are not decoded");
    }
    return true;
}

bool configure(const zelUInt8* data, zelUInt32 size, zelVideoLayer& layer, const char** refusal) {
    zelBitReader& reader = layer.reader;
    initBitReader(reader, data, size);
    if (!readSequenceAndObject(reader, layer, refusal))
        return false;
    // Start codes begin on byte boundaries, while the object header's fields may end inside a
    // byte.
    alignBits(reader);
    // A video object start code is 0x100 to 0x11F, so its upper 27 bits equal 8 and its lower 5
    // bits are the object's number. 0x105, for example, gives 0x105 >> 5 = 8 and id 5.
    if (getBits(reader, 27) != 8)
        return ZEL_ASP_REFUSE(diag::missingStartCode, "the video object header is missing");
    layer.videoObjectId = static_cast<int>(getBits(reader, 5));
    if (peekBits(reader, 24) != startCodePrefix) {
        // Short-header streams have no layer header; the simple decoder takes them.
        layer.shortHeader = 1;
        return ZEL_ASP_REFUSE(diag::unsupportedTool, "short-header streams are not decoded here");
    }
    if (!aspReadVideoObjectLayer(reader, layer, refusal))
        return false;
    // The header reads above do not test for the end of the data one by one. This single check
    // catches a truncated configuration before its size fields are used for allocation.
    if (reader.overrun)
        return ZEL_ASP_REFUSE(diag::syntaxError, "the configuration ends inside its headers");
    if (!validLayerSize(layer)) {
        if (refusal && !*refusal)
            *refusal = "the picture size is 0 or too large";
        return false;
    }
    layer.govSeen = layer.brokenLink = 0;
    // Allocation comes after all header checks, so a refused stream never gets as far as claiming
    // memory for pictures.
    setRect(layer.picture, 0, 0, layer.width, layer.height);
    if (!allocateLayer(layer)) {
        if (refusal && !*refusal)
            *refusal = "out of memory";
        return false;
    }
    return true;
}

} // namespace

bool aspReadVideoObjectLayer(zelBitReader& reader, zelVideoLayer& layer, const char** refusal) {
    // Layer start codes have the values 0x20 to 0x2F, hence the test of the upper four bits alone.
    if (!nextStartCode(reader) || (getBits(reader, 8) >> 4) != 2)
        return ZEL_ASP_REFUSE(diag::syntaxError, "the video object layer header is missing");
    getBits(reader, 1); // random_accessible_vol
    if (getBits(reader, 8) == fineGranularityScalable) {
        return ZEL_ASP_REFUSE(diag::unsupportedTool,
                              "fine granularity scalable layers are not decoded");
    }
    // Version 1 holds unless the header carries an identifier. The value decides below which
    // fields exist and how wide sprite_enable is, so it has to be settled first.
    layer.verid = 1;
    if (getBit(reader)) {
        layer.verid = static_cast<int>(getBits(reader, 4));
        getBits(reader, 3); // video_object_layer_priority
    }
    if (getBits(reader, 4) == 15) { // aspect_ratio_info: extended PAR
        getBits(reader, 8);
        getBits(reader, 8);
    }
    if (getBit(reader)) {     // vol_control_parameters
        getBits(reader, 3);   // chroma_format, low_delay
        // Bit rate, buffer size and occupancy with their marker bits take 15 + 1 + 15 + 48 = 79
        // bits; none of them is kept.
        if (getBit(reader)) { // vbv_parameters
            getBits(reader, 15);
            getBits(reader, 1);
            getBits(reader, 15);
            skipBits(reader, 48);
        }
    }
    const int shape = static_cast<int>(getBits(reader, 2));
    if (shape == 3 && layer.verid != 1)
        getBits(reader, 4); // video_object_layer_shape_extension
    if (!marker(reader))
        return ZEL_ASP_REFUSE(diag::syntaxError, "a marker bit of the layer header is 0");
    layer.timeIncrementResolution = static_cast<int>(getBits(reader, 16));
    if (!marker(reader))
        return ZEL_ASP_REFUSE(diag::syntaxError, "a marker bit of the layer header is 0");
    if (layer.timeIncrementResolution == 0)
        return ZEL_ASP_REFUSE(diag::timeResolution, "the time resolution is 0");
    // Finds the smallest width, at least 1, whose range covers the increments 0 to resolution - 1:
    // 25 needs 5 bits (32), 30000 needs 15 (32768), and 1 still takes 1 bit. A 16-bit resolution
    // never needs more than 16.
    int bits = 1;
    while (bits < 16 && (1 << bits) < layer.timeIncrementResolution)
        ++bits;
    layer.timeIncrementBits = bits;
    // The fixed increment is coded with the width just derived, so it can be skipped only after
    // that loop.
    if (getBit(reader)) // fixed_vop_rate
        getBits(reader, bits);
    layer.shape = shape == 3 ? 2 : shape;
    if (shape != 0) {
        // Only rectangular layers carry a size; this decoder has no shape tools.
        return ZEL_ASP_REFUSE(diag::unsupportedTool, "only rectangular shapes are decoded");
    }
    if (!marker(reader))
        return ZEL_ASP_REFUSE(diag::syntaxError, "a marker bit of the layer header is 0");
    layer.width = static_cast<int>(getBits(reader, 13));
    if (!marker(reader))
        return ZEL_ASP_REFUSE(diag::syntaxError, "a marker bit of the layer header is 0");
    layer.height = static_cast<int>(getBits(reader, 13));
    if (!marker(reader))
        return ZEL_ASP_REFUSE(diag::syntaxError, "a marker bit of the layer header is 0");
    if (getBit(reader))
        return ZEL_ASP_REFUSE(diag::unsupportedTool, "interlaced video is not decoded");
    layer.interlaced = 0;
    // Has to be stored before readTextureFields runs, which tests it together with data
    // partitioning.
    layer.obmcDisable = static_cast<int>(getBit(reader));
    layer.spriteEnable = static_cast<int>(getBits(reader, layer.verid == 1 ? 1 : 2));
    if (!readSpriteFields(reader, layer, refusal))
        return false;
    return readTextureFields(reader, layer, refusal);
}

bool aspConfigureLayer(const zelUInt8* data, zelUInt32 size, zelVideoLayer& layer,
                       const char** refusal) {
    // Nothing of an earlier configuration (or of a record never configured) may leak in.
    layer = zelVideoLayer{};
    // A local pointer starts at null, as refuse needs for storing a text. It also keeps the reason
    // apart from whatever the caller's pointer held and works when the caller passes none.
    const char* why = nullptr;
    if (configure(data, size, layer, &why)) {
        if (refusal)
            *refusal = nullptr;
        return true;
    }
    // Drops fields and pictures of a half-finished configuration, so that a failed call leaves a
    // blank layer.
    layer = zelVideoLayer{};
    if (refusal)
        *refusal = why ? why : "the configuration is broken";
    return false;
}

int aspLayerVersion(const zelUInt8* data, zelUInt32 size) {
    zelBitReader reader;
    initBitReader(reader, data, size);
    // Each pass stops behind a start code prefix; codes of other headers are left alone and the
    // search goes on to the next one.
    while (nextStartCode(reader)) {
        if ((peekBits(reader, 8) >> 4) != 2)
            continue;
        skipBits(reader, 8 + 1 + 8); // start code value, random_accessible_vol, type indication
        const int version = getBit(reader) ? static_cast<int>(getBits(reader, 4)) : 1;
        // A header cut off before its version counts as not found, since the bits read would not
        // be the stream's.
        return reader.overrun ? 0 : version;
    }
    return 0;
}

} // namespace zel::vdec
