/*
 * Carries out socket, name lookup and readiness calls directly on Linux system calls. Addresses
 * travel as inetAddress, whose bytes are those of sockaddr_in or sockaddr_in6, so toSystem and
 * fromSystem convert by plain copying and the checks below guard that layout. Handles are bare
 * descriptors that the caller owns and closes. Most failures come back as -1 or false, and for
 * system calls errno tells the reason. Waiting is done either over an array passed on each call
 * (pollSockets) or over a registered set (watchInEventSet, then waitOnEventSet), and a wake handle
 * can be watched in both to interrupt a wait from another thread.
 */
#include "common/utils/zelSocketApi.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zel::sys {

namespace {

// toSystem and fromSystem copy raw bytes, so a platform that places the port or the address
// elsewhere must fail to build here instead of using wrong addresses at run time.
static_assert(offsetof(sockaddr_in, sin_port) == 2 && offsetof(sockaddr_in, sin_addr) == 4 &&
                  sizeof(sockaddr_in) == 16,
              "inetAddress must have the layout of sockaddr_in");
// The IPv6 form fills inetAddress exactly, so copying a whole sockaddr_in6 in either direction
// stays within both objects.
static_assert(sizeof(sockaddr_in6) == sizeof(inetAddress) &&
                  offsetof(sockaddr_in6, sin6_port) == 2 &&
                  offsetof(sockaddr_in6, sin6_addr) == 8 &&
                  offsetof(sockaddr_in6, sin6_scope_id) == 24,
              "inetAddress must have the layout of sockaddr_in6");
// The family is copied along with the other bytes and is never translated, so both sides must use
// the same numbers.
static_assert(AF_INET == inetAddress::familyInet && AF_INET6 == inetAddress::familyInet6,
              "inetAddress must use the system's family numbers");

// The system's form of an address, and its length for the address's family.
struct systemAddress {
    // Large enough and suitably aligned for both families; the bytes beyond the copied address
    // stay zero.
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// The length follows the family, 16 bytes for IPv4 and 28 for IPv6. Anything that is not IPv6 is
// measured as IPv4, so callers check the address first, with isInet or isValid.
systemAddress toSystem(const inetAddress& address) {
    systemAddress sa;
    sa.length = address.isV6() ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    std::memcpy(&sa.storage, &address, sa.length);
    return sa;
}

// An address the system gave: IPv4 or IPv6, anything else the empty address.
inetAddress fromSystem(const sockaddr_storage& sa, socklen_t length) {
    inetAddress address;
    // The length is checked as well as the family, since a shorter result would leave part of the
    // address unfilled. A refused address leaves the default one, which localAddress then turns
    // into a failure.
    if ((sa.ss_family == AF_INET && length >= sizeof(sockaddr_in)) ||
        (sa.ss_family == AF_INET6 && length >= sizeof(sockaddr_in6)))
        std::memcpy(static_cast<void*>(&address), &sa,
                    sa.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    return address;
}

// Both arguments are in host byte order and are swapped here. An interfaceIp of 0 is the
// any-address, which leaves the choice of interface to the system.
ip_mreq membership(zelUInt32 group, zelUInt32 interfaceIp) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = htonl(group);
    request.imr_interface.s_addr = htonl(interfaceIp);
    return request;
}

int setIntOption(int handle, int level, int name, int value) {
    return setsockopt(handle, level, name, &value, sizeof value) == 0 ? 0 : -1;
}

// The system takes an unspecified family as IPv4 in places (every address for
// bind, a disconnect for connect): only a valid IPv4 or IPv6 address goes
// through. One of the other family than the socket's the system refuses itself.
bool isInet(const inetAddress& address) {
    if (address.isValid())
        return true;
    // Set by hand because no system call is made, so that callers find a reason in errno as after
    // any other failure.
    errno = EAFNOSUPPORT;
    return false;
}

// Retries a call that a signal interrupted before it did anything.
template <typename Call> auto retry(Call call) {
    // The call is run anew from the start, so it must be repeatable. errno is looked at only after
    // a negative result, because a success leaves an old value in it.
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

} // namespace

// Any type but socketStream gives a datagram socket, and any family but familyInet6 gives IPv4.
// Close-on-exec is set in the creating call itself, so that a process started by another thread in
// between cannot inherit the descriptor.
int openSocket(int type, zelUInt16 family) {
    const int systemType = type == socketStream ? SOCK_STREAM : SOCK_DGRAM;
    const bool six = family == inetAddress::familyInet6;
    const int handle = ::socket(six ? AF_INET6 : AF_INET, systemType | SOCK_CLOEXEC, 0);
    if (handle < 0)
        return invalidSocket;
    // An IPv6 socket bound to every address must not take the IPv4 port as well.
    if (six && setIntOption(handle, IPPROTO_IPV6, IPV6_V6ONLY, 1) != 0) {
        ::close(handle);
        return invalidSocket;
    }
    return handle;
}

int closeSocket(int handle) {
    // A close interrupted by a signal has still released the descriptor on
    // Linux; closing again could hit a descriptor another thread just opened.
    return ::close(handle) == 0 || errno == EINTR ? 0 : -1;
}

// Ends both directions, which also wakes a thread blocked in a receive on this socket. The
// descriptor stays open until closeSocket.
int shutdownSocket(int handle) {
    return ::shutdown(handle, SHUT_RDWR) == 0 ? 0 : -1;
}

int bindSocket(int handle, const inetAddress& address) {
    if (!isInet(address))
        return -1;
    const systemAddress sa = toSystem(address);
    return ::bind(handle, sa.get(), sa.length) == 0 ? 0 : -1;
}

int listenSocket(int handle, int backlog) {
    return ::listen(handle, backlog) == 0 ? 0 : -1;
}

// The new socket does not inherit close-on-exec, so it is asked for again; non-blocking mode is
// not inherited on Linux either and needs setNonBlocking. The peer may be null.
int acceptSocket(int handle, inetAddress* peer) {
    sockaddr_storage sa{};
    socklen_t length = sizeof sa;
    const int accepted = retry(
        [&] { return ::accept4(handle, reinterpret_cast<sockaddr*>(&sa), &length, SOCK_CLOEXEC); });
    if (accepted < 0)
        return invalidSocket;
    if (peer)
        *peer = fromSystem(sa, length);
    return accepted;
}

// On a non-blocking socket a connect under way returns -1 with errno EINPROGRESS; the caller then
// waits until the socket is writable.
int connectSocket(int handle, const inetAddress& address) {
    if (!isInet(address))
        return -1;
    const systemAddress sa = toSystem(address);
    if (::connect(handle, sa.get(), sa.length) == 0)
        return 0;
    if (errno != EINTR)
        return -1;
    // An interrupted connect goes on in the background: wait for its outcome.
    pollfd entry{handle, POLLOUT, 0};
    // Calling connect again would report an attempt already in progress, so writability is awaited
    // instead, with no time limit.
    if (retry([&] { return ::poll(&entry, 1, -1); }) < 0)
        return -1;
    // The socket becomes writable on failure as well as on success; only SO_ERROR tells them
    // apart. Its value is moved to errno, so the caller sees the failure as if connect had
    // returned it.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return -1;
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

// The output is written only on success; a socket of another family counts as a failure.
int localAddress(int handle, inetAddress& out) {
    sockaddr_storage sa{};
    socklen_t length = sizeof sa;
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&sa), &length) != 0)
        return -1;
    const inetAddress address = fromSystem(sa, length);
    if (!address.isValid())
        return -1;
    out = address;
    return 0;
}

