/*
 * Reads a whole regular file of bounded size into a string and names the outcome. readBoundedFile
 * opens the path, checks what it got through the descriptor, then reads, and fills text only as
 * its last step, so every earlier return leaves it empty.
 */
#include "runtime/zelBoundedFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

namespace {

// Owns the descriptor, so each return after the open closes it. A copy would close it twice and is
// therefore ruled out.
class fileHandle {
public:
    explicit fileHandle(int fd) : m_fd(fd) {}
    ~fileHandle() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    fileHandle(const fileHandle&) = delete;
    fileHandle& operator=(const fileHandle&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

boundedRead fromErrno(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return boundedRead::denied;
    case EISDIR:
        return boundedRead::directory;
    case ENXIO: // a device without its driver, a socket
        return boundedRead::notRegular;
    // Every other error counts as missing, such as ENOENT, or ENOTDIR for a path that runs through
    // a plain file.
    default:
        return boundedRead::missing;
    }
}

} // namespace

boundedRead readBoundedFile(const std::string& path, std::size_t limit, std::string& text) {
    text.clear();
    // c_str() would end at an embedded zero byte and name another file than the whole string does.
    if (path.empty() || path.find('\0') != std::string::npos)
        return boundedRead::missing;
    int fd;
    do {
        // Without O_NONBLOCK, opening a FIFO waits for a writer for ever.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fromErrno(errno);
    const fileHandle file(fd);
    struct stat info {};
    // Asks about the open descriptor, not the path, so the file checked is the one read even if
    // the path changes meanwhile.
    if (fstat(fd, &info) != 0)
        return boundedRead::failed;
    if (S_ISDIR(info.st_mode))
        return boundedRead::directory;
    if (!S_ISREG(info.st_mode))
        return boundedRead::notRegular;
    if (info.st_size == 0)
        return boundedRead::empty;
    if (static_cast<unsigned long long>(info.st_size) > limit)
        return boundedRead::tooLarge;
    // The flag was needed for the open alone and is cleared before the reads.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // The size may change while we read: read to the limit and one byte more, whatever it said.
    std::string bytes;
    char chunk[16384];
    while (bytes.size() <= limit) {
        // The extra byte tells a file that just fits from one too long: with limit 10, a 10-byte
        // file gets one more read of 1 byte that returns 0, while an eleventh byte ends the loop
        // as too large. limit must be below the largest size_t, or limit + 1 wraps to 0.
        const std::size_t want = std::min(sizeof chunk, limit + 1 - bytes.size());
        const ssize_t got = ::read(fd, chunk, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return boundedRead::failed;
        if (got == 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    const std::size_t filled = bytes.size();
    if (filled > limit)
        return boundedRead::tooLarge;
    if (filled == 0)
        return boundedRead::empty;
    text = std::move(bytes);
    return boundedRead::ok;
}

const char* describeBoundedRead(boundedRead result) {
    switch (result) {
    case boundedRead::ok:
        return "was read";
    case boundedRead::missing:
        return "does not exist";
    case boundedRead::denied:
        return "cannot be read (permission denied)";
    case boundedRead::directory:
        return "is a directory";
    case boundedRead::notRegular:
        return "is not a regular file";
    case boundedRead::empty:
        return "is empty";
    case boundedRead::tooLarge:
        return "is too large";
    case boundedRead::failed:
        return "cannot be read";
    }
    // Reached only by a value that is none of the enumerators.
    return "cannot be read";
}

} // namespace zel
