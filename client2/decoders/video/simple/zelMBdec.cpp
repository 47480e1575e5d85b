#include "client2/decoders/video/simple/zelMBdec.h"

#include "client2/decoders/video/common/zelGlobalMotion.h"
#include "client2/decoders/video/common/zelIDCT.h"
#include "client2/decoders/video/common/zelMotionComp.h"
#include "client2/decoders/video/common/zelTextureTables.h"
#include "client2/decoders/video/common/zelVideoDiag.h"
#include "client2/decoders/video/common/zelVlcTable.h"
#include "client2/decoders/video/simple/zelVopState.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace zel::vdec {

namespace {

#if defined(__GNUC__)
#define ZEL_VECTOR_INLINE __attribute__((always_inline)) inline
#else
#define ZEL_VECTOR_INLINE inline
#endif

constexpr int predictorValues = 15;

// Candidate vectors for prediction: (column offset, row offset, vector index) of the left,
// above and above-right candidates, by the vector being predicted (0 macroblock, 1-4 blocks).
struct candidate {
    int dx;
    int dy;
    int index;
};

constexpr candidate candidates[5][3] = {{{-1, 0, 2}, {0, -1, 3}, {1, -1, 3}},
                                        {{-1, 0, 2}, {0, -1, 3}, {1, -1, 3}},
                                        {{0, 0, 1}, {0, -1, 4}, {1, -1, 3}},
                                        {{-1, 0, 4}, {0, 0, 1}, {0, 0, 2}},
                                        {{0, 0, 3}, {0, 0, 1}, {0, 0, 2}}};

// Candidate c of the vector being predicted into v, and whether it counts: a neighbouring
// macroblock counts when it lies in the picture and in the same video packet (or GOB with a
// header) as the current one. The candidate's offsets are constants here, so that only the
// tests an offset needs are made: a left neighbour cannot lie right of the picture, an own
// block is always there.
template <int block, int c>
ZEL_VECTOR_INLINE bool vectorCandidate(const vopState& s, int mx, int my, zelMotionVector& v) {
    const zelVideoLayer& L = s.layer;
    constexpr candidate k = candidates[block][c];
    if constexpr (k.dx != 0 || k.dy != 0) {
        if constexpr (k.dx < 0) {
            if (mx + k.dx < 0)
                return false;
        }
        if constexpr (k.dx > 0) {
            if (mx + k.dx >= L.mbColumns)
                return false;
        }
        if constexpr (k.dy < 0) {
            if (my + k.dy < 0)
                return false;
        }
        const int n = (my + k.dy) * L.mbColumns + mx + k.dx;
        if (!s.onePacket && L.macroblocks[n].packet != s.packet)
            return false;
    }
    v = L.vectors[((my + k.dy) * L.mbColumns + mx + k.dx) * 9 + k.index];
    return true;
}

template <int block> zelMotionVector predictVectorOf(const vopState& s, int mx, int my) {
    const zelVideoLayer& L = s.layer;
    // Candidates that do not count stay zero, as the median takes them; which ones count is a
    // mask in a register rather than an array of flags in memory.
    zelMotionVector v[3];
    const unsigned valid = (vectorCandidate<block, 0>(s, mx, my, v[0]) ? 1u : 0u) |
                           (vectorCandidate<block, 1>(s, mx, my, v[1]) ? 2u : 0u) |
                           (vectorCandidate<block, 2>(s, mx, my, v[2]) ? 4u : 0u);
    if (L.shortHeader && block <= 2 && !(valid & 2))
        return (valid & 1) ? v[0] : zelMotionVector{};
    if (!L.shortHeader && (valid & (valid - 1)) == 0 && valid != 0)
        return v[__builtin_ctz(valid)];
    zelMotionVector p;
    p.x = median3(v[0].x, v[1].x, v[2].x);
    p.y = median3(v[0].y, v[1].y, v[2].y);
    return p;
}

zelMotionVector predictVector(const vopState& s, int mx, int my, int block) {
    switch (block) {
    case 0:
        return predictVectorOf<0>(s, mx, my);
    case 1:
        return predictVectorOf<1>(s, mx, my);
    case 2:
        return predictVectorOf<2>(s, mx, my);
    case 3:
        return predictVectorOf<3>(s, mx, my);
    default:
        return predictVectorOf<4>(s, mx, my);
    }
}

// Writes a vector with one 8-byte store: the vector is read back whole at once (copied to the
// other blocks, or a candidate of the next block's prediction), and a read that spans two
// separate 4-byte stores cannot take its value from them but waits for both to reach the cache.
inline void storeVector(zelMotionVector& out, int x, int y) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    static_assert(sizeof(zelMotionVector) == 8, "a vector is two 32-bit components");
    const zelUInt64 packed =
        static_cast<zelUInt32>(x) | (static_cast<zelUInt64>(static_cast<zelUInt32>(y)) << 32);
    std::memcpy(static_cast<void*>(&out), &packed, sizeof packed);
#else
    out.x = x;
    out.y = y;
#endif
}

// One component of a vector difference from the window's first bits: the motion code (at most
// 13 bits) and the residual after it (at most 6); length 0 when no code matches.
inline int vectorComponent(const zelVlcTable& mvd, zelUInt32 window, int fcode, int& length) {
    const int code = mvd.peek(window, length);
    const int motionCode = code - 32;
    if (length == 0 || motionCode == 0 || fcode == 1)
        return motionCode;
    const int residualBits = fcode - 1;
    const int residual = static_cast<int>((window << length) >> (32 - residualBits));
    length += residualBits;
    const int magnitude = (std::abs(motionCode) - 1) * (1 << residualBits) + residual + 1;
    return motionCode < 0 ? -magnitude : magnitude;
}

// Both components of a vector difference, as two decodeMotionVectorComponent calls read them,
// from one look at the bits (two components take at most 38 of the 57 the look gives).
bool decodeVectorDifference(int& dx, int& dy, int fcode, const zelVlcTable& mvd,
                            zelBitReader& reader) {
    const zelUInt64 window = zel::bits::loadWindow(reader) << reader.bitOffset;
    int first = 0;
    dx = vectorComponent(mvd, static_cast<zelUInt32>(window >> 32), fcode, first);
    if (first == 0) {
        ZEL_VDEC_REPORT(diag::vlcMiss);
        return false;
    }
    int second = 0;
    dy = vectorComponent(mvd, static_cast<zelUInt32>((window << first) >> 32), fcode, second);
    if (second == 0) {
        skipBits(reader, static_cast<zelUInt32>(first));
        ZEL_VDEC_REPORT(diag::vlcMiss);
        return false;
    }
    skipBits(reader, static_cast<zelUInt32>(first + second));
    return true;
}

