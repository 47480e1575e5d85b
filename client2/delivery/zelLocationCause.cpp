#include "client2/delivery/zelLocationCause.h"

#include "client2/delivery/zelDeliveryErrors.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFTrackReader.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::delivery {

namespace {

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isTopBox(const char* type) {
    static const char* const known[] = {"ftyp", "moov", "mdat", "free", "skip", "wide"};
    for (const char* name : known)
        if (std::strcmp(type, name) == 0)
            return true;
    return false;
}

// Whether the boxes from `at` to `end` hold one of the type; reads one header per box, at most
// 100000 of them.
bool hasChildBox(int fd, std::uint64_t at, std::uint64_t end, const char* wanted) {
    for (int boxes = 0; boxes < 100000 && at + 8 <= end; ++boxes) {
        unsigned char head[8];
        if (::pread(fd, head, sizeof head, static_cast<off_t>(at)) != 8)
            return false;
        const std::uint64_t size = (std::uint64_t(head[0]) << 24) |
                                   (std::uint64_t(head[1]) << 16) | (std::uint64_t(head[2]) << 8) |
                                   head[3];
        if (std::memcmp(head + 4, wanted, 4) == 0)
            return true;
        if (size < 8)
            return false;
        at += size;
    }
    return false;
}

// What the movie reader finds wrong inside a file whose top boxes are whole: a box that runs past
// its parent, a table that claims more rows than its box holds, a sample larger than the file, a
// chunk that runs past its data, each named by the reader with its box; empty when it finds
// nothing.
std::string movieCause(const std::string& path) {
    bool ok = false;
    zelM4FFFile file(path, zelM4FFFile::openExisting, ok);
    if (!ok)
        return "is damaged (" + file.getError() + ")";
    for (const zelM4FFFile::trackEntry& track : file.getTrackList()) {
        zelM4FFTrackReader reader(&file, track.trackId, ok);
        if (!ok)
            return "is damaged (" + reader.getError() + ")";
        const std::string past = reader.findChunkPastItsData();
        if (!past.empty())
            return "is damaged (" + past + ")";
    }
    return std::string();
}

// The top of an MP4 file is a run of boxes, each with its size and four-letter type; a file
// that is there but does not read so is no MP4, one whose boxes run past its end is cut short.
// Reads one box header per box, at most 100000 of them. Empty when neither the boxes nor the
// movie reader show a fault.
std::string mp4Cause(const std::string& path, std::uint64_t fileSize) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return "cannot be read";
    std::uint64_t at = 0;
    bool first = true;
    bool movie = false;
    bool descriptor = false;
    std::string cause;
    // The box before the one read, for a header that is not one: it may have the wrong size.
    std::string previous;
    for (int boxes = 0; boxes < 100000 && at < fileSize; ++boxes) {
        unsigned char head[16];
        const ssize_t got = ::pread(fd, head, sizeof head, static_cast<off_t>(at));
        if (got < 8) {
            cause = first ? "is not an MP4 file" : "is truncated (a box header is cut short)";
            break;
        }
        std::uint64_t size = (std::uint64_t(head[0]) << 24) | (std::uint64_t(head[1]) << 16) |
                             (std::uint64_t(head[2]) << 8) | head[3];
        const char type[5] = {char(head[4]), char(head[5]), char(head[6]), char(head[7]), 0};
        bool printable = true;
        for (int i = 0; i < 4; ++i)
            printable = printable && head[4 + i] >= 0x20 && head[4 + i] < 0x7f;
        if (size == 1 && got >= 16) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | head[i];
        } else if (size == 0) {
            size = fileSize - at;
        }
        if (!printable || size < 8) {
            cause = first ? "is not an MP4 file"
                          : "is damaged (no box header at offset " + std::to_string(at) +
                                ", where " + previous + " ends: that box's size is wrong, or " +
                                "the box after it is garbled)";
            break;
        }
        if (first && !isTopBox(type)) {
            cause = "is not an MP4 file";
            break;
        }
        first = false;
        if (size > fileSize - at) {
            cause = std::string("is truncated (its '") + type + "' box runs past the end)";
            break;
        }
        previous = std::string("the '") + type + "' box at offset " + std::to_string(at) + " of " +
                   std::to_string(size) + " bytes";
        if (std::strcmp(type, "moov") == 0) {
            movie = true;
            descriptor = descriptor || hasChildBox(fd, at + 8, at + size, "iods");
        }
        at += size;
    }
    ::close(fd);
    if (cause.empty())
        cause = !movie        ? "is damaged (it has no movie box)"
                : !descriptor ? "is not an MPEG-4 presentation (its movie has no initial object "
                                "descriptor)"
                              : movieCause(path);
    return cause;
}

