/*
 * Decodes one B picture, macroblock by macroblock, into layer.bPicture, and separately scales a
 * rectangle. decodeBidirectionalVop sets up a bState with the running quantiser, vector predictors
 * and time distances, finds packet boundaries and calls decodeBMacroblock. That function reads the
 * header and vectors, has reconstruct write the prediction from previousReference (forward) and
 * currentReference (backward), and then adds the residual in place. Both references, and the
 * macroblock records and vectors in previousMacroblocks and previousVectors, must be ready
 * beforehand. The packet number in each record tells delivered macroblocks from those that are
 * filled from the past reference at the end.
 */
#include "client2/decoders/video/simple/zelMBScalabledec.h"

#include "client2/decoders/video/common/zelMotionComp.h"
#include "client2/decoders/video/common/zelVideoDiag.h"
#include "client2/decoders/video/common/zelVlcTable.h"
#include "client2/decoders/video/simple/zelMBdec.h"

#include <algorithm>
#include <cstdint>

namespace zel::vdec {

namespace {

// Lives for one picture. The time distances stay fixed, while qp and the two predictors carry over
// from one macroblock to the next, so macroblocks must be decoded in order.
struct bState {
    zelVideoLayer& layer;
    zelBitReader& reader;
    const zelVlcTableSet& tables;
    int qp = 1;
    int maxQuantiser = 31;
    // trb is the distance from the past reference to this picture, trd the distance between the
    // two references; only direct mode uses them.
    zelInt64 trb = 0;
    zelInt64 trd = 1;
    zelMotionVector forwardPredictor{};
    zelMotionVector backwardPredictor{};
};

// Keeps scaled direct-mode vectors in a range where later sums cannot overflow; prediction
// clamps positions far tighter anyway.
int boundVector(zelInt64 v) {
    return static_cast<int>(v < -65536 ? -65536 : (v > 65536 ? 65536 : v));
}

// Splits a co-located vector between the two directions by time. With co 6, trb 1, trd 3 and no
// delta, forward is 6 * 1 / 3 = 2 and backward is (1 - 3) * 6 / 3 = -4.
void directVectors(const bState& s, const zelMotionVector& co, const zelMotionVector& delta,
                   zelMotionVector& forward, zelMotionVector& backward) {
    const zelInt64 trb = s.trb;
    const zelInt64 trd = s.trd;
    auto component = [&](int c, int d, int& f, int& b) {
        // The product is formed in 64 bits, and the caller's limit of 2^30 on the time distances
        // keeps it from overflowing. When both references have the same time, the scaled part is 0
        // instead of a division by zero.
        const zelInt64 scaled = trd != 0 ? c * trb / trd : 0;
        f = boundVector(scaled + d);
        // The two cases round differently, so they can't be merged. With c 5, trb 1 and trd 2, a
        // zero delta gives backward -5 / 2 = -2, whereas forward minus c would give 2 - 5 = -3.
        if (d != 0)
            b = boundVector(static_cast<zelInt64>(f) - c);
        else
            b = boundVector(trd != 0 ? (trb - trd) * c / trd : -static_cast<zelInt64>(c));
    };
    component(co.x, delta.x, forward.x, backward.x);
    component(co.y, delta.y, forward.y, backward.y);
}

// Both differences are read before anything is stored, so a failure leaves predictor and out
// unchanged. On success the predictor becomes this vector, and the next macroblock that reads a
// vector in the same direction builds on it; direct and skipped macroblocks leave it alone.
bool readVector(bState& s, int fcode, zelMotionVector& predictor, zelMotionVector& out) {
    int dx = 0;
    int dy = 0;
    if (!decodeMotionVectorComponent(dx, fcode, s.reader) ||
        !decodeMotionVectorComponent(dy, fcode, s.reader))
        return false;
    out.x = wrapVector(predictor.x + dx, fcode);
    out.y = wrapVector(predictor.y + dy, fcode);
    predictor = out;
    return true;
}

// x and y are whole luma samples and are scaled to the vector's unit before the vector is added.
// For x 16 and v.x 3 the position is 67 quarter samples (16.75), or 35 half samples (17.5). The
// output stride of 16 matches the 256-byte luma buffers in reconstruct.
void predictLuma(const zelVideoLayer& L, const zelFrameStore& ref, zelUInt8* dst, int x, int y,
                 const zelMotionVector& v, int size) {
    if (L.quarterSample)
        predictQuarterBlock(dst, 16, ref.y, ref.lumaStride, 4 * x + v.x, 4 * y + v.y, size,
                            L.codedWidth(), L.codedHeight(), 0);
    else
        predictBlock(dst, 16, ref.y, ref.lumaStride, 2 * x + v.x, 2 * y + v.y, size, L.codedWidth(),
                     L.codedHeight(), 0);
}

// Prediction of one direction of a B macroblock: one 16 x 16 luma block, or four 8 x 8 blocks
// when the direction has block vectors.
void predictMacroblock(const bState& s, const zelFrameStore& ref, const zelMotionVector* v,
                       bool fourVectors, int mx, int my, zelUInt8* predY, zelUInt8* predCb,
                       zelUInt8* predCr) {
    const zelVideoLayer& L = s.layer;
    // Chroma vectors come from half-sample luma vectors: quarter-sample ones are halved.
    const int q = L.quarterSample ? 2 : 1;
    int cvx;
    int cvy;
    if (fourVectors) {
        // Block b uses vector b + 1, because entry 0 belongs to the whole macroblock. Block 3
        // lands at offset 8 * 16 + 8 = 136, which is row 8, column 8.
        for (int b = 0; b < 4; ++b)
            predictLuma(L, ref, predY + 8 * (b >> 1) * 16 + 8 * (b & 1), 16 * mx + 8 * (b & 1),
                        16 * my + 8 * (b >> 1), v[b + 1], 8);
        // Each vector is halved before the sum, and the division drops the fraction: four
        // quarter-sample components of 3 add up to 4, not to 12 / 2 = 6.
        cvx = chromaFromSum(v[1].x / q + v[2].x / q + v[3].x / q + v[4].x / q, 4);
        cvy = chromaFromSum(v[1].y / q + v[2].y / q + v[3].y / q + v[4].y / q, 4);
    } else {
        predictLuma(L, ref, predY, 16 * mx, 16 * my, v[0], 16);
        cvx = chromaFromLuma(v[0].x / q);
        cvy = chromaFromLuma(v[0].y / q);
    }
    const int cw = L.codedWidth() / 2;
    const int ch = L.codedHeight() / 2;
    // The position is in half chroma samples: the macroblock starts at chroma sample 8 * mx, which
    // is 16 * mx halves.
    predictChromaBlocks(predCb, predCr, 8, ref.cb, ref.cr, ref.chromaStride, 16 * mx + cvx,
                        16 * my + cvy, cw, ch, 0);
}

// Builds the prediction in local buffers and writes it to the B picture, adding the residual where
// one is given. The residual holds 16 x 16 luma values, then 64 for Cb at 256 and 64 for Cr at
// 320; null writes the prediction alone.
void reconstruct(bState& s, int mbIndex, int mx, int my, const zelInt16* residual) {
    zelVideoLayer& L = s.layer;
    const zelMacroblockInfo& info = L.macroblocks[mbIndex];
    zelFrameStore& f = L.bPicture;
    const int ls = f.lumaStride;
    const int cs = f.chromaStride;
    zelUInt8* y = f.y + 16 * my * ls + 16 * mx;
    zelUInt8* cb = f.cb + 8 * my * cs + 8 * mx;
    zelUInt8* cr = f.cr + 8 * my * cs + 8 * mx;
    // Direct and interpolated macroblocks are neither purely backward nor purely forward, so both
    // flags are set for them.
    const bool useForward = info.bType != bBackward;
    const bool useBackward = info.bType != bForward;
    alignas(16) zelUInt8 fy[256], fcb[64], fcr[64], by[256], bcb[64], bcr[64];
    if (useForward)
        predictMacroblock(s, L.previousReference, &L.bForwardVectors[mbIndex * 5],
                          info.fourVectors != 0, mx, my, fy, fcb, fcr);
    if (useBackward)
        predictMacroblock(s, L.currentReference, &L.bBackwardVectors[mbIndex * 5],
                          info.fourVectorsBackward != 0, mx, my, by, bcb, bcr);
    // Only the buffers of a direction in use are filled, so the one-direction path must pick its
    // source by the same flag.
    const zelUInt8* single[3] = {useForward ? fy : by, useForward ? fcb : bcb,
                                 useForward ? fcr : bcr};
    zelUInt8* dst[3] = {y, cb, cr};
    const zelUInt8* fwd[3] = {fy, fcb, fcr};
    const zelUInt8* bwd[3] = {by, bcb, bcr};
    for (int b = 0; b < 6; ++b) {
        // Blocks 0 to 3 are luma, 4 is Cb and 5 is Cr, so b - 3 gives plane 1 or 2.
        const int plane = b < 4 ? 0 : b - 3;
        const int predStride = plane == 0 ? 16 : 8;
        const int off = plane == 0 ? 8 * (b >> 1) * 16 + 8 * (b & 1) : 0;
        zelUInt8* d = plane == 0 ? y + 8 * (b >> 1) * ls + 8 * (b & 1) : dst[plane];
        const int ds = plane == 0 ? ls : cs;
        const zelInt16* res = nullptr;
        if (residual && info.coded[b])
            res = plane == 0 ? residual + off : residual + 256 + 64 * (plane - 1);
        const int resStride = plane == 0 ? 16 : 8;
        // Averaging two predictions is needed with or without a residual, so res may be null in
        // this call.
        if (useForward && useBackward) {
            addBidirectional(d, ds, fwd[plane] + off, bwd[plane] + off, predStride, res, resStride,
                             8);
        } else if (res) {
            addResidual(d, ds, single[plane] + off, predStride, res, resStride, 8);
        } else {
            copyBlock(d, ds, single[plane] + off, predStride, 8);
        }
    }
}

// One B macroblock; false when the bitstream is broken.
bool decodeBMacroblock(bState& s, int mbIndex) {
    // The reads must keep the order of the bitstream: type, coded block pattern, quantiser change,
    // forward vector, backward vector, direct delta, then texture.
    zelVideoLayer& L = s.layer;
    const int mx = mbIndex % L.mbColumns;
    const int my = mbIndex / L.mbColumns;
    zelMacroblockInfo& info = L.macroblocks[mbIndex];
    // The macroblock at the same position in the future reference; it decides whether this one is
    // skipped and supplies the vectors for direct mode.
    const zelMacroblockInfo& colocated = L.previousMacroblocks[mbIndex];
    zelMotionVector* fv = &L.bForwardVectors[mbIndex * 5];
    zelMotionVector* bv = &L.bBackwardVectors[mbIndex * 5];
    info.quantiser = s.qp;
    info.fourVectors = info.fourVectorsBackward = 0;
    info.mcsel = 0;
    for (int k = 0; k < 5; ++k)
        fv[k] = bv[k] = zelMotionVector{};
    // A skipped macroblock of the future reference is skipped here too, unless the warping
    // predicted it.
    if (colocated.notCoded && !colocated.mcsel) {
        // No bits are read on this path. The vectors were just zeroed, so forward prediction takes
        // the past reference at the same position.
        info.notCoded = 1;
        info.bType = bForward;
        info.type = mbInter;
        setCodedBlockFlags(info, 0, 0);
        L.bPicture.quantisers[mbIndex] = s.qp;
        reconstruct(s, mbIndex, mx, my, nullptr);
        return true;
    }
    int cbp = 0;
    bool hasType = false;
    // A set first bit stands for direct mode with no type, pattern, delta or residual. The vectors
    // are still derived from the co-located macroblock below.
    if (getBit(s.reader)) {
        info.bType = bDirect;
        info.notCoded = 1;
    } else {
        hasType = true;
        info.notCoded = 0;
        const bool noCbp = getBit(s.reader) == 1;
        const int type = s.tables.bMacroblockType.decode(s.reader);
        if (type < 0 || type > 3) {
            ZEL_VDEC_REPORT(diag::syntaxError);
            return false;
        }
        info.bType = type;
        if (!noCbp)
            cbp = static_cast<int>(getBits(s.reader, 6));
        // The first bit tells whether the quantiser changes, the second picks +2 or -2. The result
        // is clipped and stays in force for later macroblocks: with a maximum of 31, 30 + 2
        // becomes 31.
        if (info.bType != bDirect && cbp != 0 && getBit(s.reader))
            s.qp = clip3(s.qp + (getBit(s.reader) ? 2 : -2), 1, s.maxQuantiser);
    }
    // The low two bits are chroma and the upper four luma: a pattern of 33 (100001) gives 1 for
    // chroma and 8 for luma.
    setCodedBlockFlags(info, cbp & 3, cbp >> 2);
    info.type = info.bType == bDirect ? mbInter : mbInterQ;
    info.quantiser = s.qp;
    L.bPicture.quantisers[mbIndex] = s.qp;

    if (info.bType == bForward || info.bType == bInterpolate) {
        if (!readVector(s, L.fcodeForward, s.forwardPredictor, fv[0]))
            return false;
        fv[1] = fv[2] = fv[3] = fv[4] = fv[0];
    }
    if (info.bType == bBackward || info.bType == bInterpolate) {
        if (!readVector(s, L.fcodeBackward, s.backwardPredictor, bv[0]))
            return false;
        bv[1] = bv[2] = bv[3] = bv[4] = bv[0];
    }
    if (info.bType == bDirect) {
        zelMotionVector delta;
        // Only a macroblock with an explicit type sends a delta; otherwise it stays zero. With
        // fcode 1 a component is the motion code alone, without residual bits.
        if (hasType) {
            if (!decodeMotionVectorComponent(delta.x, 1, s.reader) ||
                !decodeMotionVectorComponent(delta.y, 1, s.reader))
                return false;
        }
        // Reference vectors are stored nine to a macroblock, B vectors five; in both, entry 0 is
        // the whole macroblock and 1 to 4 are its blocks.
        const zelMotionVector* co = &L.previousVectors[mbIndex * 9];
        if (colocated.fourVectors) {
            for (int k = 1; k <= 4; ++k)
                directVectors(s, co[k], delta, fv[k], bv[k]);
            fv[0] = fv[1];
            bv[0] = bv[1];
            info.fourVectors = info.fourVectorsBackward = 1;
        } else {
            directVectors(s, co[0], delta, fv[0], bv[0]);
            for (int k = 1; k <= 4; ++k) {
                fv[k] = fv[0];
                bv[k] = bv[0];
            }
            // Direct mode predicts each 8 x 8 block on its own, which changes the result only
            // where the quarter-sample filter mirrors the block at its edges.
            if (L.quarterSample)
                info.fourVectors = info.fourVectorsBackward = 1;
        }
    }
    if (info.notCoded || cbp == 0) {
        reconstruct(s, mbIndex, mx, my, nullptr);
        return true;
    }
    // The prediction goes into the picture first and each coded block's residual is added to
    // it there as it is decoded.
    reconstruct(s, mbIndex, mx, my, nullptr);
    // On failure the prediction and perhaps some blocks are already in the picture. The caller
    // then leaves the macroblock without a packet number, so the final pass overwrites it.
    return addInterTexture(info, s.reader, L, L.bPicture, mx, my);
}

// The marker of a B-VOP packet is 15 + max(fcodes, 2) zeros and a one.
int resyncBits(const zelVideoLayer& L) {
    int fcode = L.fcodeForward > L.fcodeBackward ? L.fcodeForward : L.fcodeBackward;
    if (fcode < 2)
        fcode = 2;
    // The length includes the closing one, so comparing this many bits with 1 tests the whole
    // marker. Fcodes 1 and 3 give 19 bits: 18 zeros and a one.
    return fcode + 16;
}

} // namespace

// Returns no status: a broken stream ends the loop early, and the macroblocks not reached are
// filled from the past reference.
void decodeBidirectionalVop(zelBitReader& reader, zelVideoLayer& layer) {
    bState s{layer, reader, vlcTables(), 1, 31, 0, 1, {}, {}};
    s.qp = layer.bQuantiser;
    // The largest value that fits in the quantiser field; a precision of 5 bits gives 31.
    s.maxQuantiser = (1 << layer.quantPrecision) - 1;
    // Hostile time stamps must not overflow the direct-mode scaling.
    const zelInt64 limit = zelInt64{1} << 30;
    s.trb = std::clamp<zelInt64>(layer.vopTime - layer.previousReferenceTime, -limit, limit);
    s.trd =
        std::clamp<zelInt64>(layer.lastReferenceTime - layer.previousReferenceTime, -limit, limit);
    // Marks every macroblock as not delivered; a number is set only once one has been decoded.
    for (auto& info : layer.macroblocks)
        info.packet = -1;
    int packet = 0;
    int mbIndex = 0;
    while (mbIndex < layer.mbCount) {
        // Vector prediction starts from zero in each macroblock row, while the quantiser carries
        // on.
        if (mbIndex % layer.mbColumns == 0)
            s.forwardPredictor = s.backwardPredictor = zelMotionVector{};
        zelMacroblockInfo& info = layer.macroblocks[mbIndex];
        if (mbIndex > 0 && !layer.resyncMarkerDisable) {
            // The search works on a copy, so when no marker follows the reader still stands at the
            // next macroblock.
            zelBitReader probe = reader;
            // Stuffing is a zero followed by ones up to the byte boundary, one to eight bits long.
            // At bit offset 5, n is 3 and the bits must be 011, or 3; at offset 0 a full byte of
            // 127 is expected.
            const int n = 8 - static_cast<int>(probe.bitOffset);
            const bool stuffing = peekBits(probe, n) == (1u << (n - 1)) - 1;
            skipBits(probe, static_cast<zelUInt32>(n));
            const int bits = resyncBits(layer);
            if (stuffing && peekBits(probe, bits) == 1) {
                skipBits(probe, static_cast<zelUInt32>(bits));
                const int next =
                    static_cast<int>(getBits(probe, macroblockNumberBits(layer.mbCount)));
                const int qp = static_cast<int>(getBits(probe, layer.quantPrecision));
                if (getBit(probe)) { // header extension
                    // This run of ones has no fixed length, so the overrun test is what ends it at
                    // the end of the data.
                    while (getBit(probe) && !probe.overrun) {
                    }
                    skipBits(probe, 1 + static_cast<zelUInt32>(layer.timeIncrementBits) + 1 + 2 +
                                        3 + 3 + 3);
                }
                // A packet may start at the current macroblock or later, but not earlier, since
                // that would decode finished macroblocks again. Any bad field ends decoding and
                // leaves the rest to the final pass.
                if (next < mbIndex || next >= layer.mbCount || qp < 1 || qp > s.maxQuantiser ||
                    probe.overrun)
                    break;
                // Macroblocks skipped in the future reference carry no bits: those before the
                // packet's first macroblock still belong to the packet that ended.
                for (; mbIndex < next && layer.previousMacroblocks[mbIndex].notCoded &&
                       !layer.previousMacroblocks[mbIndex].mcsel;
                     ++mbIndex) {
                    // Must run before qp and the packet number change, as these macroblocks belong
                    // to the old packet. They take the skip path, which reads no bits and can't
                    // fail.
                    decodeBMacroblock(s, mbIndex);
                    layer.macroblocks[mbIndex].packet = packet;
                }
                reader = probe;
                s.qp = qp;
                s.forwardPredictor = s.backwardPredictor = zelMotionVector{};
                ++packet;
                // Macroblocks jumped over here keep packet -1. If 40 is current, the packet starts
                // at 45 and 42 was coded in the future reference, then 40 and 41 are decoded and
                // 42 to 44 are filled later.
                mbIndex = next;
                continue;
            }
        }
        // A macroblock that ran past the end of the data is dropped even if it parsed, because its
        // last bits did not come from the stream.
        if (!decodeBMacroblock(s, mbIndex) || reader.overrun)
            break;
        info.packet = packet;
        ++mbIndex;
    }
    // Macroblocks the stream did not deliver repeat the past reference.
    for (int i = 0; i < layer.mbCount; ++i) {
        if (layer.macroblocks[i].packet != -1)
            continue;
        const int mx = i % layer.mbColumns;
        const int my = i / layer.mbColumns;
        zelFrameStore& f = layer.bPicture;
        const zelFrameStore& ref = layer.previousReference;
        copyBlock(f.y + 16 * my * f.lumaStride + 16 * mx, f.lumaStride,
                  ref.y + 16 * my * ref.lumaStride + 16 * mx, ref.lumaStride, 16);
        copyBlock(f.cb + 8 * my * f.chromaStride + 8 * mx, f.chromaStride,
                  ref.cb + 8 * my * ref.chromaStride + 8 * mx, ref.chromaStride, 8);
        copyBlock(f.cr + 8 * my * f.chromaStride + 8 * mx, f.chromaStride,
                  ref.cr + 8 * my * ref.chromaStride + 8 * mx, ref.chromaStride, 8);
    }
}

// Scales the edges rather than the width and height, and drops fractions: an edge at 175 with
// factors 3 / 2 gives 262.5 and becomes 262. A divisor of zero or less leaves that direction
// unscaled.
zelRect scaleEnhancementRect(const zelRect& base, int horN, int horM, int verN, int verM) {
    const double h = horM > 0 ? static_cast<double>(horN) / horM : 1.0;
    const double v = verM > 0 ? static_cast<double>(verN) / verM : 1.0;
    zelRect r;
    setRect(r, static_cast<int>(base.left * h), static_cast<int>(base.top * v),
            static_cast<int>(base.right * h), static_cast<int>(base.bottom * v));
    return r;
}

} // namespace zel::vdec
