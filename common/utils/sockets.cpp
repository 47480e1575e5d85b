/*
 * Keeps one system handle per object and passes each operation to the zel::sys calls. The handle
 * is made lazily: binding, connecting or setting a multicast option creates it through the virtual
 * create(), which picks the stream or datagram type, and a handle already open is reused. The
 * multicast class adds a bound flag, and runs joins and leaves through one routine that differs
 * only in the membership call it is given.
 */
#include "common/utils/sockets.h"

#include "common/utils/zelSocketApi.h"

#include <cerrno>
#include <vector>

namespace zel::common::utils {

socket::~socket() {
    // The close below names socket:: because the derived parts are already destroyed here, so no
    // override could run.
    if (m_handle != invalidHandle)
        socket::close();
}

int socket::createOfType(int type) {
    if (m_handle != invalidHandle)
        return 0;
    m_handle = zel::sys::openSocket(type, m_family);
    return m_handle != invalidHandle ? 0 : -1;
}

int socket::createFor(const inetAddress& address) {
    // Only a socket still to be made takes the address's family; an open one cannot change it.
    if (m_handle == invalidHandle)
        m_family = address.getFamily();
    return create();
}

int socket::bind(const inetAddress& address) {
    if (!address.isValid()) {
        errno = EADDRNOTAVAIL; // a host that named no address must not become every address
        return -1;
    }
    if (createFor(address) != 0)
        return -1;
    return zel::sys::bindSocket(m_handle, address);
}

int socket::close() {
    if (m_handle == invalidHandle)
        return 0;
    zel::sys::shutdownSocket(m_handle);
    zel::sys::closeSocket(m_handle);
    m_handle = invalidHandle;
    return 0;
}

int socket::listen(int backlog) {
    return zel::sys::listenSocket(m_handle, backlog);
}

int socket::accept(socket& other, inetAddress* peer) {
    const int accepted = zel::sys::acceptSocket(m_handle, peer);
    if (accepted == invalidHandle)
        return -1;
    // Reached only after a successful accept, so a failure leaves `other` as it was. The call is
    // virtual: a multicast socket also drops its bound flag.
    other.close();
    other.m_handle = accepted;
    return 0;
}

int socket::getLocalAddress(inetAddress& out) const {
    return zel::sys::localAddress(m_handle, out);
}

long socket::send(const void* data, std::size_t length, int flags) {
    return zel::sys::sendData(m_handle, data, length, flags);
}

long socket::receive(void* buffer, std::size_t size, int flags) {
    return zel::sys::receiveData(m_handle, buffer, size, flags);
}

long socket::sendTo(const void* data, std::size_t length, const inetAddress& to) {
    return zel::sys::sendDatagram(m_handle, data, length, to);
}

long socket::receiveFrom(void* buffer, std::size_t size, inetAddress* from) {
    return zel::sys::receiveDatagram(m_handle, buffer, size, from);
}

int streamSocket::create() {
    return createOfType(zel::sys::socketStream);
}

int streamSocket::connect(const inetAddress& address) {
    if (address.isValid() && createFor(address) != 0)
        return -1;
    return zel::sys::connectSocket(m_handle, address);
}

int datagramSocket::create() {
    return createOfType(zel::sys::socketDatagram);
}

int datagramSocket::setMulticastInterface(const char* interfaceText) {
    inetAddress address;
    if (address.set(interfaceText) != 0) {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    // A socket made here has the family set so far, IPv4 by default, and a later bind keeps it.
    if (create() != 0)
        return -1;
    return zel::sys::setMulticastInterface(m_handle, address.getIp());
}

int datagramSocket::setMulticastTtl(int value) {
    if (create() != 0)
        return -1;
    // Higher bits are dropped, not clamped: 256 becomes 0 and 257 becomes 1.
    return zel::sys::setMulticastTtl(m_handle, value & 0xff);
}

int multicastDatagramSocket::bind(const inetAddress& address) {
    if (m_bound)
        return 0;
    if (!address.isValid()) {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    // Reuse has to be set before the bind to count for it. When a step after the creation fails,
    // the handle stays open and m_bound false, so the next call tries again on the same socket.
    if (createFor(address) != 0 || zel::sys::setReuseAddress(m_handle, true) != 0 ||
        zel::sys::bindSocket(m_handle, address) != 0)
        return -1;
    m_bound = true;
    return 0;
}

int multicastDatagramSocket::close() {
    m_bound = false;
    return socket::close();
}

int multicastDatagramSocket::join(const inetAddress& group, const char* interfaceText) {
    // A bound socket keeps its port, whatever port a later group names.
    if (bind(inetAddress(group.getPort())) != 0)
        return -1;
    return changeMembership(group, interfaceText, zel::sys::addMembership);
}

int multicastDatagramSocket::leave(const inetAddress& group, const char* interfaceText) {
    return changeMembership(group, interfaceText, zel::sys::dropMembership);
}

int multicastDatagramSocket::changeMembership(const inetAddress& group, const char* interfaceText,
                                              membershipCall call) {
    if (interfaceText) {
        // A misspelt interface must not become the default one.
        inetAddress interfaceAddress;
        if (interfaceAddress.set(interfaceText) != 0) {
            errno = EADDRNOTAVAIL;
            return -1;
        }
        return call(m_handle, group.getIp(), interfaceAddress.getIp());
    }
    std::vector<inetAddress> interfaces;
    if (getInterfaceList(interfaces) != 0)
        return -1;
    bool added = false;
    if (interfaces.size() <= 1) {
        added = changeMembership(group, "0.0.0.0", call) == 0;
    } else {
        constexpr zelUInt32 loopback = 0x7f000001;
        // Each address comes back through the text branch above, so the recursion is one level
        // deep. An interface that fails does not stop the others.
        for (auto it = interfaces.rbegin(); it != interfaces.rend(); ++it) {
            if (it->getIp() == loopback)
                continue;
            if (changeMembership(group, it->getIpText().c_str(), call) == 0)
                added = true;
        }
    }
    if (added)
        return 1;
    errno = ENODEV;
    return -1;
}

} // namespace zel::common::utils
