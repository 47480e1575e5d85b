/*
 * Checks how blended shapes are ordered by depth without a full sort. setDepthRange picks a
 * power-of-two scale from the far distance, add turns a shape's scaled depth into an integer and
 * files it by bit length, and forEach walks the buckets from far to near. The tests that add
 * shapes set the range first, since the bucket depends on the scale.
 */
#include "client2/PRESENTATION/zelDepthBucketSet.h"

#include <gtest/gtest.h>

namespace {

// A model-view matrix that puts the shape's origin at the given depth in front of the eye.
void atDepth(zelFloat32 m[16], zelFloat32 depth) {
    // Indices 0, 5, 10 and 15 are the diagonal, so this starts from the identity.
    for (zelInt32 i = 0; i < 16; ++i) {
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    }
    // The eye looks along negative z, so a depth of 3 is stored as -3.
    m[11] = -depth;
}

// Made-up addresses that serve only as identities to compare; they must not be dereferenced.
// Numbers start at 1 to keep them non-null.
zelShape* shapeNumber(std::uintptr_t n) {
    return reinterpret_cast<zelShape*>(n * 16);
}

} // namespace

TEST(DepthBucketSet, FitsTheScaleToTheFarDistance) {
    zelDepthBucketSet set;
    EXPECT_TRUE(set.setDepthRange(2000.0f));
    // 2000 * 2^20 is 2097152000, inside (2^30, 2^31]; doubling the scale once more would leave the
    // window.
    EXPECT_EQ(set.getScale(), 1048576.0f);
    EXPECT_FALSE(set.setDepthRange(0.0f));
    EXPECT_FALSE(set.setDepthRange(-5.0f));
    EXPECT_EQ(set.getScale(), 1048576.0f);
    EXPECT_TRUE(set.setDepthRange(1.0f)); // the window (2^30, 2^31] holds 2^31
    EXPECT_EQ(set.getScale(), 2147483648.0f);
    EXPECT_TRUE(set.setDepthRange(1e12f)); // past 32 bits: read as the largest
    EXPECT_EQ(set.getScale(), 0.5f);
}

TEST(DepthBucketSet, SortsDepthsIntoBucketsByBitLength) {
    struct Case {
        zelFloat32 depth;
        zelInt32 bucket;
    };
    // 2048 scales to 2^31, which no signed 32-bit value holds: like a depth behind the eye it
    // goes to the last bucket (checked under UBSan: no out-of-range conversion happens).
    const Case cases[] = {{1.0f, 10},  {1500.0f, 0}, {0.5f, 11},  {0.0f, 31},      {2048.0f, 31},
                          {-3.0f, 31}, {1024.5f, 0}, {1e30f, 31}, {0.0000001f, 31}};
    zelDepthBucketSet set;
    ASSERT_TRUE(set.setDepthRange(2000.0f));
    std::uintptr_t n = 1;
    for (const Case& c : cases) {
        zelFloat32 m[16];
        atDepth(m, c.depth);
        set.add(m, shapeNumber(n), 0, 0, 0);
        ASSERT_FALSE(set.bucket(c.bucket).empty()) << c.depth;
        EXPECT_EQ(set.bucket(c.bucket).back()->shape, shapeNumber(n)) << c.depth;
        ++n;
    }
}

TEST(DepthBucketSet, KeepsArrivalOrderWithinABucketAndFarthestFirst) {
    zelDepthBucketSet set;
    ASSERT_TRUE(set.setDepthRange(2000.0f));
    zelFloat32 m[16];
    atDepth(m, 3.0f);
    set.add(m, shapeNumber(1));
    atDepth(m, 1500.0f);
    set.add(m, shapeNumber(2));
    // 3.0 and 3.5 both scale to 22-bit numbers and share bucket 9, so the farther 3.5 still comes
    // after 3.0, which arrived first.
    atDepth(m, 3.5f);
    set.add(m, shapeNumber(3));
    std::vector<zelShape*> order;
    set.forEach([&](const zelBlendObject& object) { order.push_back(object.shape); });
    EXPECT_EQ(order, (std::vector<zelShape*>{shapeNumber(2), shapeNumber(1), shapeNumber(3)}));
    // The array m has been rewritten since this shape was added, so the set must hold its own copy
    // of the matrix.
    EXPECT_EQ(set.bucket(0).front()->matrix[11], -1500.0f);
}

TEST(DepthBucketSet, CopiesStartEmptyAndClearingEmpties) {
    zelDepthBucketSet set;
    ASSERT_TRUE(set.setDepthRange(2000.0f));
    zelFloat32 m[16];
    atDepth(m, 2.0f);
    set.add(m, shapeNumber(1));
    EXPECT_FALSE(set.isEmpty());
    const zelDepthBucketSet copy(set);
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_EQ(copy.getBucketCount(), 32);
    zelInt32 objects = 0;
    copy.forEach([&](const zelBlendObject&) { ++objects; });
    EXPECT_EQ(objects, 0);
    set.clear();
    EXPECT_TRUE(set.isEmpty());
    set.forEach([&](const zelBlendObject&) { ++objects; });
    EXPECT_EQ(objects, 0);
}
