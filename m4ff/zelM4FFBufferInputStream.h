#pragma once

#include "m4ff/zelM4FFInputStream.h"

#include <memory>

// Bytes in memory: a view over bytes owned elsewhere, or an owned buffer that holds a
// window of a longer logical stream and is filled from other streams with appendFrom.
class zelM4FFBufferInputStream : public zelM4FFInputStream {
public:
    // Owned buffer of the given capacity; reports the logical length. A buffer that cannot
    // be allocated has capacity 0 and refuses every append.
    zelM4FFBufferInputStream(zelUInt64 logicalLength, zelUInt64 capacity);
    // View over count bytes that must outlive the stream.
    zelM4FFBufferInputStream(const zelUInt8* bytes, zelUInt64 count);
    ~zelM4FFBufferInputStream() override;

    zelM4FFBufferInputStream(const zelM4FFBufferInputStream&) = delete;
    zelM4FFBufferInputStream& operator=(const zelM4FFBufferInputStream&) = delete;

    void reset();
    // Frees an owned buffer's memory, the bytes it held with it; the next append takes as
    // much as it needs again (up to the capacity), and later appends to the window take more
    // as they need it. For a buffer that is empty most of the time, of a reader that many
    // streams hold at once.
    void releaseStorage();
    bool holdsStorage() const { return m_owned != nullptr; }
    zelUInt64 getHeldBytes() const { return m_held; }
    zelUInt64 getCapacity() const { return m_capacity; }
    // The first byte held (the window's start).
    const zelUInt8* data() const { return m_data; }

    using zelM4FFInputStream::length;
    using zelM4FFInputStream::tell;

    bool isEof() override;
    std::string getName() const override;
    zelUInt64 tell(zelUInt64* position) override;
    zelUInt64 length(zelUInt64* length) override;
    zelUInt64 seek(zelInt64 offset, bool absolute) override;
    zelUInt64 readCopy(void* destination, zelUInt64 count) override;
    zelUInt64 readPointer(const zelUInt8** bytes, zelUInt64 count) override;
    zelUInt64 appendFrom(zelM4FFInputStream& source, zelUInt64 count, zelUInt64 position,
                         zelUInt32 flags) override;

    // Appends bytes from memory after the held bytes (the descriptor writers' append).
    zelUInt64 appendBytes(const zelUInt8* bytes, zelUInt64 count);

private:
    zelUInt64 m_windowBase = 0;
    zelUInt64 m_cursor = 0;
    zelUInt64 m_held = 0;
    zelUInt64 m_logicalLength = 0;
    zelUInt64 m_capacity = 0;
    const zelUInt8* m_data = nullptr;
    std::unique_ptr<zelUInt8[]> m_owned;
    zelUInt64 m_ownedSize = 0; // bytes of m_owned: the capacity, or less once given back
    bool m_owning = false; // a buffer of its own (allocated at first), not a view
};
