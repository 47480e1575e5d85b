/*
 * Serves reads from a block of memory that acts as a window onto a longer logical stream. The
 * window base is the logical position of the first held byte, and the cursor moves within the held
 * bytes, so the cursor never passes the held count. appendFrom fills the window from another
 * stream, either starting it anew or extending it; reads and seeks do not fetch anything. Storage
 * is either owned or borrowed from the caller, and owned storage can be given back and is taken
 * again by the next append.
 */
#include "m4ff/zelM4FFBufferInputStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

zelM4FFBufferInputStream::zelM4FFBufferInputStream(zelUInt64 logicalLength, zelUInt64 capacity)
    : m_logicalLength(logicalLength) {
    // Capacity 0 still allocates one byte, so the stream counts as owning. If the allocation
    // fails, the capacity becomes 0 and appends are refused.
    const zelUInt64 allocation = capacity ? capacity : 1;
    if (allocation <= static_cast<zelUInt64>(SIZE_MAX))
        m_owned.reset(new (std::nothrow) zelUInt8[static_cast<std::size_t>(allocation)]);
    m_capacity = m_owned ? capacity : 0;
    m_ownedSize = m_capacity;
    m_data = m_owned.get();
    m_owning = m_owned != nullptr;
}

// Borrows the bytes without copying, so they must outlive this stream. The whole block is held
// from the start.
zelM4FFBufferInputStream::zelM4FFBufferInputStream(const zelUInt8* bytes, zelUInt64 count)
    : m_held(count), m_logicalLength(count), m_capacity(count), m_data(bytes) {}

zelM4FFBufferInputStream::~zelM4FFBufferInputStream() = default;

void zelM4FFBufferInputStream::reset() {
    m_windowBase = 0;
    m_cursor = 0;
    m_held = 0;
}

// Capacity and ownership flag stay set, which lets appendFrom allocate again. Pointers handed out
// by readPointer become invalid.
void zelM4FFBufferInputStream::releaseStorage() {
    if (!m_owning)
        return;
    reset();
    m_owned.reset();
    m_ownedSize = 0;
    m_data = nullptr;
}

bool zelM4FFBufferInputStream::isEof() {
    // Both conditions matter: with 100 bytes held of a logical 1000, a cursor at 100 has merely
    // used up the window.
    return m_cursor == m_held && m_windowBase + m_held == m_logicalLength;
}

std::string zelM4FFBufferInputStream::getName() const {
    return std::string();
}

zelUInt64 zelM4FFBufferInputStream::tell(zelUInt64* position) {
    const zelUInt64 at = m_windowBase + m_cursor;
    if (position)
        *position = at;
    return at;
}

zelUInt64 zelM4FFBufferInputStream::length(zelUInt64* length) {
    if (length)
        *length = m_logicalLength;
    return m_logicalLength;
}

// Returns 0 on success, not the new position. The end of the held bytes is a valid target;
// positions outside the window fail and leave the cursor alone.
zelUInt64 zelM4FFBufferInputStream::seek(zelInt64 offset, bool absolute) {
    zelUInt64 target;
    if (absolute) {
        if (offset < 0)
            return zelM4FFStreamFailure;
        target = static_cast<zelUInt64>(offset);
    } else {
        const zelUInt64 here = m_windowBase + m_cursor;
        // Adding 1 before negating avoids overflow for the lowest 64-bit value; -5 becomes 4 + 1 =
        // 5.
        if (offset < 0 && static_cast<zelUInt64>(-(offset + 1)) + 1 > here)
            return zelM4FFStreamFailure;
        target = here + static_cast<zelUInt64>(offset);
    }
    if (target < m_windowBase || target - m_windowBase > m_held)
        return zelM4FFStreamFailure;
    m_cursor = target - m_windowBase;
    return 0;
}

// Reads the full count or nothing; a short window fails without moving the cursor.
zelUInt64 zelM4FFBufferInputStream::readCopy(void* destination, zelUInt64 count) {
    if (count > m_held - m_cursor)
        return zelM4FFStreamFailure;
    if (count)
        std::memcpy(destination, m_data + m_cursor, static_cast<std::size_t>(count));
    m_cursor += count;
    return 0;
}