// May send fewer bytes than asked and returns how many. MSG_NOSIGNAL turns a write to a closed
// connection into an EPIPE error; otherwise SIGPIPE would by default end the process.
long sendData(int handle, const void* data, std::size_t length, int flags) {
    return retry([&] { return ::send(handle, data, length, flags | MSG_NOSIGNAL); });
}

// Sends several buffers in one call, without joining them first. Pieces beyond maxSendPieces are
// left out, and the last one sent may be cut, so the caller goes on from the returned byte count:
// with pieces of 10 and 20 bytes, a result of 15 means that 5 bytes of the second are out.
long sendPieces(int handle, const sendPiece* pieces, std::size_t count) {
    iovec parts[maxSendPieces];
    count = std::min(count, maxSendPieces);
    for (std::size_t i = 0; i < count; ++i)
        parts[i] = {const_cast<void*>(pieces[i].data), pieces[i].length};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    return retry([&] { return ::sendmsg(handle, &message, MSG_NOSIGNAL); });
}

// On a stream, 0 for a non-empty buffer means that the peer has finished sending; -1 with EAGAIN
// means only that a non-blocking socket has nothing yet.
long receiveData(int handle, void* buffer, std::size_t size, int flags) {
    return retry([&] { return ::recv(handle, buffer, size, flags); });
}

long sendDatagram(int handle, const void* data, std::size_t length, const inetAddress& to) {
    if (!isInet(to))
        return -1;
    const systemAddress sa = toSystem(to);
    return retry([&] { return ::sendto(handle, data, length, MSG_NOSIGNAL, sa.get(), sa.length); });
}

