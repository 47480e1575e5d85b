#include "tools/probe/zelProbeDisplay.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

namespace {

// A socket closed on every path out.
class Socket {
public:
    // Non-blocking: a listener whose queue is full refuses at once instead of holding connect().
    Socket() : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// The display number of ":N", ":N.S", "unix:N" or "unix:N.S"; -1 otherwise.
long localDisplayNumber(const std::string& display)
{
    const std::size_t colon = display.find(':');
    if (colon == std::string::npos)
        return -1;
    const std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix")
        return -1;
    long number = 0;
    std::size_t i = colon + 1;
    const std::size_t start = i;
    for (; i < display.size() && display[i] >= '0' && display[i] <= '9'; ++i) {
        number = number * 10 + (display[i] - '0');
        if (number > 65535)
            return -1;
    }
    if (i == start || (i < display.size() && display[i] != '.'))
        return -1;
    return number;
}

// 0 connected, EAGAIN when the listener's queue is full, another errno when nothing listens.
int connectTo(int fd, const std::string& path, bool abstract)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path)
        return ENAMETOOLONG;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

zelDisplayState askOn(int fd, int timeoutMs)
{
    // Byte order 'l' (least significant first), protocol 11.0, no authorisation name or data.
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // A fresh connection's buffer takes these few bytes at once.
    if (::send(fd, setup, sizeof setup, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof setup))
        return errno == EAGAIN ? zelDisplayState::silent : zelDisplayState::refused;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return zelDisplayState::silent;
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            return zelDisplayState::refused;
        if (ready <= 0)
            continue;
        unsigned char first = 0;
        const ssize_t got = ::recv(fd, &first, 1, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // 1: accepted; 0 (failed), 2 (authenticate) or a closed connection: not ours to use.
        return got == 1 && first == 1 ? zelDisplayState::answers : zelDisplayState::refused;
    }
}

} // namespace

zelDisplayState zelProbeAskDisplay(const std::string& display, int timeoutMs)
{
    const long number = localDisplayNumber(display);
    if (number < 0)
        return zelDisplayState::notLocal;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    for (const bool abstract : {true, false}) {
        Socket connection;
        if (connection.fd() < 0)
            return zelDisplayState::refused;
        const int error = connectTo(connection.fd(), path, abstract);
        if (error == 0)
            return askOn(connection.fd(), timeoutMs);
        if (error == EAGAIN)
            return zelDisplayState::silent;
    }
    return zelDisplayState::refused;
}

zelDisplayState zelProbeWaitForDisplay(const std::string& display, int totalMs)
{
    // Each ask waits a tenth of the whole, at least a second, so that a connection lost in a
    // server's listen queue is given up and made again; a full queue answers at once, so asks
    // are at least a tenth of a second apart.
    using Clock = std::chrono::steady_clock;
    const auto perAsk = std::chrono::milliseconds(std::max(1000, totalMs / 10));
    const auto pause = std::chrono::milliseconds(100);
    const auto end = Clock::now() + std::chrono::milliseconds(totalMs);
    for (;;) {
        const auto asked = Clock::now();
        const auto wait = std::max(std::chrono::milliseconds(1),
                                   std::min(std::chrono::duration_cast<std::chrono::milliseconds>(end - asked), perAsk));
        const zelDisplayState state = zelProbeAskDisplay(display, static_cast<int>(wait.count()));
        if (state != zelDisplayState::silent || Clock::now() >= end)
            return state;
        if (Clock::now() - asked < pause)
            std::this_thread::sleep_for(std::min<Clock::duration>(pause, end - Clock::now()));
    }
}
