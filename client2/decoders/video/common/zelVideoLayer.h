#pragma once

#include "client2/decoders/video/common/zelGlobalMotion.h"
#include "client2/decoders/video/common/zelIDCT.h"
#include "client2/decoders/video/zelBitReader.h"
#include "runtime/zelTypes.h"

#include <memory>
#include <vector>

// Largest picture a layer accepts; anything larger in a header is refused before allocation.
namespace zel::vdec::limits {
constexpr int maxDimension = 4096;
constexpr int maxMacroblocks = 16384; // 2048 x 2048
} // namespace zel::vdec::limits

struct zelRect {
    zelInt32 left = 0;
    zelInt32 top = 0;
    zelInt32 right = 0;
    zelInt32 bottom = 0;
    zelInt32 width = 0; // right - left
};

void setRect(zelRect& rect, int left, int top, int right, int bottom);
zelRect halveRect(const zelRect& rect);
void growRect(zelRect& rect, int n);

// One planar YUV 4:2:0 picture with a border of 32 luma (16 chroma) samples on every side.
struct zelFrameStore {
    zelRect luma;   // the padded rectangle
    zelRect chroma; // its halving
    std::unique_ptr<zelUInt8[]> memory;
    zelUInt8* y = nullptr; // sample (0, 0) of each plane
    zelUInt8* cb = nullptr;
    zelUInt8* cr = nullptr;
    int lumaStride = 0;
    int chromaStride = 0;
    // The quantiser of each macroblock of the picture, row by row: the post filters read the
    // quantisers of the picture they filter, so they travel with it when references rotate.
    std::vector<zelInt32> quantisers;
};

// Allocates a frame store for a picture of w16 x h16 (multiples of 16) with its border; false
// when memory runs out.
bool allocateFrameStore(zelFrameStore& store, int w16, int h16);

// Extends the picture of width x height beyond its edges by repeating the edge samples, far
// enough that any block read at a clamped motion vector finds the extension.
void padFrameStore(zelFrameStore& store, int width, int height);

// The copy of a finished picture into a caller's buffer as planar YUV 4:2:0 without padding,
// made a band of 16 luma rows at a time while the next picture is decoded: the band of the
// reference that the macroblock row just decoded predicted from is still in the near caches
// then, where a copy after the whole picture would read it all from further out. The planes
// are those of the picture to copy (their memory stays put when the references rotate).
struct zelRowCopy {
    const zelUInt8* y = nullptr;
    const zelUInt8* cb = nullptr;
    const zelUInt8* cr = nullptr;
    int lumaStride = 0;
    int chromaStride = 0;
    int width = 0;  // of the visible picture
    int height = 0;
    int mbColumns = 0;
    zelUInt8* out = nullptr;
    int bandsDone = 0;      // bands copied so far
    int nextMacroblock = 0; // the decoding position that completes the next band
};

// Starts a copy of store's picture (width x height) to out.
void startRowCopy(zelRowCopy& copy, const zelFrameStore& store, int width, int height,
                  int mbColumns, zelUInt8* out);

// Copies the bands of the macroblock rows before the one that macroblock index mbIndex lies
// in (every band when mbIndex is past the picture), those not copied yet.
void advanceRowCopy(zelRowCopy& copy, int mbIndex);

// A motion vector in half samples.
struct zelMotionVector {
    zelInt32 x = 0;
    zelInt32 y = 0;
};

namespace zel::vdec {
enum macroblockType : zelInt32 { mbIntra = 0, mbIntraQ = 1, mbInter = 2, mbInterQ = 3 };
enum bMacroblockType : zelInt32 { bDirect = 0, bInterpolate = 1, bBackward = 2, bForward = 3 };
enum vopType : zelInt32 { vopI = 0, vopP = 1, vopB = 2, vopS = 3 };
} // namespace zel::vdec

struct zelMacroblockInfo {
    zelInt32 type = zel::vdec::mbIntra;
    zelInt32 notCoded = 0;
    zelInt32 bType = zel::vdec::bForward;
    zelInt32 fourVectors = 0;
    zelInt32 fourVectorsBackward = 0;
    zelInt32 quantiser = 0;
    zelInt32 dcQuantiser = 0; // decides whether the intra DC uses the DC-size code
    zelInt32 acPred = 0;
    zelInt32 cbpc = 0;
    zelInt32 mcsel = 0;   // predicted by global motion compensation (S-VOPs)
    zelInt32 packet = -1; // video packet the macroblock was decoded in; -1 when it was lost
    zelUInt8 coded[6] = {};
    zelInt8 predictionDirection[6] = {};
    // Data partitioning reads the DC differentials before the texture.
    zelInt16 dcDifferential[6] = {};

    bool isIntra() const { return type == zel::vdec::mbIntra || type == zel::vdec::mbIntraQ; }
};

