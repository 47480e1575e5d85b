#pragma once

#include "runtime/zelTypes.h"

#include <string>
#include <vector>

namespace zel::common::utils {

// An IPv4 or IPv6 socket address laid out byte for byte as the system's own
// (family, port in network order, then the IPv4 address and eight zero bytes,
// or the IPv6 flow label, address and scope), so that the socket layer hands
// it over unchanged. The empty address is all zero.
class inetAddress {
public:
    static constexpr zelUInt16 familyInet = 2;
    static constexpr zelUInt16 familyInet6 = 10;

    inetAddress() = default;
    explicit inetAddress(zelUInt16 port);
    // A null host means every IPv4 address; a host text's own port gives way
    // to `port`. A host that names no address leaves the address invalid.
    inetAddress(zelUInt16 port, const char* host);

    // "host[:port]" (null: every address, port 0), or a port and a host whose
    // own port gives way. The host is a dotted IPv4 address, an IPv6 address
    // in brackets ("[::1]:554") or bare ("::1", then without a port), or a name
    // that resolves. 0; -1 when the host is none of these: the address is then
    // invalid (address 0, the port kept), so that nothing binds, connects or
    // sends to it in place of the address that was meant.
    int set(const char* text);
    int set(zelUInt16 port, const char* host);
    void set(zelUInt16 port, zelUInt32 hostOrderIp);
    // An IPv6 address from its sixteen bytes in network order.
    void set6(zelUInt16 port, const zelUInt8 bytes[16], zelUInt32 scope = 0);

    // An IPv4 or IPv6 address: false for the empty address and after a failed set.
    bool isValid() const { return isV4() || isV6(); }
    bool isV4() const { return m_family == familyInet; }
    bool isV6() const { return m_family == familyInet6; }
    zelUInt16 getFamily() const { return m_family; }
    zelUInt16 getPort() const;
    void setPort(zelUInt16 port);
    // The IPv4 address in host order; 0 for an IPv6 one.
    zelUInt32 getIp() const;
    void setIp(zelUInt32 hostOrderIp);
    // The IPv6 address's sixteen bytes; null for an IPv4 one.
    const zelUInt8* getIp6() const { return isV6() ? m_rest + 4 : nullptr; }
    bool isEmpty() const;
    // Every address of its family (0.0.0.0, ::).
    bool isAny() const;
    // The same host, whatever the ports.
    bool sameHost(const inetAddress& other) const;

    // "a.b.c.d", or the IPv6 address in its shortest form ("::1").
    std::string getIpText() const;
    // The host as a URL writes it: IPv6 in brackets ("[::1]").
    std::string getHostText() const;
    void toString(std::string& out) const; // "a.b.c.d:port", "[::1]:port"
    std::string toString() const;

    // The local host name for 0.0.0.0, else the name a reverse lookup gives;
    // `out` stays as it was when the system has no answer.
    void getHostName(std::string& out) const;

    // Ordered by family, then address, then port.
    int compare(const inetAddress& other) const;
    friend bool operator<(const inetAddress& a, const inetAddress& b) { return a.compare(b) < 0; }
    friend bool operator==(const inetAddress& a, const inetAddress& b) { return a.compare(b) == 0; }
    friend bool operator!=(const inetAddress& a, const inetAddress& b) { return !(a == b); }

private:
    zelUInt16 m_family = 0; // host order, as the system keeps it
    zelUInt8 m_port[2] = {};
    // IPv4: address [0, 4), zeros [4, 12). IPv6: flow label [0, 4), address
    // [4, 20), scope [20, 24) in host order.
    zelUInt8 m_rest[24] = {};
};

static_assert(sizeof(inetAddress) == 28, "inetAddress must hold the system's IPv6 address");

// Parses "host[:port]". The port is the decimal value after the host's ':' (0
// when absent or not a number). A dotted quad with every part at most 255 or
// an IPv6 literal is the address; any other host is looked up by name (address
// 0 when that fails). True only for a valid literal address.
bool parseHostAddress(const char* text, inetAddress& out);

// Parses "host[:port]" where the host is a dotted address, an IPv6 literal
// (in brackets when a port follows) or a name that resolves, and the port, when there is a ':', 1
// to 5 decimal digits up to 65535 (absent: 0). True when both parsed; `out` is unchanged otherwise.
bool parseHostPort(const char* text, inetAddress& out);

// Addresses of the interfaces that are up, with an IPv4 address other than
// 0.0.0.0, in the system's order. 0, or -1 when the list cannot be read.
int getInterfaceList(std::vector<inetAddress>& out);

} // namespace zel::common::utils