// One call takes one datagram; what does not fit the buffer is lost. A result of 0 is a valid
// empty datagram, so the sender is filled in for it too.
long receiveDatagram(int handle, void* buffer, std::size_t size, inetAddress* from) {
    sockaddr_storage sa{};
    socklen_t length = sizeof sa;
    const long received = retry([&] {
        return ::recvfrom(handle, buffer, size, 0, reinterpret_cast<sockaddr*>(&sa), &length);
    });
    if (received >= 0 && from)
        *from = fromSystem(sa, length);
    return received;
}

int setNonBlocking(int handle, bool on) {
    const int flags = fcntl(handle, F_GETFL);
    if (flags < 0)
        return -1;
    // F_SETFL replaces the whole set of status flags, so the others are read first and kept.
    const int wanted = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    return fcntl(handle, F_SETFL, wanted) == 0 ? 0 : -1;
}

int setReuseAddress(int handle, bool on) {
    return setIntOption(handle, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

// Switched on with 0 seconds, closing a TCP connection drops unsent data and resets it; with more,
// the close waits up to that long for the data to go out.
int setLinger(int handle, bool on, int seconds) {
    linger value{on ? 1 : 0, seconds};
    return setsockopt(handle, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0 ? 0 : -1;
}

int getLinger(int handle, bool& on) {
    linger value{};
    socklen_t length = sizeof value;
    if (getsockopt(handle, SOL_SOCKET, SO_LINGER, &value, &length) != 0)
        return -1;
    on = value.l_onoff != 0;
    return 0;
}

int setBufferSize(int handle, bool sendSide, int bytes) {
    return setIntOption(handle, SOL_SOCKET, sendSide ? SO_SNDBUF : SO_RCVBUF, bytes);
}

// Linux doubles a size when it is set, to cover its own bookkeeping, and reports the doubled
// value: 65536 set within the system's limit reads back as 131072.
int getBufferSize(int handle, bool sendSide, int& bytes) {
    int value = 0;
    socklen_t length = sizeof value;
    if (getsockopt(handle, SOL_SOCKET, sendSide ? SO_SNDBUF : SO_RCVBUF, &value, &length) != 0)
        return -1;
    bytes = value;
    return 0;
}

int getSocketType(int handle, int& type) {
    int value = 0;
    socklen_t length = sizeof value;
    if (getsockopt(handle, SOL_SOCKET, SO_TYPE, &value, &length) != 0)
        return -1;
    // Types other than stream and datagram are passed through as the system's own number.
    type = value == SOCK_STREAM ? socketStream : value == SOCK_DGRAM ? socketDatagram : value;
    return 0;
}

// 0 stands for a failed query as well as for a family other than IPv4 and IPv6.
zelUInt16 getSocketFamily(int handle) {
    sockaddr_storage sa{};
    socklen_t length = sizeof sa;
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&sa), &length) != 0)
        return 0;
    return sa.ss_family == AF_INET || sa.ss_family == AF_INET6 ? sa.ss_family : 0;
}

// 65535 less the IPv4 and UDP headers.
int maxDatagramSize() {
    // 65535 - 20 - 8 = 65507, with an IPv4 header without options.
    return 65507;
}

int setMulticastInterface(int handle, zelUInt32 hostOrderIp) {
    in_addr address{htonl(hostOrderIp)};
    return setsockopt(handle, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address) == 0 ? 0 : -1;
}

// A value of 1 keeps the datagrams on the local network; each router on the way takes one off.
int setMulticastTtl(int handle, int ttl) {
    return setIntOption(handle, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
}

int setMulticastLoop(int handle, bool on) {
    return setIntOption(handle, IPPROTO_IP, IP_MULTICAST_LOOP, on ? 1 : 0);
}

int addMembership(int handle, zelUInt32 group, zelUInt32 interfaceIp) {
    const ip_mreq request = membership(group, interfaceIp);
    return setsockopt(handle, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0 ? 0
                                                                                            : -1;
}

// Pass the same group and interface as to addMembership, since the system looks the membership up
// by them.
int dropMembership(int handle, zelUInt32 group, zelUInt32 interfaceIp) {
    const ip_mreq request = membership(group, interfaceIp);
    return setsockopt(handle, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request) == 0 ? 0
                                                                                             : -1;
}

// Lists the IPv4 addresses of interfaces that are up, loopback among them. The output is cleared
// only once the system's list has been obtained, so a failure leaves it as it was.
int interfaceAddresses(std::vector<inetAddress>& out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return -1;
    out.clear();
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET ||
            !(entry->ifa_flags & IFF_UP))
            continue;
        sockaddr_storage sa{};
        // Only the IPv4 part is copied, since the list's entry need not be as large as
        // sockaddr_storage.
        std::memcpy(&sa, entry->ifa_addr, sizeof(sockaddr_in));
        const inetAddress address = fromSystem(sa, sizeof(sockaddr_in));
        if (address.getIp() == 0)
            continue;
        out.push_back(address);
    }
    freeifaddrs(list);
    return 0;
}

