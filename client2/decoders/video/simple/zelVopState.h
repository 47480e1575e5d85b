#pragma once

#include "client2/decoders/video/common/zelVideoLayer.h"
#include "client2/decoders/video/common/zelVlcTable.h"
#include "client2/decoders/video/zelBitReader.h"

// The decoding state of one I-, P- or S-VOP, shared by the macroblock decoder (zelMBdec.cpp)
// and the video packet layer (zelVideoPacket.cpp), with the macroblock operations the packet
// layer drives. Internal to the decoder library.
namespace zel::vdec {

// An inter macroblock whose reconstruction waits for its right neighbour's vectors, which
// overlapped motion compensation reads.
struct pendingMacroblock {
    int index = -1;
    int mx = 0;
    int my = 0;
    bool hasResidual = false;
    alignas(16) zelInt16 residual[384];
};

struct vopState {
    vopState(zelVideoLayer& l, zelBitReader& r, bool p)
        : layer(l), reader(r), tables(vlcTables()), predicted(p) {}

    zelVideoLayer& layer;
    zelBitReader& reader;
    const zelVlcTableSet& tables;
    bool predicted;
    int packet = 0;
    int qp = 1;
    bool firstOfPacket = true;
    int maxQuantiser = 31;
    bool globalMotion = false; // an S-VOP: macroblocks may be predicted by the warping
    bool overlapped = false;   // overlapped block motion compensation
    // The VOP is one packet decoded in macroblock order (no resync markers, partitions or GOB
    // headers): every macroblock before the current one lies in the current packet, so vector
    // prediction needs not read their packet numbers.
    bool onePacket = false;
    pendingMacroblock pending;
};

// One whole macroblock: header, vectors, texture and reconstruction.
bool decodeMacroblock(vopState& s, int mbIndex);
// Reconstructs the macroblock that waited for its right neighbour's vectors.
void flushPending(vopState& s);

// The pieces of a macroblock that data partitioning reads in separate partitions.
void beginMacroblock(vopState& s, zelMacroblockInfo& info);
bool readMcbpc(vopState& s, zelMacroblockInfo& info, int& cbpc);
bool readCbpy(vopState& s, zelMacroblockInfo& info, int cbpc);
bool hasDquant(const zelMacroblockInfo& info);
void applyDquant(vopState& s, zelMacroblockInfo& info, int dquant);
bool dcInPartition(const vopState& s, const zelMacroblockInfo& info);
bool readPartitionDc(vopState& s, zelMacroblockInfo& info);
bool decodeMacroblockVectors(vopState& s, int mbIndex, int mx, int my);
bool decodeIntraMacroblock(vopState& s, int mbIndex, int mx, int my, bool dcFromPartition);
// Motion compensation and reconstruction of an inter (or skipped) macroblock of a P- or S-VOP.
void reconstructInter(vopState& s, int mbIndex, int mx, int my, const zelInt16* residual);

} // namespace zel::vdec