bool decodeVector(vopState& s, int mx, int my, int block, zelMotionVector& out) {
    const zelMotionVector p = predictVector(s, mx, my, block);
    int dx = 0;
    int dy = 0;
    if (!decodeVectorDifference(dx, dy, s.layer.fcodeForward, s.tables.mvd, s.reader))
        return false;
    storeVector(out, wrapVector(p.x + dx, s.layer.fcodeForward),
                wrapVector(p.y + dy, s.layer.fcodeForward));
    return true;
}

bool readDcDifferential(zelBitReader& reader, const zelVlcTableSet& t, bool luma, int& value) {
    // The size code (at most 12 bits) and the differential after it (at most 12) from one look
    // at the bits.
    const zelUInt64 window = zel::bits::loadWindow(reader) << reader.bitOffset;
    int length = 0;
    const int size = (luma ? t.dcSizeLuma : t.dcSizeChroma)
                         .peek(static_cast<zelUInt32>(window >> 32), length);
    if (length == 0 || size < 0) {
        ZEL_VDEC_REPORT(diag::vlcMiss);
        value = 0;
        return false;
    }
    // Without a branch on the size or the sign, which follow the picture: size 0 reads no bits
    // and gives 0 by the same arithmetic. A first bit 0 makes the value negative:
    // bits - (2^size - 1).
    const zelUInt32 bits = static_cast<zelUInt32>(((window << length) >> 32) << size >> 32);
    skipBits(reader, static_cast<zelUInt32>(length + size));
    const int positive = static_cast<int>((bits << 1) >> size); // the first bit; 0 for size 0
    value = static_cast<int>(bits) + ((positive - 1) & (1 - (1 << size)));
    if (size > 8 && !getBit(reader)) {
        ZEL_VDEC_REPORT(diag::syntaxError);
        return false;
    }
    return true;
}

// The event after an escape code: the short header's fixed-length event, or the three escape
// types of the TCOEF tables; false when the bitstream is broken.
bool decodeEscape(zelBitReader& reader, const zelVlcTableSet& t, const zelVlcTable& table,
                  const zelTcoefEvent* events, int which, bool shortHeader, int& last, int& run,
                  int& level) {
    if (shortHeader) {
        last = static_cast<int>(getBit(reader));
        run = static_cast<int>(getBits(reader, 6));
        level = static_cast<int>(getBits(reader, 8));
        if (level == 0 || level == 128) {
            ZEL_VDEC_REPORT(diag::unsupportedValue);
            return false;
        }
        if (level > 128)
            level -= 256;
        return true;
    }
    if (peekBits(reader, 2) != 3) {
        // Escape types 1 ('0') and 2 ('10'): an event follows whose level (type 1) or run
        // (type 2) is raised by the table's largest level or run.
        const bool typeTwo = getBit(reader) == 1;
        if (typeTwo)
            skipBits(reader, 1);
        const int again = table.decode(reader);
        if (again < 0 || again == zelVlcTableSet::tcoefEscape) {
            ZEL_VDEC_REPORT(diag::vlcMiss);
            return false;
        }
        last = events[again].last;
        run = events[again].run;
        level = events[again].level;
        if (typeTwo)
            run += t.maxRunPlusOne[which][last][level];
        else
            level += t.maxLevel[which][last][run];
        if (getBit(reader))
            level = -level;
        return true;
    }
    skipBits(reader, 2);
    last = static_cast<int>(getBit(reader));
    run = static_cast<int>(getBits(reader, 6));
    if (!getBit(reader)) {
        ZEL_VDEC_REPORT(diag::syntaxError);
        return false;
    }
    level = static_cast<int>(getBits(reader, 12));
    if (!getBit(reader)) {
        ZEL_VDEC_REPORT(diag::syntaxError);
        return false;
    }
    if (level >= 2048)
        level -= 4096;
    if (level == 0 || level == -2048) {
        ZEL_VDEC_REPORT(diag::syntaxError);
        return false;
    }
    return true;
}

// Every member of the cursor is inlined into the coefficient loop: one call left out of line
// takes the cursor's address, and the cursor then lives in memory rather than in registers,
// each code's bits going through a store and a load.
#if defined(__GNUC__)
#define ZEL_CURSOR_INLINE __attribute__((always_inline)) inline
#else
#define ZEL_CURSOR_INLINE inline
#endif

// A cursor over a reader's data for the coefficient loop: the next bits held in a 64-bit cache
// in a register and refilled eight bytes at a time (past the end of the data as zeros) when
// fewer than 32 remain, so that the loop's chain from one code to the next is a shift and a
// table read rather than a memory load. It hands its position back to the reader around the
// rare reads that use the reader, and when it goes out of scope. It keeps its own copies of the
// data's address and size, so that the loop's byte stores (which may alias anything) do not
// make it reload them from the reader.
class bitCursor {
public:
    ZEL_CURSOR_INLINE explicit bitCursor(zelBitReader& reader)
        : m_reader(reader), m_data(reader.data), m_size(reader.size) {
        reload();
    }
    ZEL_CURSOR_INLINE ~bitCursor() { sync(); }
    bitCursor(const bitCursor&) = delete;
    bitCursor& operator=(const bitCursor&) = delete;

