#include "protocols/rtsp/zelRTSPParser.h"

#include "protocols/rtsp/zelRTSPDate.h"
#include "protocols/rtsp/zelRTSPHeaders.h"
#include "protocols/rtsp/zelRTSPListHeaders.h"
#include "protocols/rtsp/zelRangeTime.h"
#include "protocols/rtsp/zelTransportHdr.h"

#include <cstdlib>
#include <cstring>
#include <istream>
#include <iterator>
#include <string>

namespace {

// A piece of the input; never outlives the parse.
struct Text {
    const char* data = nullptr;
    size_t size = 0;

    std::string str() const { return std::string(data, size); }
    bool is(const char* literal) const {
        return std::strlen(literal) == size && std::memcmp(data, literal, size) == 0;
    }
};

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isAlnum(char c) {
    return isLetter(c) || isDigit(c);
}

bool isWordChar(char c) {
    return isAlnum(c) || (c != 0 && std::strchr("!#$%&'+-.^_`|~", c));
}

bool isListWordChar(char c) {
    return isAlnum(c) || (c != 0 && std::strchr("!$&'()*+-./;=?@_", c));
}

bool isUrlPathChar(char c) {
    return isAlnum(c) || (c != 0 && std::strchr(";/?:@&=+$,-_.!*'()", c));
}

bool isSessionIdChar(char c) {
    return isAlnum(c) || c == '$' || c == '-' || c == '.' || c == '_';
}

bool equalsIgnoringCase(Text text, const char* name) {
    if (std::strlen(name) != text.size)
        return false;
    for (size_t i = 0; i < text.size; ++i) {
        const char a = text.data[i];
        const char b = name[i];
        const char lowerA = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
        const char lowerB = (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b;
        if (lowerA != lowerB)
            return false;
    }
    return true;
}

// Methods as the scanner reads them and as the message stores them.
struct Method {
    const char* text;
    const char* stored;
};
const Method methods[] = {
    {"PLAY", "PLAY"},
    {"PAUSE", "PAUSE"},
    {"SETUP", "SETUP"},
    {"RECORD", "RECORD"},
    {"OPTIONS", "OPTIONS"},
    {"TEARDOWN", "TEARDOWN"},
    {"REDIRECT", "REDIRECT"},
    {"DESCRIBE", "DESCRIBE"},
    {"ANNOUNCE", "ANNOUNCE"},
    {"GET_PARAMETER", "GET_PARAM"},
    {"SET_PARAMETER", "SET_PARAM"},
};

const Method* findMethod(Text text) {
    for (const Method& method : methods) {
        if (text.is(method.text))
            return &method;
    }
    return nullptr;
}

enum class Hdr {
    accept,
    acceptEncoding,
    acceptLanguage,
    allow,
    authorization,
    bandwidth,
    blocksize,
    cacheControl,
    conference,
    connection,
    contentBase,
    contentEncoding,
    contentLanguage,
    contentLength,
    contentLocation,
    contentType,
    cseq,
    date,
    expires,
    from,
    ifMatch,
    ifModifiedSince,
    lastModified,
    location,
    proxyAuthenticate,
    proxyRequire,
    publicMethods,
    range,
    referer,
    require,
    retryAfter,
    rtpInfo,
    scale,
    server,
    session,
    speed,
    timestamp,
    transport,
    unsupported,
    userAgent,
    vary,
    via,
    wwwAuthenticate,
    extension,
};

enum Where : unsigned { inRequest = 1, inResponse = 2, inBoth = 3 };

struct HeaderName {
    const char* name;
    Hdr id;
    unsigned where;
};

const HeaderName headerNames[] = {
    {"Accept", Hdr::accept, inRequest},
    {"Accept-Encoding", Hdr::acceptEncoding, inRequest},
    {"Accept-Language", Hdr::acceptLanguage, inRequest},
    {"Allow", Hdr::allow, inBoth},
    {"Authorization", Hdr::authorization, inRequest},
    {"Bandwidth", Hdr::bandwidth, inRequest},
    {"Blocksize", Hdr::blocksize, inRequest},
    {"Cache-Control", Hdr::cacheControl, inBoth},
    {"Conference", Hdr::conference, inRequest},
    {"Connection", Hdr::connection, inBoth},
    {"Content-Base", Hdr::contentBase, inBoth},
    {"Content-Encoding", Hdr::contentEncoding, inBoth},
    {"Content-Language", Hdr::contentLanguage, inBoth},
    {"Content-Length", Hdr::contentLength, inBoth},
    {"Content-Location", Hdr::contentLocation, inBoth},
    {"Content-Type", Hdr::contentType, inBoth},
    {"CSeq", Hdr::cseq, inBoth},
    {"Date", Hdr::date, inBoth},
    {"Expires", Hdr::expires, inBoth},
    {"From", Hdr::from, inRequest},
    {"If-Match", Hdr::ifMatch, inRequest},
    {"If-Modified-Since", Hdr::ifModifiedSince, inRequest},
    {"Last-Modified", Hdr::lastModified, inBoth},
    {"Location", Hdr::location, inResponse},
    {"Proxy-Authenticate", Hdr::proxyAuthenticate, inResponse},
    {"Proxy-Require", Hdr::proxyRequire, inRequest},
    {"Public", Hdr::publicMethods, inResponse},
    {"Range", Hdr::range, inBoth},
    {"Referer", Hdr::referer, inRequest},
    {"Require", Hdr::require, inRequest},
    {"Retry-After", Hdr::retryAfter, inResponse},
    {"RTP-Info", Hdr::rtpInfo, inResponse},
    {"Scale", Hdr::scale, inBoth},
    {"Server", Hdr::server, inResponse},
    {"Session", Hdr::session, inBoth},
    {"Speed", Hdr::speed, inBoth},
    {"Timestamp", Hdr::timestamp, inBoth},
    {"Transport", Hdr::transport, inBoth},
    {"Unsupported", Hdr::unsupported, inResponse},
    {"User-Agent", Hdr::userAgent, inRequest},
    {"Vary", Hdr::vary, inResponse},
    {"Via", Hdr::via, inBoth},
    {"WWW-Authenticate", Hdr::wwwAuthenticate, inResponse},
};

constexpr size_t maxToken = zelRTSPMessage::maxTextLength;
// Comments nest; the depth is bounded so that hostile text cannot exhaust the stack.
constexpr int maxCommentDepth = 32;

// Recursive descent over the text; every function returns false on the first
// error and leaves the cursor where it stopped.
class Grammar {
public:
    Grammar(const char* begin, const char* end, zelRTSPMessage& message)
        : m_p(begin), m_end(end), m_message(message) {}

    // Exactly one message: a second one would mix its start line and headers
    // into the record of the first.
    bool run() {
        if (!parseMessage() || m_p != m_end)
            return false;
        m_message.setKind(m_isRequest ? zelRTSPMessage::kindRequest : zelRTSPMessage::kindResponse);
        return true;
    }

private:
    // ---- scanning

    size_t lineEndAt(const char* q) const {
        if (q < m_end && *q == '\n')
            return 1;
        if (q + 1 < m_end && q[0] == '\r' && q[1] == '\n')
            return 2;
        return 0;
    }

    bool isBlank(const char* q) const { return q < m_end && (*q == ' ' || *q == '\t'); }

    // Controls other than the tab have no place inside a line.
    static bool isControl(char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    }

    // Blanks, tabs and folds (a line end followed by a blank or tab).
    void skipSpace() {
        for (;;) {
            if (isBlank(m_p)) {
                ++m_p;
                continue;
            }
            const size_t n = lineEndAt(m_p);
            if (n && isBlank(m_p + n)) {
                m_p += n + 1;
                continue;
            }
            return;
        }
    }

    char peek() {
        skipSpace();
        return m_p < m_end ? *m_p : 0;
    }

    bool accept(char c) {
        if (peek() != c)
            return false;
        ++m_p;
        return true;
    }

    bool expect(char c) { return accept(c); }

    bool lineEnd() {
        skipSpace();
        const size_t n = lineEndAt(m_p);
        if (!n)
            return false;
        m_p += n;
        return true;
    }

    bool atLineEnd() {
        skipSpace();
        return lineEndAt(m_p) != 0;
    }

    // A run of characters of one class after optional space; false when empty or too long.
    template <class Pred> bool run(Text& out, Pred pred) {
        skipSpace();
        const char* start = m_p;
        while (m_p < m_end && pred(*m_p))
            ++m_p;
        out = {start, static_cast<size_t>(m_p - start)};
        return out.size > 0 && out.size <= maxToken;
    }

    // The keyword at the cursor, not followed by a letter, digit or "_" (nor
    // "-" when dashContinues); the cursor moves only on a match.
    bool keyword(const char* word, bool dashContinues = false) {
        skipSpace();
        const size_t n = std::strlen(word);
        if (static_cast<size_t>(m_end - m_p) < n || std::memcmp(m_p, word, n) != 0)
            return false;
        const char* after = m_p + n;
        if (after < m_end && (isAlnum(*after) || *after == '_' || (dashContinues && *after == '-')))
            return false;
        m_p = after;
        return true;
    }

    bool word(Text& out) {
        skipSpace();
        if (m_p >= m_end || !isWordChar(*m_p))
            return false;
        const char* start = m_p++;
        while (m_p < m_end && (isWordChar(*m_p) || *m_p == '*'))
            ++m_p;
        out = {start, static_cast<size_t>(m_p - start)};
        return out.size <= maxToken;
    }

    bool quoted(Text& out) {
        skipSpace();
        if (m_p >= m_end || *m_p != '"')
            return false;
        const char* start = m_p;
        const char* close = static_cast<const char*>(
            std::memchr(m_p + 1, '"', static_cast<size_t>(m_end - m_p - 1)));
        if (!close)
            return false;
        m_p = close + 1;
        out = {start, static_cast<size_t>(m_p - start)};
        return out.size <= maxToken;
    }

    bool number(zelUInt32& value) {
        Text digits;
        if (!run(digits, isDigit))
            return false;
        zelUInt64 v = 0;
        for (size_t i = 0; i < digits.size; ++i) {
            v = v * 10 + static_cast<zelUInt64>(digits.data[i] - '0');
            if (v > 0xFFFFFFFFull)
                return false;
        }
        value = static_cast<zelUInt32>(v);
        return true;
    }

    // Digits with an optional fraction ("12", "12.5", "12."); with leadingDot also ".5".
    bool decimal(double& value, bool allowSign, bool leadingDot) {
        skipSpace();
        const char* start = m_p;
        if (allowSign && m_p < m_end && *m_p == '-')
            ++m_p;
        const char* digits = m_p;
        while (m_p < m_end && isDigit(*m_p))
            ++m_p;
        const bool whole = m_p > digits;
        if (m_p < m_end && *m_p == '.' && (whole || leadingDot)) {
            ++m_p;
            const char* fraction = m_p;
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
            if (!whole && m_p == fraction)
                return false;
        } else if (!whole) {
            return false;
        }
        if (static_cast<size_t>(m_p - start) > maxToken)
            return false;
        value = std::strtod(std::string(start, m_p).c_str(), nullptr);
        return true;
    }

    // "rtsp://" host [":" port] ["/" path]; endAtSeparators stops the path
    // at ";" and "," where a list separates the URL from what follows.
    bool url(Text& out, bool endAtSeparators = false) {
        skipSpace();
        static const char scheme[] = "rtsp://";
        const size_t schemeSize = sizeof scheme - 1;
        if (static_cast<size_t>(m_end - m_p) < schemeSize ||
            std::memcmp(m_p, scheme, schemeSize) != 0)
            return false;
        const char* start = m_p;
        const char* q = m_p + schemeSize;
        const char* host = q;
        while (q < m_end && (isAlnum(*q) || *q == '-' || *q == '.'))
            ++q;
        if (q == host)
            return false;
        if (q < m_end && *q == ':') {
            const char* port = ++q;
            while (q < m_end && isDigit(*q))
                ++q;
            if (q == port)
                return false;
        }
        if (q < m_end && *q == '/') {
            while (q < m_end) {
                if (*q == '%') {
                    if (m_end - q < 3 || !isHexDigit(q[1]) || !isHexDigit(q[2]))
                        break;
                    q += 3;
                } else if (isUrlPathChar(*q) && !(endAtSeparators && (*q == ';' || *q == ','))) {
                    ++q;
                } else {
                    break;
                }
            }
        }
        m_p = q;
        out = {start, static_cast<size_t>(q - start)};
        return out.size <= maxToken;
    }

    // The rest of the line with its folds, from right after the ":"; it must
    // hold a character other than blank, tab and ":".
    bool restOfLine(Text& out) {
        const char* start = m_p;
        const char* q = m_p;
        bool meaningful = false;
        while (q < m_end) {
            const size_t n = lineEndAt(q);
            if (n) {
                if (!isBlank(q + n))
                    break;
                q += n;
                continue;
            }
            if (isControl(*q))
                return false; // a lone CR would end the line for some peers
            if (*q != ' ' && *q != '\t' && *q != ':')
                meaningful = true;
            ++q;
        }
        m_p = q;
        out = {start, static_cast<size_t>(q - start)};
        return meaningful && out.size <= maxToken;
    }

    bool add(std::unique_ptr<zelRTSPHeader> header) {
        return m_message.addHeader(std::move(header));
    }

    // ---- messages

    bool parseMessage() {
        static const char version[] = "RTSP/";
        if (static_cast<size_t>(m_end - m_p) >= 5 && std::memcmp(m_p, version, 5) == 0) {
            m_isRequest = false;
            if (!parseStatusLine())
                return false;
        } else {
            m_isRequest = true;
            if (!parseRequestLine())
                return false;
        }
        for (;;) {
            const size_t n = lineEndAt(m_p);
            if (n) {
                m_p += n;
                return true;
            }
            if (!parseHeaderLine())
                return false;
        }
    }

    bool versionToken(Text& out) {
        skipSpace();
        if (m_end - m_p < 8 || std::memcmp(m_p, "RTSP/", 5) != 0 || !isDigit(m_p[5]) ||
            m_p[6] != '.' || !isDigit(m_p[7]))
            return false;
        out = {m_p, 8};
        m_p += 8;
        return true;
    }

    bool parseRequestLine() {
        Text name;
        if (!word(name))
            return false;
        const Method* method = findMethod(name);
        if (!method)
            return false;
        Text uri;
        if (accept('*'))
            uri = {"*", 1};
        else if (!url(uri))
            return false;
        Text version;
        if (!versionToken(version) || !lineEnd())
            return false;
        zelRTSPStartLine& line = m_message.startLine();
        line.method = method->stored;
        line.uri = uri.str();
        m_message.setVersion(version.str().c_str());
        return true;
    }

    bool parseStatusLine() {
        Text version;
        if (!versionToken(version))
            return false;
        skipSpace();
        // Three digits, the first not 0: codes below 100 would not be written back as three.
        if (m_end - m_p < 3 || m_p[0] < '1' || m_p[0] > '9' || !isDigit(m_p[1]) || !isDigit(m_p[2]))
            return false;
        const int code = (m_p[0] - '0') * 100 + (m_p[1] - '0') * 10 + (m_p[2] - '0');
        m_p += 3;
        // The reason keeps the blank after the code and stops at the line end.
        const char* start = m_p;
        while (m_p < m_end && !lineEndAt(m_p)) {
            if (isControl(*m_p))
                return false;
            ++m_p;
        }
        const size_t size = static_cast<size_t>(m_p - start);
        if (size == 0 || size > maxToken || !lineEndAt(m_p))
            return false;
        m_p += lineEndAt(m_p);
        zelRTSPStartLine& line = m_message.startLine();
        line.statusCode = static_cast<zelUInt16>(code);
        line.reason.assign(start, size);
        m_message.setVersion(version.str().c_str());
        return true;
    }

    bool parseHeaderLine() {
        // Names start at the line start, no blank before them.
        if (m_p >= m_end || !isWordChar(*m_p))
            return false;
        Text name;
        if (!word(name))
            return false;
        if (findMethod(name))
            return false; // a method name is never a header name
        Hdr id = Hdr::extension;
        unsigned where = inBoth;
        for (const HeaderName& h : headerNames) {
            if (equalsIgnoringCase(name, h.name)) {
                id = h.id;
                where = h.where;
                break;
            }
        }
        if (!(where & (m_isRequest ? inRequest : inResponse)))
            return false;
        if (id == Hdr::vary)
            return lineEnd();
        if (!expect(':'))
            return false;
        if (!parseValue(id, name))
            return false;
        return lineEnd();
    }

    bool parseValue(Hdr id, Text name) {
        switch (id) {
        case Hdr::accept:
            return parseAccept();
        case Hdr::acceptEncoding:
            return parseWordList("accept-encoding", true);
        case Hdr::connection:
            return parseWordList("connection", false);
        case Hdr::contentEncoding:
            return parseWordList("content-encoding", false);
        case Hdr::allow:
            return parseMethodList("allow", true);
        case Hdr::publicMethods:
            return parseMethodList("public", false);
        case Hdr::proxyRequire:
            return parseListWords("proxy-require");
        case Hdr::require:
            return parseListWords("require");
        case Hdr::unsupported:
            return parseListWords("unsupported");
        case Hdr::conference: {
            Text text;
            return run(text, isListWordChar) && add(std::make_unique<zelConferenceHdr>(text.str()));
        }
        case Hdr::bandwidth:
            return parseNumberHeader<zelBWHdr>();
        case Hdr::blocksize:
            return parseNumberHeader<zelBlkSizeHdr>();
        case Hdr::contentLength:
            return parseNumberHeader<zelContLenHdr>();
        case Hdr::cseq:
            return parseNumberHeader<zelCSeqHdr>();
        case Hdr::contentBase:
            return parseUrlHeader<zelContBaseHdr>();
        case Hdr::contentLocation:
            return parseUrlHeader<zelContLocnHdr>();
        case Hdr::location:
            return parseUrlHeader<zelLocationHdr>();
        case Hdr::referer:
            return parseUrlHeader<zelRefererHdr>();
        case Hdr::contentLanguage:
            return parseContentLanguage();
        case Hdr::contentType:
            return parseContentType();
        case Hdr::date:
            return parseDateHeader("date");
        case Hdr::expires:
            return parseDateHeader("expires");
        case Hdr::ifModifiedSince:
            return parseDateHeader("if-modified-since");
        case Hdr::lastModified:
            return parseDateHeader("last-modified");
        case Hdr::retryAfter:
            return parseRetryAfter();
        case Hdr::range:
            return parseRange();
        case Hdr::rtpInfo:
            return parseRtpInfo();
        case Hdr::scale: {
            double value = 0;
            return decimal(value, true, false) && add(std::make_unique<zelScaleHdr>(value));
        }
        case Hdr::speed: {
            double value = 0;
            return decimal(value, false, false) && add(std::make_unique<zelSpeedHdr>(value));
        }
        case Hdr::timestamp:
            return parseTimestamp();
        case Hdr::session:
            return parseSession();
        case Hdr::transport:
            return parseTransport();
        case Hdr::server:
        case Hdr::userAgent:
            return parseProducts(id == Hdr::server);
        case Hdr::extension: {
            Text text;
            if (!restOfLine(text))
                return false;
            return add(std::make_unique<zelExtnHdr>(name.str(), text.str()));
        }
        case Hdr::acceptLanguage:
        case Hdr::from: {
            Text text;
            return restOfLine(text);
        }
        case Hdr::authorization:
            return parseAuthorization();
        case Hdr::cacheControl:
            return parseCacheControl();
        case Hdr::ifMatch:
            return parseIfMatch();
        case Hdr::proxyAuthenticate:
        case Hdr::wwwAuthenticate:
            return parseAuthenticate();
        case Hdr::via:
            return parseVia();
        case Hdr::vary:
            return true;
        }
        return false;
    }

    // ---- values

    template <class H> bool parseNumberHeader() {
        zelUInt32 value = 0;
        return number(value) && add(std::make_unique<H>(value));
    }

    template <class H> bool parseUrlHeader() {
        Text text;
        return url(text) && add(std::make_unique<H>(text.str()));
    }

    bool listFull(size_t size) const { return size >= static_cast<size_t>(zelMaxHeaderEntries); }

    bool parseWordList(const char* headerName, bool mayBeEmpty) {
        zelStrList words;
        if (!atLineEnd() || !mayBeEmpty) {
            do {
                Text text;
                if (listFull(words.size()) || !word(text))
                    return false;
                words.push_back(text.str());
            } while (accept(','));
        }
        return add(std::make_unique<zelStrListHdr>(headerName, std::move(words)));
    }

    bool parseMethodList(const char* headerName, bool mayBeEmpty) {
        zelStrList words;
        if (!atLineEnd() || !mayBeEmpty) {
            do {
                Text text;
                if (listFull(words.size()) || !word(text))
                    return false;
                const Method* method = findMethod(text);
                words.push_back(method ? std::string(method->stored) : text.str());
            } while (accept(','));
        }
        return add(std::make_unique<zelStrListHdr>(headerName, std::move(words)));
    }

    bool parseListWords(const char* headerName) {
        zelStrList words;
        do {
            Text text;
            if (listFull(words.size()) || !run(text, isListWordChar))
                return false;
            words.push_back(text.str());
        } while (accept(','));
        return add(std::make_unique<zelStrListHdr>(headerName, std::move(words)));
    }

    // T "=" T or T "=" Q
    bool parameterValue() {
        Text value;
        if (peek() == '"')
            return quoted(value);
        return word(value);
    }

    bool qValue(double& q) {
        Text text;
        if (!run(text, [](char c) { return isDigit(c) || c == '.'; }))
            return false;
        const char* d = text.data;
        const size_t n = text.size;
        if (d[0] != '0' && d[0] != '1')
            return false;
        if (n > 1) {
            if (d[1] != '.' || n > 5)
                return false;
            for (size_t i = 2; i < n; ++i) {
                if (!isDigit(d[i]) || (d[0] == '1' && d[i] != '0'))
                    return false;
            }
        }
        q = std::strtod(text.str().c_str(), nullptr);
        return true;
    }

    bool parseAccept() {
        auto header = std::make_unique<zelAcceptHdr>();
        if (atLineEnd())
            return add(std::move(header));
        do {
            zelAcceptEntry entry;
            Text type;
            if (accept('*')) {
                entry.type = "*";
                if (!expect('/') || !expect('*'))
                    return false;
                entry.subtype = "*";
            } else {
                if (!word(type) || !expect('/'))
                    return false;
                entry.type = type.str();
                Text subtype;
                if (accept('*'))
                    entry.subtype = "*";
                else if (word(subtype))
                    entry.subtype = subtype.str();
                else
                    return false;
            }
            bool seenQ = false;
            entry.q = 1.0;
            while (accept(';')) {
                skipSpace();
                if (!seenQ && m_end - m_p >= 2 && m_p[0] == 'q' && m_p[1] == '=') {
                    m_p += 2;
                    if (!qValue(entry.q))
                        return false;
                    seenQ = true;
                    continue;
                }
                Text parameter;
                if (!word(parameter))
                    return false;
                if (accept('=')) {
                    if (!parameterValue())
                        return false;
                } else if (!seenQ) {
                    return false; // a bare item only follows the q-value
                }
            }
            if (listFull(header->getEntries().size()))
                return false;
            header->getEntries().push_back(std::move(entry));
        } while (accept(','));
        return add(std::move(header));
    }

    bool parseContentLanguage() {
        std::vector<zelLangTag> tags;
        do {
            zelLangTag tag;
            do {
                Text subtag;
                if (listFull(tag.size()) || !run(subtag, isLetter))
                    return false;
                tag.push_back(subtag.str());
            } while (accept('-'));
            if (listFull(tags.size()))
                return false;
            tags.push_back(std::move(tag));
        } while (accept(','));
        return add(std::make_unique<zelContLangHdr>(std::move(tags)));
    }

    bool parseContentType() {
        Text type;
        Text subtype;
        if (!word(type) || !expect('/') || !word(subtype))
            return false;
        while (accept(';')) {
            Text parameter;
            if (!word(parameter) || !expect('=') || !parameterValue())
                return false;
        }
        return add(std::make_unique<zelContTypeHdr>(zelMediaType{type.str(), subtype.str()}));
    }

    // ---- dates

    bool fixedPattern(Text& out, const char* pattern) {
        // pattern: 'd' digit, 'a' letter, anything else itself
        skipSpace();
        const size_t n = std::strlen(pattern);
        if (static_cast<size_t>(m_end - m_p) < n)
            return false;
        for (size_t i = 0; i < n; ++i) {
            const char c = m_p[i];
            const bool fits = pattern[i] == 'd'   ? isDigit(c)
                              : pattern[i] == 'a' ? isLetter(c)
                                                  : c == pattern[i];
            if (!fits)
                return false;
        }
        const char* after = m_p + n;
        if (after < m_end && isAlnum(*after))
            return false;
        out = {m_p, n};
        m_p = after;
        return true;
    }

    bool isMonth(const char* text) {
        for (const char* month : zelShortMonths) {
            if (std::memcmp(text, month, 3) == 0)
                return true;
        }
        return false;
    }

    bool date(zelRTSPDate& out) {
        Text weekday;
        if (!run(weekday, isLetter))
            return false;
        bool isShort = false;
        bool isLong = false;
        for (int d = 0; d < 7; ++d) {
            isShort = isShort || weekday.is(zelShortWeekdays[d]);
            isLong = isLong || weekday.is(zelLongWeekdays[d]);
        }
        const std::string weekdayText = weekday.str();
        Text dmy;
        Text time;
        zelUInt8 form = 0;
        if (isShort && accept(',')) {
            form = dateFormRfc1123;
            if (!fixedPattern(dmy, "dd aaa dddd") || !isMonth(dmy.data + 3))
                return false;
        } else if (isLong && accept(',')) {
            form = dateFormRfc850;
            if (!fixedPattern(dmy, "dd-aaa-dd") || !isMonth(dmy.data + 3))
                return false;
        } else if (isShort) {
            form = dateFormAsctime;
            if (!fixedPattern(dmy, "aaa dd") || !isMonth(dmy.data))
                return false;
        } else {
            return false;
        }
        if (!fixedPattern(time, "dd:dd:dd"))
            return false;
        zelRTSPDate value;
        if (!parseDateParts(value, time.str().c_str(), weekdayText.c_str(), dmy.str().c_str(),
                            form))
            return false;
        if (form == dateFormAsctime) {
            Text year;
            if (!fixedPattern(year, "dddd"))
                return false;
            const int years = std::atoi(year.str().c_str());
            if (years < 1900)
                return false;
            value.year = years - 1900;
        } else if (!keyword("GMT")) {
            return false;
        }
        out = value;
        return true;
    }

    bool parseDateHeader(const char* headerName) {
        zelRTSPDate value;
        return date(value) && add(std::make_unique<zelDateHdr>(headerName, value));
    }

    bool parseRetryAfter() {
        if (isDigit(peek())) {
            zelUInt32 seconds = 0;
            return number(seconds) && add(std::make_unique<zelRetryHdr>(seconds));
        }
        zelRTSPDate value;
        return date(value) && add(std::make_unique<zelRetryHdr>(value));
    }

    // ---- range

    bool rangeTimeText(Text& out) {
        return run(out, [](char c) { return isDigit(c) || c == ':' || c == '.'; });
    }

    // npt: "now", seconds or a colon time; smpte kinds: a colon time.
    bool rangeTime(zelUInt8 kind, double& value) {
        if (kind == rangeNpt && keyword("now")) {
            value = -1.0;
            return true;
        }
        Text text;
        if (!rangeTimeText(text))
            return false;
        const std::string s = text.str();
        if (s.find(':') != std::string::npos) {
            value = parseColonTime(s.c_str(), kind == rangeNpt ? rangeNpt : rangeSmpte);
            return value != -1.0;
        }
        if (kind != rangeNpt)
            return false;
        // seconds: digits with an optional fraction
        const size_t dot = s.find('.');
        if (dot == 0 || (dot != std::string::npos && s.find('.', dot + 1) != std::string::npos))
            return false;
        value = std::strtod(s.c_str(), nullptr);
        return true;
    }

    bool clockTime(double& value) {
        Text text;
        if (!run(text, [](char c) { return isDigit(c) || c == 'T' || c == 'Z' || c == '.'; }))
            return false;
        const char* d = text.data;
        const size_t n = text.size;
        if (n < 16 || d[8] != 'T' || d[n - 1] != 'Z')
            return false;
        for (size_t i = 0; i < 15; ++i) {
            if (i != 8 && !isDigit(d[i]))
                return false;
        }
        if (n > 16) {
            if (d[15] != '.')
                return false;
            for (size_t i = 16; i + 1 < n; ++i) {
                if (!isDigit(d[i]))
                    return false;
            }
        }
        value = parseClockTime(text.str().c_str());
        return value != -1.0;
    }

    bool rangeSpec(zelRangeSpec& spec) {
        if (keyword("npt"))
            spec.kind = rangeNpt;
        else if (keyword("smpte-30-drop"))
            spec.kind = rangeSmpte30Drop;
        else if (keyword("smpte-25"))
            spec.kind = rangeSmpte25;
        else if (keyword("smpte"))
            spec.kind = rangeSmpte;
        else if (keyword("clock"))
            spec.kind = rangeClock;
        else
            return false;
        if (!expect('='))
            return false;
        spec.start = spec.end = -1.0;
        bool hasStart = false;
        if (peek() != '-') {
            if (!(spec.kind == rangeClock ? clockTime(spec.start)
                                          : rangeTime(spec.kind, spec.start)))
                return false;
            hasStart = true;
        } else if (spec.kind != rangeNpt) {
            return false; // only npt may leave the start out
        }
        if (!expect('-'))
            return false;
        const char next = peek();
        const bool endFollows = next != ',' && next != ';' && !atLineEnd();
        if (!hasStart && !endFollows)
            return false;
        if (endFollows) {
            if (!(spec.kind == rangeClock ? clockTime(spec.end) : rangeTime(spec.kind, spec.end)))
                return false;
            if (hasStart && spec.end < spec.start)
                return false;
        }
        return true;
    }

    bool parseRange() {
        auto header = std::make_unique<zelRangeHdr>();
        do {
            zelRangeSpec spec;
            if (listFull(header->getSpecs().size()) || !rangeSpec(spec))
                return false;
            header->getSpecs().push_back(spec);
        } while (accept(','));
        if (accept(';')) {
            double time = -1.0;
            if (!keyword("time") || !expect('=') || !clockTime(time))
                return false;
            header->setTime(time);
        }
        return add(std::move(header));
    }

    // ---- RTP-Info

    bool rtpInfoField(zelRTPInfoEntry& entry, bool& sawSeq, bool& sawTime) {
        zelUInt32 value = 0;
        if (!sawSeq && keyword("seq")) {
            if (!expect('=') || !number(value))
                return false;
            entry.seq = value;
            sawSeq = true;
            return true;
        }
        if (!sawTime && keyword("rtptime")) {
            if (!expect('=') || !number(value))
                return false;
            entry.rtptime = value;
            sawTime = true;
            return true;
        }
        return false;
    }

    bool parseRtpInfo() {
        auto header = std::make_unique<zelRTPinfoHdr>();
        do {
            zelRTPInfoEntry entry;
            Text text;
            if (!keyword("url") || !expect('=') || !url(text, true) || !expect(';'))
                return false;
            entry.url = text.str();
            bool sawSeq = false;
            bool sawTime = false;
            if (!rtpInfoField(entry, sawSeq, sawTime))
                return false;
            if (accept(';') && !rtpInfoField(entry, sawSeq, sawTime))
                return false;
            if (listFull(header->getEntries().size()))
                return false;
            header->getEntries().push_back(std::move(entry));
        } while (accept(','));
        return add(std::move(header));
    }

    // ---- session, timestamp

    bool parseSession() {
        Text id;
        if (!run(id, isSessionIdChar))
            return false;
        zelUInt32 timeout = zelSessionHdr::noTimeout;
        if (accept(';')) {
            if (!keyword("timeout") || !expect('=') || !number(timeout))
                return false;
        }
        return add(std::make_unique<zelSessionHdr>(id.str(), timeout));
    }

    bool parseTimestamp() {
        double value = 0;
        double delay = -1.0;
        if (!decimal(value, false, true))
            return false;
        if (!atLineEnd() && !decimal(delay, false, true))
            return false;
        return add(std::make_unique<zelTimestampHdr>(value, delay));
    }

    // ---- transport

    // "=a" or "=a-b" (b -1 when absent) into first and second, the first time
    // the parameter is seen; later repeats are read and ignored.
    template <typename T> bool transportPair(bool& seen, zelInt64 limit, T& first, T& second) {
        zelUInt32 a = 0;
        if (!expect('=') || !number(a) || a > limit)
            return false;
        zelInt64 b = -1;
        if (accept('-')) {
            zelUInt32 value = 0;
            if (!number(value) || value > limit)
                return false;
            b = value;
        }
        if (!seen) {
            first = static_cast<T>(a);
            second = static_cast<T>(b);
            seen = true;
        }
        return true;
    }

    bool transportSpec(zelTransportSpec& spec) {
        if (!keyword("RTP") || !expect('/'))
            return false;
        if (keyword("AVP"))
            spec.profile = "AVP";
        else if (keyword("MP4"))
            spec.profile = "MP4";
        else
            return false;
        spec.lowerTransport = spec.profile == "AVP" ? "UDP" : "TCP";
        if (accept('/')) {
            if (keyword("TCP"))
                spec.lowerTransport = "TCP";
            else if (keyword("UDP"))
                spec.lowerTransport = "UDP";
            else
                return false;
        }
        spec.multicast = 1;
        bool seenDestination = false, seenTtl = false, seenLayers = false, seenSsrc = false,
             seenMode = false, seenInterleaved = false, seenPort = false, seenClient = false,
             seenServer = false;
        while (accept(';')) {
            if (keyword("unicast")) {
                spec.unicast = 1;
                spec.multicast = 0;
            } else if (keyword("multicast")) {
            } else if (keyword("append")) {
                spec.append = 1;
            } else if (keyword("destination")) {
                if (accept('=')) {
                    Text host;
                    if (!run(host, [](char c) { return isAlnum(c) || c == '.'; }))
                        return false;
                    if (!seenDestination)
                        spec.destination = host.str();
                }
                seenDestination = true;
            } else if (keyword("ttl")) {
                Text digits;
                if (!expect('=') || !run(digits, isDigit) || digits.size > 3)
                    return false;
                if (!seenTtl)
                    spec.ttl = static_cast<zelInt16>(std::atoi(digits.str().c_str()));
                seenTtl = true;
            } else if (keyword("layers")) {
                zelUInt32 value = 0;
                if (!expect('=') || !number(value) || value > 32767)
                    return false;
                if (!seenLayers)
                    spec.layers = static_cast<zelInt16>(value);
                seenLayers = true;
            } else if (keyword("ssrc")) {
                Text digits;
                if (!expect('=') || !run(digits, isHexDigit) || digits.size != 8)
                    return false;
                if (!seenSsrc)
                    spec.ssrc =
                        static_cast<zelUInt32>(std::strtoul(digits.str().c_str(), nullptr, 16));
                seenSsrc = true;
            } else if (keyword("mode")) {
                zelStrList modes;
                if (!expect('=') || !expect('"'))
                    return false;
                do {
                    if (listFull(modes.size()))
                        return false;
                    if (keyword("PLAY"))
                        modes.push_back("PLAY");
                    else if (keyword("RECORD"))
                        modes.push_back("RECORD");
                    else
                        return false;
                } while (accept(','));
                if (!expect('"'))
                    return false;
                if (!seenMode)
                    spec.mode = std::move(modes);
                seenMode = true;
            } else if (keyword("interleaved")) {
                if (!transportPair(seenInterleaved, 255, spec.interleavedFirst,
                                   spec.interleavedSecond))
                    return false;
            } else if (keyword("port")) {
                if (!transportPair(seenPort, INT32_MAX, spec.portFirst, spec.portSecond))
                    return false;
            } else if (keyword("client_port")) {
                if (!transportPair(seenClient, INT32_MAX, spec.clientPortFirst,
                                   spec.clientPortSecond))
                    return false;
            } else if (keyword("server_port")) {
                if (!transportPair(seenServer, INT32_MAX, spec.serverPortFirst,
                                   spec.serverPortSecond))
                    return false;
            } else {
                return false;
            }
        }
        return true;
    }

    bool parseTransport() {
        auto header = std::make_unique<zelTransportHdr>();
        do {
            zelTransportSpec spec;
            if (listFull(header->getSpecs().size()) || !transportSpec(spec))
                return false;
            header->getSpecs().push_back(std::move(spec));
        } while (accept(','));
        return add(std::move(header));
    }

    // ---- products and comments

    // "(" text ")" or "(" comment ")"; out receives the text without parentheses.
    bool comment(std::string& out, int depth) {
        if (!accept('(') || depth > maxCommentDepth)
            return false;
        if (peek() == '(') {
            if (!comment(out, depth + 1))
                return false;
        } else {
            // the text keeps its blanks, folds included
            const char* start = m_p;
            while (m_p < m_end && *m_p != '(' && *m_p != ')' &&
                   ((*m_p >= 32 && *m_p < 127) || *m_p == '\t'))
                ++m_p;
            if (m_p == start || static_cast<size_t>(m_p - start) > maxToken)
                return false;
            out.assign(start, m_p);
        }
        return expect(')');
    }

    bool parseProducts(bool isServer) {
        std::string text;
        bool first = true;
        do {
            std::string item;
            if (peek() == '(') {
                if (!comment(item, 0))
                    return false;
            } else {
                Text product;
                if (!word(product))
                    return false;
                item = product.str();
                if (accept('/')) {
                    Text version;
                    if (!word(version))
                        return false;
                    item += '/';
                    item += version.str();
                }
            }
            if (first) {
                text = item;
                first = false;
            } else if (text.size() + item.size() < 1024) {
                text += ' ';
                text += item;
            }
        } while (!atLineEnd());
        if (isServer)
            return add(std::make_unique<zelServerHdr>(text));
        return add(std::make_unique<zelUserAgentHdr>(text));
    }

    bool parseVia() {
        do {
            Text text;
            if (!word(text))
                return false;
            if (accept('/') && !word(text))
                return false;
            if (!word(text))
                return false;
            if (accept(':') && !word(text))
                return false;
            if (peek() == '(') {
                std::string ignored;
                if (!comment(ignored, 0))
                    return false;
            }
        } while (accept(','));
        return true;
    }

    // ---- headers read for their syntax only

    bool nameQuotedPairs() {
        do {
            Text name;
            Text value;
            if (!word(name) || !expect('=') || !quoted(value))
                return false;
        } while (accept(','));
        return true;
    }

    bool parseAuthorization() {
        if (keyword("Basic")) {
            Text credentials;
            return run(credentials,
                       [](char c) { return isAlnum(c) || c == '+' || c == '/' || c == '='; });
        }
        Text scheme;
        if (!word(scheme))
            return false;
        if (atLineEnd())
            return true;
        return nameQuotedPairs();
    }

    bool parseCacheControl() {
        static const char* const directives[] = {
            "no-cache", "max-stale",    "min-fresh",       "only-if-cached",  "public",
            "private",  "no-transform", "must-revalidate", "proxy-revalidate"};
        do {
            bool known = false;
            for (const char* directive : directives) {
                if (keyword(directive, true)) {
                    known = true;
                    break;
                }
            }
            if (known)
                continue;
            if (keyword("max-age", true)) {
                zelUInt32 seconds = 0;
                if (!expect('=') || !number(seconds))
                    return false;
                continue;
            }
            Text name;
            if (isDigit(peek()) || !word(name))
                return false;
            if (accept('=')) {
                Text value;
                if (peek() == '"') {
                    if (!quoted(value))
                        return false;
                } else if (isDigit(peek()) || !word(value)) {
                    return false;
                }
            }
        } while (accept(','));
        return true;
    }

    bool parseIfMatch() {
        if (accept('*'))
            return true;
        do {
            skipSpace();
            if (m_end - m_p >= 2 && m_p[0] == 'W' && m_p[1] == '/')
                m_p += 2;
            Text tag;
            if (!quoted(tag))
                return false;
            accept(',');
        } while (!atLineEnd());
        return true;
    }

    bool parseAuthenticate() {
        Text scheme;
        Text realm;
        if (!word(scheme) || !keyword("realm") || !expect('=') || !quoted(realm))
            return false;
        if (atLineEnd())
            return true;
        return nameQuotedPairs();
    }

    const char* m_p;
    const char* m_end;
    zelRTSPMessage& m_message;
    bool m_isRequest = true;
};

} // namespace

zelRTSPParser::zelRTSPParser() = default;

zelRTSPParser::~zelRTSPParser() = default;

std::unique_ptr<zelRTSPMessage> zelRTSPParser::parse(const char* begin, const char* end, bool* ok) {
    auto message = std::make_unique<zelRTSPMessage>();
    bool accepted = false;
    if (begin && end && begin <= end) {
        Grammar grammar(begin, end, *message);
        accepted = grammar.run();
    }
    if (ok)
        *ok = accepted;
    return message;
}

std::unique_ptr<zelRTSPMessage> zelRTSPParser::parse(std::istream* in, std::ostream* /*out*/,
                                                     bool* ok) {
    std::string text;
    if (in)
        text.assign(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
    return parse(text.data(), text.data() + text.size(), ok);
}
