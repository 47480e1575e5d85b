#pragma once

#include "common/utils/inetAddress.h"

#include <cstddef>

namespace zel::common::utils {

// Thin blocking wrappers of IPv4 and IPv6 sockets. A socket takes the family
// of the address it is first bound or connected to (IPv4 when made before). Results are the
// system's: 0 or a byte count on success, -1 on failure with the system error in errno. A socket
// object owns its handle and closes it when destroyed.
class socket {
public:
    static constexpr int invalidHandle = -1;

    socket() = default;
    virtual ~socket();
    socket(const socket&) = delete;
    socket& operator=(const socket&) = delete;

    // Creates the socket when there is none, then binds it. An invalid
    // address (a host text that named no address) is refused: -1, errno
    // EADDRNOTAVAIL, nothing created.
    virtual int bind(const inetAddress& address);
    // Shuts both directions down and closes; always 0.
    virtual int close();
    // Makes the system socket when the handle is -1; 0, or -1 when none could be made.
    virtual int create() = 0;

    int listen(int backlog);
    // On success `other` owns the new connection (closing what it held before).
    int accept(socket& other, inetAddress* peer);
    int getLocalAddress(inetAddress& out) const;

    // One send or receive on a connected socket; a send to a peer that has
    // gone fails with EPIPE instead of raising a signal.
    long send(const void* data, std::size_t length, int flags = 0);
    long receive(void* buffer, std::size_t size, int flags = 0);
    long sendTo(const void* data, std::size_t length, const inetAddress& to);
    long receiveFrom(void* buffer, std::size_t size, inetAddress* from);

    int getHandle() const { return m_handle; }
    bool isOpen() const { return m_handle != invalidHandle; }

protected:
    int createOfType(int type);
    // Makes the socket, when there is none, of the address's family.
    int createFor(const inetAddress& address);

    int m_handle = invalidHandle;
    zelUInt16 m_family = inetAddress::familyInet; // of the socket create() makes
};

class streamSocket : public socket {
public:
    ~streamSocket() override = default;
    int create() override;
    // Creates the socket when there is none, then connects (blocking).
    int connect(const inetAddress& address);
};

class datagramSocket : public socket {
public:
    ~datagramSocket() override = default;
    int create() override;
    // The interface that sends this socket's multicast datagrams, as a host
    // text; -1 (errno EADDRNOTAVAIL) when the text names no address.
    int setMulticastInterface(const char* interfaceText);
    // The low byte of `value` becomes the multicast time to live.
    int setMulticastTtl(int value);
};

// A UDP socket that joins multicast groups on one or every interface. It binds
// once, with address reuse so that several sockets share a group's port.
class multicastDatagramSocket : public datagramSocket {
public:
    ~multicastDatagramSocket() override = default;
    int bind(const inetAddress& address) override;
    int close() override;

    // With an interface text: 0, or -1 (errno EADDRNOTAVAIL when the text
    // names no address). Without: 1 when a membership was added
    // on at least one interface (every one but loopback, or the default one
    // when there is at most one), else -1 with errno ENODEV.
    int join(const inetAddress& group, const char* interfaceText);
    int leave(const inetAddress& group, const char* interfaceText);

    bool isBound() const { return m_bound; }

private:
    using membershipCall = int (*)(int, zelUInt32, zelUInt32);
    int changeMembership(const inetAddress& group, const char* interfaceText, membershipCall call);

    bool m_bound = false;
};

} // namespace zel::common::utils