    // The next 32 bits, the first the most significant.
    ZEL_CURSOR_INLINE zelUInt32 peek32() {
        if (m_cached < 32)
            refill();
        return static_cast<zelUInt32>(m_cache >> 32);
    }
    // Consumes n bits (at most 32) after a peek.
    ZEL_CURSOR_INLINE void skip(int n) {
        m_cache <<= n;
        m_cached -= n;
    }
    ZEL_CURSOR_INLINE void sync() {
        const zelUInt64 end = static_cast<zelUInt64>(m_size) * 8;
        const zelUInt64 position = this->position();
        if (position > end) {
            m_reader.bytePos = m_reader.size;
            m_reader.bitOffset = 0;
            m_reader.overrun = true;
        } else {
            m_reader.bytePos = static_cast<zelUInt32>(position >> 3);
            m_reader.bitOffset = static_cast<zelUInt32>(position & 7);
        }
    }
    ZEL_CURSOR_INLINE void reload() { refillAt(bitPosition(m_reader)); }

private:
    // The position follows from the bits left in the cache, so that consuming bits touches
    // only the cache and its count.
    ZEL_CURSOR_INLINE zelUInt64 position() const { return m_windowEnd - static_cast<zelUInt64>(m_cached); }
    ZEL_CURSOR_INLINE void refill() { refillAt(position()); }
    ZEL_CURSOR_INLINE void refillAt(zelUInt64 position) {
        const zelUInt64 byte = position >> 3;
        zelUInt64 window = 0;
        if (byte + 8 <= m_size) {
            std::memcpy(&window, m_data + byte, 8);
            window = __builtin_bswap64(window);
        } else {
            for (zelUInt64 i = 0; i < 8; ++i)
                window = (window << 8) | (byte + i < m_size ? m_data[byte + i] : 0u);
        }
        const int offset = static_cast<int>(position & 7);
        m_cache = window << offset;
        m_cached = 64 - offset;
        m_windowEnd = byte * 8 + 64;
    }

    zelBitReader& m_reader;
    const zelUInt8* m_data;
    zelUInt64 m_size;
    zelUInt64 m_windowEnd = 0; // bit position just past the cached window
    zelUInt64 m_cache = 0;
    int m_cached = 0;
};

// Reads the coefficient events of one block from scan position pos on, handing each to
// sink(raster position, level, fromTable); returns the scan position after the last event, or
// -1 when the bitstream is broken (the events before the break have been handed over).
// fromTable is std::true_type for an event of the code table, whose level is at most 31 in
// magnitude, and std::false_type for an escaped one, whose level may be any 12-bit value.
template <typename Sink>
int decodeEventsWith(zelBitReader& reader, const zelVlcTableSet& t, bool intra,
                      bool shortHeader, const zelUInt8* scan, int pos, Sink&& sink) {
    const zelVlcTable& table = intra ? t.tcoefIntra : t.tcoefInter;
    const zelTcoefEvent* events = intra ? t.intraEvents : t.interEvents;
    const int which = intra ? 1 : 0;
    const zelUInt16* fast = t.tcoefFast[which];
    bitCursor cursor(reader);
    for (;;) {
        // Most events are a code and its sign bit, both within one window.
        const zelUInt32 window = cursor.peek32();
        const zelUInt32 code = fast[window >> (32 - zelVlcTableSet::tcoefFastBits)];
        const int length = static_cast<int>(code & 15);
        int last;
        if (code >> 11) {
            last = static_cast<int>((code >> 4) & 1);
            const int run = static_cast<int>((code >> 5) & 63);
            // The sign without a branch: a sign bit follows no pattern a predictor could learn.
            const int negative = -static_cast<int>((window >> (31 - length)) & 1);
            const int level = (static_cast<int>(code >> 11) ^ negative) - negative;
            cursor.skip(length + 1);
            pos += run;
            if (pos > 63) {
                ZEL_VDEC_REPORT(diag::syntaxError);
                return -1;
            }
            sink(scan[pos], level, std::true_type{});
        } else {
            // Level 0: the escape code, or no code at all.
            if (length == 0) {
                ZEL_VDEC_REPORT(diag::vlcMiss);
                return -1;
            }
            cursor.skip(length);
            cursor.sync();
            // Read into variables of their own: were the loop's own passed by reference, they
            // would live in memory on the common path too.
            int escapedLast = 0;
            int escapedRun = 0;
            int escapedLevel = 0;
            const bool ok = decodeEscape(reader, t, table, events, which, shortHeader, escapedLast,
                                         escapedRun, escapedLevel);
            cursor.reload();
            if (!ok)
                return -1;
            last = escapedLast;
            pos += escapedRun;
            if (pos > 63) {
                ZEL_VDEC_REPORT(diag::syntaxError);
                return -1;
            }
            sink(scan[pos], escapedLevel, std::false_type{});
        }
        ++pos;
        if (last)
            return pos;
        if (pos > 63) {
            ZEL_VDEC_REPORT(diag::syntaxError);
            return -1;
        }
    }
}

// The events into levels (raster order, written only where an event lands), with a bit set in
// present for each raster position written. A mask in a register rather than a list of
// positions: byte stores may alias anything, which would keep the loop's counters in memory.
bool decodeEvents(zelBitReader& reader, const zelVlcTableSet& t, bool intra, bool shortHeader,
                  const zelUInt8* scan, int pos, int* levels, zelUInt64& present) {
    zelUInt64 written = 0;
    const bool ok = decodeEventsWith(reader, t, intra, shortHeader, scan, pos,
                                     [&](int at, int level, auto) {
                                         levels[at] = level;
                                         written |= zelUInt64{1} << at;
                                     }) >= 0;
    present = written;
    return ok;
}

int saturate(int value) {
    return clip3(value, -2048, 2047);
}

// divRound by a multiplication for the divisors of DC and AC prediction (scalers and
// quantisers, at most 1024): with m = floor(2^32 / b) + 1, (n * m) >> 32 is n / b exactly for
// every n below 2^32 / b, which covers every n < 2^21. Larger values divide.
struct reciprocalTable {
    zelUInt64 m[1025];
    reciprocalTable() {
        m[0] = 0;
        for (int b = 1; b <= 1024; ++b)
            m[b] = (zelUInt64{1} << 32) / static_cast<zelUInt64>(b) + 1;
    }
};

const reciprocalTable reciprocals;

inline int divRoundFast(int a, int b) {
    const zelUInt32 n = static_cast<zelUInt32>(std::abs(a) + b / 2);
    if (b < 1 || b > 1024 || n >= (1u << 21))
        return divRound(a, b);
    const int q = static_cast<int>((n * reciprocals.m[b]) >> 32);
    return a >= 0 ? q : -q;
}

