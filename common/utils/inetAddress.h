#pragma once

#include "runtime/zelTypes.h"

#include <string>
#include <vector>

namespace zel::common::utils {

// An IPv4 socket address laid out byte for byte as the system's own (family,
// port and address in network order, eight zero bytes), so that the socket
// layer hands it over unchanged. The empty address is all zero.
class inetAddress {
public:
    static constexpr zelUInt16 familyInet = 2;

    inetAddress() = default;
    explicit inetAddress(zelUInt16 port);
    // A null host means every address; a host text's own port gives way to
    // `port`. A host that names no address leaves the address invalid.
    inetAddress(zelUInt16 port, const char* host);

    // "host[:port]" (null: every address, port 0), or a port and a host whose
    // own port gives way. 0; -1 when the host is neither a dotted address
    // with every part at most 255 nor a name that resolves: the address is
    // then invalid (address 0, the port kept), so that nothing binds, connects
    // or sends to it in place of the address that was meant.
    int set(const char* text);
    int set(zelUInt16 port, const char* host);
    void set(zelUInt16 port, zelUInt32 hostOrderIp);

    // An IPv4 address: false for the empty address and after a failed set.
    bool isValid() const { return m_family == familyInet; }
    zelUInt16 getFamily() const { return m_family; }
    zelUInt16 getPort() const;
    void setPort(zelUInt16 port);
    zelUInt32 getIp() const; // host order
    void setIp(zelUInt32 hostOrderIp);
    bool isEmpty() const { return m_family == 0 && getIp() == 0 && getPort() == 0; }

    std::string getIpText() const;         // "a.b.c.d"
    void toString(std::string& out) const; // "a.b.c.d:port"
    std::string toString() const;

    // The local host name for 0.0.0.0, else the name a reverse lookup gives;
    // `out` stays as it was when the system has no answer.
    void getHostName(std::string& out) const;

    // Ordered by address, then port.
    zelUInt64 orderKey() const { return (static_cast<zelUInt64>(getIp()) << 16) + getPort(); }
    friend bool operator<(const inetAddress& a, const inetAddress& b) {
        return a.orderKey() < b.orderKey();
    }
    friend bool operator==(const inetAddress& a, const inetAddress& b) {
        return a.m_family == b.m_family && a.orderKey() == b.orderKey();
    }
    friend bool operator!=(const inetAddress& a, const inetAddress& b) { return !(a == b); }

private:
    zelUInt16 m_family = 0; // host order, as the system keeps it
    zelUInt8 m_port[2] = {};
    zelUInt8 m_ip[4] = {};
    zelUInt8 m_zero[8] = {};
};

static_assert(sizeof(inetAddress) == 16, "inetAddress must match the system's IPv4 address");

// Parses "host[:port]". The port is the decimal value after the first ':' (0
// when absent or not a number). A dotted quad with every part at most 255 is
// the address; any other host is looked up by name (address 0 when that
// fails). True only for a valid dotted address.
bool parseHostAddress(const char* text, inetAddress& out);

// Parses "host[:port]" where the host is a dotted address or a name that
// resolves, and the port, when there is a ':', 1 to 5 decimal digits up to
// 65535 (absent: 0). True when both parsed; `out` is unchanged otherwise.
bool parseHostPort(const char* text, inetAddress& out);

// Addresses of the interfaces that are up, with an IPv4 address other than
// 0.0.0.0, in the system's order. 0, or -1 when the list cannot be read.
int getInterfaceList(std::vector<inetAddress>& out);

} // namespace zel::common::utils
