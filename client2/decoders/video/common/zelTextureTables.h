#pragma once

#include "runtime/zelTypes.h"

// Constant tables of the texture decoding shared by the simple and advanced simple cores.
namespace zel::vdec::tables {

// Scan position -> raster position.
extern const zelUInt8 zigzagScan[64];
extern const zelUInt8 alternateHorizontalScan[64];
extern const zelUInt8 alternateVerticalScan[64];

// Default quantiser matrices in raster order.
extern const zelUInt8 defaultIntraMatrix[64];
extern const zelUInt8 defaultNonIntraMatrix[64];

// Running quantiser below which the intra DC is coded with the DC-size VLC, by
// intra_dc_vlc_thr 0 to 7.
extern const int intraDcThreshold[8];

inline int lumaDcScaler(int qp) {
    if (qp <= 4)
        return 8;
    if (qp <= 8)
        return 2 * qp;
    if (qp <= 24)
        return qp + 8;
    return 2 * qp - 16;
}

inline int chromaDcScaler(int qp) {
    if (qp <= 4)
        return 8;
    if (qp <= 24)
        return (qp + 13) / 2;
    return qp - 6;
}

} // namespace zel::vdec::tables
