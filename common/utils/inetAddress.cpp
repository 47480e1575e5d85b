/*
 * Parses, stores, compares and prints IPv4 and IPv6 socket addresses. Text goes through
 * splitHostPort, which separates host from port, and then parseHost, which tries an IPv6 literal,
 * a dotted quad and finally the system's name lookup. parseHost fills the address and reports
 * separately whether the host was a literal and whether it resolved; parseHostAddress returns the
 * first answer, while parseHostPort and set go by the second. The bytes of m_rest are laid out
 * differently per family, so m_family decides how they are read.
 */
#include "common/utils/inetAddress.h"

#include "common/utils/zelSocketApi.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace zel::common::utils {

namespace {

// Reads one unsigned decimal number the way scanf's %u does (leading blanks,
// an optional sign), saturating so that an overlong number stays out of range.
bool readNumber(const char*& p, zelUInt64& value) {
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        // Growth stops once the value reaches 2^32, far below the 64-bit limit, but the remaining
        // digits are still consumed so that the caller finds the next dot.
        if (value < 0x100000000ull)
            value = value * 10 + static_cast<zelUInt64>(*p - '0');
        ++p;
    }
    // "-0" stays 0, while "-1" becomes 2^32 and fails the 255 check in parseHost.
    if (negative && value != 0)
        value = 0x100000000ull; // wraps to a large unsigned value: out of range
    return true;
}

// Four numbers joined by dots; trailing text is ignored, as scanf ignores it.
bool readDottedQuad(const char* text, zelUInt64 parts[4]) {
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        // The first part has no dot before it. At the end of the text the terminator fails this
        // test, so nothing past it is read.
        if (i > 0 && *p++ != '.')
            return false;
        if (!readNumber(p, parts[i]))
            return false;
    }
    return true;
}

} // namespace

namespace {

// The longest IPv6 literal the system writes, with room for an IPv4 tail.
constexpr std::size_t maxIp6Text = 45;

// Splits "host[:port]", "[v6][:port]" or a bare IPv6 literal into host and port
// texts. False for a bracket left open or text after it other than ":port".
bool splitHostPort(const char* text, std::string& host, const char*& portText, bool& bracketed) {
    portText = nullptr;
    bracketed = false;
    if (*text == '[') {
        const char* close = std::strchr(text, ']');
        if (!close)
            return false;
        bracketed = true;
        host.assign(text + 1, close);
        if (close[1] == ':')
            portText = close + 2;
        else if (close[1] != '\0')
            return false;
        return true;
    }
    const char* colon = std::strchr(text, ':');
    // "::1" is kept whole here, while "host:80" has a single colon and is split below.
    if (colon && std::strchr(colon + 1, ':')) {
        host = text; // two colons: an IPv6 literal, which takes no port unbracketed
        return true;
    }
    host = colon ? std::string(text, colon) : text;
    if (colon)
        portText = colon + 1;
    return true;
}

// The parse of parseHostAddress, telling also whether the host named an address.
bool parseHost(const char* text, inetAddress& out, bool& resolved) {
    resolved = false;
    std::string host;
    const char* portText = nullptr;
    bool bracketed = false;
    if (text && !splitHostPort(text, host, portText, bracketed)) {
        out.set(0, 0u);
        return false;
    }
    const zelUInt16 port = portText ? static_cast<zelUInt16>(std::atoi(portText)) : 0;

    zelUInt8 bytes[16];
    // Brackets commit the host to the IPv6 parser: on failure it is not tried as a dotted quad or
    // a name.
    if (host.find(':') != std::string::npos || bracketed) {
        if (host.size() <= maxIp6Text && zel::sys::parseIp6(host.c_str(), bytes)) {
            out.set6(port, bytes);
            resolved = true;
            return true;
        }
        out.set(port, 0u);
        return false;
    }

    zelUInt32 ip = 0;
    bool literal = false;
    zelUInt64 parts[4];
    if (readDottedQuad(host.c_str(), parts)) {
        if (parts[0] <= 255 && parts[1] <= 255 && parts[2] <= 255 && parts[3] <= 255) {
            ip = static_cast<zelUInt32>(parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3]);
            literal = true;
            resolved = true;
        }
    } else if (!host.empty()) {
        zelUInt32 found = 0;
        // IPv6 is asked for only when the IPv4 lookup finds nothing.
        if (zel::sys::lookupHost(host.c_str(), found)) {
            ip = found;
            resolved = true;
        } else if (zel::sys::lookupHost6(host.c_str(), bytes)) {
            out.set6(port, bytes);
            resolved = true;
            // False because a name is not a literal; the caller learns of the success through
            // resolved.
            return false;
        }
    }
    out.set(port, ip);
    return literal;
}

} // namespace

bool parseHostAddress(const char* text, inetAddress& out) {
    bool resolved = false;
    return parseHost(text, out, resolved);
}