// Inverse quantisation of an inter (or intra AC) level by the second (H.263) method:
// qp (2 |level| + 1), less one for an even qp, which is 2 qp |level| + ((qp - 1) | 1); the two
// factors are worked out once per block rather than per level.
struct h263Dequantiser {
    explicit h263Dequantiser(int qp) : scale(2 * qp), offset((qp - 1) | 1) {}
    // For the levels of coded events, which are never zero.
    int nonZero(int level) const {
        return saturate(level < 0 ? scale * level - offset : scale * level + offset);
    }
    int operator()(int level) const { return level == 0 ? 0 : nonZero(level); }
    // Whether every level of the code tables inverse quantises within the saturation bounds, so
    // that tableLevel may skip the clamp: their levels are at most 27, and the fast table's
    // field holds at most 31.
    bool fitsUnsaturated() const { return 31 * scale + offset <= 2047; }
    // nonZero for a level of the code tables, where fitsUnsaturated holds.
    int tableLevel(int level) const {
        return level < 0 ? scale * level - offset : scale * level + offset;
    }
    int scale;
    int offset;
};

void mismatchControl(zelInt16* coefficients) {
    int sum = 0;
    bool any = false;
    for (int i = 0; i < 64; ++i) {
        sum += coefficients[i];
        any |= coefficients[i] != 0;
    }
    if (any && (sum & 1) == 0)
        coefficients[63] ^= 1;
}

// Where the DC/AC predictors of block b of macroblock (mx, my) come from: A left, B above-left,
// C above, as (column offset, row offset, block).
constexpr candidate predictorSources[6][3] = {
    {{-1, 0, 1}, {-1, -1, 3}, {0, -1, 2}}, {{0, 0, 0}, {0, -1, 2}, {0, -1, 3}},
    {{-1, 0, 3}, {-1, 0, 1}, {0, 0, 0}},   {{0, 0, 2}, {0, 0, 0}, {0, 0, 1}},
    {{-1, 0, 4}, {-1, -1, 4}, {0, -1, 4}}, {{-1, 0, 5}, {-1, -1, 5}, {0, -1, 5}}};

// Candidate c of the DC/AC prediction of block b: its stored predictors, with its quantiser in
// qp, or null when it does not count (outside the picture or the packet, or not intra; the
// macroblock's own blocks always count). The offsets are constants here, as for the vector
// candidates, so only the edges an offset can cross are tested.
template <int b, int c>
ZEL_VECTOR_INLINE const zelInt16* predictorSource(const vopState& s, int mx, int my, int& qp) {
    constexpr candidate k = predictorSources[b][c];
    const zelVideoLayer& L = s.layer;
    const int n = (my + k.dy) * L.mbColumns + mx + k.dx;
    if constexpr (k.dx != 0 || k.dy != 0) {
        if constexpr (k.dx < 0) {
            if (mx + k.dx < 0)
                return nullptr;
        }
        if constexpr (k.dy < 0) {
            if (my + k.dy < 0)
                return nullptr;
        }
        const zelMacroblockInfo& m = L.macroblocks[n];
        if (m.packet != s.packet || !m.isIntra())
            return nullptr;
    }
    qp = L.macroblocks[n].quantiser;
    return &L.predictors[(n * 6 + k.index) * predictorValues];
}

// The candidates of every block of a macroblock, found before its first block: block by block
// a switch on the block would be an indirect jump.
struct predictorCandidates {
    const zelInt16* source[6][3];
    int qp[6][3];
};

template <int b> ZEL_VECTOR_INLINE void predictorSourcesOf(const vopState& s, int mx, int my,
                                                           predictorCandidates& found) {
    found.source[b][0] = predictorSource<b, 0>(s, mx, my, found.qp[b][0]);
    found.source[b][1] = predictorSource<b, 1>(s, mx, my, found.qp[b][1]);
    found.source[b][2] = predictorSource<b, 2>(s, mx, my, found.qp[b][2]);
}

void findPredictorSources(const vopState& s, int mx, int my, predictorCandidates& found) {
    predictorSourcesOf<0>(s, mx, my, found);
    predictorSourcesOf<1>(s, mx, my, found);
    predictorSourcesOf<2>(s, mx, my, found);
    predictorSourcesOf<3>(s, mx, my, found);
    predictorSourcesOf<4>(s, mx, my, found);
    predictorSourcesOf<5>(s, mx, my, found);
}

