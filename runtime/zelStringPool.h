#pragma once

#include "runtime/zelMutex.h"

#include <cstddef>

// Fixed-block allocator behind zelString: blocks of one size come from a free
// list, the pool grows by chunks of 64 blocks and gives chunks back to the
// system only at process exit. Take and give may be called from any thread.
class zelStringPool {
public:
    static constexpr int blocksPerChunk = 64;

    explicit zelStringPool(std::size_t blockSize);
    // Frees every chunk; only pools that are not process-wide are ever destroyed.
    ~zelStringPool();
    zelStringPool(const zelStringPool&) = delete;
    zelStringPool& operator=(const zelStringPool&) = delete;

    // A block of getBlockSize() bytes aligned for any type; null when memory runs out.
    void* take();
    void give(void* block);

    // Process-exit clean-up. Strings that outlive it (static objects destroyed
    // later) still hold blocks, so the chunks go back to the system now when
    // every block has come home, and otherwise when the last one does.
    void releaseAtExit();

    std::size_t getBlockSize() const { return m_blockSize; }
    int getChunkCount() const;
    long getBlocksInUse() const;

private:
    struct FreeBlock;
    struct Chunk;

    bool grow();
    void freeChunks();

    const std::size_t m_blockSize;
    mutable zelMutexObj m_mutex;
    FreeBlock* m_free = nullptr;
    Chunk* m_chunks = nullptr;
    int m_chunkCount = 0;
    long m_inUse = 0;
    bool m_exiting = false;
};
