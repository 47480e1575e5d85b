/*
 * Reads and writes local files through POSIX descriptors, with 0 for success and 1 for failure.
 * open turns the location into a path, refuses what it cannot serve and sets m_fd, m_position and
 * m_positioned, on which the later calls depend. For a regular file, read and write pass
 * m_position to pread and pwrite and then advance it, so the descriptor's own offset plays no
 * part. For other files the system's offset decides where bytes go, and m_position only follows
 * it.
 */
#include "platform/posix/zelFileLocalImpl_posix.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Local locations keep their forward slashes on this platform; "%20" stands for a blank,
// and a "file:" prefix with its slashes names an absolute path.
std::string localPath(const char* location) {
    std::string path(location ? location : "");
    if (path.compare(0, 5, "file:") == 0) {
        std::size_t start = 5;
        while (start < path.size() && path[start] == '/')
            ++start;
        path = "/" + path.substr(start);
    }
    for (std::size_t at = path.find("%20"); at != std::string::npos; at = path.find("%20", at))
        path.replace(at, 3, " ");
    return path;
}

} // namespace

zelFileLocalImpl_posix::~zelFileLocalImpl_posix() {
    close();
}

void zelFileLocalImpl_posix::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int zelFileLocalImpl_posix::fail(const char* what, int error) {
    m_errorText = std::string(what) + ": " + std::strerror(error);
    return 1;
}

int zelFileLocalImpl_posix::open(const char* location, zelUInt32 flags) {
    // The earlier file goes first, and m_fd is set again only after the checks below, so a failed
    // open leaves the object closed.
    close();
    m_errorText.clear();
    const bool wantRead = flags & openRead;
    const bool wantWrite = flags & openWrite;
    int mode = O_CLOEXEC;
    // Writing creates a missing file but does not truncate an existing one: bytes beyond those
    // written stay.
    if (wantRead && wantWrite)
        mode |= O_RDWR | O_CREAT;
    else if (wantWrite)
        mode |= O_WRONLY | O_CREAT;
    else
        mode |= O_RDONLY | O_NONBLOCK | O_NOCTTY; // a FIFO must not hold the open for a writer
    const std::string path = localPath(location);
    if (path.empty()) {
        m_errorText = "no file is named";
        return 1;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), mode, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail("the file cannot be opened", errno);
    struct stat info {};
    // What is read is a file of known size: a directory, a FIFO or a device (endless, or
    // blocking) is refused before a byte is read.
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) ||
        (!wantWrite && !S_ISREG(info.st_mode))) {
        ::close(fd);
        m_errorText = "it is not a regular file";
        return 1;
    }
    if (!wantWrite) {
        const int status = fcntl(fd, F_GETFL);
        if (status >= 0)
            fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    if (flags & openSequential)
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    m_fd = fd;
    m_position = 0;
    m_positioned = S_ISREG(info.st_mode);
    return 0;
}

int zelFileLocalImpl_posix::getSize(zelUInt64* size) {
    struct stat info {};
    if (m_fd < 0 || fstat(m_fd, &info) != 0)
        return 1;
    *size = static_cast<zelUInt64>(info.st_size);
    return 0;
}

int zelFileLocalImpl_posix::setBufferSize(zelUInt32 /*size*/) {
    return 0;
}

int zelFileLocalImpl_posix::getPosition(zelUInt64* position) {
    *position = m_position;
    return 0;
}

int zelFileLocalImpl_posix::seek(zelInt64 offset, zelUInt32 origin) {
    if (m_fd < 0)
        return 1;
    // An origin that is neither of these counts as the start; a seek to where the file already
    // stands ends here without a system call.
    if (origin != seekFromCurrent && origin != seekFromEnd) {
        origin = seekFromStart;
        if (offset >= 0 && static_cast<zelUInt64>(offset) == m_position)
            return 0;
    }
    if (m_positioned && origin != seekFromEnd) {
        // What the system would take: any place from the start on, past the end included.
        const zelInt64 base = origin == seekFromCurrent ? static_cast<zelInt64>(m_position) : 0;
        // At position 100, an offset of -100 from there gives 0 and -101 is refused. The second
        // test subtracts, because base + offset could overflow the signed type.
        if (offset < -base || (offset > 0 && base > INT64_MAX - offset))
            return 1;
        m_position = static_cast<zelUInt64>(base + offset);
        return 0;
    }
    const int whence = origin == seekFromCurrent ? SEEK_CUR
                       : origin == seekFromEnd   ? SEEK_END
                                                 : SEEK_SET;
    // A seek from the end comes here for regular files too. It moves the descriptor's offset, but
    // pread and pwrite ignore that, so only the returned place matters.
    const off_t reached = lseek(m_fd, static_cast<off_t>(offset), whence);
    if (reached < 0)
        return 1;
    m_position = static_cast<zelUInt64>(reached);
    return 0;
}

int zelFileLocalImpl_posix::read(void* buffer, zelUInt32 count, zelUInt32* bytesRead) {
    *bytesRead = 0;
    if (m_fd < 0)
        return 1;
    // One successful call is enough, so fewer bytes than asked may come back; at the end of the
    // file that is zero bytes with result 0.
    ssize_t got;
    do {
        got = m_positioned ? ::pread(m_fd, buffer, count, static_cast<off_t>(m_position))
                           : ::read(m_fd, buffer, count);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return fail("reading failed", errno);
    *bytesRead = static_cast<zelUInt32>(got);
    m_position += static_cast<zelUInt64>(got);
    return 0;
}

int zelFileLocalImpl_posix::write(const void* buffer, zelUInt32 count, zelUInt32* bytesWritten) {
    *bytesWritten = 0;
    if (m_fd < 0)
        return 1;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    zelUInt32 done = 0;
    // The system may take only a part: if 6 of 10 bytes are taken, the next round writes the other
    // 4 from bytes + 6 at m_position + 6. m_position itself moves once, after the loop or on
    // failure.
    while (done < count) {
        const ssize_t put = m_positioned ? ::pwrite(m_fd, bytes + done, count - done,
                                                    static_cast<off_t>(m_position + done))
                                         : ::write(m_fd, bytes + done, count - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            *bytesWritten = done;
            m_position += done;
            return fail("writing failed", errno);
        }
        done += static_cast<zelUInt32>(put);
    }
    *bytesWritten = done;
    m_position += done;
    return 0;
}

zelFile* createLocalFile() {
    return new (std::nothrow) zelFileLocalImpl_posix();
}
