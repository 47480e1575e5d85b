#include "client2/gre/zelYuvConvert.h"

#include <cstddef>

namespace {

// Fixed-point weights scaled by 2^16.
constexpr zelInt32 weightRV = 74711;  // 1.140
constexpr zelInt32 weightGU = 25821;  // 0.394
constexpr zelInt32 weightGV = 38076;  // 0.581
constexpr zelInt32 weightBU = 133169; // 2.032

inline zelUInt8 clamp(zelInt32 value) {
    return static_cast<zelUInt8>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

struct Chroma {
    zelInt32 r, g, b;
};

inline Chroma chroma(zelUInt8 u, zelUInt8 v) {
    const zelInt32 cu = u - 128;
    const zelInt32 cv = v - 128;
    return {(weightRV * cv + 32768) >> 16, (-weightGU * cu - weightGV * cv + 32768) >> 16,
            (weightBU * cu + 32768) >> 16};
}

struct WriteBgra {
    static constexpr int bytes = 4;
    static void put(zelUInt8* d, zelInt32 y, const Chroma& c) {
        d[0] = clamp(y + c.b);
        d[1] = clamp(y + c.g);
        d[2] = clamp(y + c.r);
        d[3] = 255;
    }
};
struct WriteBgr {
    static constexpr int bytes = 3;
    static void put(zelUInt8* d, zelInt32 y, const Chroma& c) {
        d[0] = clamp(y + c.b);
        d[1] = clamp(y + c.g);
        d[2] = clamp(y + c.r);
    }
};
struct Write565 {
    static constexpr int bytes = 2;
    static void put(zelUInt8* d, zelInt32 y, const Chroma& c) {
        const zelUInt32 word = static_cast<zelUInt32>(clamp(y + c.r) >> 3) << 11 |
                               static_cast<zelUInt32>(clamp(y + c.g) >> 2) << 5 |
                               static_cast<zelUInt32>(clamp(y + c.b) >> 3);
        d[0] = static_cast<zelUInt8>(word);
        d[1] = static_cast<zelUInt8>(word >> 8);
    }
};

template <typename Writer>
void convert(const zelYuvPlanes& p, zelInt32 width, zelInt32 height, zelUInt8* dest,
             zelInt32 destPitch) {
    for (zelInt32 row = 0; row < height; row += 2) {
        const zelUInt8* y0 = p.y + static_cast<std::ptrdiff_t>(row) * p.yPitch;
        const zelUInt8* y1 = y0 + p.yPitch;
        const zelUInt8* u = p.u + static_cast<std::ptrdiff_t>(row / 2) * p.uPitch;
        const zelUInt8* v = p.v + static_cast<std::ptrdiff_t>(row / 2) * p.vPitch;
        zelUInt8* d0 = dest + static_cast<std::ptrdiff_t>(row) * destPitch;
        zelUInt8* d1 = d0 + destPitch;
        const bool second = row + 1 < height;
        for (zelInt32 x = 0; x < width; x += 2) {
            const Chroma c = chroma(u[x / 2], v[x / 2]);
            Writer::put(d0 + x * Writer::bytes, y0[x], c);
            Writer::put(d0 + (x + 1) * Writer::bytes, y0[x + 1], c);
            if (second) {
                Writer::put(d1 + x * Writer::bytes, y1[x], c);
                Writer::put(d1 + (x + 1) * Writer::bytes, y1[x + 1], c);
            }
        }
    }
}

} // namespace

void zelYuv420ToBgra(const zelYuvPlanes& planes, zelInt32 width, zelInt32 height, zelUInt8* dest,
                     zelInt32 destPitch) {
    convert<WriteBgra>(planes, width & ~1, height & ~1, dest, destPitch);
}

void zelYuv420ToBgr(const zelYuvPlanes& planes, zelInt32 width, zelInt32 height, zelUInt8* dest,
                    zelInt32 destPitch) {
    convert<WriteBgr>(planes, width & ~1, height & ~1, dest, destPitch);
}

void zelYuv420To565(const zelYuvPlanes& planes, zelInt32 width, zelInt32 height, zelUInt8* dest,
                    zelInt32 destPitch) {
    convert<Write565>(planes, width & ~1, height & ~1, dest, destPitch);
}
