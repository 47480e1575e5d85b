#pragma once

#include "m4ff/zelM4FFBitArray.h"

#include <cstdio>
#include <memory>

// Output end of the MP4 writer: packs bit fields most significant bit first into bytes,
// writes each completed byte to an optional output file and keeps a copy of it.
class zelM4FFBitWriter {
public:
    // With a file name the output file is created or truncated.
    explicit zelM4FFBitWriter(const char* fileName = nullptr);
    // Completes a pending partial byte of an output file with zero bits.
    ~zelM4FFBitWriter();

    zelM4FFBitWriter(const zelM4FFBitWriter&) = delete;
    zelM4FFBitWriter& operator=(const zelM4FFBitWriter&) = delete;

    // Writes the low count bits (1 to 32) of value; a label prints a trace line when tracing.
    void putBits(zelInt32 count, zelUInt32 value, const char* label = nullptr);
    // Writes bytes unchanged to the output file only, outside the bit packing.
    void writeBytes(const zelUInt8* bytes, zelUInt64 count);

    void setTrace(bool trace) { m_trace = trace; }
    bool hasOutputFile() const { return m_output != nullptr; }
    zelInt32 getTotalBits() const { return m_totalBits; }
    const zelM4FFBitArray& getBitArray() const { return *m_bits; }

private:
    struct fileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    bool m_trace = false;
    zelUInt32 m_currentByte = 0;
    zelInt32 m_bitCount = 0;
    zelInt32 m_totalBits = 0;
    std::unique_ptr<std::FILE, fileCloser> m_output;
    std::unique_ptr<zelM4FFBitArray> m_bits;
};

// The four-byte size field of a file-form descriptor header: 7-bit groups, most significant
// first, with the continuation bit on the first three bytes. Sizes are below 2^28.
void encodeDescriptorSize(zelUInt32 size, zelUInt8 out[4]);
