#pragma once

#include "runtime/zelTypes.h"

#include <cstddef>
#include <new>

// A handle on a shared block of elements. Copying a handle shares the block; the last handle
// frees it. Not thread-safe: geometry is built and drawn on the render thread.
template <typename T> class zelRefArray {
public:
    zelRefArray() = default;
    zelRefArray(const zelRefArray& other) : m_block(other.m_block) { retain(); }
    zelRefArray& operator=(const zelRefArray& other) {
        if (m_block != other.m_block) {
            Block* const old = m_block;
            m_block = other.m_block;
            retain();
            drop(old);
        }
        return *this;
    }
    ~zelRefArray() { drop(m_block); }

    // Replaces the block by a new one of n elements (value-initialised). False for n = 0 (the
    // current block stays) and when memory runs out.
    bool allocate(zelUInt32 n) {
        if (n == 0) {
            return false;
        }
        T* data = new (std::nothrow) T[n]();
        if (data == nullptr) {
            return false;
        }
        Block* block = new (std::nothrow) Block{data, n, 1};
        if (block == nullptr) {
            delete[] data;
            return false;
        }
        drop(m_block);
        m_block = block;
        return true;
    }
    // Drops this handle's reference and leaves it empty.
    void reset() {
        drop(m_block);
        m_block = nullptr;
    }

    T* data() const { return m_block != nullptr ? m_block->data : nullptr; }
    zelUInt32 count() const { return m_block != nullptr ? m_block->count : 0; }
    zelUInt32 referenceCount() const { return m_block != nullptr ? m_block->references : 0; }
    T& operator[](std::size_t i) const { return m_block->data[i]; }

private:
    struct Block {
        T* data;
        zelUInt32 count;
        zelUInt32 references;
    };
    void retain() {
        if (m_block != nullptr) {
            ++m_block->references;
        }
    }
    static void drop(Block* block) {
        if (block != nullptr && --block->references == 0) {
            delete[] block->data;
            delete block;
        }
    }

    Block* m_block = nullptr;
};

using DWORD = zelUInt32;
using zelRefArray_zelFloat32 = zelRefArray<zelFloat32>;
using zelRefArray_DWORD = zelRefArray<DWORD>;
using zelRefArray_zelUInt16 = zelRefArray<zelUInt16>;
using zelRefArray_zelUInt32 = zelRefArray<zelUInt32>;
