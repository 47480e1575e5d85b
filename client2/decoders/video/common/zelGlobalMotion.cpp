/*
 * Turns the sprite trajectory of an S-VOP into integer warping equations and predicts blocks with
 * them. readSpriteTrajectory delivers the differential motion, setGlobalMotion converts it into a
 * zelGlobalMotion with separate luma and chroma warps, and globalMotionLuma and globalMotionChroma
 * run these through warpBlock. globalMotionVector condenses the same warp into one vector per
 * macroblock. setGlobalMotion must have run for the current picture before the last three are
 * called; they only read its result.
 */
#include "client2/decoders/video/common/zelGlobalMotion.h"

#include "client2/decoders/video/common/zelVideoDiag.h"
#include "client2/decoders/video/common/zelVlcTable.h"

#include <algorithm>

namespace zel::vdec {

namespace {

// a / b rounded half away from zero (b > 0).
zelInt64 divRound64(zelInt64 a, zelInt64 b) {
    // Integer division truncates towards zero, so negative values are negated around it to round
    // symmetrically: 3 / 2 gives 2 and -3 / 2 gives -2.
    return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

// Returns the exponent of the smallest power of two not below v and the power itself: 352 gives 9
// and 512, while an exact power such as 256 gives 8 and 256.
int log2Ceil(int v, int& power) {
    int bits = 0;
    power = 1;
    while (power < v) {
        power <<= 1;
        ++bits;
    }
    return bits;
}

// Bilinear interpolation between the four samples around position (fx, fy) in 1/s samples
// (s = 2^rho); coordinates outside the picture take its edge samples.
inline int warpedSample(const zelUInt8* plane, int stride, int width, int height, zelInt64 fx,
                        zelInt64 fy, int rho, int rounding) {
    const int s = 1 << rho;
    // Mask and arithmetic shift split negative positions correctly as well: with rho = 1, fx = -3
    // (that is -1.5) gives fraction 1 and whole part -2.
    const int rx = static_cast<int>(fx & (s - 1));
    const int ry = static_cast<int>(fy & (s - 1));
    const zelInt64 ix = fx >> rho;
    const zelInt64 iy = fy >> rho;
    int x0 = 0;
    int x1 = 0;
    // Past either edge both columns are the same edge column, so the fraction loses its effect and
    // x0 + 1 is never read outside the picture. Narrowing to int happens only for positions known
    // to lie inside.
    if (ix >= width - 1) {
        x0 = x1 = width - 1;
    } else if (ix >= 0) {
        x0 = static_cast<int>(ix);
        x1 = x0 + 1;
    }
    int y0 = 0;
    int y1 = 0;
    if (iy >= height - 1) {
        y0 = y1 = height - 1;
    } else if (iy >= 0) {
        y0 = static_cast<int>(iy);
        y1 = y0 + 1;
    }
    const zelUInt8* r0 = plane + y0 * stride;
    const zelUInt8* r1 = plane + y1 * stride;
    const int top = (s - rx) * r0[x0] + rx * r0[x1];
    const int bottom = (s - rx) * r1[x0] + rx * r1[x1];
    // The four weights add up to s * s = 2^(2 * rho). Half of that is added to round to nearest,
    // and rounding = 1 pulls exact halves down: with rho = 1, samples 10 and 11 and rx = 1, ry =
    // 0, the sum 42 becomes (42 + 2) >> 2 = 11, or (42 + 1) >> 2 = 10.
    return ((s - ry) * top + ry * bottom + (1 << (2 * rho - 1)) - rounding) >> (2 * rho);
}

// The warping steps from sample to sample by additions: each row starts from its left end and
// each sample adds stepX, which gives exactly origin + stepX * x + stepY * y without a
// multiplication per sample.
void warpBlock(const zelWarp& wx, const zelWarp& wy, int shift, int rho, const zelUInt8* plane,
               int stride, int width, int height, int x, int y, int size, int rounding,
               zelUInt8* dst, int dstStride) {
    zelInt64 rowX = wx.origin + wx.stepX * x + wx.stepY * y;
    zelInt64 rowY = wy.origin + wy.stepX * x + wy.stepY * y;
    for (int j = 0; j < size; ++j) {
        zelInt64 sumX = rowX;
        zelInt64 sumY = rowY;
        zelUInt8* d = dst + j * dstStride;
        for (int i = 0; i < size; ++i) {
            // Only the value handed on is shifted; the running sums keep their full precision, so
            // no rounding error builds up across the block.
            d[i] = static_cast<zelUInt8>(warpedSample(plane, stride, width, height, sumX >> shift,
                                                      sumY >> shift, rho, rounding));
            sumX += wx.stepX;
            sumY += wy.stepX;
        }
        rowX += wx.stepY;
        rowY += wy.stepY;
    }
}

bool readWarpingComponent(zelBitReader& reader, int& value) {
    const int length = vlcTables().spriteTrajectory.decode(reader);
    if (length < 0) {
        ZEL_VDEC_REPORT(diag::vlcMiss);
        return false;
    }
    value = 0;
    if (length > 0) {
        // A leading 1 bit marks a positive value, a leading 0 a negative one. With length 3, codes
        // 4 to 7 stand for themselves, and code 2 becomes 2 - 7 = -5. Length 0 means the value 0
        // with no further bits.
        const int code = static_cast<int>(getBits(reader, length));
        value = (code >> (length - 1)) ? code : code - ((1 << length) - 1);
    }
    if (value < -16383 || value > 16384) {
        ZEL_VDEC_REPORT(diag::spriteValue);
        return false;
    }
    // A marker bit follows each component, including those of value 0.
    if (!getBit(reader)) {
        ZEL_VDEC_REPORT(diag::spriteMarker);
        return false;
    }
    return true;
}

} // namespace

bool readSpriteTrajectory(zelBitReader& reader, int points, int* du, int* dv) {
    // Components alternate, x before y for each point. The bound of 3 limits what is written to du
    // and dv; entries from points upwards stay untouched.
    for (int n = 0; n < points && n < 3; ++n) {
        if (!readWarpingComponent(reader, du[n]) || !readWarpingComponent(reader, dv[n]))
            return false;
    }
    return !reader.overrun;
}

void setGlobalMotion(zelGlobalMotion& gmc, int points, int accuracy, const int* du, const int* dv,
                     int width, int height) {
    gmc = zelGlobalMotion{};
    // The clamp on accuracy keeps s between 2 and 16, so that 16 / s below divides evenly.
    gmc.points = std::clamp(points, 0, 3);
    gmc.accuracy = std::clamp(accuracy, 0, 3);
    const int a = gmc.accuracy;
    const int rho = a + 1;
    const zelInt64 s = zelInt64{1} << rho;
    const zelInt64 r = 16 / s;
    // Motion of the three corners, accumulated from the differential trajectory.
    const zelInt64 u0 = gmc.points > 0 ? du[0] : 0;
    const zelInt64 v0 = gmc.points > 0 ? dv[0] : 0;
    // The second and third points are both coded relative to the first, not to each other. A point
    // that is absent moves along with the first.
    const zelInt64 u1 = u0 + (gmc.points > 1 ? du[1] : 0);
    const zelInt64 v1 = v0 + (gmc.points > 1 ? dv[1] : 0);
    const zelInt64 u2 = u0 + (gmc.points > 2 ? du[2] : 0);
    const zelInt64 v2 = v0 + (gmc.points > 2 ? dv[2] : 0);
    gmc.du0 = static_cast<int>(u0);
    gmc.dv0 = static_cast<int>(v0);

    if (gmc.points <= 1) {
        // A translation (none without points): u0 half samples are u0 * 2^a in 1/s units; chroma
        // moves half as far, odd halves rounded to odd.
        const zelInt64 i0 = u0 * (zelInt64{1} << a);
        const zelInt64 j0 = v0 * (zelInt64{1} << a);
        // Both shifts stay 0 from the reset above, as these origins and steps are in 1/s samples
        // already.
        gmc.lumaX = {i0, s, 0};
        gmc.lumaY = {j0, 0, s};
        // i0 can be odd only when accuracy is 0. Setting the low bit then keeps the half position:
        // 5 gives 2 | 1 = 3, and 7 gives 3.
        gmc.chromaX = {(i0 >> 1) | (i0 & 1), s, 0};
        gmc.chromaY = {(j0 >> 1) | (j0 & 1), 0, s};
        return;
    }

    // Two or three points: the corners in 1/16 samples, moved to virtual corners a power of two
    // apart so that the warping divides by shifting.
    int wPower = 1;
    const int alpha = log2Ceil(width, wPower);
    int hPower = 1;
    const int beta = log2Ceil(height, hPower);
    const zelInt64 w = width;
    const zelInt64 h = height;
    const zelInt64 a0 = 8 * u0;
    const zelInt64 b0 = 8 * v0;
    // Extends the motion linearly from the real corner at width to the virtual one at wPower. With
    // width 352, u0 = 0 and u1 = 11, the 88/16 samples at 352 become 512 * 88 / 352 = 128
    // sixteenths at 512. When width is itself a power of two, the formula reduces to the corner's
    // own motion.
    const zelInt64 i1 = 16 * zelInt64{wPower} + divRound64((w - wPower) * a0 + wPower * 8 * u1, w);
    const zelInt64 j1 = divRound64((w - wPower) * b0 + wPower * 8 * v1, w);
    zelInt64 scale;
    zelInt64 px;
    zelInt64 qx;
    zelInt64 py;
    zelInt64 qy;
    int shift;
    // Two points fix only rotation, zoom and translation, so the steps along y follow from those
    // along x: qy equals px, and qx is the negative of py.
    if (gmc.points == 2) {
        scale = wPower;
        shift = alpha + 4 - rho;
        px = i1 - a0;
        qx = b0 - j1;
        py = j1 - b0;
        qy = i1 - a0;
    } else {
        const zelInt64 i2 = divRound64((h - hPower) * a0 + hPower * 8 * u2, h);
        const zelInt64 j2 =
            16 * zelInt64{hPower} + divRound64((h - hPower) * b0 + hPower * 8 * v2, h);
        zelInt64 wRatio = 1;
        zelInt64 hRatio = 1;
        // The x steps are per wPower and the y steps per hPower. Multiplying by the ratio brings
        // both to the larger power, so one shift serves for all: 640 x 240 gives powers 1024 and
        // 256, hence wRatio = 4.
        if (beta < alpha) {
            wRatio = wPower / hPower;
            scale = wPower;
            shift = alpha + 4 - rho;
        } else {
            hRatio = hPower / wPower;
            scale = hPower;
            shift = beta + 4 - rho;
        }
        px = hRatio * (i1 - a0);
        qx = wRatio * (i2 - a0);
        py = hRatio * (j1 - b0);
        qy = wRatio * (j2 - b0);
    }
    gmc.lumaShift = shift;
    // The shift divides by scale * r, so adding half of that to the origin makes it round to
    // nearest instead of downwards.
    gmc.lumaX = {scale * a0 + scale * r / 2, px, qx};
    gmc.lumaY = {scale * b0 + scale * r / 2, py, qy};
    // A chroma sample's centre lies at luma position 2 * xc + 1/2: the warping evaluated there.
    gmc.chromaShift = shift + 2;
    // All terms are four times the luma ones' scale, matching the shift raised by 2. The term -16
    // * scale takes the half-sample offset out again: without motion px is 16 * scale and qx is 0,
    // which leaves just the rounding term.
    gmc.chromaX = {2 * scale * a0 + 2 * scale * r - 16 * scale + px + qx, 4 * px, 4 * qx};
    gmc.chromaY = {2 * scale * b0 + 2 * scale * r - 16 * scale + py + qy, 4 * py, 4 * qy};
}

void globalMotionLuma(const zelGlobalMotion& gmc, const zelUInt8* plane, int stride, int width,
                      int height, int x, int y, int rounding, zelUInt8* dst, int dstStride) {
    warpBlock(gmc.lumaX, gmc.lumaY, gmc.lumaShift, gmc.accuracy + 1, plane, stride, width, height,
              x, y, 16, rounding, dst, dstStride);
}

void globalMotionChroma(const zelGlobalMotion& gmc, const zelUInt8* plane, int stride, int width,
                        int height, int x, int y, int rounding, zelUInt8* dst, int dstStride) {
    warpBlock(gmc.chromaX, gmc.chromaY, gmc.chromaShift, gmc.accuracy + 1, plane, stride, width,
              height, x, y, 8, rounding, dst, dstStride);
}

void globalMotionVector(const zelGlobalMotion& gmc, int x, int y, bool quarterSample,
                        int fcodeForward, int& vx, int& vy) {
    zelInt64 mx = 0;
    zelInt64 my = 0;
    // du0 and dv0 are in half samples, so quarter-sample streams double them. With no points the
    // vector stays 0.
    if (gmc.points == 1) {
        mx = quarterSample ? 2 * zelInt64{gmc.du0} : gmc.du0;
        my = quarterSample ? 2 * zelInt64{gmc.dv0} : gmc.dv0;
    } else if (gmc.points > 1) {
        const int rho = gmc.accuracy + 1;
        const zelInt64 s = zelInt64{1} << rho;
        zelInt64 sumX = 0;
        zelInt64 sumY = 0;
        const zelWarp& wx = gmc.lumaX;
        const zelWarp& wy = gmc.lumaY;
        zelInt64 rowX = wx.origin + wx.stepX * x + wx.stepY * y;
        zelInt64 rowY = wy.origin + wy.stepX * x + wy.stepY * y;
        for (int j = 0; j < 16; ++j) {
            zelInt64 atX = rowX;
            zelInt64 atY = rowY;
            for (int i = 0; i < 16; ++i) {
                // Each position is shifted before it is added, so the average is taken over the
                // same rounded positions that the prediction uses.
                sumX += atX >> gmc.lumaShift;
                sumY += atY >> gmc.lumaShift;
                atX += wx.stepX;
                atY += wy.stepX;
            }
            rowX += wx.stepY;
            rowY += wy.stepY;
        }
        // The positions' own part, s * (x + i) and s * (y + j) summed over the block.
        sumX -= s * 16 * (16 * zelInt64{x} + 120);
        sumY -= s * 16 * (16 * zelInt64{y} + 120);
        // The sum covers 256 samples in units of 1/s. Dividing by 256 * s / 2 = 2^(accuracy + 8)
        // gives half samples, and half that divisor gives quarter samples.
        const zelInt64 divisor = zelInt64{1} << (gmc.accuracy + (quarterSample ? 7 : 8));
        mx = divRound64(sumX, divisor);
        my = divRound64(sumY, divisor);
    }
    // For fcodeForward = 1 the vector is limited to -32 to 31.
    const int range = 16 << fcodeForward;
    vx = static_cast<int>(std::clamp<zelInt64>(mx, -range, range - 1));
    vy = static_cast<int>(std::clamp<zelInt64>(my, -range, range - 1));
}

} // namespace zel::vdec