// Block b of an intra macroblock; candidates: its DC/AC predictor candidates (unused with short
// headers).
bool decodeIntraBlock(vopState& s, int mbIndex, int b, const predictorCandidates& candidates,
                      zelUInt8* dst, int stride, bool dcFromPartition) {
    zelVideoLayer& L = s.layer;
    zelMacroblockInfo& info = L.macroblocks[mbIndex];
    const int qp = info.quantiser;
    const bool luma = b < 4;
    const bool shortHeader = L.shortHeader != 0;
    const int scaler =
        shortHeader ? 8 : (luma ? tables::lumaDcScaler(qp) : tables::chromaDcScaler(qp));
    const bool dcSeparate =
        shortHeader || info.dcQuantiser < tables::intraDcThreshold[L.intraDcVlcThr & 7];

    // Predictor: the neighbour with the smaller DC gradient, when it is intra and usable.
    const zelInt16* predictor = nullptr;
    int predictorQp = qp;
    int direction = 1;
    if (!shortHeader) {
        const zelInt16* source[3];
        int sourceQp[3];
        int dc[3];
        const int absent = 1 << (L.bitsPerPixel + 2);
        for (int c = 0; c < 3; ++c) {
            source[c] = candidates.source[b][c];
            sourceQp[c] = source[c] ? candidates.qp[b][c] : qp;
            dc[c] = source[c] ? source[c][0] : absent;
        }
        if (std::abs(dc[0] - dc[1]) < std::abs(dc[1] - dc[2])) {
            direction = 2;
            predictor = source[2];
            predictorQp = sourceQp[2];
        } else {
            predictor = source[0];
            predictorQp = sourceQp[0];
        }
        info.predictionDirection[b] = static_cast<zelInt8>(direction);
    }

    const zelUInt8* scan = tables::zigzagScan;
    if (L.alternateVerticalScan)
        scan = tables::alternateVerticalScan;
    else if (info.acPred && !shortHeader)
        scan = direction == 1 ? tables::alternateVerticalScan : tables::alternateHorizontalScan;

    // Read at the positions the events write, and at the first row and column (prediction
    // and the stored predictors), which start at zero.
    int levels[64];
    std::memset(levels, 0, 8 * sizeof(int));
    for (int i = 1; i < 8; ++i)
        levels[8 * i] = 0;
    int start = 0;
    bool ok = true;
    if (shortHeader) {
        int dc = static_cast<int>(getBits(s.reader, 8));
        if (dc == 0 || dc == 128) {
            ZEL_VDEC_REPORT(diag::unsupportedValue);
            dc = 128;
        }
        levels[0] = dc == 255 ? 128 : dc;
        start = 1;
    } else if (dcSeparate) {
        int diff = 0;
        if (dcFromPartition)
            diff = info.dcDifferential[b];
        else
            ok = readDcDifferential(s.reader, s.tables, luma, diff);
        levels[0] = diff;
        start = 1;
    }
    // The AC positions that may hold a level: those the events wrote and those the prediction
    // adds to.
    zelUInt64 present = 0;
    if (ok && info.coded[b])
        ok = decodeEvents(s.reader, s.tables, !shortHeader, shortHeader, scan, start, levels,
                          present);

    if (!shortHeader) {
        const int predictedDc = predictor ? predictor[0] : (1 << (L.bitsPerPixel + 2));
        levels[0] = saturate(levels[0] + divRoundFast(predictedDc, scaler));
        if (info.acPred && predictor) {
            for (int i = 1; i < 8; ++i) {
                const int pos = direction == 1 ? i * 8 : i;
                const int stored = predictor[direction == 1 ? 7 + i : i];
                const int add =
                    predictorQp == qp ? stored : divRoundFast(stored * predictorQp, qp);
                levels[pos] = saturate(levels[pos] + add);
                present |= zelUInt64{1} << pos;
            }
        }
    }
    present &= ~zelUInt64{1};

    alignas(16) zelInt16 coefficients[64];
    clearCoefficients(coefficients);
    coefficients[0] = static_cast<zelInt16>(saturate(levels[0] * scaler));
    if (L.quantType && !shortHeader) {
        for (zelUInt64 m = present; m; m &= m - 1) {
            const int i = __builtin_ctzll(m);
            coefficients[i] =
                static_cast<zelInt16>(saturate(levels[i] * L.intraMatrix[i] * qp / 8));
        }
        mismatchControl(coefficients);
    } else {
        const h263Dequantiser dequantise(qp);
        for (zelUInt64 m = present; m; m &= m - 1) {
            const int i = __builtin_ctzll(m);
            coefficients[i] = static_cast<zelInt16>(dequantise(levels[i]));
        }
    }

    zelInt16* store = &L.predictors[(mbIndex * 6 + b) * predictorValues];
    store[0] = coefficients[0];
    for (int i = 1; i < 8; ++i) {
        store[i] = static_cast<zelInt16>(levels[i]);
        store[7 + i] = static_cast<zelInt16>(levels[i * 8]);
    }
    // No level, placed or predicted, means a lone DC coefficient, unless the mismatch control
    // set the last one.
    const bool dcOnly = present == 0 && coefficients[63] == 0;
    inverseDctIntra(coefficients, dst, stride, L.idct,
                    dcOnly ? zelBlockContent::dcOnly : zelBlockContent::unknown);
    return ok;
}

// Luma prediction of one block of a P- or S-VOP from the previous reference, at quarter- or
// half-sample accuracy.
void predictLuma(const vopState& s, zelUInt8* dst, int dstStride, int x, int y,
                 const zelMotionVector& v, int size) {
    const zelVideoLayer& L = s.layer;
    const zelFrameStore& ref = L.previousReference;
    if (L.quarterSample)
        predictQuarterBlock(dst, dstStride, ref.y, ref.lumaStride, 4 * x + v.x, 4 * y + v.y, size,
                            L.codedWidth(), L.codedHeight(), L.roundingType);
    else
        predictBlock(dst, dstStride, ref.y, ref.lumaStride, 2 * x + v.x, 2 * y + v.y, size,
                     L.codedWidth(), L.codedHeight(), L.roundingType);
}

// Vector of the neighbouring block used by overlapped compensation: the block's own vector
// stands in for a neighbour outside the picture, intra or predicted by the warping.
zelMotionVector overlapNeighbour(const zelVideoLayer& L, int mx, int my, int block,
                                 const zelMotionVector& own) {
    if (mx < 0 || my < 0 || mx >= L.mbColumns || my >= L.mbRows)
        return own;
    const int n = my * L.mbColumns + mx;
    const zelMacroblockInfo& info = L.macroblocks[n];
    if (info.isIntra() || info.mcsel)
        return own;
    return L.vectors[n * 9 + block];
}

void predictOverlapped(const vopState& s, int mbIndex, int mx, int my, zelUInt8* predY) {
    const zelVideoLayer& L = s.layer;
    const zelMotionVector* v = &L.vectors[mbIndex * 9];
    alignas(16) zelUInt8 blocks[5][64];
    for (int b = 1; b <= 4; ++b) {
        const bool top = b <= 2;
        const bool leftColumn = b == 1 || b == 3;
        const zelMotionVector& own = v[b];
        const zelMotionVector neighbours[5] = {
            own, top ? overlapNeighbour(L, mx, my - 1, b + 2, own) : v[b - 2], top ? v[b + 2] : own,
            leftColumn ? overlapNeighbour(L, mx - 1, my, b + 1, own) : v[b - 1],
            leftColumn ? v[b + 1] : overlapNeighbour(L, mx + 1, my, b - 1, own)};
        const int bx = 16 * mx + 8 * ((b - 1) & 1);
        const int by = 16 * my + 8 * ((b - 1) >> 1);
        for (int k = 0; k < 5; ++k)
            predictLuma(s, blocks[k], 8, bx, by, neighbours[k], 8);
        overlapBlock(predY + 8 * ((b - 1) >> 1) * 16 + 8 * ((b - 1) & 1), 16, blocks[0], blocks[1],
                     blocks[2], blocks[3], blocks[4]);
    }
}

} // namespace

