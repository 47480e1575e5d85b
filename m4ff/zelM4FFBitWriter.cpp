/*
 * Shifts fields bit by bit into a pending byte that carries over between putBits calls, and passes
 * each full byte to the in-memory copy and to the output file if one is open. writeBytes goes
 * around the pending byte, so it keeps the output in order only at a byte boundary.
 */
#include "m4ff/zelM4FFBitWriter.h"

#include <string>

zelM4FFBitWriter::zelM4FFBitWriter(const char* fileName) : m_bits(zelM4FFBitArray::create()) {
    // If the file cannot be opened, the writer goes on with the memory copy alone; hasOutputFile
    // tells the difference.
    if (fileName)
        m_output.reset(std::fopen(fileName, "wb+"));
}

zelM4FFBitWriter::~zelM4FFBitWriter() {
    // With 3 bits pending, 5 zero bits complete the byte while the file is still open.
    if (m_output && m_bitCount)
        putBits(8 - m_bitCount, 0, "flush");
}

void zelM4FFBitWriter::putBits(zelInt32 count, zelUInt32 value, const char* label) {
    for (zelInt32 bit = count - 1; bit >= 0; --bit) {
        m_currentByte = m_currentByte * 2 + ((value >> bit) & 1);
        if (++m_bitCount == 8) {
            const zelUInt8 byte = static_cast<zelUInt8>(m_currentByte);
            if (m_output)
                std::fputc(byte, m_output.get());
            m_bits->appendBits(byte, 8);
            m_currentByte = 0;
            m_bitCount = 0;
        }
    }
    m_totalBits += count;
    if (!label || !m_trace)
        return;
    // Fixed columns: count, label, decimal value, then the bits themselves.
    std::string line;
    const auto placeAt = [&line](std::size_t column, const std::string& field) {
        if (line.size() < column)
            line.resize(column, ' ');
        // Replaces everything from the column on, so a label longer than 24 characters is cut
        // where the value starts.
        line.replace(column, std::string::npos, field);
    };
    placeAt(0, "bit(" + std::to_string(count) + ")");
    placeAt(16, label);
    placeAt(40, std::to_string(static_cast<zelInt32>(value)));
    std::string bits;
    for (zelInt32 bit = count - 1; bit >= 0; --bit)
        bits += ((value >> bit) & 1) ? '1' : '0';
    placeAt(56, bits);
    std::printf("%s\n", line.c_str());
}

void zelM4FFBitWriter::writeBytes(const zelUInt8* bytes, zelUInt64 count) {
    if (m_output && count)
        std::fwrite(bytes, 1, static_cast<std::size_t>(count), m_output.get());
}

// Fixed width whatever the size: 200 becomes 0x80, 0x80, 0x81, 0x48.
void encodeDescriptorSize(zelUInt32 size, zelUInt8 out[4]) {
    out[0] = static_cast<zelUInt8>(0x80 | ((size >> 21) & 0x7F));
    out[1] = static_cast<zelUInt8>(0x80 | ((size >> 14) & 0x7F));
    out[2] = static_cast<zelUInt8>(0x80 | ((size >> 7) & 0x7F));
    out[3] = static_cast<zelUInt8>(size & 0x7F);
}
