#pragma once

#include "runtime/zelTypes.h"

#include <string>

// Big-endian reader over a block of bytes that knows its end: a read past the end yields 0,
// reads nothing and marks the reader failed, so a decode checks ok() once at its end.
class zelM4FFByteReader {
public:
    zelM4FFByteReader() = default;
    zelM4FFByteReader(const zelUInt8* data, zelUInt64 size) : m_data(data), m_size(size) {}

    bool ok() const { return m_ok; }
    void fail() { m_ok = false; }
    zelUInt64 remaining() const { return m_size - m_at; }
    zelUInt64 offset() const { return m_at; }
    bool has(zelUInt64 count) const { return count <= m_size - m_at; }
    const zelUInt8* here() const { return m_data + m_at; }

    zelUInt8 u8() { return static_cast<zelUInt8>(take(1)); }
    zelUInt16 u16() { return static_cast<zelUInt16>(take(2)); }
    zelUInt32 u24() { return static_cast<zelUInt32>(take(3)); }
    zelUInt32 u32() { return static_cast<zelUInt32>(take(4)); }
    zelUInt64 u64() { return take(8); }

    // The next count bytes, or null (and failed) when fewer remain.
    const zelUInt8* bytes(zelUInt64 count) {
        if (!has(count)) {
            m_ok = false;
            m_at = m_size;
            return nullptr;
        }
        const zelUInt8* start = m_data + m_at;
        m_at += count;
        return start;
    }
    bool skip(zelUInt64 count) { return bytes(count) != nullptr; }

    // Text up to a zero byte, which is consumed, or up to the end when no zero byte comes.
    std::string cString() {
        std::string text;
        while (m_at < m_size) {
            const char c = static_cast<char>(m_data[m_at++]);
            if (c == '\0')
                break;
            text.push_back(c);
        }
        return text;
    }

private:
    zelUInt64 take(int count) {
        if (!has(static_cast<zelUInt64>(count))) {
            m_ok = false;
            m_at = m_size;
            return 0;
        }
        zelUInt64 value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 8) | m_data[m_at++];
        return value;
    }

    const zelUInt8* m_data = nullptr;
    zelUInt64 m_size = 0;
    zelUInt64 m_at = 0;
    bool m_ok = true;
};
