#pragma once

#include "m4ff/zelM4FFInputStream.h"

#include <memory>

class zelFile;

// A local file (or, once the engine can read them, an "http://" location) read through
// the engine's file interface.
class zelM4FFFileInputStream : public zelM4FFInputStream {
public:
    // Opens the name; ok tells whether the stream is usable (its destructor is safe either way).
    zelM4FFFileInputStream(const std::string& name, bool& ok, zelUInt32 bufferSize);
    ~zelM4FFFileInputStream() override;

    zelM4FFFileInputStream(const zelM4FFFileInputStream&) = delete;
    zelM4FFFileInputStream& operator=(const zelM4FFFileInputStream&) = delete;

    using zelM4FFInputStream::length;
    using zelM4FFInputStream::tell;

    bool isEof() override;
    std::string getName() const override;
    zelUInt64 tell(zelUInt64* position) override;
    zelUInt64 length(zelUInt64* length) override;
    zelUInt64 seek(zelInt64 offset, bool absolute) override;
    zelUInt64 readCopy(void* destination, zelUInt64 count) override;
    zelUInt64 readPointer(const zelUInt8** bytes, zelUInt64 count) override;
    // Always fails: a file stream is only ever a source.
    zelUInt64 appendFrom(zelM4FFInputStream& source, zelUInt64 count, zelUInt64 position,
                         zelUInt32 flags) override;

private:
    bool position(zelUInt64* at);
    bool readFully(zelUInt8* destination, zelUInt64 count);

    std::string m_name;
    zelUInt64 m_length = 0;
    std::unique_ptr<zelUInt8[]> m_scratch;
    zelUInt64 m_scratchSize = 0;
    std::unique_ptr<zelFile> m_file;
};