// Everything one layer of a simple or simple-scalable stream knows.
struct zelVideoLayer {
    zelBitReader reader;

    // Times in ticks of vop_time_increment_resolution.
    zelInt64 vopTime = 0;
    zelInt64 previousReferenceTime = 0;
    zelInt64 lastReferenceTime = 0;
    zelInt32 bVopCount = 0;
    zelUInt8 lastReferenceCoded = 0; // 0, 1, or 255 after a header syntax error

    zelRect picture;
    zelInt32 timeIncrementBits = 1;
    zelInt64 previousSeconds = 0;
    zelInt64 currentSeconds = 0;
    zelUInt8 govSeen = 0;
    zelUInt8 brokenLink = 0;

    // Layer header fields.
    zelInt32 profileAndLevel = 0;
    zelInt32 videoObjectId = 0;
    zelInt32 scalability = 0;
    zelInt32 not8Bit = 0;
    zelInt32 quantPrecision = 5;
    zelInt32 bitsPerPixel = 8;
    zelInt32 timeIncrementResolution = 1;
    zelInt32 shape = 0;
    zelInt32 obmcDisable = 1;
    zelInt32 resyncMarkerDisable = 1;
    zelInt32 dataPartitioned = 0;
    zelInt32 reversibleVlc = 0;
    zelInt32 quantType = 0;
    zelUInt8 intraMatrix[64] = {};
    zelUInt8 nonIntraMatrix[64] = {};
    zelInt32 complexityEstimationDisable = 1;
    zelInt32 hierarchyType = 0;
    zelInt32 enhancementType = 0;
    zelInt32 horSamplingN = 1;
    zelInt32 horSamplingM = 1;
    zelInt32 verSamplingN = 1;
    zelInt32 verSamplingM = 1;

    // Tools of the advanced simple profile; a simple layer leaves them off.
    zelInt32 verid = 1;
    zelInt32 quarterSample = 0;
    zelInt32 spriteEnable = 0; // 0 none, 1 static sprite, 2 global motion compensation
    zelInt32 warpingPoints = 0;
    zelInt32 warpingAccuracy = 0;

    // VOP header fields.
    zelInt32 intraQuantiser = 1;
    zelInt32 quantiser = 1;
    zelInt32 bQuantiser = 1;
    zelInt32 codingType = zel::vdec::vopI;
    zelInt32 intraDcVlcThr = 0;
    zelInt32 roundingType = 0;
    zelInt32 fcodeForward = 1;
    zelInt32 fcodeBackward = 1;
    zelInt32 interlaced = 0;
    zelInt32 alternateVerticalScan = 0;
    // Sprite trajectory of the current S-VOP (differential warping vectors in half samples) and
    // the warping it gives.
    zelInt32 spriteDu[3] = {};
    zelInt32 spriteDv[3] = {};
    zelGlobalMotion warping;

    // Pictures: the older and the newer reference, and the picture of a B-VOP.
    zelFrameStore previousReference;
    zelFrameStore currentReference;
    zelFrameStore bPicture;

    zelInt32 width = 0;
    zelInt32 height = 0;
    zelInt32 mbColumns = 0;
    zelInt32 mbRows = 0;
    zelInt32 mbCount = 0;

    // The picture as decoded: whole macroblocks. Prediction sees the reference extended beyond
    // these edges, not beyond width and height.
    int codedWidth() const { return 16 * mbColumns; }
    int codedHeight() const { return 16 * mbRows; }

    // Macroblock records of the VOP being decoded and of the last reference VOP.
    std::vector<zelMacroblockInfo> macroblocks;
    std::vector<zelMacroblockInfo> previousMacroblocks;
    // Nine vectors per macroblock (the macroblock vector, four block vectors, four unused).
    std::vector<zelMotionVector> vectors;
    std::vector<zelMotionVector> previousVectors;
    // Forward and backward vectors of a B-VOP: five per macroblock.
    std::vector<zelMotionVector> bForwardVectors;
    std::vector<zelMotionVector> bBackwardVectors;
    // DC/AC predictors per macroblock and block: dequantised DC, seven first-row levels,
    // seven first-column levels.
    std::vector<zelInt16> predictors;

    zelIdctContext idct;

    // Short header.
    zelUInt8 shortHeader = 0;
    zelInt32 gobsInVop = 0;
    zelInt32 macroblocksInGob = 0;
    zelUInt8 gobHeaderAbsent = 0;

    // The output copy that rides along with decoding, when the decoder has started one.
    zelRowCopy* rowCopy = nullptr;

    bool allocated = false;
};

// Tells a copy riding along with the layer's decoding that the macroblocks before mbIndex are
// done.
inline void reportDecodedUpTo(zelVideoLayer& layer, int mbIndex) {
    if (layer.rowCopy && mbIndex >= layer.rowCopy->nextMacroblock)
        advanceRowCopy(*layer.rowCopy, mbIndex);
}
