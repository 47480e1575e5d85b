/*
 * Hands out equal-sized blocks from a free list threaded through the unused blocks themselves.
 * take() pops the head and has grow() add a chunk when the list is empty; give() pushes the block
 * back, so the last one released is the next one handed out. One mutex guards both lists and the
 * counters. Chunks are freed only all together, by the destructor or once m_exiting is set and
 * m_inUse is zero.
 */
#include "runtime/zelStringPool.h"

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KEMRO_POOL_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEMRO_POOL_POISONING 1
#endif
#endif

#ifdef KEMRO_POOL_POISONING
#include <sanitizer/asan_interface.h>
#define POOL_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define POOL_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define POOL_POISON(address, size) ((void)(address), (void)(size))
#define POOL_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

struct zelStringPool::FreeBlock {
    FreeBlock* next;
};

// The alignment makes sizeof(Chunk) a multiple of the strictest fundamental alignment, so the
// first block, right behind the header, is aligned too.
struct alignas(alignof(std::max_align_t)) zelStringPool::Chunk {
    Chunk* next;
};

namespace {

constexpr std::size_t roundUp(std::size_t size, std::size_t alignment) {
    return (size + alignment - 1) / alignment * alignment;
}

} // namespace

// A block must hold the link and keep its successor aligned: with 16-byte alignment a request for
// 20 bytes gives blocks of 32.
zelStringPool::zelStringPool(std::size_t blockSize)
    : m_blockSize(roundUp(blockSize < sizeof(FreeBlock) ? sizeof(FreeBlock) : blockSize,
                          alignof(std::max_align_t))) {}

zelStringPool::~zelStringPool() {
    freeChunks();
}

// Needs m_mutex held by the caller; on failure the pool is unchanged.
bool zelStringPool::grow() {
    const std::size_t size = sizeof(Chunk) + m_blockSize * blocksPerChunk;
    void* memory = ::operator new(size, std::nothrow);
    if (!memory)
        return false;
    auto* chunk = new (memory) Chunk{m_chunks};
    m_chunks = chunk;
    ++m_chunkCount;
    // Thread the blocks so that the chunk's first block ends up at the head.
    char* const first = reinterpret_cast<char*>(chunk + 1);
    for (int i = blocksPerChunk - 1; i >= 0; --i) {
        char* const block = first + static_cast<std::size_t>(i) * m_blockSize;
        m_free = new (block) FreeBlock{m_free};
        // A block on the free list exposes only its link; any other touch is a use after release.
        POOL_POISON(block + sizeof(FreeBlock), m_blockSize - sizeof(FreeBlock));
    }
    return true;
}

void* zelStringPool::take() {
    const zelMutexGuard guard(m_mutex);
    if (!m_free && !grow())
        return nullptr;
    FreeBlock* const block = m_free;
    m_free = block->next;
    ++m_inUse;
    POOL_UNPOISON(block, m_blockSize);
    return block;
}

void zelStringPool::give(void* block) {
    if (!block)
        return;
    const zelMutexGuard guard(m_mutex);
    m_free = new (block) FreeBlock{m_free};
    POOL_POISON(static_cast<char*>(block) + sizeof(FreeBlock), m_blockSize - sizeof(FreeBlock));
    // m_exiting stays set, so a chunk grown after the exit clean-up is also freed when its last
    // block returns.
    if (--m_inUse == 0 && m_exiting)
        freeChunks();
}

void zelStringPool::releaseAtExit() {
    const zelMutexGuard guard(m_mutex);
    m_exiting = true;
    if (m_inUse == 0)
        freeChunks();
}

void zelStringPool::freeChunks() {
    while (m_chunks) {
        Chunk* const chunk = m_chunks;
        m_chunks = chunk->next;
        // Unused blocks are still poisoned here, and the heap must get the memory back without
        // those marks.
        POOL_UNPOISON(chunk, sizeof(Chunk) + m_blockSize * blocksPerChunk);
        chunk->~Chunk();
        ::operator delete(chunk);
    }
    m_chunkCount = 0;
    // The links lay inside the freed chunks; with a null head a later take() grows afresh.
    m_free = nullptr;
}

int zelStringPool::getChunkCount() const {
    const zelMutexGuard guard(m_mutex);
    return m_chunkCount;
}

long zelStringPool::getBlocksInUse() const {
    const zelMutexGuard guard(m_mutex);
    return m_inUse;
}
