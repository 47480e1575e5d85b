/*
 * Checks a byte buffer with separate read and write offsets: callers copy to the write pointer and
 * then advance it themselves, and the length is the distance between the offsets.
 */
#include "common/utils/messageBlock.h"

#include <gtest/gtest.h>

#include <cstring>

using zel::common::utils::messageBlock;

TEST(MessageBlock, WriterAndReaderAdvanceTheirOwnOffsets) {
    messageBlock block(16);
    ASSERT_NE(block.getData(), nullptr);
    EXPECT_TRUE(block.ownsData());
    EXPECT_EQ(block.getCapacity(), 16u);
    std::memcpy(block.getWritePtr(), "PLAY", 4);
    block.advanceWritePtr(4);
    std::memcpy(block.getWritePtr(), "ING", 3);
    block.advanceWritePtr(3);
    EXPECT_EQ(block.getLength(), 7u);
    EXPECT_EQ(std::memcmp(block.getReadPtr(), "PLAYING", 7), 0);
    block.advanceReadPtr(4);
    EXPECT_EQ(block.getLength(), 3u);
    EXPECT_EQ(std::memcmp(block.getReadPtr(), "ING", 3), 0);
}

TEST(MessageBlock, WrapsForeignStorageWithoutOwningIt) {
    unsigned char storage[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    {
        messageBlock block(storage, sizeof storage);
        EXPECT_FALSE(block.ownsData());
        // Capacity 0 goes with storage the block did not allocate. It does not hold back the write
        // offset, which still advances over all 8 bytes below.
        EXPECT_EQ(block.getCapacity(), 0u);
        EXPECT_EQ(block.getReadPtr(), storage);
        block.advanceWritePtr(8);
        block.getReadPtr()[0] = 9;
    } // deleting the block leaves the storage alone
    EXPECT_EQ(storage[0], 9);
    EXPECT_EQ(storage[7], 8);
}
