#pragma once

#include "runtime/zelTypes.h"

#include <memory>
#include <vector>

class zelShape;

// One transparent shape deferred to the transparency pass: the model-view matrix in force when
// it was met (as the graphics engine hands it out) and the Shape to visit again under it.
struct zelBlendObject {
    zelFloat32 matrix[16];
    zelShape* shape;
};

// Sorts deferred transparent shapes coarsely by depth: each goes into one of 32 buckets chosen by
// the bit length of its scaled depth, so that every bucket covers half the depth of the one
// before it. Bucket 0 holds the farthest shapes and is drawn first; within a bucket shapes keep
// their order of arrival. Constant time per shape, no sort.
class zelDepthBucketSet {
public:
    static constexpr zelInt32 kBucketCount = 32;

    zelDepthBucketSet();
    // The source's bucket count, but none of its objects.
    zelDepthBucketSet(const zelDepthBucketSet& source);
    zelDepthBucketSet& operator=(const zelDepthBucketSet&) = delete;

    // Fits the scale so that the far distance scaled has a bit length of count - 1. FALSE, with
    // the scale kept, when far is not at least 1 (no window fits a far distance below 1).
    bool setDepthRange(zelFloat32 far);
    // Defers the shape. The depth is (m8 x + m9 y + m10 z - m11) x scale for the reference
    // point; a depth not above 0 after truncation, or past 32 bits, goes to the last bucket.
    void add(const zelFloat32 matrix[16], zelShape* shape, zelFloat32 x = 0, zelFloat32 y = 0,
             zelFloat32 z = 0);
    void clear();

    // The bucket a scaled depth falls in.
    zelInt32 bucketOf(zelFloat32 scaledDepth) const;

    zelFloat32 getScale() const { return m_scale; }
    zelInt32 getBucketCount() const { return static_cast<zelInt32>(m_buckets.size()); }
    bool isEmpty() const { return m_empty; }
    const std::vector<std::unique_ptr<zelBlendObject>>& bucket(zelInt32 index) const {
        return m_buckets[static_cast<std::size_t>(index)];
    }
    // Every object, farthest bucket first, in arrival order within a bucket.
    template <typename F> void forEach(F&& visit) const {
        for (const auto& bucket : m_buckets) {
            for (const auto& object : bucket) {
                visit(*object);
            }
        }
    }

private:
    std::vector<std::vector<std::unique_ptr<zelBlendObject>>> m_buckets;
    zelFloat32 m_scale = 1.0f;
    bool m_empty = true;
};