bool decodeMacroblockVectors(vopState& s, int mbIndex, int mx, int my) {
    zelVideoLayer& L = s.layer;
    zelMacroblockInfo& info = L.macroblocks[mbIndex];
    zelMotionVector* v = &L.vectors[mbIndex * 9];
    // A few wide stores rather than a loop of nine.
    std::memset(static_cast<void*>(v), 0, 9 * sizeof(zelMotionVector));
    if (info.mcsel) {
        // The warping's average motion stands for the macroblock in later predictions.
        zelMotionVector g;
        globalMotionVector(L.warping, 16 * mx, 16 * my, L.quarterSample != 0, L.fcodeForward, g.x,
                           g.y);
        for (int i = 0; i < 9; ++i)
            v[i] = g;
        return true;
    }
    if (info.isIntra() || info.notCoded)
        return true;
    if (!info.fourVectors) {
        if (!decodeVector(s, mx, my, 0, v[0]))
            return false;
        v[1] = v[2] = v[3] = v[4] = v[0];
        return true;
    }
    for (int b = 1; b <= 4; ++b) {
        if (!decodeVector(s, mx, my, b, v[b]))
            return false;
    }
    v[0] = v[1];
    return true;
}

void applyDquant(vopState& s, zelMacroblockInfo& info, int dquant) {
    static const int steps[4] = {-1, -2, 1, 2};
    const int sum = s.qp + steps[dquant & 3];
    if (s.firstOfPacket)
        info.dcQuantiser = sum;
    s.qp = clip3(sum, 1, s.maxQuantiser);
    info.quantiser = s.qp;
}

bool decodeIntraMacroblock(vopState& s, int mbIndex, int mx, int my, bool dcFromPartition) {
    zelVideoLayer& L = s.layer;
    zelFrameStore& f = L.currentReference;
    zelUInt8* y = f.y + 16 * my * f.lumaStride + 16 * mx;
    const int ls = f.lumaStride;
    zelUInt8* dst[6] = {y,
                        y + 8,
                        y + 8 * ls,
                        y + 8 * ls + 8,
                        f.cb + 8 * my * f.chromaStride + 8 * mx,
                        f.cr + 8 * my * f.chromaStride + 8 * mx};
    predictorCandidates candidates;
    if (!L.shortHeader)
        findPredictorSources(s, mx, my, candidates);
    for (int b = 0; b < 6; ++b) {
        if (!decodeIntraBlock(s, mbIndex, b, candidates, dst[b], b < 4 ? ls : f.chromaStride,
                              dcFromPartition))
            return false;
    }
    return true;
}

// Motion compensation and reconstruction of an inter (or skipped) macroblock of a P- or S-VOP.
void reconstructInter(vopState& s, int mbIndex, int mx, int my, const zelInt16* residual) {
    zelVideoLayer& L = s.layer;
    const zelMacroblockInfo& info = L.macroblocks[mbIndex];
    const zelFrameStore& ref = L.previousReference;
    zelFrameStore& f = L.currentReference;
    const int ls = f.lumaStride;
    const int cs = f.chromaStride;
    zelUInt8* y = f.y + 16 * my * ls + 16 * mx;
    zelUInt8* cb = f.cb + 8 * my * cs + 8 * mx;
    zelUInt8* cr = f.cr + 8 * my * cs + 8 * mx;
    if (info.notCoded && !info.mcsel) {
        copyBlock(y, ls, ref.y + 16 * my * ls + 16 * mx, ls, 16);
        copyBlock(cb, cs, ref.cb + 8 * my * cs + 8 * mx, cs, 8);
        copyBlock(cr, cs, ref.cr + 8 * my * cs + 8 * mx, cs, 8);
        return;
    }
    const zelMotionVector* v = &L.vectors[mbIndex * 9];
    const int chromaWidth = L.codedWidth() / 2;
    const int chromaHeight = L.codedHeight() / 2;
    // The prediction goes straight into the picture and the residual is added there; only
    // overlapped compensation, which blends five predictions, needs a block of its own.
    alignas(16) zelUInt8 overlappedY[256];
    zelUInt8* predY = y;
    int predStride = ls;
    if (info.mcsel) {
        globalMotionLuma(L.warping, ref.y, ls, L.codedWidth(), L.codedHeight(), 16 * mx, 16 * my,
                         L.roundingType, y, ls);
        globalMotionChroma(L.warping, ref.cb, cs, chromaWidth, chromaHeight, 8 * mx, 8 * my,
                           L.roundingType, cb, cs);
        globalMotionChroma(L.warping, ref.cr, cs, chromaWidth, chromaHeight, 8 * mx, 8 * my,
                           L.roundingType, cr, cs);
    } else {
        if (s.overlapped) {
            predY = overlappedY;
            predStride = 16;
            predictOverlapped(s, mbIndex, mx, my, predY);
        } else if (info.fourVectors) {
            for (int b = 0; b < 4; ++b)
                predictLuma(s, y + 8 * (b >> 1) * ls + 8 * (b & 1), ls, 16 * mx + 8 * (b & 1),
                            16 * my + 8 * (b >> 1), v[b + 1], 8);
        } else {
            predictLuma(s, y, ls, 16 * mx, 16 * my, v[0], 16);
        }
        // Chroma vectors come from half-sample luma vectors: quarter-sample ones are halved.
        const int q = L.quarterSample ? 2 : 1;
        int cvx;
        int cvy;
        if (info.fourVectors) {
            cvx = chromaFromSum(v[1].x / q + v[2].x / q + v[3].x / q + v[4].x / q, 4);
            cvy = chromaFromSum(v[1].y / q + v[2].y / q + v[3].y / q + v[4].y / q, 4);
        } else {
            cvx = chromaFromLuma(v[0].x / q);
            cvy = chromaFromLuma(v[0].y / q);
        }
        predictChromaBlocks(cb, cr, cs, ref.cb, ref.cr, cs, 16 * mx + cvx, 16 * my + cvy,
                            chromaWidth, chromaHeight, L.roundingType);
    }
    // Most macroblocks end here: predicted in place, their residual added later.
    if (!residual && predY == y)
        return;
    for (int b = 0; b < 4; ++b) {
        const zelUInt8* p = predY + 8 * (b >> 1) * predStride + 8 * (b & 1);
        zelUInt8* d = y + 8 * (b >> 1) * ls + 8 * (b & 1);
        if (residual && info.coded[b])
            addResidual(d, ls, p, predStride, residual + 8 * (b >> 1) * 16 + 8 * (b & 1), 16, 8);
        else if (p != d)
            copyBlock(d, ls, p, predStride, 8);
    }
    if (residual && info.coded[4])
        addResidual(cb, cs, cb, cs, residual + 256, 8, 8);
    if (residual && info.coded[5])
        addResidual(cr, cs, cr, cs, residual + 320, 8, 8);
}