bool isBase64(const std::string& text) {
    std::size_t padding = 0;
    std::size_t count = 0;
    for (const char c : text) {
        if (c == '=') {
            ++padding;
            ++count;
            continue;
        }
        if (c == '\r' || c == '\n')
            continue;
        if (padding > 0 || !(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'))
            return false;
        ++count;
    }
    return padding <= 2 && count % 4 == 0;
}

// The host and port of a network URL; the scheme's own port when none is given.
bool splitHostPort(const std::string& url, const std::string& scheme, std::string& host,
                   std::string& port) {
    const std::size_t colon = url.find("://");
    if (colon == std::string::npos)
        return false;
    std::string authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const std::size_t user = authority.find('@');
    if (user != std::string::npos)
        authority = authority.substr(user + 1);
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            port = authority.substr(close + 2);
    } else {
        const std::size_t at = authority.rfind(':');
        host = authority.substr(0, at);
        if (at != std::string::npos)
            port = authority.substr(at + 1);
    }
    if (port.empty())
        port = scheme == "http" ? "80" : "554";
    return !host.empty();
}

// Whether a TCP connection to the host's port opens within a second, and if not, why.
std::string reachCause(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
        return "names a host that cannot be found";
    std::string cause = "cannot be reached";
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        const int result = ::connect(fd, found->ai_addr, found->ai_addrlen);
        int error = result == 0 ? 0 : errno;
        if (result != 0 && errno == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            if (::poll(&wait, 1, 1000) == 1) {
                socklen_t length = sizeof error;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            } else {
                error = ETIMEDOUT;
            }
        }
        cause = error == 0 ? std::string("is served over HTTP, which is not played")
                           : unreachableCause(error);
        ::close(fd);
    }
    freeaddrinfo(found);
    return cause;
}

} // namespace

std::string localFileCause(const std::string& path) {
    const std::string cause = damageCause(path);
    return cause.empty() ? "could not be played" : cause;
}

std::string damageCause(const std::string& path) {
    const std::string cause = unservedFileCause(path);
    if (!cause.empty())
        return cause;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return "cannot be read";
    return mp4Cause(path, static_cast<std::uint64_t>(info.st_size));
}

std::string unservedFileCause(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENAMETOOLONG)
            return "has a name too long for the system";
        if (errno == EACCES)
            return "cannot be read (permission denied)";
        return "does not exist";
    }
    if (S_ISDIR(info.st_mode))
        return "is a directory";
    if (S_ISFIFO(info.st_mode))
        return "is a FIFO, not a file";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return "is a device, not a file";
    if (!S_ISREG(info.st_mode))
        return "is not a regular file";
    if (info.st_size == 0)
        return "is empty";
    if (::access(path.c_str(), R_OK) != 0)
        return "cannot be read (permission denied)";
    return std::string();
}

int localFileError(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 &&
        (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG))
        return fileNotFound;
    return unavailable;
}

std::string dataUrlCause(const std::string& url) {
    const std::size_t comma = url.find(',');
    if (comma == std::string::npos)
        return "is not a valid data URL (no comma before its data)";
    const std::size_t start = url.find(':') + 1;
    const std::string header = lower(url.substr(start, comma - start));
    const std::string data = url.substr(comma + 1);
    const bool base64 = header.size() >= 7 && header.compare(header.size() - 7, 7, ";base64") == 0;
    const std::string type = header.substr(0, header.find(';'));
    if (type != "application/sdp")
        return "is not a session description (media type \"" + type + "\")";
    if (data.empty())
        return "holds no data";
    if (base64 && !isBase64(data))
        return "is not a valid data URL (its Base64 is malformed)";
    return "holds no usable session description";
}

std::string schemeCause(const std::string& location) {
    const std::size_t mark = location.find("://");
    if (mark == std::string::npos || mark == 0)
        return std::string();
    const std::string scheme = lower(location.substr(0, mark));
    for (const char c : scheme)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
            return std::string();
    if (scheme == "file") {
        std::size_t start = mark + 3;
        while (start < location.size() && location[start] == '/')
            ++start;
        return localFileCause("/" + location.substr(start));
    }
    std::string host, port;
    if (scheme == "http") {
        if (!splitHostPort(location, scheme, host, port))
            return "is not a valid URL";
        return reachCause(host, port);
    }
    return "has a scheme that is not played (\"" + scheme + "\")";
}

std::string unreachableCause(int error) {
    return std::string("cannot be reached (") + std::strerror(error) + ")";
}

} // namespace zel::delivery
