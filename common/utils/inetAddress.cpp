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
        if (value < 0x100000000ull)
            value = value * 10 + static_cast<zelUInt64>(*p - '0');
        ++p;
    }
    if (negative && value != 0)
        value = 0x100000000ull; // wraps to a large unsigned value: out of range
    return true;
}

// Four numbers joined by dots; trailing text is ignored, as scanf ignores it.
bool readDottedQuad(const char* text, zelUInt64 parts[4]) {
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *p++ != '.')
            return false;
        if (!readNumber(p, parts[i]))
            return false;
    }
    return true;
}

} // namespace

namespace {

// The parse of parseHostAddress, telling also whether the host named an address.
bool parseHost(const char* text, inetAddress& out, bool& resolved) {
    const char* colon = text ? std::strchr(text, ':') : nullptr;
    const std::string host = !text ? std::string() : colon ? std::string(text, colon) : text;
    const zelUInt16 port = colon ? static_cast<zelUInt16>(std::atoi(colon + 1)) : 0;

    zelUInt32 ip = 0;
    bool literal = false;
    resolved = false;
    zelUInt64 parts[4];
    if (readDottedQuad(host.c_str(), parts)) {
        if (parts[0] <= 255 && parts[1] <= 255 && parts[2] <= 255 && parts[3] <= 255) {
            ip = static_cast<zelUInt32>(parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3]);
            literal = true;
            resolved = true;
        }
    } else if (!host.empty()) {
        zelUInt32 found = 0;
        if (zel::sys::lookupHost(host.c_str(), found)) {
            ip = found;
            resolved = true;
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
    const char* colon = std::strchr(text, ':');
    if (colon) {
        const char* digits = colon + 1;
        const std::size_t count = std::strlen(digits);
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
    setPort(port);
    return result;
}

void inetAddress::set(zelUInt16 port, zelUInt32 hostOrderIp) {
    m_family = familyInet;
    setPort(port);
    setIp(hostOrderIp);
    std::memset(m_zero, 0, sizeof m_zero);
}

zelUInt16 inetAddress::getPort() const {
    return static_cast<zelUInt16>(m_port[0] << 8 | m_port[1]);
}

void inetAddress::setPort(zelUInt16 port) {
    m_port[0] = static_cast<zelUInt8>(port >> 8);
    m_port[1] = static_cast<zelUInt8>(port);
}

zelUInt32 inetAddress::getIp() const {
    return static_cast<zelUInt32>(m_ip[0]) << 24 | static_cast<zelUInt32>(m_ip[1]) << 16 |
           static_cast<zelUInt32>(m_ip[2]) << 8 | m_ip[3];
}

void inetAddress::setIp(zelUInt32 hostOrderIp) {
    for (int i = 0; i < 4; ++i)
        m_ip[i] = static_cast<zelUInt8>(hostOrderIp >> (24 - 8 * i));
}

std::string inetAddress::getIpText() const {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            text += '.';
        text += std::to_string(m_ip[i]);
    }
    return text;
}

void inetAddress::toString(std::string& out) const {
    out = getIpText() + ':' + std::to_string(getPort());
}

std::string inetAddress::toString() const {
    std::string text;
    toString(text);
    return text;
}

void inetAddress::getHostName(std::string& out) const {
    std::string name;
    const bool found =
        getIp() == 0 ? zel::sys::localHostName(name) : zel::sys::reverseLookup(*this, name);
    if (found)
        out = name;
}

int getInterfaceList(std::vector<inetAddress>& out) {
    return zel::sys::interfaceAddresses(out);
}

} // namespace zel::common::utils
