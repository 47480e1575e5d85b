/*
 * Lays out planar pictures inside a border, repeats their edge samples into that border, and
 * copies a picture out in bands. Allocation fixes the strides and the pointers to sample (0, 0)
 * that both padding and copying index from, so it has to come first. A row copy is set up once and
 * then advanced; its progress lives in the zelRowCopy, which borrows the store's planes and the
 * output buffer without owning them.
 */
#include "client2/decoders/video/common/zelVideoLayer.h"

#include <algorithm>
#include <cstring>
#include <new>

void setRect(zelRect& rect, int left, int top, int right, int bottom) {
    rect.left = left;
    rect.top = top;
    rect.right = right;
    rect.bottom = bottom;
    rect.width = right - left;
}

zelRect halveRect(const zelRect& rect) {
    zelRect half;
    // The width is recomputed from the halved edges; the borders of -32 halve exactly to -16.
    setRect(half, rect.left / 2, rect.top / 2, rect.right / 2, rect.bottom / 2);
    return half;
}

void growRect(zelRect& rect, int n) {
    setRect(rect, rect.left - n, rect.top - n, rect.right + n, rect.bottom + n);
}

bool allocateFrameStore(zelFrameStore& store, int w16, int h16) {
    // For 352 x 288 the luma rectangle is 416 x 352 and the chroma one 208 x 176.
    setRect(store.luma, -32, -32, w16 + 32, h16 + 32);
    store.chroma = halveRect(store.luma);
    const size_t lumaSize = static_cast<size_t>(store.luma.width) *
                            static_cast<size_t>(store.luma.bottom - store.luma.top);
    const size_t chromaSize = static_cast<size_t>(store.chroma.width) *
                              static_cast<size_t>(store.chroma.bottom - store.chroma.top);
    // One zeroed block holds luma, then cb, then cr; reset frees any earlier block.
    store.memory.reset(new (std::nothrow) zelUInt8[lumaSize + 2 * chromaSize]());
    if (!store.memory)
        return false;
    store.quantisers.assign(static_cast<size_t>(w16 / 16) * static_cast<size_t>(h16 / 16), 0);
    store.lumaStride = store.luma.width;
    store.chromaStride = store.chroma.width;
    zelUInt8* base = store.memory.get();
    // Skips 32 border rows and 32 samples, so negative offsets down to -32 stay inside the plane.
    store.y = base + 32 * store.lumaStride + 32;
    store.cb = base + lumaSize + 16 * store.chromaStride + 16;
    store.cr = base + lumaSize + chromaSize + 16 * store.chromaStride + 16;
    return true;
}

void startRowCopy(zelRowCopy& copy, const zelFrameStore& store, int width, int height,
                  int mbColumns, zelUInt8* out) {
    copy.y = store.y;
    copy.cb = store.cb;
    copy.cr = store.cr;
    copy.lumaStride = store.lumaStride;
    copy.chromaStride = store.chromaStride;
    copy.width = width;
    copy.height = height;
    // At least 1, because advanceRowCopy divides by it.
    copy.mbColumns = mbColumns > 0 ? mbColumns : 1;
    copy.out = out;
    copy.bandsDone = 0;
    copy.nextMacroblock = copy.mbColumns;
}

void advanceRowCopy(zelRowCopy& copy, int mbIndex) {
    const int bands = (copy.height + 15) / 16;
    // The height rounds up to whole bands: 40 rows make 3, the last only 8 rows high. With 22
    // columns, index 50 lies in row 2, so bands 0 and 1 are ready.
    const int done = std::min(mbIndex / copy.mbColumns, bands);
    if (done <= copy.bandsDone)
        return;
    const size_t w = static_cast<size_t>(copy.width);
    const size_t cw = w / 2;
    const int ch = copy.height / 2;
    zelUInt8* cbOut = copy.out + w * static_cast<size_t>(copy.height);
    zelUInt8* crOut = cbOut + cw * static_cast<size_t>(ch);
    for (int r = 16 * copy.bandsDone; r < std::min(16 * done, copy.height); ++r)
        std::memcpy(copy.out + r * w, copy.y + r * copy.lumaStride, w);
    for (int r = 8 * copy.bandsDone; r < std::min(8 * done, ch); ++r) {
        std::memcpy(cbOut + r * cw, copy.cb + r * copy.chromaStride, cw);
        std::memcpy(crOut + r * cw, copy.cr + r * copy.chromaStride, cw);
    }
    copy.bandsDone = done;
    // With 2 bands done and 22 columns this is 66, the index at which row 2 is complete.
    copy.nextMacroblock = (done + 1) * copy.mbColumns;
}

namespace {

// The edges of rows: border samples on each side. The border is a constant here, so that each
// edge is a store or two rather than a call of memset.
template <int border> void padRows(zelUInt8* origin, int stride, int width, int height) {
    for (int r = 0; r < height; ++r) {
        zelUInt8* row = origin + r * stride;
        std::memset(row - border, row[0], border);
        std::memset(row + width, row[width - 1], border);
    }
}

void padPlane(zelUInt8* origin, int stride, int width, int height, int border) {
    if (border == 16) {
        padRows<16>(origin, stride, width, height);
    } else if (border == 8) {
        padRows<8>(origin, stride, width, height);
    } else {
        for (int r = 0; r < height; ++r) {
            zelUInt8* row = origin + r * stride;
            std::memset(row - border, row[0], border);
            std::memset(row + width, row[width - 1], border);
        }
    }
    // The copied span includes the side borders filled above, so the corners take the corner
    // samples; the rows must therefore be extended first.
    const int span = width + 2 * border;
    const zelUInt8* first = origin - border;
    const zelUInt8* last = origin + (height - 1) * stride - border;
    for (int r = 1; r <= border; ++r) {
        std::memcpy(origin - r * stride - border, first, span);
        std::memcpy(origin + (height - 1 + r) * stride - border, last, span);
    }
}

} // namespace

void padFrameStore(zelFrameStore& store, int width, int height) {
    if (!store.memory || width <= 0 || height <= 0)
        return;
    // Fills 16 of the 32 allocated luma border samples, and 8 of the 16 in chroma.
    padPlane(store.y, store.lumaStride, width, height, 16);
    padPlane(store.cb, store.chromaStride, (width + 1) / 2, (height + 1) / 2, 8);
    padPlane(store.cr, store.chromaStride, (width + 1) / 2, (height + 1) / 2, 8);
}