// Takes the first IPv4 result, in host byte order, and leaves the output alone on failure. The
// call blocks while the resolver works.
bool lookupHost(const char* name, zelUInt32& hostOrderIp) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found)
        return false;
    bool ok = false;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in sa;
            std::memcpy(&sa, entry->ai_addr, sizeof sa);
            hostOrderIp = ntohl(sa.sin_addr.s_addr);
            ok = true;
            break;
        }
    }
    freeaddrinfo(found);
    return ok;
}

bool lookupHostAddresses(const char* name, zelUInt16 port, std::vector<inetAddress>& out) {
    out.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) {
        // Without a configured address of a family, a name of the loopback may still resolve.
        hints.ai_flags = 0;
        if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found)
            return false;
    }
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        const bool known = (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) ||
                           (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6));
        // The upper bound keeps the copy below within the local storage.
        if (!known || entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        sockaddr_storage sa{};
        std::memcpy(&sa, entry->ai_addr, entry->ai_addrlen);
        inetAddress address = fromSystem(sa, static_cast<socklen_t>(entry->ai_addrlen));
        address.setPort(port);
        // The port is already set on both sides of the comparison, so duplicates match. The
        // resolver's order, which puts preferred addresses first, is kept.
        if (address.isValid() && std::find(out.begin(), out.end(), address) == out.end())
            out.push_back(address);
    }
    freeaddrinfo(found);
    return !out.empty();
}

// Gives the first IPv6 result in network byte order; the scope id is not passed on.
bool lookupHost6(const char* name, zelUInt8 bytes[16]) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found)
        return false;
    bool ok = false;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
            sockaddr_in6 sa;
            std::memcpy(&sa, entry->ai_addr, sizeof sa);
            std::memcpy(bytes, &sa.sin6_addr, 16);
            ok = true;
            break;
        }
    }
    freeaddrinfo(found);
    return ok;
}

bool parseIp6(const char* text, zelUInt8 bytes[16]) {
    in6_addr address{};
    // Only 1 means success: malformed text gives 0, and the output then stays untouched.
    if (inet_pton(AF_INET6, text, &address) != 1)
        return false;
    std::memcpy(bytes, &address, 16);
    return true;
}

// Writes the shortened form: fifteen zero bytes followed by a 1 become "::1". The buffer size
// includes the terminator.
std::string formatIp6(const zelUInt8 bytes[16]) {
    in6_addr address{};
    std::memcpy(&address, bytes, 16);
    char text[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET6, &address, text, sizeof text))
        return std::string();
    return text;
}

