/*
 * Builds and fills the session part of the SDP model. A new session starts with a clock-based
 * origin and default info text, and the setters then replace single fields. Only the URI setter
 * rewrites its input, turning it into escaped text of bounded length. Copies are deep, so a copied
 * session can be changed without touching the media of its source.
 */
#include "protocols/sdp/zelSdpSession.h"

#include <cstring>
#include <ctime>

zelSdpOrigin::zelSdpOrigin() {
    // One clock reading serves both fields, so a new origin starts with equal id and version.
    const auto now = static_cast<zelInt64>(std::time(nullptr));
    sessionId = now;
    sessionVersion = now;
}

zelSdpSession::zelSdpSession() : info(defaultInfo) {}

zelSdpSession::zelSdpSession(const std::string& fileName, zelUInt8 withControl,
                             zelUInt32 clockStream)
    : zelSdpSession() {
    hasControl = withControl;
    // The clock stream is taken only for the value 1; any other leaves clockEsId at its default.
    if (withControl == 1)
        clockEsId = clockStream;
    if (fileName.empty())
        return;
    // A slash is looked for only when there is no backslash, so "C:\media\a.mp4" and "media/a.mp4"
    // both give "a.mp4".
    std::string::size_type slash = fileName.rfind('\\');
    if (slash == std::string::npos)
        slash = fileName.rfind('/');
    name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

// Every field is listed by hand because the media sit behind unique_ptr; a field added to the
// class must be added here too, or copies lose it. Media entries must not be null, as each is
// dereferenced.
zelSdpSession::zelSdpSession(const zelSdpSession& other)
    : version(other.version), hasControl(other.hasControl), origin(other.origin), uri(other.uri),
      phone(other.phone), name(other.name), email(other.email), info(other.info),
      groupNumber(other.groupNumber), clockEsId(other.clockEsId), range(other.range),
      time(other.time), bandwidth(other.bandwidth), connection(other.connection), isma(other.isma),
      iod(other.iod), control(other.control), attribute(other.attribute) {
    media.reserve(other.media.size());
    for (const auto& description : other.media)
        media.push_back(std::make_unique<zelSdpMedia>(*description));
}

zelSdpSession::~zelSdpSession() = default;

// A null username or address keeps the current one, while both numbers are always overwritten.
void zelSdpSession::setOrigin(const char* username, zelInt64 sessionId, zelInt64 sessionVersion,
                              const char* address) {
    if (username)
        origin.username = username;
    origin.sessionId = sessionId;
    origin.sessionVersion = sessionVersion;
    if (address) {
        origin.networkType = "IN";
        origin.addressType = "IP4";
        origin.address = address;
    }
}

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Characters a u= URI holds as they are (";" and "?" only in a path).
bool isUriChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr("!$&'()*+,-./:=_@", c));
}

} // namespace

void zelSdpSession::setUri(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    // Where ";" and "?" may stand: after the "/" that follows the host of an
    // absolute URI, or anywhere in a text that starts with "/".
    std::string::size_type pathStart = std::string::npos;
    if (!text.empty() && (text[0] == '/' || text[0] == '\\')) {
        pathStart = 0;
    } else {
        const std::string::size_type scheme = text.find("://");
        if (scheme != std::string::npos) {
            const std::string::size_type slash = text.find_first_of("/\\", scheme + 3);
            if (slash != std::string::npos)
                pathStart = slash;
        }
    }
    std::string escaped;
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool inPath = pathStart != std::string::npos && i > pathStart;
        if (c == '\\') {
            escaped += '/';
        } else if (c == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) &&
                   isHexDigit(text[i + 2])) {
            // An existing escape such as "%20" passes through, so it does not become "%2520"; a
            // lone "%" becomes "%25".
            escaped += c;
        } else if ((isUriChar(c) && !(i == 0 && c == '*')) || (inPath && (c == ';' || c == '?'))) {
            escaped += c;
        } else {
            // Unsigned, so that bytes above 127 index digits correctly: 0xE9 gives "%e9".
            const auto byte = static_cast<unsigned char>(c);
            escaped += '%';
            escaped += digits[byte >> 4];
            escaped += digits[byte & 15];
        }
        // Too long a result empties the URI rather than cutting it, perhaps inside an escape.
        if (escaped.size() > maxUriLength) {
            uri.clear();
            return;
        }
    }
    uri = escaped;
}

// Empty text returns -1 and changes nothing.
int zelSdpSession::setControl(const std::string& text) {
    if (text.empty())
        return -1;
    control = text;
    hasControl = 1;
    return 0;
}

void zelSdpSession::setGroup(zelUInt32 number) {
    groupNumber = number;
    // Group 3 replaces the control text with "group3"; zero leaves that text as it was.
    if (number != 0)
        control = "group" + std::to_string(number);
}
