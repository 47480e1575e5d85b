/*
 * Parses the configuration headers of a video layer into a zelVideoLayer and allocates the stores
 * and tables that decoding works on. configureLayer drives it: the first 22 bits tell a bare
 * short-header stream from one with visual object headers, the matching parser fills in the
 * fields, and only a layer of supported tools and valid size reaches allocateLayer. Header fields
 * written before a failure stay in the layer, while releaseLayer takes back the memory. The start
 * code search and reference padding here also serve picture decoding.
 */
#include "client2/decoders/video/simple/zelVideoDecoder.h"

#include "client2/decoders/video/common/zelTextureTables.h"
#include "client2/decoders/video/common/zelVideoDiag.h"

#include <cstdio>
#include <cstring>

namespace zel::vdec {

namespace {

// Compared with 24 bits, whereas the three codes below include the prefix and are compared with
// 32.
constexpr zelUInt32 startCodePrefix = 0x000001;
constexpr zelUInt32 visualObjectSequenceStart = 0x1B0;
constexpr zelUInt32 userDataStart = 0x1B2;
constexpr zelUInt32 visualObjectStart = 0x1B5;

// Short-header source formats 1 to 5: width, height, GOBs, macroblocks per GOB.
struct sourceFormat {
    int width;
    int height;
    int gobs;
    int macroblocksPerGob;
};
// Indexed by the format field itself; entry 0 only fills the place of a value setShortHeaderFormat
// refuses. In format 2, 9 GOBs of 11 macroblocks make the 99 of a 176x144 picture; in format 4 a
// GOB spans two macroblock rows, 2 x 44 = 88.
const sourceFormat sourceFormats[6] = {{0, 0, 0, 0},       {128, 96, 6, 8},
                                       {176, 144, 9, 11},  {352, 288, 18, 22},
                                       {704, 576, 18, 88}, {1408, 1152, 18, 352}};

// Marker bits are fixed at 1, so a 0 shows that the parser has lost its place or the data are
// damaged.
bool marker(zelBitReader& reader) {
    if (getBit(reader) != 1) {
        ZEL_VDEC_REPORT(diag::syntaxError);
        return false;
    }
    return true;
}

// A short header codes none of these, so they are set to what the shared decoding code expects:
// rectangular shape, 8-bit samples, 5-bit quantisers and no scalability.
void setShortHeaderDefaults(zelVideoLayer& layer) {
    layer.videoObjectId = 1;
    layer.timeIncrementResolution = 30;
    layer.timeIncrementBits = 4;
    layer.shape = 0;
    layer.obmcDisable = 1;
    layer.not8Bit = 0;
    layer.quantPrecision = 5;
    layer.bitsPerPixel = 8;
    layer.quantType = 0;
    layer.dataPartitioned = 0;
    layer.reversibleVlc = 0;
    layer.resyncMarkerDisable = 1;
    layer.scalability = 0;
    layer.horSamplingN = layer.horSamplingM = layer.verSamplingN = layer.verSamplingM = 1;
}

bool setShortHeaderFormat(zelVideoLayer& layer, int format) {
    if (format < 1 || format > 5) {
        ZEL_VDEC_REPORT(diag::noPictureSize);
        return false;
    }
    layer.width = sourceFormats[format].width;
    layer.height = sourceFormats[format].height;
    layer.gobsInVop = sourceFormats[format].gobs;
    layer.macroblocksInGob = sourceFormats[format].macroblocksPerGob;
    return true;
}

bool readVideoObjectLayer(zelBitReader& reader, zelVideoLayer& layer) {
    // The reader must stand right behind a start code prefix, where nextStartCode leaves it. Layer
    // codes run from 0x20 to 0x2F, so the upper four bits are 2.
    const zelUInt32 code = getBits(reader, 8);
    if ((code >> 4) != 2) {
        ZEL_VDEC_REPORT(diag::syntaxError);
        return false;
    }
    getBits(reader, 1); // random_accessible_vol
    getBits(reader, 8); // video_object_type_indication
    // Version 1 applies when the header names none. It decides below how wide the sprite field is
    // and whether the quarter-sample, newpred and reduced-resolution bits exist at all.
    int verid = 1;
    if (getBit(reader)) {
        verid = static_cast<int>(getBits(reader, 4));
        getBits(reader, 3);
    }
    if (getBits(reader, 4) == 15) { // aspect_ratio_info: extended PAR
        getBits(reader, 8);
        getBits(reader, 8);
    }
    if (getBit(reader)) {     // vol_control_parameters
        getBits(reader, 2);   // chroma_format
        getBits(reader, 1);   // low_delay
        if (getBit(reader)) { // vbv_parameters
            getBits(reader, 15);
            getBits(reader, 1);
            getBits(reader, 15);
            // The rest of the 79-bit vbv group, whose values are not used.
            skipBits(reader, 48);
        }
    }
    const int shape = static_cast<int>(getBits(reader, 2));
    if (!marker(reader))
        return false;
    layer.timeIncrementResolution = static_cast<int>(getBits(reader, 16));
    if (!marker(reader))
        return false;
    if (layer.timeIncrementResolution < 1) {
        ZEL_VDEC_REPORT(diag::syntaxError);
        return false;
    }
    // Finds the width that holds the values 0 to resolution - 1: 30 needs 5 bits, 32 also 5, and 1
    // still takes one bit. readVopHeader reads each time increment with this width.
    int bits = 1;
    while (bits < 16 && (1 << bits) < layer.timeIncrementResolution)
        ++bits;
    layer.timeIncrementBits = bits;
    if (getBit(reader)) // fixed_vop_rate
        getBits(reader, bits);
    // Kept in the layer although any shape but 0 is refused just below.
    layer.shape = shape == 3 ? 2 : shape;
    if (shape != 0) {
        // Only rectangular layers carry a size of their own; this decoder has no shape tools.
        ZEL_VDEC_REPORT(diag::unsupportedTool);
        return false;
    }
    if (!marker(reader))
        return false;
    layer.width = static_cast<int>(getBits(reader, 13));
    if (!marker(reader))
        return false;
    layer.height = static_cast<int>(getBits(reader, 13));
    if (!marker(reader))
        return false;
    // Stored before the refusal, because setDecoderConfig looks at it afterwards to name
    // interlacing as the reason.
    layer.interlaced = static_cast<int>(getBit(reader));
    layer.obmcDisable = static_cast<int>(getBit(reader));
    // Version 1 has a single sprite bit, later versions two; the wrong width would misplace all
    // fields after it.
    const int sprite = static_cast<int>(getBits(reader, verid == 1 ? 1 : 2));
    if (layer.interlaced || !layer.obmcDisable || sprite) {
        ZEL_VDEC_REPORT(diag::unsupportedTool);
        return false;
    }
    layer.not8Bit = static_cast<int>(getBit(reader));
    if (layer.not8Bit) {
        layer.quantPrecision = static_cast<int>(getBits(reader, 4));
        layer.bitsPerPixel = static_cast<int>(getBits(reader, 4));
        if (layer.bitsPerPixel <= 3) {
            ZEL_VDEC_REPORT(diag::syntaxError);
            return false;
        }
        // Pictures are stored in bytes: only 8-bit samples and the usual quantiser range.
        if (layer.bitsPerPixel != 8 || layer.quantPrecision < 3 || layer.quantPrecision > 9) {
            ZEL_VDEC_REPORT(diag::unsupportedValue);
            return false;
        }
    } else {
        layer.quantPrecision = 5;
        layer.bitsPerPixel = 8;
    }
    layer.quantType = static_cast<int>(getBit(reader));
    // Both matrices are filled even if quantType is 0, and a coded matrix then overwrites its
    // default.
    std::memcpy(layer.intraMatrix, tables::defaultIntraMatrix, 64);
    std::memcpy(layer.nonIntraMatrix, tables::defaultNonIntraMatrix, 64);
    if (layer.quantType) {
        if (getBit(reader))
            readQuantiserMatrix(reader, layer.intraMatrix, tables::defaultIntraMatrix);
        if (getBit(reader))
            readQuantiserMatrix(reader, layer.nonIntraMatrix, tables::defaultNonIntraMatrix);
    }
    // The version test comes first so that a version 1 header, which lacks this bit, has none
    // consumed.
    if (verid != 1 && getBit(reader)) { // quarter_sample
        ZEL_VDEC_REPORT(diag::unsupportedTool);
        return false;
    }
    layer.complexityEstimationDisable = static_cast<int>(getBit(reader));
    // With estimation enabled, a further header of variable content would follow here; it is not
    // parsed, so the layer is refused.
    if (!layer.complexityEstimationDisable) {
        ZEL_VDEC_REPORT(diag::unsupportedTool);
        return false;
    }
    layer.resyncMarkerDisable = static_cast<int>(getBit(reader));
    layer.dataPartitioned = static_cast<int>(getBit(reader));
    // The flag is present only with data partitioning.
    layer.reversibleVlc = layer.dataPartitioned ? static_cast<int>(getBit(reader)) : 0;
    if (layer.reversibleVlc) {
        ZEL_VDEC_REPORT(diag::unsupportedTool);
        return false;
    }
    if (verid != 1) {
        if (getBit(reader)) { // newpred_enable
            ZEL_VDEC_REPORT(diag::unsupportedTool);
            return false;
        }
        if (getBit(reader)) { // reduced_resolution_vop_enable
            ZEL_VDEC_REPORT(diag::unsupportedTool);
            return false;
        }
    }
    layer.scalability = static_cast<int>(getBit(reader));
    // Only parsed here: configureLayer refuses such a layer, but setDecoderConfig still reads
    // these values from the second one.
    if (layer.scalability) {
        layer.hierarchyType = static_cast<int>(getBit(reader));
        getBits(reader, 4); // ref_layer_id
        getBits(reader, 1); // ref_layer_sampling_direc
        layer.horSamplingN = static_cast<int>(getBits(reader, 5));
        layer.horSamplingM = static_cast<int>(getBits(reader, 5));
        layer.verSamplingN = static_cast<int>(getBits(reader, 5));
        layer.verSamplingM = static_cast<int>(getBits(reader, 5));
        layer.enhancementType = static_cast<int>(getBit(reader));
    } else {
        // A ratio of 1:1, so no values from an earlier header remain.
        layer.horSamplingN = layer.horSamplingM = layer.verSamplingN = layer.verSamplingM = 1;
    }
    // One check covers every field above, since overrun stays set once a read has gone past the
    // end.
    if (reader.overrun) {
        ZEL_VDEC_REPORT(diag::syntaxError);
        return false;
    }
    return true;
}

} // namespace

// A loaded matrix is up to 64 values in zigzag order; a 0 ends it and the last value repeats.
void readQuantiserMatrix(zelBitReader& reader, zelUInt8* matrix, const zelUInt8* defaults) {
    int last = 0;
    int i = 0;
    for (; i < 64; ++i) {
        const int value = static_cast<int>(getBits(reader, 8));
        if (value == 0)
            break;
        // The values 8, 16, 0 put 8 in the first scan position and 16 in the other 63. With all 64
        // values coded, no closing 0 is read.
        matrix[tables::zigzagScan[i]] = static_cast<zelUInt8>(value);
        last = value;
    }
    if (i == 0) {
        // An empty matrix has nothing to repeat: keep the default one.
        std::memcpy(matrix, defaults, 64);
        return;
    }
    for (; i < 64; ++i)
        matrix[tables::zigzagScan[i]] = static_cast<zelUInt8>(last);
}

bool validLayerSize(const zelVideoLayer& layer) {
    if (layer.width < 1 || layer.height < 1 || layer.width > limits::maxDimension ||
        layer.height > limits::maxDimension) {
        ZEL_VDEC_REPORT(diag::invalidValue);
        return false;
    }
    // Partial macroblocks count as whole ones: 176x144 gives 11 x 9 = 99. The sides are checked
    // first, so the product is formed from bounded numbers.
    const int mbs = ((layer.width + 15) / 16) * ((layer.height + 15) / 16);
    if (mbs > limits::maxMacroblocks) {
        ZEL_VDEC_REPORT(diag::invalidValue);
        return false;
    }
    return true;
}

// On success the reader stands at the byte after 00 00 01, which the caller reads to learn the
// kind of code.
bool nextStartCode(zelBitReader& reader) {
    // Start codes begin on byte boundaries, which is why the search below moves by whole bytes.
    alignBits(reader);
    for (;;) {
        while (!atEnd(reader) && peekBits(reader, 24) != startCodePrefix)
            skipBits(reader, 8);
        // Fewer than three bytes left cannot hold a prefix.
        if (reader.bytePos + 3 > reader.size)
            return false;
        skipBits(reader, 24);
        // 0xB2 marks user data: the loop goes on and passes over its content up to the next
        // prefix. A prefix that ends the data has no code byte and counts as not found.
        if (reader.bytePos >= reader.size || peekBits(reader, 8) != 0xB2)
            return reader.bytePos < reader.size;
    }
}

bool configureLayer(const zelUInt8* data, zelUInt32 size, zelVideoLayer& layer) {
    // A layer may be configured again, so old stores go first; the times and counters of the
    // earlier stream are cleared after that.
    releaseLayer(layer);
    zelBitReader& reader = layer.reader;
    initBitReader(reader, data, size);
    layer.vopTime = layer.previousReferenceTime = layer.lastReferenceTime = 0;
    layer.bVopCount = 0;
    layer.lastReferenceCoded = 0;
    layer.previousSeconds = layer.currentSeconds = 0;
    layer.shortHeader = 0;
    layer.width = layer.height = 0;

    // The 22-bit start code needs three bytes, hence the size test.
    if (size >= 3 && (peekBits(reader, 22) == 0x20)) {
        // A bare short-header stream: the first picture header gives the size.
        skipBits(reader, 22 + 8 + 5);
        const int format = static_cast<int>(getBits(reader, 3));
        setShortHeaderDefaults(layer);
        if (!setShortHeaderFormat(layer, format))
            return false;
        layer.shortHeader = 1;
    } else {
        // The sequence header is optional; without it, parsing goes straight to the video object
        // start code.
        if (peekBits(reader, 32) == visualObjectSequenceStart) {
            skipBits(reader, 32);
            layer.profileAndLevel = static_cast<int>(getBits(reader, 8));
            if (peekBits(reader, 32) == userDataStart) {
                skipBits(reader, 32);
                while (!atEnd(reader) && peekBits(reader, 24) != startCodePrefix)
                    skipBits(reader, 8);
            }
            if (getBits(reader, 32) != visualObjectStart) {
                ZEL_VDEC_REPORT(diag::missingStartCode);
                return false;
            }
            if (getBit(reader)) {
                if (getBits(reader, 4) != 1) {
                    ZEL_VDEC_REPORT(diag::unsupportedVersion);
                    return false;
                }
                getBits(reader, 3);
            }
            // Type 1 is video; other kinds of visual object have no layer this decoder could read.
            if (getBits(reader, 4) != 1) {
                ZEL_VDEC_REPORT(diag::unsupportedVersion);
                return false;
            }
            // Signal type and colour description are skipped, as they do not affect decoding.
            if (getBit(reader)) {
                getBits(reader, 4);
                if (getBit(reader))
                    getBits(reader, 24);
            }
        }
        alignBits(reader);
        // These 27 bits equal 8 for the codes 0x100 to 0x11F, and the five bits after them are the
        // object id: 00 00 01 05 gives id 5.
        if (getBits(reader, 27) != 8) {
            ZEL_VDEC_REPORT(diag::missingStartCode);
            return false;
        }
        layer.videoObjectId = static_cast<int>(getBits(reader, 5));
        if (peekBits(reader, 24) == startCodePrefix) {
            // The layer header follows, possibly after user data.
            if (!nextStartCode(reader) || !readVideoObjectLayer(reader, layer))
                return false;
        } else {
            std::printf("\nBitstream with short header format detected.\n");
            skipBits(reader, 22);
            setShortHeaderDefaults(layer);
            // Without a layer header the size comes from the low two bits of the level: 1 selects
            // format 2 (176x144), 2 and 3 select format 3 (352x288), and 0 is refused.
            const int format = (layer.profileAndLevel & 3) == 1 ? 2 : 3;
            if ((layer.profileAndLevel & 3) == 0) {
                ZEL_VDEC_REPORT(diag::noPictureSize);
                return false;
            }
            setShortHeaderFormat(layer, format);
            layer.shortHeader = 1;
        }
    }
    if (layer.scalability) {
        // A first layer that claims to be an enhancement layer has no base to refer to.
        ZEL_VDEC_REPORT(diag::unsupportedTool);
        return false;
    }
    if (!validLayerSize(layer))
        return false;
    layer.govSeen = layer.brokenLink = 0;
    setRect(layer.picture, 0, 0, layer.width, layer.height);
    // Comes last, so memory is taken only for a header that has passed every check.
    return allocateLayer(layer);
}

bool allocateLayer(zelVideoLayer& layer) {
    // Stores cover whole macroblocks: a height of 1080 becomes 1088, or 68 rows.
    const int w16 = (layer.width + 15) & ~15;
    const int h16 = (layer.height + 15) & ~15;
    layer.mbColumns = w16 / 16;
    layer.mbRows = h16 / 16;
    layer.mbCount = layer.mbColumns * layer.mbRows;
    // Evaluation stops at the first failure, and releaseLayer then frees whatever had been
    // allocated.
    if (!allocateFrameStore(layer.previousReference, w16, h16) ||
        !allocateFrameStore(layer.currentReference, w16, h16) ||
        !allocateFrameStore(layer.bPicture, w16, h16) ||
        !initInverseDct(layer.idct, layer.bitsPerPixel)) {
        ZEL_VDEC_REPORT(diag::outOfMemory);
        releaseLayer(layer);
        return false;
    }
    const size_t mbs = static_cast<size_t>(layer.mbCount);
    layer.macroblocks.assign(mbs, zelMacroblockInfo{});
    layer.previousMacroblocks.assign(mbs, zelMacroblockInfo{});
    // The sizes are per macroblock: 9 vectors for references, 5 in each direction for B-VOPs, and
    // 15 predictor values for each of six blocks. A layer of 99 macroblocks thus has 891 vectors
    // and 8910 predictors.
    layer.vectors.assign(mbs * 9, zelMotionVector{});
    layer.previousVectors.assign(mbs * 9, zelMotionVector{});
    layer.bForwardVectors.assign(mbs * 5, zelMotionVector{});
    layer.bBackwardVectors.assign(mbs * 5, zelMotionVector{});
    layer.predictors.assign(mbs * 6 * 15, 0);
    layer.allocated = true;
    return true;
}

// Works on a layer that holds nothing too, as configureLayer and the failure path of allocateLayer
// require. Size, scalability and the other header fields are kept.
void releaseLayer(zelVideoLayer& layer) {
    layer.previousReference = zelFrameStore{};
    layer.currentReference = zelFrameStore{};
    layer.bPicture = zelFrameStore{};
    layer.macroblocks.clear();
    layer.previousMacroblocks.clear();
    layer.vectors.clear();
    layer.previousVectors.clear();
    layer.bForwardVectors.clear();
    layer.bBackwardVectors.clear();
    layer.predictors.clear();
    layer.idct = zelIdctContext{};
    // decodeVop and decodeShortHeaderPicture test this flag and decode nothing while it is false.
    layer.allocated = false;
    layer.mbColumns = layer.mbRows = layer.mbCount = 0;
}

void padReference(zelVideoLayer& layer) {
    // Pads currentReference, so it must follow rotation and decoding, when that store holds the
    // new picture.
    padFrameStore(layer.currentReference, layer.codedWidth(), layer.codedHeight());
}

} // namespace zel::vdec