bool reverseLookup(const inetAddress& address, std::string& name) {
    if (!address.isValid())
        return false;
    const systemAddress sa = toSystem(address);
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name fail; otherwise its numeric text would be
    // returned as the name.
    if (getnameinfo(sa.get(), sa.length, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        return false;
    name = host;
    return true;
}

bool localHostName(std::string& name) {
    char host[1024];
    if (gethostname(host, sizeof host) != 0)
        return false;
    // A name cut to the buffer's size may come back without a terminator.
    host[sizeof host - 1] = '\0';
    name = host;
    return true;
}

// Returns how many entries are ready, 0 on timeout and -1 on failure. A negative timeout waits
// without limit, and 0 only looks.
int pollSockets(pollEntry* entries, std::size_t count, int timeoutMs) {
    // Small sets stay on the stack; a service with many sockets waits on all of them at once.
    constexpr std::size_t stackLimit = 64;
    pollfd onStack[stackLimit];
    std::vector<pollfd> onHeap;
    pollfd* fds = onStack;
    if (count > stackLimit) {
        onHeap.resize(count);
        fds = onHeap.data();
    }
    for (std::size_t i = 0; i < count; ++i) {
        fds[i].fd = entries[i].handle;
        fds[i].events = static_cast<short>(((entries[i].want & pollRead) ? POLLIN : 0) |
                                           ((entries[i].want & pollWrite) ? POLLOUT : 0));
        fds[i].revents = 0;
        // Cleared before the wait, so that a timeout or a failure leaves no result of an earlier
        // call.
        entries[i].ready = 0;
    }
    const int result = ::poll(fds, count, timeoutMs);
    if (result <= 0)
        return result < 0 ? -1 : 0;
    int ready = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const short events = fds[i].revents;
        zelUInt8 bits = 0;
        // The system reports these conditions unasked. They count as both readable and writable,
        // so that the caller tries its operation and meets the error there.
        const bool broken = events & (POLLERR | POLLHUP | POLLNVAL);
        if ((events & POLLIN) || broken)
            bits |= pollRead;
        if ((events & POLLOUT) || broken)
            bits |= pollWrite;
        // Limited to what was asked: a hang-up on an entry that wants only pollRead sets both
        // bits, and just pollRead remains. An entry that wants nothing is therefore never counted.
        entries[i].ready = bits & entries[i].want;
        if (entries[i].ready)
            ++ready;
    }
    return ready;
}

int createEventSet() {
    return ::epoll_create1(EPOLL_CLOEXEC);
}

void closeEventSet(int set) {
    if (set >= 0)
        ::close(set);
}

// Adds, changes or removes a handle; the key comes back with its events. The known flag is the
// caller's belief that the handle is registered, and a wrong belief is corrected below when there
// is something to watch. Events are level-triggered, so a condition is reported on each wait while
// it lasts.
int watchInEventSet(int set, int handle, zelUInt8 want, zelUInt64 key, bool known) {
    if (set < 0 || handle < 0)
        return -1;
    // A handle registered for nothing would still report errors and hang-ups, so it is taken out
    // of the set.
    if (want == 0)
        return known ? ::epoll_ctl(set, EPOLL_CTL_DEL, handle, nullptr) : 0;
    epoll_event event{};
    event.events = ((want & pollRead) ? EPOLLIN : 0u) | ((want & pollWrite) ? EPOLLOUT : 0u);
    event.data.u64 = key;
    if (known && ::epoll_ctl(set, EPOLL_CTL_MOD, handle, &event) == 0)
        return 0;
    // Not watched after all (its descriptor was closed and opened again): watch it anew.
    if (::epoll_ctl(set, EPOLL_CTL_ADD, handle, &event) == 0)
        return 0;
    // Reached with EEXIST when the handle was registered although the caller took it for new; its
    // entry is then changed in place.
    return errno == EEXIST ? ::epoll_ctl(set, EPOLL_CTL_MOD, handle, &event) : -1;
}

int waitOnEventSet(int set, readyEvent* out, std::size_t capacity, int timeoutMs) {
    constexpr std::size_t batch = 256;
    epoll_event events[batch];
    // At most 256 events are taken in one call, and further ready ones are left for the next. The
    // capacity must be at least 1, as epoll_wait refuses 0.
    const int wanted = static_cast<int>(capacity < batch ? capacity : batch);
    int count = 0;
    do {
        count = ::epoll_wait(set, events, wanted, timeoutMs);
    } while (count < 0 && errno == EINTR);
    if (count <= 0)
        return count < 0 ? -1 : 0;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t bits = events[i].events;
        const bool broken = bits & (EPOLLERR | EPOLLHUP);
        out[i].key = events[i].data.u64;
        // Unlike in pollSockets, the result is not limited to what was asked, since the wanted
        // bits are not at hand here: a broken handle watched only for reading reports pollWrite
        // too.
        out[i].ready = static_cast<zelUInt8>((((bits & EPOLLIN) || broken) ? pollRead : 0) |
                                             (((bits & EPOLLOUT) || broken) ? pollWrite : 0));
    }
    return count;
}

// An eventfd counter that starts at 0 and is readable while above 0, so it is watched with
// pollRead like a socket.
int createWakeHandle() {
    return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void signalWakeHandle(int handle) {
    const std::uint64_t one = 1;
    // Adds one to the counter; several signals before a drain merge into one wake-up. The write
    // can be refused for a full counter, but the handle is readable then anyway, so the result is
    // not needed.
    if (handle >= 0)
        static_cast<void>(::write(handle, &one, sizeof one));
}

// One read takes the whole count and resets it to 0; without a signal it returns at once, as the
// handle is non-blocking. Drain before looking for work, so that a signal arriving meanwhile
// causes another wake-up.
void drainWakeHandle(int handle) {
    std::uint64_t count = 0;
    if (handle >= 0)
        static_cast<void>(::read(handle, &count, sizeof count));
}

void closeWakeHandle(int handle) {
    if (handle >= 0)
        ::close(handle);
}

} // namespace zel::sys
