#include "tools/playLocation.h"

#include "runtime/zelBoundedFile.h"

#include <arpa/inet.h>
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

namespace kemroplay {

namespace {

constexpr std::size_t shownLimit = 120;

bool startsWith(const std::string& text, const char* head) {
    return text.compare(0, std::strlen(head), head) == 0;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The top of an MP4 file is a run of boxes, each with its size and four-letter type; a file
// that is there but does not read so is no MP4, one whose boxes run past its end is cut short.
std::string describeMp4(const std::string& path, std::uint64_t fileSize) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return "cannot be read";
    std::uint64_t at = 0;
    bool first = true;
    bool movie = false;
    std::string cause;
    for (int boxes = 0; boxes < 100000 && at < fileSize; ++boxes) {
        unsigned char head[16];
        const ssize_t got = ::pread(fd, head, sizeof head, static_cast<off_t>(at));
        if (got < 8) {
            cause = first ? "is not an MP4 file" : "is truncated (a box header is cut short)";
            break;
        }
        std::uint64_t size = (std::uint64_t(head[0]) << 24) | (std::uint64_t(head[1]) << 16) |
                             (std::uint64_t(head[2]) << 8) | head[3];
        char type[5] = {char(head[4]), char(head[5]), char(head[6]), char(head[7]), 0};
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
            cause = first ? "is not an MP4 file" : "is damaged (a box has no valid header)";
            break;
        }
        if (first && std::strcmp(type, "ftyp") != 0 && std::strcmp(type, "moov") != 0 &&
            std::strcmp(type, "mdat") != 0 && std::strcmp(type, "free") != 0 &&
            std::strcmp(type, "skip") != 0 && std::strcmp(type, "wide") != 0) {
            cause = "is not an MP4 file";
            break;
        }
        first = false;
        if (size > fileSize - at) {
            cause = std::string("is truncated (its '") + type + "' box runs past the end)";
            break;
        }
        movie = movie || std::strcmp(type, "moov") == 0;
        at += size;
    }
    ::close(fd);
    if (cause.empty())
        cause = movie ? "could not be played" : "is damaged (it has no movie box)";
    return cause;
}

std::string describeLocalFile(const std::string& path) {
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
    return describeMp4(path, static_cast<std::uint64_t>(info.st_size));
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

std::string describeDataUrl(const std::string& url) {
    const std::size_t comma = url.find(',');
    if (comma == std::string::npos)
        return "is not a valid data URL (no comma before its data)";
    const std::string header = lower(url.substr(5, comma - 5));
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

// The host and port of a network URL; the scheme's own port when none is given.
bool splitHostPort(const std::string& url, std::string& scheme, std::string& host,
                   std::string& port) {
    const std::size_t colon = url.find("://");
    if (colon == std::string::npos)
        return false;
    scheme = lower(url.substr(0, colon));
    std::string authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    authority = authority.substr(authority.find('@') == std::string::npos ? 0
                                                                           : authority.find('@') + 1);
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
std::string probe(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
        return "names a host that cannot be found";
    std::string cause = "cannot be reached";
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        int result = ::connect(fd, found->ai_addr, found->ai_addrlen);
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
        if (error == 0)
            cause = "connected, but its server gave no usable answer";
        else
            cause = std::string("cannot be reached (") + std::strerror(error) + ")";
        ::close(fd);
    }
    freeaddrinfo(found);
    return cause;
}

} // namespace

std::string shownLocation(const std::string& location) {
    if (location.size() <= shownLimit)
        return location;
    return location.substr(0, shownLimit / 2) + "..." +
           location.substr(location.size() - shownLimit / 2) + " (" +
           std::to_string(location.size()) + " characters)";
}

std::string describeFailure(const std::string& location) {
    std::string cause;
    const std::string scheme = lower(location.substr(0, location.find(':')));
    if (location.empty()) {
        cause = "is empty";
    } else if (startsWith(lower(location), "data:")) {
        cause = describeDataUrl(location);
    } else if (location.find("://") != std::string::npos) {
        std::string name, host, port;
        if (scheme == "file") {
            std::size_t start = 5;
            while (start < location.size() && location[start] == '/')
                ++start;
            cause = describeLocalFile("/" + location.substr(start));
        } else if (scheme != "rtsp" && scheme != "http") {
            cause = "has a scheme that is not played (\"" + scheme + "\")";
        } else if (!splitHostPort(location, name, host, port)) {
            cause = "is not a valid URL";
        } else {
            cause = probe(host, port);
        }
    } else {
        cause = describeLocalFile(location);
    }
    return shownLocation(location) + " " + cause;
}

} // namespace kemroplay
