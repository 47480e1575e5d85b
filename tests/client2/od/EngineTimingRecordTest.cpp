/*
 * Checks a timing record's start values and that copies own their task pool block. One helper
 * checks the scalar fields and the block, for a newly built record and for what
 * engineTimingRecord() returns. The copy test changes the original afterwards and expects the old
 * value in the copy.
 */
#include "client2/od/zelEngineTimingRecord.h"

#include <gtest/gtest.h>

namespace {

void expectDefaults(const zelEngineTimingRecord& record) {
    EXPECT_EQ(record.videoUnitOffset, 0);
    EXPECT_EQ(record.audioUnitOffset, 0);
    EXPECT_EQ(record.visualCompositionOffset, 300);
    EXPECT_EQ(record.audioCompositionOffset, 300);
    EXPECT_EQ(record.stageSchedulingSetting, 5);
    EXPECT_EQ(record.deleteRetry, 25);
    EXPECT_EQ(record.picturePullForwardDelay, 5);
    const zelInt32* block = record.getTaskPoolBlock();
    ASSERT_NE(block, nullptr);
    // The block is two runs of taskCategories values: zeros first, then threes.
    for (int category = 0; category < zelEngineTimingRecord::taskCategories; ++category) {
        EXPECT_EQ(block[category], 0);
        EXPECT_EQ(block[zelEngineTimingRecord::taskCategories + category], 3);
    }
}

} // namespace

TEST(EngineTimingRecord, StartsWithThePipelineDefaults) {
    expectDefaults(zelEngineTimingRecord());
    expectDefaults(engineTimingRecord());
}

TEST(EngineTimingRecord, CopiesItsTaskPoolBlock) {
    zelEngineTimingRecord original;
    original.deleteRetry = 40;
    original.getTaskPoolBlock()[1] = 2;
    zelEngineTimingRecord copy(original);
    EXPECT_EQ(copy.deleteRetry, 40);
    EXPECT_NE(copy.getTaskPoolBlock(), original.getTaskPoolBlock());
    EXPECT_EQ(copy.getTaskPoolBlock()[1], 2);
    zelEngineTimingRecord assigned;
    assigned = original;
    EXPECT_EQ(assigned.getTaskPoolBlock()[1], 2);
    // A shared block would pass the check above, so the original changes to 7 and the assigned
    // record must still hold 2.
    original.getTaskPoolBlock()[1] = 7;
    EXPECT_EQ(assigned.getTaskPoolBlock()[1], 2);
}
