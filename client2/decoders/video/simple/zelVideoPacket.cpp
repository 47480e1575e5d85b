// The video packets of a VOP around the macroblock decoder: resync markers and stuffing, packet
// headers, data-partitioned packets, GOBs of short-header pictures, and concealment of the
// macroblocks no packet delivered.

#include "client2/decoders/video/common/zelVideoDiag.h"
#include "client2/decoders/video/simple/zelMBdec.h"
#include "client2/decoders/video/simple/zelVopState.h"

#include <algorithm>

namespace zel::vdec {

namespace {

constexpr zelUInt32 dcMarker = 0x6B001; // 19 bits, ends the first partition of an I-VOP
constexpr int dcMarkerBits = 19;
constexpr zelUInt32 motionMarker = 0x1F001; // 17 bits, ends the first partition of a P-VOP
constexpr int motionMarkerBits = 17;

int resyncMarkerBits(const vopState& s) {
    if (!s.predicted)
        return 17;
    return 16 + s.layer.fcodeForward;
}

// Positions a copy of the reader past the stuffing that ends a video packet ('0' and then '1's
// up to the byte boundary, a whole byte 0x7F when the packet ended on one); false when the bits
// there are no stuffing.
bool skipStuffing(const zelBitReader& reader, zelBitReader& probe) {
    const int n = 8 - static_cast<int>(reader.bitOffset);
    if (peekBits(reader, n) != (1u << (n - 1)) - 1)
        return false;
    probe = reader;
    skipBits(probe, static_cast<zelUInt32>(n));
    return true;
}

// Asked after every macroblock, so one look at the bits: the stuffing up to the byte boundary
// and the marker after it together are at most 8 + 23 bits.
bool resyncMarkerAhead(const vopState& s) {
    const int stuffing = 8 - static_cast<int>(s.reader.bitOffset);
    const int marker = resyncMarkerBits(s);
    const int n = stuffing + marker;
    if (bitsLeft(s.reader) < static_cast<zelUInt64>(n))
        return false;
    const zelUInt32 expected = (((1u << (stuffing - 1)) - 1) << marker) | 1u;
    return peekBits(s.reader, n) == expected;
}

// Moves the reader to the next byte-aligned resync marker; false when there is none.
bool seekResyncMarker(vopState& s) {
    const int bits = resyncMarkerBits(s);
    alignBits(s.reader);
    while (bitsLeft(s.reader) >= static_cast<zelUInt64>(bits)) {
        if (peekBits(s.reader, bits) == 1)
            return true;
        skipBits(s.reader, 8);
    }
    return false;
}

// Reads a video packet header whose marker starts at the reader; false when it is broken. On
// success firstMb is the packet's first macroblock.
bool readPacketHeaderAt(vopState& s, int& firstMb) {
    zelVideoLayer& L = s.layer;
    skipBits(s.reader, static_cast<zelUInt32>(resyncMarkerBits(s)));
    firstMb = static_cast<int>(getBits(s.reader, macroblockNumberBits(L.mbCount)));
    const int qp = static_cast<int>(getBits(s.reader, L.quantPrecision));
    if (getBit(s.reader)) {
        while (getBit(s.reader)) {
            if (s.reader.overrun)
                break;
        }
        getBit(s.reader);
        getBits(s.reader, L.timeIncrementBits);
        getBit(s.reader);
        const int type = static_cast<int>(getBits(s.reader, 2));
        getBits(s.reader, 3);
        if (type != vopI)
            getBits(s.reader, 3);
        if (type == vopB)
            getBits(s.reader, 3);
    }
    if (firstMb >= L.mbCount || qp < 1 || qp > s.maxQuantiser || s.reader.overrun) {
        ZEL_VDEC_REPORT(diag::syntaxError);
        return false;
    }
    s.qp = qp;
    s.firstOfPacket = true;
    ++s.packet;
    return true;
}

// Decodes the macroblocks of one data-partitioned video packet starting at first; returns the
// number of macroblocks decoded, or -1 when the packet is broken.
int decodePartitionedPacket(vopState& s, int first) {
    zelVideoLayer& L = s.layer;
    const zelUInt32 marker = s.predicted ? motionMarker : dcMarker;
    const int markerBits = s.predicted ? motionMarkerBits : dcMarkerBits;
    int count = 0;
    // First partition: I-VOP MCBPC, dquant and DC; P-VOP not_coded, MCBPC and vectors.
    while (peekBits(s.reader, markerBits) != marker) {
        const int mbIndex = first + count;
        if (mbIndex >= L.mbCount || s.reader.overrun)
            return -1;
        zelMacroblockInfo& info = L.macroblocks[mbIndex];
        beginMacroblock(s, info);
        int cbpc = 0;
        if (!readMcbpc(s, info, cbpc))
            return -1;
        setCodedBlockFlags(info, cbpc, 0);
        info.cbpc = cbpc; // kept until the second partition brings cbpy
        if (!s.predicted) {
            // An intra macroblock has zero vectors, which direct-mode B-VOPs after this VOP
            // read; without the reset they would see those of an older picture.
            std::fill_n(&L.vectors[static_cast<size_t>(mbIndex) * 9], 9, zelMotionVector{});
            if (hasDquant(info))
                applyDquant(s, info, static_cast<int>(getBits(s.reader, 2)));
            s.firstOfPacket = false;
            if (dcInPartition(s, info) && !readPartitionDc(s, info))
                return -1;
        } else {
            if (!decodeMacroblockVectors(s, mbIndex, mbIndex % L.mbColumns, mbIndex / L.mbColumns))
                return -1;
        }
        ++count;
    }
    skipBits(s.reader, static_cast<zelUInt32>(markerBits));
    // Second partition.
    for (int i = 0; i < count; ++i) {
        zelMacroblockInfo& info = L.macroblocks[first + i];
        const int cbpc = info.cbpc;
        if (info.notCoded) {
            setCodedBlockFlags(info, 0, 0);
            L.currentReference.quantisers[first + i] = info.quantiser;
            continue;
        }
        if (info.isIntra())
            info.acPred = static_cast<zelInt32>(getBit(s.reader));
        if (!readCbpy(s, info, cbpc))
            return -1;
        if (s.predicted) {
            info.quantiser = s.qp;
            info.dcQuantiser = s.qp;
            if (hasDquant(info))
                applyDquant(s, info, static_cast<int>(getBits(s.reader, 2)));
            s.firstOfPacket = false;
            if (info.isIntra() && dcInPartition(s, info) && !readPartitionDc(s, info))
                return -1;
        }
        L.currentReference.quantisers[first + i] = info.quantiser;
    }
    // Third partition: the texture, macroblock by macroblock.
    for (int i = 0; i < count; ++i) {
        const int mbIndex = first + i;
        const int mx = mbIndex % L.mbColumns;
        const int my = mbIndex / L.mbColumns;
        zelMacroblockInfo& info = L.macroblocks[mbIndex];
        if (info.isIntra()) {
            if (!decodeIntraMacroblock(s, mbIndex, mx, my, dcInPartition(s, info)))
                return -1;
        } else if (info.notCoded) {
            reconstructInter(s, mbIndex, mx, my, nullptr);
        } else {
            reconstructInter(s, mbIndex, mx, my, nullptr);
            if (!addInterTexture(info, s.reader, L, L.currentReference, mx, my))
                return -1;
        }
    }
    return count;
}

// Fills every macroblock that no packet delivered with the co-located area of the previous
// reference picture.
void concealLost(vopState& s) {
    zelVideoLayer& L = s.layer;
    for (int i = 0; i < L.mbCount; ++i) {
        zelMacroblockInfo& info = L.macroblocks[i];
        if (info.packet != -1)
            continue;
        info.type = mbInter;
        info.notCoded = 1;
        info.fourVectors = 0;
        info.mcsel = 0;
        setCodedBlockFlags(info, 0, 0);
        for (int k = 0; k < 9; ++k)
            L.vectors[i * 9 + k] = zelMotionVector{};
        L.currentReference.quantisers[i] = s.qp;
        reconstructInter(s, i, i % L.mbColumns, i / L.mbColumns, nullptr);
        info.packet = -1;
    }
}

// Decodes the packets of a VOP; true when every macroblock was delivered: no packet broke, each
// began where the one before ended, and the last ended the VOP.
bool decodeMpeg4Vop(vopState& s) {
    zelVideoLayer& L = s.layer;
    int mbIndex = 0;
    bool intact = true;
    while (mbIndex < L.mbCount) {
        bool ok = true;
        if (L.dataPartitioned) {
            const int count = decodePartitionedPacket(s, mbIndex);
            ok = count > 0;
            if (ok) {
                mbIndex += count;
                reportDecodedUpTo(L, mbIndex);
            }
        } else {
            for (;;) {
                if (!decodeMacroblock(s, mbIndex)) {
                    ok = false;
                    break;
                }
                ++mbIndex;
                reportDecodedUpTo(L, mbIndex);
                if (mbIndex >= L.mbCount || s.reader.overrun)
                    break;
                if (!L.resyncMarkerDisable && resyncMarkerAhead(s))
                    break;
            }
        }
        if (s.reader.overrun)
            ok = false;
        if (mbIndex >= L.mbCount && ok)
            return intact;
        if (!ok) {
            intact = false;
            // A broken packet: the macroblocks it touched count as lost, and decoding resumes
            // at the next video packet.
            for (int i = 0; i < L.mbCount; ++i) {
                if (L.macroblocks[i].packet == s.packet)
                    L.macroblocks[i].packet = -1;
            }
            if (L.resyncMarkerDisable || !seekResyncMarker(s))
                return false;
            int next = 0;
            if (!readPacketHeaderAt(s, next))
                return false;
            mbIndex = next;
            continue;
        }
        if (L.resyncMarkerDisable || !resyncMarkerAhead(s))
            return false;
        int next = 0;
        zelBitReader probe;
        skipStuffing(s.reader, probe);
        s.reader = probe;
        if (!readPacketHeaderAt(s, next) || next < mbIndex)
            return false;
        intact = intact && next == mbIndex;
        mbIndex = next;
    }
    return false;
}

// Short-header pictures: groups of macroblock rows, each after the first may start with a GOB
// header that restarts the quantiser and the vector prediction.
void decodeShortHeaderVop(vopState& s) {
    zelVideoLayer& L = s.layer;
    if (L.gobsInVop <= 0 || L.mbRows % L.gobsInVop != 0)
        return;
    const int rowsPerGob = L.mbRows / L.gobsInVop;
    int gob = 0;
    while (gob < L.gobsInVop) {
        if (gob > 0) {
            zelBitReader probe = s.reader;
            if (peekBits(probe, 17) != 1 && probe.bitOffset != 0 &&
                peekBits(probe, 8 - static_cast<int>(probe.bitOffset)) == 0) {
                alignBits(probe); // stuffing before a byte-aligned GOB header
            }
            if (peekBits(probe, 17) == 1) {
                s.reader = probe;
                skipBits(s.reader, 17);
                const int number = static_cast<int>(getBits(s.reader, 5));
                getBits(s.reader, 2); // gob_frame_id
                const int qp = static_cast<int>(getBits(s.reader, 5));
                if (number < gob || number >= L.gobsInVop || qp == 0) {
                    ZEL_VDEC_REPORT(diag::syntaxError);
                    return;
                }
                gob = number;
                s.qp = qp;
                ++s.packet;
                L.gobHeaderAbsent = 0;
            } else {
                L.gobHeaderAbsent = 1;
            }
        }
        for (int row = gob * rowsPerGob; row < (gob + 1) * rowsPerGob; ++row) {
            for (int mx = 0; mx < L.mbColumns; ++mx) {
                if (!decodeMacroblock(s, row * L.mbColumns + mx) || s.reader.overrun)
                    return;
            }
            reportDecodedUpTo(L, (row + 1) * L.mbColumns);
        }
        ++gob;
    }
}

void decodeTextureVop(zelBitReader& reader, zelVideoLayer& layer, bool predicted) {
    vopState s(layer, reader, predicted);
    s.qp = layer.quantiser;
    s.maxQuantiser = (1 << layer.quantPrecision) - 1;
    s.globalMotion = predicted && layer.codingType == vopS && layer.spriteEnable == 2;
    s.overlapped = predicted && !layer.obmcDisable && !layer.shortHeader;
    s.onePacket = !layer.shortHeader && layer.resyncMarkerDisable && !layer.dataPartitioned;
    // A VOP of one packet marks its macroblocks as delivered in order as it decodes them, and
    // only a break leaves any undelivered: the pass over every macroblock record that marks
    // them undelivered first, which costs a cache miss a macroblock, is made then only. The
    // pass that looks for lost ones is left out for any VOP whose macroblocks all came.
    if (!s.onePacket) {
        for (auto& info : layer.macroblocks)
            info.packet = -1;
    }
    bool whole = false;
    if (layer.shortHeader)
        decodeShortHeaderVop(s);
    else
        whole = decodeMpeg4Vop(s);
    flushPending(s);
    if (reader.overrun)
        ZEL_VDEC_REPORT(diag::syntaxError); // the picture ran past its data
    if (whole)
        return;
    if (s.onePacket) {
        // The broken packet is the whole VOP: every macroblock counts as lost.
        for (auto& info : layer.macroblocks)
            info.packet = -1;
    }
    concealLost(s);
}

} // namespace

int macroblockNumberBits(int mbCount) {
    int bits = 1;
    while ((1 << bits) < mbCount)
        ++bits;
    return bits;
}

void decodeIntraVop(zelBitReader& reader, zelVideoLayer& layer) {
    decodeTextureVop(reader, layer, false);
}

void decodePredictedVop(zelBitReader& reader, zelVideoLayer& layer) {
    decodeTextureVop(reader, layer, true);
}

} // namespace zel::vdec
