/*
 * Splits a URL or local path into the parts that the getters hand out. setUrl clears the old
 * parts, looks for a supported scheme, then takes one of three routes: parseFileUrl for "file", a
 * verbatim copy for text without a scheme that starts with "/", and parseNetworkUrl for the rest,
 * relative and drive-letter paths included. Positions are offsets into the whole text, and a
 * negative find result means not found.
 */
#include "runtime/zelUrl.h"

#include <cctype>
#include <cstring>

namespace {

const char* const supportedSchemes[] = {"data", "http", "https", "ftp", "rtsp", "rtp", "file"};

struct DefaultPort {
    const char* scheme;
    zelUInt16 port;
};

const DefaultPort defaultPorts[] = {{"http", 80}, {"https", 443}, {"rtsp", 554}, {"ftp", 21}};

// A scheme without a row, and an empty scheme, get 0. The comparison expects lower case, which is
// how setUrl stores the scheme.
zelUInt16 defaultPortOf(const zelString& scheme) {
    for (const auto& entry : defaultPorts) {
        if (scheme == entry.scheme)
            return entry.port;
    }
    return 0;
}

int skipSlashes(const zelString& text, int from) {
    const char* const characters = text.getText();
    const int length = text.getLength();
    while (from < length && characters[from] == '/')
        ++from;
    return from;
}

bool startsWithDriveLetter(const zelString& text) {
    const char* const characters = text.getText();
    // The length test comes first so that both characters exist; the cast keeps isalpha defined
    // for bytes that are negative as char.
    return text.getLength() >= 2 && std::isalpha(static_cast<unsigned char>(characters[0])) &&
           characters[1] == ':';
}

// The C library's atoi of text[first, end) kept to its low 16 bits, computed
// without atoi's overflow for long digit runs.
zelUInt16 portOf(const zelString& text, int first, int end) {
    const char* const characters = text.getText();
    int at = first;
    while (at < end && std::isspace(static_cast<unsigned char>(characters[at])))
        ++at;
    bool negative = false;
    if (at < end && (characters[at] == '-' || characters[at] == '+'))
        negative = characters[at++] == '-';
    // Unsigned arithmetic wraps modulo 2^32, a multiple of 65536, so the low 16 bits stay right
    // however long the digit run is: "65616" gives 80 and "-1" gives 65535.
    zelUInt32 value = 0;
    for (; at < end && characters[at] >= '0' && characters[at] <= '9'; ++at)
        value = value * 10 + static_cast<zelUInt32>(characters[at] - '0');
    if (negative)
        value = 0 - value;
    return static_cast<zelUInt16>(value & 0xffff);
}

} // namespace

bool isSupportedScheme(const char* text) {
    if (!text)
        return false;
    for (const char* scheme : supportedSchemes) {
        if (std::strcmp(text, scheme) == 0)
            return true;
    }
    return false;
}

zelUrl::zelUrl(const char* text) {
    setUrl(text);
}

void zelUrl::clear() {
    m_url.empty();
    m_scheme.empty();
    m_user.empty();
    m_password.empty();
    m_host.empty();
    m_port = 0;
    m_path.empty();
    m_query.empty();
}

void zelUrl::setUrl(const char* text) {
    // Runs before the empty check, so an empty text leaves nothing of the previous URL behind.
    clear();
    zelString url(text);
    if (url.isEmpty())
        return;

    // A Windows path such as C:\x has no scheme and goes on after its colon.
    int start = 0;
    const int colon = url.find(":");
    if (colon >= 0) {
        zelString candidate = url.left(colon);
        candidate.makeLower();
        if (isSupportedScheme(candidate.getText())) {
            m_scheme = candidate;
            // Lower-casing these ASCII names keeps their length, so colon still points at the ":";
            // the rest of the text keeps its case.
            url = candidate + url.mid(colon);
        }
        start = colon + 1;
    }

    if (m_scheme == "file") {
        parseFileUrl(url, start);
    } else if (m_scheme.isEmpty() && url.getText()[0] == '/') {
        // An absolute local path stays as written: back slashes are ordinary
        // name characters here, and the path is the whole text.
        m_path = url;
        m_url = url;
    } else {
        parseNetworkUrl(url, start);
    }
}

void zelUrl::parseFileUrl(const zelString& text, int start) {
    zelString path = text.mid(skipSlashes(text, start));
    if (!path.isEmpty() && !startsWithDriveLetter(path))
        path = "/" + path;
    m_path = path;
    m_url = text;
}

void zelUrl::parseNetworkUrl(zelString text, int start) {
    // Has to precede the searches below, which look for "/" alone. The text is a by-value copy, so
    // the caller's string is not changed.
    text.replace("\\", "/");
    start = skipSlashes(text, start);
    const int length = text.getLength();
    const int pathSlash = text.find("/", start);
    const int hostEnd = pathSlash >= 0 ? pathSlash : length;

    // User information only before the first "/"; an "@" elsewhere belongs to host or path.
    int hostStart = start;
    if (pathSlash >= 0) {
        const int at = text.find("@", start);
        if (at >= 0 && at < pathSlash) {
            const zelString userInfo = text.mid(start, at - start);
            const int separator = userInfo.find(":");
            if (separator >= 0) {
                m_user = userInfo.left(separator);
                m_password = userInfo.mid(separator + 1);
            } else {
                m_user = userInfo;
            }
            hostStart = at + 1;
        }
    }

    // An IPv6 host is written in brackets, its colons inside them: the port's colon follows
    // the closing bracket. The host keeps its brackets, as the URL writes it.
    int portSearch = hostStart;
    if (hostStart < hostEnd && text.getText()[hostStart] == '[') {
        const int close = text.find("]", hostStart);
        if (close >= 0 && close < hostEnd)
            portSearch = close;
    }
    const int portColon = text.find(":", portSearch);
    if (portColon >= 0 && portColon < hostEnd) {
        m_port = portOf(text, portColon + 1, hostEnd);
        m_host = text.mid(hostStart, portColon - hostStart);
    } else {
        m_port = defaultPortOf(m_scheme);
        m_host = text.mid(hostStart, hostEnd - hostStart);
    }

    if (pathSlash >= 0) {
        const int pathStart = pathSlash + 1;
        const int semicolon = text.find(";", pathStart);
        const int question = text.find("?", pathStart);
        const int hash = text.find("#", pathStart);
        // The ";" is tested first: "a/b;v=1?x=2" after the host gives the path "a/b" and no query.
        if (semicolon >= 0) {
            m_path = text.mid(pathStart, semicolon - pathStart);
        } else if (question >= 0) {
            m_path = text.mid(pathStart, question - pathStart);
            m_query = text.mid(question + 1);
        } else if (hash >= 0) {
            m_path = text.mid(pathStart, hash - pathStart);
        } else {
            m_path = text.mid(pathStart);
        }
    }
    m_url = text;
}

zelString zelUrl::getFileName() const {
    zelString path = m_path;
    path.replace("\\", "/");
    return path.mid(path.reverseFind('/') + 1);
}

zelString zelUrl::getLocalPath() const {
    if (m_scheme == "file")
        return m_path;
    // The path alone would lose its first folder: parseNetworkUrl splits "videos/a.mp4" into host
    // "videos" and path "a.mp4", so the whole text is returned instead.
    return m_scheme.isEmpty() ? m_url : zelString();
}