// Reconstructs the macroblock that waited for its right neighbour's vectors.
void flushPending(vopState& s) {
    pendingMacroblock& p = s.pending;
    if (p.index < 0)
        return;
    reconstructInter(s, p.index, p.mx, p.my, p.hasResidual ? p.residual : nullptr);
    p.index = -1;
}

// Reads not_coded and MCBPC of one macroblock, skipping stuffing.
bool readMcbpc(vopState& s, zelMacroblockInfo& info, int& cbpc) {
    const zelVlcTableSet& t = s.tables;
    for (;;) {
        if (s.predicted) {
            // not_coded, the code after it (at most 9 bits) and the mcsel bit after that come
            // from one look at the bits.
            const zelUInt32 window = peekBits(s.reader, 32);
            info.notCoded = static_cast<zelInt32>(window >> 31);
            if (info.notCoded) {
                skipBits(s.reader, 1);
                info.type = mbInter;
                info.fourVectors = 0;
                // Skipped macroblocks of an S-VOP take the warped prediction.
                info.mcsel = s.globalMotion;
                cbpc = 0;
                return true;
            }
            int length = 0;
            const int value = t.mcbpcP.peek(window << 1, length);
            if (length == 0) {
                // Only not_coded is read when no code follows.
                skipBits(s.reader, 1);
                ZEL_VDEC_REPORT(diag::vlcMiss);
                return false;
            }
            skipBits(s.reader, static_cast<zelUInt32>(1 + length));
            if (value == 20)
                continue; // stuffing
            if (value < 0 || value > 19) {
                ZEL_VDEC_REPORT(diag::vlcMiss);
                return false;
            }
            static const int types[5] = {mbInter, mbInterQ, mbInter, mbIntra, mbIntraQ};
            info.type = types[value >> 2];
            info.fourVectors = (value >> 2) == 2;
            info.mcsel =
                s.globalMotion && (value >> 2) <= 1 ? static_cast<zelInt32>(getBit(s.reader)) : 0;
            cbpc = value & 3;
            return true;
        }
        const int value = t.mcbpcI.decode(s.reader);
        if (value == 8)
            continue; // stuffing
        if (value < 0 || value > 7) {
            ZEL_VDEC_REPORT(diag::vlcMiss);
            return false;
        }
        info.notCoded = 0;
        info.fourVectors = 0;
        info.mcsel = 0;
        info.type = value < 4 ? mbIntra : mbIntraQ;
        cbpc = value & 3;
        return true;
    }
}

bool readCbpy(vopState& s, zelMacroblockInfo& info, int cbpc) {
    int cbpy = s.tables.cbpy.decode(s.reader);
    if (cbpy < 0 || cbpy > 15) {
        ZEL_VDEC_REPORT(diag::syntaxError);
        return false;
    }
    if (!info.isIntra())
        cbpy = 15 - cbpy;
    setCodedBlockFlags(info, cbpc, cbpy);
    return true;
}

bool hasDquant(const zelMacroblockInfo& info) {
    return info.type == mbIntraQ || info.type == mbInterQ;
}

bool dcInPartition(const vopState& s, const zelMacroblockInfo& info) {
    return info.dcQuantiser < tables::intraDcThreshold[s.layer.intraDcVlcThr & 7];
}

bool readPartitionDc(vopState& s, zelMacroblockInfo& info) {
    for (int b = 0; b < 6; ++b) {
        int diff = 0;
        if (!readDcDifferential(s.reader, s.tables, b < 4, diff))
            return false;
        info.dcDifferential[b] = static_cast<zelInt16>(diff);
    }
    return true;
}

namespace {

// ac_pred_flag (of intra macroblocks outside short headers), cbpy and dquant, as getBit,
// readCbpy and getBits read them one after the other, from one look at the bits: together they
// take at most 1 + 6 + 2 bits.
bool readTextureHeader(vopState& s, zelMacroblockInfo& info, int cbpc) {
    zelBitReader& reader = s.reader;
    const zelUInt64 window = zel::bits::loadWindow(reader) << reader.bitOffset;
    const bool intra = info.isIntra();
    int used = 0;
    if (intra && !s.layer.shortHeader) {
        info.acPred = static_cast<zelInt32>(window >> 63);
        used = 1;
    }
    int length = 0;
    int cbpy = s.tables.cbpy.peek(static_cast<zelUInt32>((window << used) >> 32), length);
    used += length;
    if (length == 0 || cbpy < 0 || cbpy > 15) {
        skipBits(reader, static_cast<zelUInt32>(used));
        ZEL_VDEC_REPORT(diag::syntaxError);
        return false;
    }
    if (!intra)
        cbpy = 15 - cbpy;
    setCodedBlockFlags(info, cbpc, cbpy);
    if (!hasDquant(info)) {
        skipBits(reader, static_cast<zelUInt32>(used));
        return true;
    }
    const int dquant = static_cast<int>((window << used) >> 62);
    skipBits(reader, static_cast<zelUInt32>(used + 2));
    applyDquant(s, info, dquant);
    return true;
}

} // namespace

// Starts a macroblock record: the running quantiser decides the DC coding until dquant.
void beginMacroblock(vopState& s, zelMacroblockInfo& info) {
    info.packet = s.packet;
    info.quantiser = s.qp;
    info.dcQuantiser = s.qp;
    info.acPred = 0;
    info.bType = bForward;
    info.fourVectorsBackward = 0;
}

// One whole macroblock: header, vectors, texture and reconstruction.
bool decodeMacroblock(vopState& s, int mbIndex) {
    zelVideoLayer& L = s.layer;
    const int mx = mbIndex % L.mbColumns;
    const int my = mbIndex / L.mbColumns;
    zelMacroblockInfo& info = L.macroblocks[mbIndex];
    beginMacroblock(s, info);
    int cbpc = 0;
    if (!readMcbpc(s, info, cbpc))
        return false;
    if (info.notCoded) {
        setCodedBlockFlags(info, 0, 0);
        L.currentReference.quantisers[mbIndex] = info.quantiser;
        decodeMacroblockVectors(s, mbIndex, mx, my);
        flushPending(s);
        reconstructInter(s, mbIndex, mx, my, nullptr);
        return true;
    }
    if (!readTextureHeader(s, info, cbpc))
        return false;
    s.firstOfPacket = false;
    L.currentReference.quantisers[mbIndex] = info.quantiser;
    const bool vectorsRead = decodeMacroblockVectors(s, mbIndex, mx, my);
    // The vectors just read are the right neighbour's of a macroblock still waiting.
    flushPending(s);
    if (!vectorsRead)
        return false;
    if (info.isIntra())
        return decodeIntraMacroblock(s, mbIndex, mx, my, false);
    if (s.overlapped && !info.mcsel) {
        pendingMacroblock& p = s.pending;
        p.index = mbIndex;
        p.mx = mx;
        p.my = my;
        p.hasResidual = true;
        return decodeInterTexture(info, p.residual, s.reader, L);
    }
    // The prediction goes into the picture first and each coded block's residual is added to
    // it there as it is decoded.
    reconstructInter(s, mbIndex, mx, my, nullptr);
    return addInterTexture(info, s.reader, L, L.currentReference, mx, my);
}

