/*
 * Exercises a pool of equal-sized blocks carved from chunks: the order in which blocks come out,
 * the reuse of returned ones and the moment chunks are freed.
 */
#include "runtime/zelStringPool.h"

#include <gtest/gtest.h>

#include <vector>

TEST(StringPool, HandsOutAChunkInOrderAndGrowsSixtyFourBlocksAtATime) {
    // 77 bytes have to be rounded up to a multiple of the strictest alignment, for example 80
    // where that is 16, so that each block in the row is aligned.
    zelStringPool pool(77);
    EXPECT_EQ(pool.getBlockSize() % alignof(std::max_align_t), 0u);
    EXPECT_GE(pool.getBlockSize(), 77u);
    std::vector<void*> blocks;
    for (int i = 0; i < zelStringPool::blocksPerChunk; ++i)
        blocks.push_back(pool.take());
    for (size_t i = 1; i < blocks.size(); ++i)
        EXPECT_EQ(static_cast<char*>(blocks[i]) - static_cast<char*>(blocks[i - 1]),
                  static_cast<long>(pool.getBlockSize()));
    EXPECT_EQ(pool.getChunkCount(), 1);
    blocks.push_back(pool.take());
    EXPECT_EQ(pool.getChunkCount(), 2);

    // The block given back last is the next one handed out.
    pool.give(blocks[10]);
    EXPECT_EQ(pool.take(), blocks[10]);
    for (void* block : blocks)
        pool.give(block);
    EXPECT_EQ(pool.getBlocksInUse(), 0);
    EXPECT_EQ(pool.getChunkCount(), 2); // chunks stay while the process runs
}

TEST(StringPool, FreesItsChunksAtExitOnceTheLastBlockIsBack) {
    zelStringPool idle(80);
    idle.give(idle.take());
    idle.releaseAtExit();
    EXPECT_EQ(idle.getChunkCount(), 0);

    zelStringPool busy(80);
    void* const first = busy.take();
    void* const second = busy.take();
    // Two blocks are still out, so the chunk has to wait for the second give; freeing it here
    // would leave both pointers dangling.
    busy.releaseAtExit();
    EXPECT_EQ(busy.getChunkCount(), 1);
    busy.give(first);
    EXPECT_EQ(busy.getChunkCount(), 1);
    busy.give(second);
    EXPECT_EQ(busy.getChunkCount(), 0);

    // Blocks are still handed out after the clean-up, and freed again.
    busy.give(busy.take());
    EXPECT_EQ(busy.getChunkCount(), 0);
}
