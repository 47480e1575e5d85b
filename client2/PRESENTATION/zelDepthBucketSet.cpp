#include "client2/PRESENTATION/zelDepthBucketSet.h"

#include <cstring>

zelDepthBucketSet::zelDepthBucketSet() : m_buckets(kBucketCount) {}

zelDepthBucketSet::zelDepthBucketSet(const zelDepthBucketSet& source)
    : m_buckets(source.m_buckets.size()), m_scale(source.m_scale) {}

bool zelDepthBucketSet::setDepthRange(zelFloat32 far) {
    // Not (far >= 1) also refuses NaN. Far distances past 32 bits are read as the largest.
    if (!(far >= 1.0f)) {
        return false;
    }
    const zelUInt64 depth = far >= 4294967295.0f ? 0xFFFFFFFFull : static_cast<zelUInt64>(far);
    const zelInt32 n = getBucketCount();
    if (n < 2) {
        return false;
    }
    // The window (lo, hi] in 64 bits, so that doubling it past 2^31 cannot wrap.
    zelUInt64 lo = 1ull << (n - 2);
    zelUInt64 hi = 1ull << (n - 1);
    zelFloat32 scale = 1.0f;
    while (depth > hi) {
        scale *= 0.5f;
        lo <<= 1;
        hi <<= 1;
    }
    while (depth <= lo) {
        scale *= 2.0f;
        lo >>= 1;
        hi >>= 1;
    }
    m_scale = scale;
    return true;
}

zelInt32 zelDepthBucketSet::bucketOf(zelFloat32 scaledDepth) const {
    const zelInt32 n = getBucketCount();
    // A depth that does not fit a signed 32-bit integer truncates to no positive value (NaN
    // included): it belongs with the non-positive ones in the last bucket.
    if (!(scaledDepth >= 1.0f && scaledDepth < 2147483648.0f)) {
        return n - 1;
    }
    zelUInt32 d = static_cast<zelUInt32>(static_cast<zelInt32>(scaledDepth));
    zelInt32 bits = 0;
    while (d != 0) {
        d >>= 1;
        ++bits;
    }
    const zelInt32 index = n - bits - 1;
    return index < 0 ? 0 : (index > n - 1 ? n - 1 : index);
}

void zelDepthBucketSet::add(const zelFloat32 matrix[16], zelShape* shape, zelFloat32 x,
                            zelFloat32 y, zelFloat32 z) {
    if (m_buckets.empty()) {
        return;
    }
    auto object = std::make_unique<zelBlendObject>();
    std::memcpy(object->matrix, matrix, sizeof object->matrix);
    object->shape = shape;
    const zelFloat32 depth =
        (matrix[8] * x + matrix[9] * y + matrix[10] * z - matrix[11]) * m_scale;
    m_buckets[static_cast<std::size_t>(bucketOf(depth))].push_back(std::move(object));
    m_empty = false;
}

void zelDepthBucketSet::clear() {
    for (auto& bucket : m_buckets) {
        bucket.clear();
    }
    m_empty = true;
}
