/*
 * Opens, binds and connects IPv4 sockets from text addresses, moves bytes over TCP connections and
 * waits for new ones with a time limit. The base class owns the descriptor and handles binding,
 * shutdown and closing, while the stream class adds connecting, listening and transfer on top. A
 * client opens with connect set and then sends and receives; a server opens without it and calls
 * accept, which hands each connection back as a new object. The descriptor is atomic, with -1
 * meaning none, and failing system calls in most steps leave their errno in a shared last-error
 * field that success does not clear.
 */
#include "server/mediaSvc/relaySocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zel::mediaSvc {

namespace {

// The XSI and the GNU strerror_r differ in what they return; both fill the buffer or point
// elsewhere.
[[maybe_unused]] const char* textOf(int result, const char* buffer) {
    // Overload resolution on strerror_r's return type picks this form when the call returns a
    // status, so neither variant needs a preprocessor test.
    return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char* textOf(const char* result, const char* /*buffer*/) {
    return result;
}

} // namespace

relaySocket::~relaySocket() {
    close();
}

int relaySocket::setHandle(int handle) {
    m_handle = handle;
    return 0;
}

bool relaySocket::parseAddress(const std::string& text, sockaddr_in& address) {
    unsigned a = 0, b = 0, c = 0, d = 0, port = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u:%u%c", &a, &b, &c, &d, &port, &rest) != 5)
        return false;
    if (a > 255 || b > 255 || c > 255 || d > 255 || port > 65535)
        return false;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl((a << 24) | (b << 16) | (c << 8) | d);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return true;
}

int relaySocket::open(const std::string& local, const std::string& remote, bool connect) {
    std::memset(&m_local, 0, sizeof m_local);
    m_local.sin_family = AF_INET;
    if (!local.empty() && !parseAddress(local, m_local))
        return 1;
    if (connect) {
        std::memset(&m_remote, 0, sizeof m_remote);
        if (!parseAddress(remote, m_remote))
            return 1;
    }
    // Both texts are parsed before this point, so a malformed address returns 1 with the previous
    // descriptor still open.
    close();
    m_handle = ::socket(AF_INET, socketType(), 0);
    if (m_handle.load() < 0) {
        m_lastError = static_cast<zelUInt32>(errno);
        return 1;
    }
    if (!connect) {
        // A socket that will listen may take its port back while connections
        // it closed linger.
        const int on = 1;
        ::setsockopt(m_handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (::bind(m_handle, reinterpret_cast<const sockaddr*>(&m_local), sizeof m_local) != 0) {
        m_lastError = static_cast<zelUInt32>(errno);
        // The unbound descriptor stays in m_handle here; the next open, close or the destructor
        // releases it.
        return 1;
    }
    return 0;
}

// The default for socket types that take no connections: it reports failure at once, without
// waiting.
int relaySocket::accept(std::unique_ptr<relaySocket>& accepted, int /*ms*/) {
    accepted.reset();
    return 2;
}

int relaySocket::close() {
    // Swapping in -1 first makes a repeated close harmless, so the destructor can follow an
    // explicit close without closing a reused number.
    const int handle = m_handle.exchange(-1);
    if (handle < 0)
        return 0;
    ::shutdown(handle, SHUT_RDWR);
    ::close(handle);
    return 0;
}

void relaySocket::wake() {
    // The number stays in m_handle, since closing it is left to the owner.
    const int handle = m_handle.load();
    if (handle >= 0)
        ::shutdown(handle, SHUT_RDWR);
}

zelUInt32 relaySocket::getErrorText(std::string& text) const {
    if (m_lastError == 0)
        return 0;
    char buffer[256] = {};
    text = textOf(strerror_r(static_cast<int>(m_lastError), buffer, sizeof buffer), buffer);
    return m_lastError;
}

zelUInt16 relaySocket::getLocalPort() const {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (m_handle.load() < 0 ||
        ::getsockname(m_handle.load(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return 0;
    return ntohs(bound.sin_port);
}

int tcpSocket::open(const std::string& local, const std::string& remote, bool connect) {
    const int opened = relaySocket::open(local, remote, connect);
    if (opened != 0 || !connect)
        return opened;
    // The base open has already bound the socket and parsed m_remote.
    if (::connect(m_handle, reinterpret_cast<const sockaddr*>(&m_remote), sizeof m_remote) != 0) {
        m_lastError = static_cast<zelUInt32>(errno);
        return 1;
    }
    return 0;
}

long tcpSocket::send(const void* data, std::size_t length) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE result instead of a SIGPIPE
    // that would end the process. The count returned may be less than length.
    const long sent = ::send(m_handle, data, length, MSG_NOSIGNAL);
    if (sent < 0)
        m_lastError = static_cast<zelUInt32>(errno);
    return sent;
}

long tcpSocket::receive(void* buffer, std::size_t& size) {
    const long received = ::recv(m_handle, buffer, size, 0);
    if (received < 0) {
        m_lastError = static_cast<zelUInt32>(errno);
        size = 0;
    } else {
        // A result of 0 means the peer ended the stream; size is 0 then and on failure too, so
        // only the return value tells them apart.
        size = static_cast<std::size_t>(received);
    }
    return received;
}

int tcpSocket::listen() {
    const int handle = m_handle.load();
    return handle >= 0 && ::listen(handle, SOMAXCONN) == 0 ? 0 : 2;
}

int tcpSocket::accept(std::unique_ptr<relaySocket>& accepted, int ms) {
    accepted.reset();
    const int listening = m_handle.load();
    // FD_SET on a descriptor of FD_SETSIZE or more would write outside the set, so such a
    // descriptor is refused. Listening again on a listening socket is harmless.
    if (listening < 0 || listening >= FD_SETSIZE || ::listen(listening, SOMAXCONN) != 0)
        return 2;
    fd_set readable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&failed);
    FD_SET(listening, &readable);
    FD_SET(listening, &failed);
    // 2500 ms becomes 2 s and 500000 µs; a negative ms passes no timeout and waits without limit.
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    const int ready =
        ::select(listening + 1, &readable, nullptr, &failed, ms < 0 ? nullptr : &wait);
    if (ready == 0)
        return 1;
    if (ready < 0 || !FD_ISSET(listening, &readable))
        return 2;
    const int handle = ::accept(listening, nullptr, nullptr);
    if (handle < 0) {
        m_lastError = static_cast<zelUInt32>(errno);
        return 2;
    }
    auto* connection = new (std::nothrow) tcpSocket();
    // Without an object to own it, the accepted descriptor would leak, so it is closed here.
    if (!connection) {
        ::close(handle);
        return 2;
    }
    connection->setHandle(handle);
    accepted.reset(connection);
    return 0;
}

bool tcpSocket::waitReadable(int ms) {
    pollfd watched{};
    watched.fd = m_handle.load();
    if (watched.fd < 0)
        return true; // the receive fails at once
    watched.events = POLLIN;
    // Only a timeout gives 0; hang-ups and errors also count as ready, because the receive then
    // returns at once.
    return ::poll(&watched, 1, ms) != 0;
}

int tcpSocket::socketType() const {
    return SOCK_STREAM;
}

} // namespace zel::mediaSvc
