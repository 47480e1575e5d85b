#pragma once

#include "runtime/zelTypes.h"

#include <cstdio>
#include <memory>
#include <string>

namespace zel::mediaSvc {

// One record of a recording as the writer takes it: an access unit or the
// stream's configuration, with its times in ticks of the file's time scale.
struct zirBuffer {
    enum : zelUInt8 { streamVisual = 4, streamAudio = 5 };
    enum : zelUInt8 { kindSyncUnit = 1, kindUnit = 2, kindConfiguration = 128 };
    enum : zelUInt16 { flagsConfiguration = 0x2100, flagsSyncUnit = 0x4100, flagsUnit = 0x0100 };

    zelUInt16 version = 256;
    zelUInt64 decodingTime = 0;
    zelUInt64 compositionTime = 0;
    zelUInt16 flags = 0;
    zelUInt64 payloadLength = 0;
    zelUInt8 streamType = 0;
    zelUInt8 kind = 0;
    float frameRate = 0;               // visual records only
    const zelUInt8* payload = nullptr; // not owned
};

// Writes a recording: a 16-byte header ("KemroZIR", version 0x0101, header
// size 16, time scale) before the first record, then per record an 88-byte
// little-endian record header and the payload. A recording holds one stream;
// its first record is the stream's configuration.
class zirFileOutputStream {
public:
    static constexpr std::size_t fileHeaderSize = 16;
    static constexpr std::size_t recordHeaderSize = 88;

    zirFileOutputStream() = default;
    virtual ~zirFileOutputStream();
    zirFileOutputStream(const zirFileOutputStream&) = delete;
    zirFileOutputStream& operator=(const zirFileOutputStream&) = delete;

    // Creates the file (an existing one is truncated); true when it opened.
    bool open(const std::string& path);
    // False when nothing could be written (no file, a newer record version,
    // a short write); a failed record may leave part of itself in the file.
    virtual bool write(const zirBuffer* record);

    void setTimeScale(zelUInt32 ticks) { m_timeScale = ticks; }
    zelUInt32 getTimeScale() const { return m_timeScale; }
    zelUInt32 recordsWritten() const { return m_records; }
    const std::string& path() const { return m_path; }

private:
    struct fileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    std::string m_path;
    std::unique_ptr<std::FILE, fileCloser> m_file;
    zelUInt32 m_records = 0;
    bool m_headerWritten = false;
    zelUInt32 m_timeScale = 90000;
};

} // namespace zel::mediaSvc