namespace {

// Decodes the coded blocks of an inter macroblock, handing each block's inverse quantised
// coefficients to out(block, coefficients, content); false when the bitstream is broken.
template <typename Out>
bool decodeInterBlocks(const zelMacroblockInfo& info, zelBitReader& reader,
                       const zelVideoLayer& layer, Out&& out) {
    const zelVlcTableSet& t = vlcTables();
    const zelUInt8* scan =
        layer.alternateVerticalScan ? tables::alternateVerticalScan : tables::zigzagScan;
    const int qp = info.quantiser;
    // The coded blocks as bits, visited lowest first: one loop branch a block rather than a
    // test of each of the six flags, which follow no pattern a predictor could learn.
    const zelUInt8* flags = info.coded;
    unsigned coded = (flags[0] ? 1u : 0u) | (flags[1] ? 2u : 0u) | (flags[2] ? 4u : 0u) |
                     (flags[3] ? 8u : 0u) | (flags[4] ? 16u : 0u) | (flags[5] ? 32u : 0u);
    for (; coded; coded &= coded - 1) {
        const int b = __builtin_ctz(coded);
        // Each event's level is inverse quantised as it is read, straight into the block.
        alignas(32) zelInt16 coefficients[64];
        clearCoefficients(coefficients);
        bool ok;
        zelBlockContent content = zelBlockContent::unknown;
        if (layer.quantType && !layer.shortHeader) {
            const zelUInt8* matrix = layer.nonIntraMatrix;
            ok = decodeEventsWith(reader, t, false, false, scan, 0, [&](int i, int l, auto) {
                const int sign = (l > 0) - (l < 0);
                coefficients[i] =
                    static_cast<zelInt16>(saturate((2 * l + sign) * matrix[i] * qp / 16));
            }) >= 0;
            if (ok)
                mismatchControl(coefficients);
        } else {
            // No level inverse quantises to zero here, and every scan starts at position 0, so
            // a block whose events end after scan position 0 has an AC coefficient; one that
            // ends there holds its DC coefficient alone.
            const h263Dequantiser dequantise(qp);
            const bool shortHeader = layer.shortHeader != 0;
            int end;
            if (dequantise.fitsUnsaturated()) {
                end = decodeEventsWith(reader, t, false, shortHeader, scan, 0,
                                       [&](int i, int l, auto fromTable) {
                                           coefficients[i] = static_cast<zelInt16>(
                                               decltype(fromTable)::value ? dequantise.tableLevel(l)
                                                                          : dequantise.nonZero(l));
                                       });
            } else {
                end = decodeEventsWith(reader, t, false, shortHeader, scan, 0,
                                       [&](int i, int l, auto) {
                                           coefficients[i] =
                                               static_cast<zelInt16>(dequantise.nonZero(l));
                                       });
            }
            ok = end >= 0;
            content = end > 1 ? zelBlockContent::withAc : zelBlockContent::dcOnly;
        }
        if (!ok)
            return false;
        out(b, coefficients, content);
    }
    return true;
}

} // namespace

bool decodeInterTexture(const zelMacroblockInfo& info, zelInt16* residual, zelBitReader& reader,
                        const zelVideoLayer& layer) {
    return decodeInterBlocks(info, reader, layer,
                             [residual](int b, const zelInt16* coefficients, zelBlockContent) {
        zelInt16* out =
            b < 4 ? residual + 8 * (b >> 1) * 16 + 8 * (b & 1) : residual + 256 + 64 * (b - 4);
        inverseDctInter(coefficients, out, b < 4 ? 16 : 8);
    });
}

bool addInterTexture(const zelMacroblockInfo& info, zelBitReader& reader,
                     const zelVideoLayer& layer, zelFrameStore& picture, int mx, int my) {
    const int ls = picture.lumaStride;
    const int cs = picture.chromaStride;
    zelUInt8* y = picture.y + 16 * my * ls + 16 * mx;
    zelUInt8* const blocks[6] = {y,
                                 y + 8,
                                 y + 8 * ls,
                                 y + 8 * ls + 8,
                                 picture.cb + 8 * my * cs + 8 * mx,
                                 picture.cr + 8 * my * cs + 8 * mx};
    return decodeInterBlocks(
        info, reader, layer,
        [&](int b, const zelInt16* coefficients, zelBlockContent content) {
            inverseDctAdd(coefficients, blocks[b], b < 4 ? ls : cs, content);
        });
}

bool decodeMotionVectorComponent(int& value, int fcode, zelBitReader& reader) {
    // The code (at most 13 bits) and the residual after it (at most 6) come from one look at
    // the bits.
    const zelUInt32 window = peekBits(reader, 32);
    int length = 0;
    const int code = vlcTables().mvd.peek(window, length);
    if (length == 0) {
        ZEL_VDEC_REPORT(diag::vlcMiss);
        return false;
    }
    const int motionCode = code - 32;
    if (motionCode == 0 || fcode == 1) {
        skipBits(reader, static_cast<zelUInt32>(length));
        value = motionCode;
        return true;
    }
    const int residualBits = fcode - 1;
    const int residual = static_cast<int>((window << length) >> (32 - residualBits));
    skipBits(reader, static_cast<zelUInt32>(length + residualBits));
    const int magnitude = (std::abs(motionCode) - 1) * (1 << residualBits) + residual + 1;
    value = motionCode < 0 ? -magnitude : magnitude;
    return true;
}

} // namespace zel::vdec
