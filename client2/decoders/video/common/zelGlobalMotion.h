#pragma once

#include "client2/decoders/video/zelBitReader.h"
#include "runtime/zelTypes.h"

// Global motion compensation of S-VOPs: the warping of up to three sprite points, evaluated in
// integers. A warped position is (origin + stepX * x + stepY * y) >> shift, in 1/s samples with
// s = 2^(accuracy + 1); luma positions take luma sample coordinates, chroma positions chroma
// sample coordinates.
struct zelWarp {
    zelInt64 origin = 0;
    zelInt64 stepX = 0;
    zelInt64 stepY = 0;

    zelInt64 at(int x, int y, int shift) const { return (origin + stepX * x + stepY * y) >> shift; }
};

struct zelGlobalMotion {
    int points = 0;   // 0 to 3
    int accuracy = 0; // sprite_warping_accuracy
    int lumaShift = 0;
    int chromaShift = 0;
    zelWarp lumaX;
    zelWarp lumaY;
    zelWarp chromaX;
    zelWarp chromaY;
    // The first point's motion in half samples: the whole motion of a one-point warping.
    int du0 = 0;
    int dv0 = 0;
};

namespace zel::vdec {

// Reads the sprite trajectory of an S-VOP header: x and y of each point's differential motion
// in half samples; false (reported) after a broken code or marker.
bool readSpriteTrajectory(zelBitReader& reader, int points, int* du, int* dv);

// Sets the warping of an S-VOP from its sprite trajectory: du and dv hold the differential
// motion of each point in half samples; the points sit at the corners (0, 0), (width, 0) and
// (0, height) of the picture.
void setGlobalMotion(zelGlobalMotion& gmc, int points, int accuracy, const int* du, const int* dv,
                     int width, int height);

// Predicts the 16 x 16 luma block at (x, y) of a plane whose visible picture is width x height
// samples; positions outside the picture take its edge samples, and nothing outside the
// visible picture is read. rounding is vop_rounding_type.
void globalMotionLuma(const zelGlobalMotion& gmc, const zelUInt8* plane, int stride, int width,
                      int height, int x, int y, int rounding, zelUInt8* dst, int dstStride);

// Predicts the 8 x 8 block of one chroma plane at chroma position (x, y).
void globalMotionChroma(const zelGlobalMotion& gmc, const zelUInt8* plane, int stride, int width,
                        int height, int x, int y, int rounding, zelUInt8* dst, int dstStride);

// The vector that stands for the macroblock at luma position (x, y) in vector prediction and
// direct mode: its average motion in half (or quarter) samples, limited to the forward range.
void globalMotionVector(const zelGlobalMotion& gmc, int x, int y, bool quarterSample,
                        int fcodeForward, int& vx, int& vy);

} // namespace zel::vdec
