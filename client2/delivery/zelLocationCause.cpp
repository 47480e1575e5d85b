#include "client2/delivery/zelLocationCause.h"

#include "client2/delivery/zelDeliveryErrors.h"
#include "m4ff/zelM4FFAtom.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "m4ff/zelM4FFTrackAtom.h"
#include "m4ff/zelM4FFTrackReader.h"
#include "runtime/zelFile.h"
#include "runtime/zelInternet.h"
#include "runtime/zelUrl.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::delivery {

namespace {

const char* const agentText = "Kemro client agent";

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

// Where the box walk reads its bytes: a local file, or a file read from its server.
class byteSource {
public:
    virtual ~byteSource() = default;
    // The bytes at `at`, up to count of them (fewer only at the end); -1 when reading fails.
    virtual long long readAt(std::uint64_t at, unsigned char* into, std::size_t count) = 0;
    // Why a read at `at` failed, in words that follow the location.
    virtual std::string failedCause(std::uint64_t at) const = 0;
};

class localSource : public byteSource {
public:
    explicit localSource(int fd) : m_fd(fd) {}
    long long readAt(std::uint64_t at, unsigned char* into, std::size_t count) override {
        return ::pread(m_fd, into, count, static_cast<off_t>(at));
    }
    std::string failedCause(std::uint64_t) const override { return "cannot be read"; }

private:
    const int m_fd;
};

class fetchedSource : public byteSource {
public:
    fetchedSource(zelFile& file, std::uint64_t size) : m_file(file), m_size(size) {}
    long long readAt(std::uint64_t at, unsigned char* into, std::size_t count) override {
        if (m_file.seek(static_cast<zelInt64>(at), zelFile::seekFromStart) != 0)
            return -1;
        std::size_t total = 0;
        while (total < count) {
            zelUInt32 got = 0;
            if (m_file.read(into + total, static_cast<zelUInt32>(count - total), &got) != 0)
                return -1;
            if (got == 0)
                break;
            total += got;
        }
        return static_cast<long long>(total);
    }
    std::string failedCause(std::uint64_t at) const override {
        return "was cut short by its server (its bytes from " + std::to_string(at) + " on, of " +
               std::to_string(m_size) + ", never came)";
    }

private:
    zelFile& m_file;
    const std::uint64_t m_size;
};

// Whether the boxes from `at` to `end` hold one of the type; reads one header per box, at most
// 100000 of them.
bool hasChildBox(byteSource& source, std::uint64_t at, std::uint64_t end, const char* wanted) {
    for (int boxes = 0; boxes < 100000 && at + 8 <= end; ++boxes) {
        unsigned char head[8];
        if (source.readAt(at, head, sizeof head) != 8)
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

// The streams of the initial object descriptor (the scene and the object descriptors) are
// served from their tracks' ES descriptors; a track whose sample entry holds none (its type
// garbled, or one the reader does not know) is left out of the session, and with it all the
// presentation would show. Empty when every such track has its descriptor.
std::string unservedStreamCause(const zelM4FFFile& file) {
    const auto* iod = dynamic_cast<const zelM4FFInitialObjectDescriptor*>(file.getIOD());
    if (!iod)
        return std::string();
    for (const auto& reference : iod->getESReferences()) {
        const auto* included = dynamic_cast<const zelM4FFES_ID_Inc*>(reference.get());
        const zelM4FFTrackAtom* track =
            included ? file.getTrackAtom(included->getTrackId()) : nullptr;
        if (!track || track->getESDescriptorAt(0))
            continue;
        const zelM4FFAtom* entry = track->sampleEntry(1);
        return "is damaged ('trak' at offset " + std::to_string(track->getStartOffset()) +
               " in 'moov': track " + std::to_string(included->getTrackId()) +
               ", a stream of the initial object descriptor, has no ES descriptor: " +
               (entry ? "its sample entry is of type '" + zelM4FFCodeText(entry->getType()) +
                            "' at offset " + std::to_string(entry->getStartOffset())
                      : std::string("its 'stsd' holds no sample entry")) +
               ")";
    }
    return std::string();
}

// What the movie reader finds wrong inside a file whose top boxes are whole: a box that runs past
// its parent, a table that claims more rows than its box holds, a sample larger than the file, a
// chunk that runs past its data, each named by the reader with its box, or a stream of the initial
// object descriptor that cannot be served; empty when it finds nothing.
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
    return unservedStreamCause(file);
}

// The top of an MP4 file is a run of boxes, each with its size and four-letter type; a file
// that is there but does not read so is no MP4, one whose boxes run past its end is cut short.
// Reads one box header per box, at most 100000 of them. Empty when the boxes show no fault.
std::string mp4Cause(byteSource& source, std::uint64_t fileSize) {
    std::uint64_t at = 0;
    bool first = true;
    bool movie = false;
    bool descriptor = false;
    std::string cause;
    // The box before the one read, for a header that is not one: it may have the wrong size.
    std::string previous;
    for (int boxes = 0; boxes < 100000 && at < fileSize; ++boxes) {
        unsigned char head[16];
        const std::size_t wanted = fileSize - at < sizeof head ? std::size_t(fileSize - at)
                                                                : sizeof head;
        const long long got = source.readAt(at, head, wanted);
        if (got < 0) {
            cause = source.failedCause(at);
            break;
        }
        if (got == 0 && !first)
            break; // the end of a file whose size its server did not say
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
            descriptor = descriptor || hasChildBox(source, at + 8, at + size, "iods");
        }
        at += size;
    }
    if (cause.empty())
        cause = !movie        ? "is damaged (it has no movie box)"
                : !descriptor ? "is not an MPEG-4 presentation (its movie has no initial object "
                                "descriptor)"
                              : std::string();
    return cause;
}

std::string localMp4Cause(const std::string& path, std::uint64_t fileSize) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return "cannot be read";
    localSource source(fd);
    std::string cause = mp4Cause(source, fileSize);
    ::close(fd);
    // Whole top boxes: what the movie reader finds wrong inside them, if anything.
    return cause.empty() ? movieCause(path) : cause;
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
        port = scheme == "http" ? "80" : scheme == "ftp" ? "21" : "554";
    return !host.empty();
}

