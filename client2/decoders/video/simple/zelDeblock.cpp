/*
 * Smooths the 8 x 8 block edges of a packed YUV 4:2:0 picture in place, with a strength that
 * follows each macroblock's quantiser. Both public filters share one walk over planes and edges
 * and differ in the function applied at each edge position. The quantiser map comes from
 * quantisersOf, and a map without values makes the walk return with the picture unchanged.
 */
#include "client2/decoders/video/simple/zelDeblock.h"

#include <algorithm>
#include <cstdlib>

namespace zel::vdec {

namespace {

struct plane {
    zelUInt8* data;
    int width;
    int height;
    int shift; // log2 of the samples per macroblock side: 4 luma, 3 chroma
};

// Luma x = 40 and chroma x = 20 both give column 2. Clamping keeps samples beyond the last
// macroblock inside the map.
int quantiserAt(const quantiserMap& map, const plane& p, int x, int y) {
    const int row = std::min(y >> p.shift, map.rows - 1);
    const int column = std::min(x >> p.shift, map.columns - 1);
    if (row < 0 || column < 0)
        return 1;
    return map.values[static_cast<size_t>(row) * map.columns + column];
}

// The 10-sample filter across one edge: s points at the sample just after the edge (s5) and
// step is the distance between samples across the edge.
void filterTen(zelUInt8* s5, int step, int qp) {
    // Working from a copy keeps samples written below from feeding into later sums.
    int s[10];
    for (int i = 0; i < 10; ++i)
        s[i] = s5[(i - 5) * step];
    int eqCount = 0;
    for (int i = 0; i < 9; ++i)
        eqCount += std::abs(s[i] - s[i + 1]) <= 2;
    // Six or more of the nine neighbour differences being at most 2 marks a flat area, where all
    // eight inner samples are smoothed.
    if (eqCount >= 6) {
        const int maxValue = *std::max_element(s + 1, s + 9);
        const int minValue = *std::min_element(s + 1, s + 9);
        if (maxValue - minValue >= 2 * qp)
            return;
        static const int taps[9] = {1, 1, 2, 2, 4, 2, 2, 1, 1};
        // An outer sample pads the window only if it is within qp of its neighbour; otherwise the
        // neighbour is repeated.
        const int before = std::abs(s[1] - s[0]) < qp ? s[0] : s[1];
        const int after = std::abs(s[8] - s[9]) < qp ? s[9] : s[8];
        auto e = [&](int m) { return m < 1 ? before : (m > 8 ? after : s[m]); };
        for (int n = 1; n <= 8; ++n) {
            // The taps add up to 16, so starting at 8 makes the shift by 4 round to nearest.
            int sum = 8;
            for (int k = -4; k <= 4; ++k)
                sum += taps[k + 4] * e(n + k);
            s5[(n - 5) * step] = static_cast<zelUInt8>(sum >> 4);
        }
        return;
    }
    const int a0 = 2 * s[3] - 5 * s[4] + 5 * s[5] - 2 * s[6];
    if (std::abs(a0) >= 8 * qp)
        return;
    const int a1 = 2 * s[1] - 5 * s[2] + 5 * s[3] - 2 * s[4];
    const int a2 = 2 * s[5] - 5 * s[6] + 5 * s[7] - 2 * s[8];
    const int m = std::min(std::abs(a1), std::abs(a2));
    // The step at the edge must exceed the activity on the calmer side to be corrected.
    if (std::abs(a0) <= m)
        return;
    // With a0 = 30, m = 0, s[4] = 10 and s[5] = 20, d is 182 >> 6 = 2, then -2, and the samples
    // become 12 and 18.
    int d = (5 * (std::abs(a0) - m) + 32) >> 6;
    if (a0 > 0)
        d = -d;
    const int half = (s[4] - s[5]) / 2;
    // Bounding d by half the difference stops the two samples from crossing, and so keeps them
    // within 0 to 255.
    if (half > 0)
        d = std::clamp(d, 0, half);
    else if (half < 0)
        d = std::clamp(d, half, 0);
    else
        d = 0;
    s5[-step] = static_cast<zelUInt8>(s[4] - d);
    s5[0] = static_cast<zelUInt8>(s[5] + d);
}

void filterFour(zelUInt8* c, int step, int qp) {
    if (qp <= 2)
        return;
    const int a = c[-2 * step];
    const int b = c[-step];
    const int cc = c[0];
    const int dd = c[step];
    // Samples 10, 10, 20, 20 give d = 3, limit = 1 and e = -1, and become 11, 13, 17, 19.
    const int d = (a - 4 * b + 4 * cc - dd) >> 3;
    const int limit = std::abs(d) >> 1;
    const int e = std::clamp((a - dd) >> 2, -limit, limit);
    c[-step] = static_cast<zelUInt8>(std::clamp(b + d, 0, 255));
    c[0] = static_cast<zelUInt8>(std::clamp(cc - d, 0, 255));
    c[-2 * step] = static_cast<zelUInt8>(std::clamp(a - e, 0, 255));
    c[step] = static_cast<zelUInt8>(std::clamp(dd + e, 0, 255));
}

template <typename Filter>
void filterPlane(const quantiserMap& map, const plane& p, Filter filter) {
    // Horizontal edges above rows 8, 16, ... below height - 8, then vertical edges.
    for (int y = 8; y < p.height - 8; y += 8) {
        for (int x = 0; x < p.width; ++x)
            filter(p.data + y * p.width + x, p.width, quantiserAt(map, p, x, y));
    }
    // This pass reads samples the first one has already changed, so swapping the two would alter
    // the result.
    for (int x = 8; x < p.width - 8; x += 8) {
        for (int y = 0; y < p.height; ++y)
            filter(p.data + y * p.width + x, 1, quantiserAt(map, p, x, y));
    }
}

template <typename Filter>
void filterPicture(int width, int height, const quantiserMap& map, zelUInt8* picture,
                   Filter filter) {
    if (width <= 0 || height <= 0 || !map.values || map.columns <= 0 || map.rows <= 0)
        return;
    const int cw = width / 2;
    const int ch = height / 2;
    // The picture pointer must be past any header. At 176 x 144 the chroma planes start at 25344
    // and 31680.
    const plane planes[3] = {{picture, width, height, 4},
                             {picture + width * height, cw, ch, 3},
                             {picture + width * height + cw * ch, cw, ch, 3}};
    for (const plane& p : planes)
        filterPlane(map, p, filter);
}

} // namespace

// The map borrows the store's array, so it must not be used after that array is resized or
// destroyed.
quantiserMap quantisersOf(const zelFrameStore& store, const zelVideoLayer& layer) {
    quantiserMap map;
    const size_t count = static_cast<size_t>(layer.mbColumns) * static_cast<size_t>(layer.mbRows);
    if (count == 0 || store.quantisers.size() < count)
        return map;
    map.values = store.quantisers.data();
    map.columns = layer.mbColumns;
    map.rows = layer.mbRows;
    return map;
}

void deblockTenPixel(int width, int height, const quantiserMap& map, zelUInt8* picture) {
    filterPicture(width, height, map, picture, filterTen);
}

void deblockFourPixel(int width, int height, const quantiserMap& map, zelUInt8* picture) {
    filterPicture(width, height, map, picture, filterFour);
}

} // namespace zel::vdec
