#pragma once

#include "runtime/zelTypes.h"

#include <memory>

// Receives what a bit buffer reads, for tracing and for printing descriptor trees. The depth
// is the nesting level of the instance being read (0 outside every instance).
class zelBitBufferTrace {
public:
    virtual ~zelBitBufferTrace() = default;
    virtual void onInstance(int depth, const char* className, zelUInt32 tag, zelUInt32 size) = 0;
    virtual void onField(int depth, const char* name, int bits, zelUInt32 value) = 0;
    virtual void onDouble(int depth, const char* name, double value) = 0;
    virtual void onBytes(int depth, const char* name, const zelUInt8* bytes, zelUInt32 count) = 0;
    // The end of a body that no field read.
    virtual void onUnread(int /*depth*/, const zelUInt8* /*bytes*/, zelUInt32 /*count*/) {}
};

// Most-significant-bit-first reader and writer over a byte buffer it owns.
//
// Reads never leave the buffer: bits at or past the read limit (the end of the buffer, or the
// end of the descriptor body being read, see setLimit) read as 0, set the overrun flag and
// leave the cursor at the limit.
// Writes past the end of the buffer are dropped and set the same flag. A measuring buffer
// holds no bytes: its writes only advance the cursor, so that a writer learns sizes first.
class zelBitBuffer {
public:
    zelBitBuffer();
    ~zelBitBuffer();
    zelBitBuffer(const zelBitBuffer&) = delete;
    zelBitBuffer& operator=(const zelBitBuffer&) = delete;

    static zelBitBuffer measuring();

    // Copies count bytes and resets the cursor, the limit and the flags; 0, or 1 when the
    // copy cannot be allocated.
    int setData(const zelUInt8* bytes, zelUInt32 count);
    // count zero bytes to write into; 0, or 1 when they cannot be allocated.
    int allocate(zelUInt32 count);
    void release();

    // name is the field's name, handed to the trace.
    zelUInt32 readBits(int n, const char* name = nullptr);
    zelUInt32 peekBits(int n);
    int writeBits(zelUInt32 value, int n);
    // ORs the 1 bits of the n low-order bits of value in, from the first bit of the byte.
    int writeBitsAt(zelUInt32 bytePosition, zelUInt32 value, int n);
    void byteAlign(int alignment = 8);
    void skipBytes(zelInt32 n);
    double readDouble(const char* name = nullptr);
    int writeDouble(double value);

    zelUInt32 getPosition() const { return m_position; }
    int getBitIndex() const { return m_bitIndex; }
    zelUInt32 getSize() const { return m_size; }
    const zelUInt8* getData() const { return m_data; }
    bool isMeasuring() const { return m_measuring; }

    // Reads stop at the limit, which is the buffer's size unless a descriptor body narrows it.
    zelUInt32 getLimit() const { return m_limit; }
    void setLimit(zelUInt32 limit) { m_limit = limit < m_size ? limit : m_size; }
    // Whole bytes left between the cursor and the limit.
    zelUInt32 bytesLeft() const;
    // Moves the cursor to the first bit of the given byte.
    void moveTo(zelUInt32 bytePosition);
    // Moves the cursor to the limit, where every list of the body being read stops.
    void skipToLimit();

    // Nesting of the instances being read or written, and how many were begun.
    int getDepth() const { return m_depth; }
    void enter() {
        ++m_depth;
        ++m_instances;
    }
    void leave() { --m_depth; }
    zelUInt32 getInstanceCount() const { return m_instances; }

    // A read or write reached past the end of the buffer or of the body being read.
    bool hasOverrun() const { return m_overrun; }
    // The first reason why a read was refused (a size larger than what encloses it, ...).
    const char* getFault() const { return m_fault; }
    void setFault(const char* reason);

    void setTrace(zelBitBufferTrace* trace) { m_trace = trace; }
    zelBitBufferTrace* getTrace() const { return m_trace; }

private:
    struct Measuring {};
    explicit zelBitBuffer(Measuring);
    void advanceBits(zelUInt32 n);

    zelUInt32 m_position = 0;
    zelUInt32 m_size = 0;
    zelUInt8* m_data = nullptr;
    int m_bitIndex = 0; // 0 is the most significant bit of the byte at m_position

    std::unique_ptr<zelUInt8[]> m_storage;
    zelUInt32 m_limit = 0;
    int m_depth = 0;
    zelUInt32 m_instances = 0;
    bool m_measuring = false;
    bool m_overrun = false;
    const char* m_fault = nullptr;
    zelBitBufferTrace* m_trace = nullptr;
};
