#include "m4ff/zelM4FFFileInputStream.h"

#include "runtime/zelFile.h"

#include <cstdint>
#include <new>

namespace {

// The file interface moves at most this much per call.
constexpr zelUInt64 largestFileRead = 1u << 30;

} // namespace

zelM4FFFileInputStream::zelM4FFFileInputStream(const std::string& name, bool& ok,
                                               zelUInt32 bufferSize)
    : m_name(name) {
    ok = false;
    m_file.reset(createFileForUrl(name.c_str()));
    if (!m_file)
        return;
    if (m_file->open(name.c_str(),
                     zelFile::openRead | zelFile::openShareRead | zelFile::openSequential) != 0 ||
        m_file->getSize(&m_length) != 0 || m_file->setBufferSize(bufferSize) != 0) {
        m_file.reset();
        return;
    }
    ok = true;
}

zelM4FFFileInputStream::~zelM4FFFileInputStream() = default;

bool zelM4FFFileInputStream::position(zelUInt64* at) {
    return m_file && m_file->getPosition(at) == 0;
}

bool zelM4FFFileInputStream::isEof() {
    zelUInt64 at = 0;
    return position(&at) && at == m_length;
}

std::string zelM4FFFileInputStream::getName() const {
    return m_name;
}

zelUInt64 zelM4FFFileInputStream::tell(zelUInt64* out) {
    zelUInt64 at = 0;
    if (!position(&at))
        return zelM4FFStreamFailure;
    if (out)
        *out = at;
    return at;
}

zelUInt64 zelM4FFFileInputStream::length(zelUInt64* out) {
    if (!m_file)
        return zelM4FFStreamFailure;
    if (out)
        *out = m_length;
    return m_length;
}

zelUInt64 zelM4FFFileInputStream::seek(zelInt64 offset, bool absolute) {
    zelUInt64 at = 0;
    if (!position(&at))
        return zelM4FFStreamFailure;
    // A target outside the file is refused here rather than found out at the next read.
    zelUInt64 target;
    if (absolute) {
        if (offset < 0)
            return zelM4FFStreamFailure;
        target = static_cast<zelUInt64>(offset);
    } else {
        if (offset < 0 && static_cast<zelUInt64>(-(offset + 1)) + 1 > at)
            return zelM4FFStreamFailure;
        target = at + static_cast<zelUInt64>(offset);
    }
    if (target > m_length || target > static_cast<zelUInt64>(INT64_MAX))
        return zelM4FFStreamFailure;
    if (m_file->seek(static_cast<zelInt64>(target), zelFile::seekFromStart) != 0)
        return zelM4FFStreamFailure;
    return 0;
}

bool zelM4FFFileInputStream::readFully(zelUInt8* destination, zelUInt64 count) {
    zelUInt64 at = 0;
    if (!position(&at) || at > m_length || count > m_length - at)
        return false;
    zelUInt64 done = 0;
    while (done < count) {
        const zelUInt64 ask = count - done < largestFileRead ? count - done : largestFileRead;
        zelUInt32 got = 0;
        if (m_file->read(destination + done, static_cast<zelUInt32>(ask), &got) != 0 || got == 0 ||
            got > ask) {
            m_file->seek(static_cast<zelInt64>(at), zelFile::seekFromStart);
            return false;
        }
        done += got;
    }
    return true;
}

zelUInt64 zelM4FFFileInputStream::readCopy(void* destination, zelUInt64 count) {
    return readFully(static_cast<zelUInt8*>(destination), count) ? 0 : zelM4FFStreamFailure;
}

zelUInt64 zelM4FFFileInputStream::readPointer(const zelUInt8** bytes, zelUInt64 count) {
    zelUInt64 at = 0;
    if (!position(&at) || at > m_length || count > m_length - at)
        return zelM4FFStreamFailure;
    if (count > m_scratchSize || !m_scratch) {
        const zelUInt64 size = count ? count : 1;
        if (size > SIZE_MAX)
            return zelM4FFStreamFailure;
        m_scratch.reset(new (std::nothrow) zelUInt8[static_cast<std::size_t>(size)]);
        m_scratchSize = m_scratch ? size : 0;
        if (!m_scratch)
            return zelM4FFStreamFailure;
    }
    if (!readFully(m_scratch.get(), count))
        return zelM4FFStreamFailure;
    *bytes = m_scratch.get();
    return 0;
}

zelUInt64 zelM4FFFileInputStream::appendFrom(zelM4FFInputStream&, zelUInt64, zelUInt64, zelUInt32) {
    return zelM4FFStreamFailure;
}