// Hands out a pointer into the buffer. A later append may move or overwrite those bytes, so use or
// copy them first.
zelUInt64 zelM4FFBufferInputStream::readPointer(const zelUInt8** bytes, zelUInt64 count) {
    if (count > m_held - m_cursor)
        return zelM4FFStreamFailure;
    *bytes = m_data + m_cursor;
    m_cursor += count;
    return 0;
}

// Checks come before changes, so a refused append leaves the window as it was. Success returns the
// count, unlike the 0 of the read methods.
zelUInt64 zelM4FFBufferInputStream::appendFrom(zelM4FFInputStream& source, zelUInt64 count,
                                               zelUInt64 position, zelUInt32 flags) {
    if (!m_owning)
        return zelM4FFStreamFailure;
    // Subtracting instead of adding position and count keeps the test free of overflow.
    if (position > m_logicalLength || count > m_logicalLength - position)
        return zelM4FFStreamFailure;
    if (flags == appendContinueWindow && m_held > m_logicalLength - position - count)
        return zelM4FFStreamFailure;
    // A new window drops the old bytes, so they take no room; otherwise old and new must fit the
    // capacity together.
    const zelUInt64 kept = flags == appendNewWindow ? 0 : m_held;
    if (count > m_capacity - kept)
        return zelM4FFStreamFailure;
    zelUInt64 sourceAt = 0;
    zelUInt64 sourceLength = 0;
    if (source.tell(&sourceAt) == zelM4FFStreamFailure ||
        source.length(&sourceLength) == zelM4FFStreamFailure || sourceAt > sourceLength ||
        count > sourceLength - sourceAt)
        return zelM4FFStreamFailure;
    if (!m_owned || kept + count > m_ownedSize) {
        // Given back since the last append: taken again, as large as the window needs (in
        // steps of a page, up to the capacity) rather than the capacity itself. A reader that
        // gives its buffer back after each unit would otherwise take and free its largest
        // unit's size (tens of kilobytes of video) for every unit of a few, and a free that
        // large makes the allocator sort all its small free blocks each time.
        constexpr zelUInt64 step = 4096;
        const zelUInt64 needed = kept + count;
        const zelUInt64 rounded = needed / step * step + (needed % step ? step : 0);
        // Needing 5000 bytes rounds up to 8192, but a capacity of 6000 limits the block to 6000.
        const zelUInt64 size = std::max<zelUInt64>(1, std::min(rounded, m_capacity));
        std::unique_ptr<zelUInt8[]> grown(new (std::nothrow)
                                              zelUInt8[static_cast<std::size_t>(size)]);
        if (!grown)
            return zelM4FFStreamFailure;
        // Must happen before the assignment below, which frees the old block.
        if (kept && m_owned)
            std::memcpy(grown.get(), m_owned.get(), static_cast<std::size_t>(kept));
        m_owned = std::move(grown);
        m_ownedSize = size;
        m_data = m_owned.get();
    }
    // Done after the allocation has succeeded, so that running out of memory does not lose the old
    // window.
    if (flags == appendNewWindow) {
        m_windowBase = position;
        m_cursor = 0;
        m_held = 0;
    }
    if (count && source.readCopy(m_owned.get() + m_held, count) == zelM4FFStreamFailure)
        return zelM4FFStreamFailure;
    // Counted after the copy succeeds, so a failed read exposes no unfilled bytes.
    m_held += count;
    return count;
}

// Wraps the bytes in a borrowing stream to reuse appendFrom and its checks. The bytes go after
// those already held, so the logical length limits them as well as the capacity.
zelUInt64 zelM4FFBufferInputStream::appendBytes(const zelUInt8* bytes, zelUInt64 count) {
    zelM4FFBufferInputStream block(bytes, count);
    return appendFrom(block, count, m_windowBase + m_held, appendAtEnd);
}
