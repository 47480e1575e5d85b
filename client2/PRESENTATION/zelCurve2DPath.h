#pragma once

#include "runtime/zelTypes.h"

#include <vector>

class zelPath;

// Turns a Curve2D outline (its type list, its points as x, y pairs and its fineness) into the
// engine's 2-D path commands: a move-to the first point, then per type 0 a move-to, 1 a
// line-to, 2 a cubic curve through the next three points, 3 a cubic curve whose first control
// point mirrors the previous curve's second one. Coarse fineness flattens each curve here into
// 2^(fineness x 8) + 1 line segments on whole pixels; fine ones (257 segments or more) and a
// fineness below 0.001 hand the rasteriser the curve itself. Points beyond what the types use
// continue the outline as one Bezier curve (a single point as a line). Returns the vertex
// positions at which each subpath ended (one per type 0).
struct zelCurve2DResult {
    zelInt32 pointsUsed = 0; // by the typed part, the first point included
    zelInt32 typesUsed = 0;
    zelInt32 subpaths = 0;
    std::vector<zelUInt32> subpathEnds;
};

zelCurve2DResult buildCurve2DPath(zelPath& path, const zelInt32* types, zelInt32 typeCount,
                                  const zelFloat32* points, zelInt32 pointCount,
                                  zelFloat32 fineness);