// Why a TCP connection to the host's port does not open within a second; empty when it opens.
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
        cause = error == 0 ? std::string() : unreachableCause(error);
        ::close(fd);
    }
    freeaddrinfo(found);
    return cause;
}

// What the HTTP server answers for the location when it does not hand the file out; an empty
// cause when it does.
fetchedFailure httpAnswerFailure(const zelUrl& url) {
    std::unique_ptr<zelInternetSession> session(createInternetSession(agentText));
    if (!session)
        return {unavailable, "cannot be fetched from its server"};
    std::unique_ptr<zelHttpConnection> connection(session->openHttpConnection(
        url.getHost().getText(), 0, url.getPort(),
        url.getUser().isEmpty() ? nullptr : url.getUser().getText(),
        url.getPassword().isEmpty() ? nullptr : url.getPassword().getText()));
    if (!connection)
        return {unavailable, "cannot be fetched from its server"};
    zelString object = "/" + url.getPath();
    if (!url.getQuery().isEmpty())
        object += "?" + url.getQuery();
    std::unique_ptr<zelHttpFile> request(
        connection->openRequest("GET", object.getText(), "HTTP/1.1", nullptr));
    zelInternetError error;
    if (!request || !request->sendRequest(&error))
        return {unavailable, "cannot be fetched from its server" +
                                 (error.text.empty() ? std::string() : " (" + error.text + ")")};
    zelUInt64 status = 0;
    if (request->queryInfo(zelHttpQuery::statusCode, &status) != 0)
        return {unavailable, "cannot be fetched from its server (it gave no status)"};
    request->close();
    if (status == 404 || status == 410)
        return {fileNotFound, "was not found on its server (HTTP " + std::to_string(status) + ")"};
    if (status != 200)
        return {unavailable, "was refused by its server (HTTP " + std::to_string(status) + ")"};
    return {success, std::string()};
}

// Why the file of a server could not be opened: a file its FTP server does not have is not found
// there, another refusal names the server's reply, anything else the file's own words.
fetchedFailure openFailure(const zelFile& file, const std::string& scheme) {
    const zelInt32 reply = file.getRefusalCode();
    if (scheme == "ftp" && reply != 0) {
        if (reply == 550 || reply == 450)
            return {fileNotFound,
                    "was not found on its server (FTP " + std::to_string(reply) + ")"};
        return {unavailable, "was refused by its server (FTP " + std::to_string(reply) + ")"};
    }
    const std::string text = file.getErrorText();
    return {unavailable,
            "cannot be fetched from its server" + (text.empty() ? "" : " (" + text + ")")};
}

fetchedFailure fetchedFileFailure(const std::string& location, const std::string& scheme) {
    std::string host, port;
    if (!splitHostPort(location, scheme, host, port))
        return {unavailable, "is not a valid URL"};
    const std::string unreached = reachCause(host, port);
    if (!unreached.empty())
        return {connecting, unreached};
    const zelUrl url(location.c_str());
    if (scheme == "http") {
        fetchedFailure answer = httpAnswerFailure(url);
        if (!answer.cause.empty())
            return answer;
    }
    std::unique_ptr<zelFile> file(createFileForUrl(location.c_str()));
    if (!file)
        return {unavailable, "cannot be fetched from its server"};
    if (file->open(location.c_str(),
                   zelFile::openRead | zelFile::openShareRead | zelFile::openSequential) != 0)
        return openFailure(*file, scheme);
    zelUInt64 size = 0;
    if (file->getSize(&size) != 0)
        size = ~zelUInt64{0}; // read to the end of what the server sends
    if (size == 0)
        return {unavailable, "is empty"};
    fetchedSource source(*file, size);
    const std::string boxes = mp4Cause(source, size);
    return {unavailable, boxes.empty() ? "could not be played" : boxes};
}

} // namespace

fetchedFailure fetchedFileFailure(const std::string& location) {
    const std::size_t mark = location.find("://");
    const std::string scheme =
        mark == std::string::npos ? std::string() : lower(location.substr(0, mark));
    if (scheme != "http" && scheme != "ftp")
        return {unavailable, "is not a location on an HTTP or FTP server"};
    return fetchedFileFailure(location, scheme);
}

bool isFetchedLocation(const std::string& location) {
    const std::size_t mark = location.find("://");
    if (mark == std::string::npos)
        return false;
    const std::string scheme = lower(location.substr(0, mark));
    return scheme == "http" || scheme == "ftp";
}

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
    return localMp4Cause(path, static_cast<std::uint64_t>(info.st_size));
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
    if (scheme == "http" || scheme == "ftp")
        return fetchedFileFailure(location, scheme).cause;
    return "has a scheme that is not played (\"" + scheme + "\")";
}

std::string unreachableCause(int error) {
    return std::string("cannot be reached (") + std::strerror(error) + ")";
}

} // namespace zel::delivery