bool parseHostPort(const char* text, inetAddress& out) {
    if (!text)
        return false;
    std::string host;
    const char* portText = nullptr;
    bool bracketed = false;
    if (!splitHostPort(text, host, portText, bracketed))
        return false;
    // The port is checked here because parseHost reads it with atoi, which would take "80x" as 80.
    if (portText) {
        const char* digits = portText;
        const std::size_t count = std::strlen(digits);
        // Five digits give at most 99999, so the sum below cannot overflow 32 bits.
        if (count == 0 || count > 5)
            return false;
        zelUInt32 port = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (digits[i] < '0' || digits[i] > '9')
                return false;
            port = port * 10 + static_cast<zelUInt32>(digits[i] - '0');
        }
        if (port > 65535)
            return false;
    }
    // Parsing into a local keeps out unchanged when the host does not resolve.
    inetAddress parsed;
    bool resolved = false;
    parseHost(text, parsed, resolved);
    if (!resolved)
        return false;
    out = parsed;
    return true;
}

inetAddress::inetAddress(zelUInt16 port) {
    set(port, 0u);
}

inetAddress::inetAddress(zelUInt16 port, const char* host) {
    set(port, host);
}

int inetAddress::set(const char* text) {
    if (!text) {
        set(0, 0u);
        return 0;
    }
    bool resolved = false;
    parseHost(text, *this, resolved);
    if (resolved)
        return 0;
    m_family = 0;
    return -1;
}

int inetAddress::set(zelUInt16 port, const char* host) {
    const int result = set(host);
    // Comes after set, which overwrites the port with the one in the text, or 0. It leaves the
    // family alone, so a failed host stays invalid.
    setPort(port);
    return result;
}

void inetAddress::set(zelUInt16 port, zelUInt32 hostOrderIp) {
    m_family = familyInet;
    std::memset(m_rest, 0, sizeof m_rest);
    setPort(port);
    setIp(hostOrderIp);
}

void inetAddress::set6(zelUInt16 port, const zelUInt8 bytes[16], zelUInt32 scope) {
    m_family = familyInet6;
    // setIp writes only four bytes, so the rest must be cleared first or an earlier IPv6 address
    // would leave remains that sameHost compares.
    std::memset(m_rest, 0, sizeof m_rest);
    setPort(port);
    // The first four bytes, the flow label, stay zero.
    std::memcpy(m_rest + 4, bytes, 16);
    std::memcpy(m_rest + 20, &scope, sizeof scope);
}

zelUInt16 inetAddress::getPort() const {
    // High byte first: port 554 is stored as 2 and 42, and 2 * 256 + 42 gives 554 on any host.
    return static_cast<zelUInt16>(m_port[0] << 8 | m_port[1]);
}

void inetAddress::setPort(zelUInt16 port) {
    m_port[0] = static_cast<zelUInt8>(port >> 8);
    m_port[1] = static_cast<zelUInt8>(port);
}

zelUInt32 inetAddress::getIp() const {
    if (isV6())
        return 0;
    return static_cast<zelUInt32>(m_rest[0]) << 24 | static_cast<zelUInt32>(m_rest[1]) << 16 |
           static_cast<zelUInt32>(m_rest[2]) << 8 | m_rest[3];
}

void inetAddress::setIp(zelUInt32 hostOrderIp) {
    // An IPv6 address turns into an IPv4 one with its port kept; an invalid address keeps family
    // 0.
    if (isV6()) {
        m_family = familyInet;
        std::memset(m_rest, 0, sizeof m_rest);
    }
    for (int i = 0; i < 4; ++i)
        m_rest[i] = static_cast<zelUInt8>(hostOrderIp >> (24 - 8 * i));
}

bool inetAddress::isEmpty() const {
    static const zelUInt8 zero[sizeof m_rest] = {};
    // A failed set that kept a nonzero port is therefore invalid but not empty.
    return m_family == 0 && getPort() == 0 && std::memcmp(m_rest, zero, sizeof zero) == 0;
}

bool inetAddress::isAny() const {
    static const zelUInt8 zero[16] = {};
    return isV6() ? std::memcmp(m_rest + 4, zero, 16) == 0 : getIp() == 0;
}

bool inetAddress::sameHost(const inetAddress& other) const {
    return m_family == other.m_family && std::memcmp(m_rest, other.m_rest, sizeof m_rest) == 0;
}

int inetAddress::compare(const inetAddress& other) const {
    if (m_family != other.m_family)
        return m_family < other.m_family ? -1 : 1;
    const int byAddress = isV6() ? std::memcmp(m_rest + 4, other.m_rest + 4, 20)
                                 : std::memcmp(m_rest, other.m_rest, 4);
    if (byAddress != 0)
        return byAddress < 0 ? -1 : 1;
    return getPort() == other.getPort() ? 0 : getPort() < other.getPort() ? -1 : 1;
}

std::string inetAddress::getIpText() const {
    if (isV6())
        return zel::sys::formatIp6(m_rest + 4);
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            text += '.';
        text += std::to_string(m_rest[i]);
    }
    return text;
}

std::string inetAddress::getHostText() const {
    return isV6() ? '[' + getIpText() + ']' : getIpText();
}

void inetAddress::toString(std::string& out) const {
    out = getHostText() + ':' + std::to_string(getPort());
}

std::string inetAddress::toString() const {
    std::string text;
    toString(text);
    return text;
}

void inetAddress::getHostName(std::string& out) const {
    // The lookup fills a local, so out keeps its text when there is no answer.
    std::string name;
    const bool found =
        isAny() ? zel::sys::localHostName(name) : zel::sys::reverseLookup(*this, name);
    if (found)
        out = name;
}

int getInterfaceList(std::vector<inetAddress>& out) {
    return zel::sys::interfaceAddresses(out);
}

} // namespace zel::common::utils
