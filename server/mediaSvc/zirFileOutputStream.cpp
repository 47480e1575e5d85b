/*
 * Writes one recording through a stdio file, each record as a fixed header followed by its
 * payload. Opening only creates the file; the first accepted record brings the file header with
 * it. Integers are laid out byte by byte, so the format does not depend on the machine's byte
 * order.
 */
#include "server/mediaSvc/zirFileOutputStream.h"

#include <cstring>

namespace zel::mediaSvc {

namespace {

void putLittle(zelUInt8* at, zelUInt64 value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<zelUInt8>(value >> (8 * i));
}

} // namespace

zirFileOutputStream::~zirFileOutputStream() = default;

bool zirFileOutputStream::open(const std::string& path) {
    m_path = path;
    m_headerWritten = false;
    m_file.reset(std::fopen(path.c_str(), "wb"));
    return m_file != nullptr;
}

bool zirFileOutputStream::write(const zirBuffer* record) {
    if (!m_file)
        return false;
    if (!record)
        return true;
    if (record->version > 256)
        return false;
    // Writing the header this late lets a time scale set after open still reach the file; later
    // changes do not.
    if (!m_headerWritten) {
        zelUInt8 header[fileHeaderSize];
        std::memcpy(header, "KemroZIR", 8);
        putLittle(header + 8, 0x0101, 2);
        putLittle(header + 10, fileHeaderSize, 2);
        putLittle(header + 12, m_timeScale, 4);
        if (std::fwrite(header, 1, sizeof header, m_file.get()) != sizeof header)
            return false;
        m_headerWritten = true;
    }
    // Bytes not set below stay zero, such as 10, 11 and 72 to 87.
    zelUInt8 header[recordHeaderSize] = {};
    // A 100-byte payload gives a record size of 188.
    putLittle(header + 0, recordHeaderSize + record->payloadLength, 8);
    putLittle(header + 8, record->version, 2);
    putLittle(header + 12, record->decodingTime, 8);
    putLittle(header + 20, record->compositionTime, 8);
    putLittle(header + 36, record->flags, 2);
    putLittle(header + 40, record->payloadLength, 8);
    putLittle(header + 48, record->payloadLength, 8);
    header[64] = record->streamType;
    header[65] = record->kind;
    header[66] = 2;
    header[67] = 0;
    zelUInt32 rate = 0;
    static_assert(sizeof rate == sizeof record->frameRate, "the frame rate is a 32-bit float");
    std::memcpy(&rate, &record->frameRate, sizeof rate);
    putLittle(header + 68, rate, 4);
    if (std::fwrite(header, 1, sizeof header, m_file.get()) != sizeof header)
        return false;
    if (record->payload) {
        if (record->payloadLength > 0xffffffffu)
            return false;
        const std::size_t length = static_cast<std::size_t>(record->payloadLength);
        if (std::fwrite(record->payload, 1, length, m_file.get()) != length)
            return false;
    }
    // Flushing after each record hands it to the system, so it survives a later crash of the
    // process.
    std::fflush(m_file.get());
    ++m_records;
    return true;
}

} // namespace zel::mediaSvc
