#pragma once

#include "runtime/zelTypes.h"

namespace zel::common::utils {

// A unit of data passed through a message queue: a byte area with a read and
// a write offset. A block either owns the bytes it allocated or wraps storage
// that stays its owner's (capacity 0 then).
class messageBlock {
public:
    // Allocates `capacity` bytes; a failed allocation leaves a null block of capacity 0.
    explicit messageBlock(zelUInt32 capacity);
    messageBlock(void* storage, zelUInt32 length);
    virtual ~messageBlock();
    messageBlock(const messageBlock&) = delete;
    messageBlock& operator=(const messageBlock&) = delete;

    zelUInt8* getData() const { return m_data; }
    zelUInt32 getCapacity() const { return m_capacity; }
    bool ownsData() const { return m_owned; }

    zelUInt8* getReadPtr() const { return m_data + m_readOffset; }
    zelUInt8* getWritePtr() const { return m_data + m_writeOffset; }
    // Unchecked: the writer of a block keeps within what it allocated.
    void advanceReadPtr(zelUInt32 n) { m_readOffset += n; }
    void advanceWritePtr(zelUInt32 n) { m_writeOffset += n; }
    zelUInt32 getReadOffset() const { return m_readOffset; }
    zelUInt32 getWriteOffset() const { return m_writeOffset; }
    // Bytes written and not yet read.
    zelUInt32 getLength() const { return m_writeOffset - m_readOffset; }

private:
    zelUInt8* m_data;
    zelUInt32 m_capacity;
    zelUInt32 m_readOffset = 0;
    zelUInt32 m_writeOffset = 0;
    bool m_owned;
};

} // namespace zel::common::utils
