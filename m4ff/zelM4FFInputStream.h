#pragma once

#include "runtime/zelTypes.h"

#include <string>

// Result of every failed stream operation: all 64 bits set.
constexpr zelUInt64 zelM4FFStreamFailure = ~zelUInt64(0);

// Byte stream with 64-bit positions through which the MP4 format reads everything.
// Reads either copy into the caller's memory or hand out a pointer to bytes the stream
// holds (valid until the next pointer-handing read or the stream's destruction).
class zelM4FFInputStream {
public:
    // Flags of appendFrom.
    enum : zelUInt32 {
        appendAtEnd = 0,          // after the bytes already held
        appendNewWindow = 1,      // start a new window at the given logical position
        appendContinueWindow = 2, // continue the current window
    };

    virtual ~zelM4FFInputStream() = default;

    virtual bool isEof() = 0;
    virtual std::string getName() const = 0;
    // Both store their answer through the out argument too; zelM4FFStreamFailure on failure.
    virtual zelUInt64 tell(zelUInt64* position) = 0;
    virtual zelUInt64 length(zelUInt64* length) = 0;
    // 0, or zelM4FFStreamFailure. The offset counts from the start when absolute is set.
    virtual zelUInt64 seek(zelInt64 offset, bool absolute) = 0;
    // 0, or zelM4FFStreamFailure; the position advances by count.
    virtual zelUInt64 readCopy(void* destination, zelUInt64 count) = 0;
    virtual zelUInt64 readPointer(const zelUInt8** bytes, zelUInt64 count) = 0;
    // The count appended, or zelM4FFStreamFailure.
    virtual zelUInt64 appendFrom(zelM4FFInputStream& source, zelUInt64 count, zelUInt64 position,
                                 zelUInt32 flags) = 0;

    // Why the last read (or seek) failed when the bytes are fetched from a server that broke
    // off or went quiet, in words that follow the location; empty for other streams and when
    // the last read did not fail so.
    virtual std::string getReadError() const { return std::string(); }

    // Safe from any thread: a read that waits for the stream's server ends at once, failing,
    // and so does every read after it (for a stream that is to be let go of). Streams that
    // never wait on a server ignore it.
    virtual void cancel() {}

    zelUInt64 tell() { return tell(nullptr); }
    zelUInt64 length() { return length(nullptr); }
};
