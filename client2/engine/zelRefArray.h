#pragma once

#include "runtime/zelRef.h"
#include "runtime/zelRefCounted.h"
#include "runtime/zelTypes.h"

#include <cstddef>
#include <new>

// A handle on a shared block of elements. Copying a handle shares the block; the last handle
// frees it. The block's count is the runtime's; its elements are not guarded: geometry is
// built and drawn on the render thread.
template <typename T> class zelRefArray {
public:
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
        Block* block = new (std::nothrow) Block(data, n);
        if (block == nullptr) {
            delete[] data;
            return false;
        }
        m_block = zelRef<Block>(block);
        return true;
    }
    // Drops this handle's reference and leaves it empty.
    void reset() { m_block.reset(); }

    T* data() const { return m_block ? m_block->data : nullptr; }
    zelUInt32 count() const { return m_block ? m_block->count : 0; }
    zelUInt32 referenceCount() const {
        return m_block ? static_cast<zelUInt32>(m_block->getRefCount()) : 0;
    }
    T& operator[](std::size_t i) const { return m_block->data[i]; }

private:
    struct Block : zelRefCounted {
        Block(T* elements, zelUInt32 n) : data(elements), count(n) {}
        ~Block() override { delete[] data; }
        T* const data;
        const zelUInt32 count;
    };

    zelRef<Block> m_block;
};

using DWORD = zelUInt32;
using zelRefArray_zelFloat32 = zelRefArray<zelFloat32>;
using zelRefArray_DWORD = zelRefArray<DWORD>;
using zelRefArray_zelUInt16 = zelRefArray<zelUInt16>;
using zelRefArray_zelUInt32 = zelRefArray<zelUInt32>;
