/*
 * Reads the header text of one RTSP message in a single pass into a new zelRTSPMessage. The first
 * five characters decide between a request line and a status line; header lines then follow until
 * the empty line. The start-line methods and the header value grammar share one scanner, so each
 * step must leave the cursor exactly where the next one starts. The first false ends the parse and
 * travels up to parse, which returns the partly filled message all the same.
 */
#include "protocols/rtsp/zelRTSPParser.h"

#include "protocols/rtsp/zelRTSPHeaderGrammar.h"
#include "protocols/rtsp/zelRTSPScanner.h"

#include <istream>
#include <iterator>
#include <string>

// The URI and the reason are stored through startLine(), which checks no length, so the scanner's
// token limit is what keeps them within maxTextLength.
static_assert(zelRTSPScanner::maxToken == zelRTSPMessage::maxTextLength,
              "a token the scanner reads fits the message");

namespace {

// Bit flags: inBoth is 1 | 2, so a single & with the kind of the current message tells whether a
// header may appear in it.
enum Where : unsigned { inRequest = 1, inResponse = 2, inBoth = 3 };

struct HeaderName {
    const char* name;
    zelRTSPHeaderId id;
    unsigned where;
};

const HeaderName headerNames[] = {
    {"Accept", zelRTSPHeaderId::accept, inRequest},
    {"Accept-Encoding", zelRTSPHeaderId::acceptEncoding, inRequest},
    {"Accept-Language", zelRTSPHeaderId::acceptLanguage, inRequest},
    {"Allow", zelRTSPHeaderId::allow, inBoth},
    {"Authorization", zelRTSPHeaderId::authorization, inRequest},
    {"Bandwidth", zelRTSPHeaderId::bandwidth, inRequest},
    {"Blocksize", zelRTSPHeaderId::blocksize, inRequest},
    {"Cache-Control", zelRTSPHeaderId::cacheControl, inBoth},
    {"Conference", zelRTSPHeaderId::conference, inRequest},
    {"Connection", zelRTSPHeaderId::connection, inBoth},
    {"Content-Base", zelRTSPHeaderId::contentBase, inBoth},
    {"Content-Encoding", zelRTSPHeaderId::contentEncoding, inBoth},
    {"Content-Language", zelRTSPHeaderId::contentLanguage, inBoth},
    {"Content-Length", zelRTSPHeaderId::contentLength, inBoth},
    {"Content-Location", zelRTSPHeaderId::contentLocation, inBoth},
    {"Content-Type", zelRTSPHeaderId::contentType, inBoth},
    {"CSeq", zelRTSPHeaderId::cseq, inBoth},
    {"Date", zelRTSPHeaderId::date, inBoth},
    {"Expires", zelRTSPHeaderId::expires, inBoth},
    {"From", zelRTSPHeaderId::from, inRequest},
    {"If-Match", zelRTSPHeaderId::ifMatch, inRequest},
    {"If-Modified-Since", zelRTSPHeaderId::ifModifiedSince, inRequest},
    {"Last-Modified", zelRTSPHeaderId::lastModified, inBoth},
    {"Location", zelRTSPHeaderId::location, inResponse},
    {"Proxy-Authenticate", zelRTSPHeaderId::proxyAuthenticate, inResponse},
    {"Proxy-Require", zelRTSPHeaderId::proxyRequire, inRequest},
    {"Public", zelRTSPHeaderId::publicMethods, inResponse},
    {"Range", zelRTSPHeaderId::range, inBoth},
    {"Referer", zelRTSPHeaderId::referer, inRequest},
    {"Require", zelRTSPHeaderId::require, inRequest},
    {"Retry-After", zelRTSPHeaderId::retryAfter, inResponse},
    {"RTP-Info", zelRTSPHeaderId::rtpInfo, inResponse},
    {"Scale", zelRTSPHeaderId::scale, inBoth},
    {"Server", zelRTSPHeaderId::server, inResponse},
    {"Session", zelRTSPHeaderId::session, inBoth},
    {"Speed", zelRTSPHeaderId::speed, inBoth},
    {"Timestamp", zelRTSPHeaderId::timestamp, inBoth},
    {"Transport", zelRTSPHeaderId::transport, inBoth},
    {"Unsupported", zelRTSPHeaderId::unsupported, inResponse},
    {"User-Agent", zelRTSPHeaderId::userAgent, inRequest},
    {"Vary", zelRTSPHeaderId::vary, inResponse},
    {"Via", zelRTSPHeaderId::via, inBoth},
    {"WWW-Authenticate", zelRTSPHeaderId::wwwAuthenticate, inResponse},
};

// The start line and the header lines of one message; each header value is
// read by zelRTSPHeaderGrammar.
class MessageGrammar {
public:
    MessageGrammar(const char* begin, const char* end, zelRTSPMessage& message)
        : m_in(begin, end), m_values(m_in, message), m_message(message) {}

    // Exactly one message: a second one would mix its start line and headers
    // into the record of the first.
    bool run() {
        if (!parseMessage() || !m_in.atEnd())
            return false;
        // The kind is set only after the whole text is accepted, which is why the methods below
        // consult m_isRequest and not the message.
        m_message.setKind(m_isRequest ? zelRTSPMessage::kindRequest : zelRTSPMessage::kindResponse);
        return true;
    }

private:
    using Text = zelRTSPText;

    bool parseMessage() {
        // No space is skipped here, so a response must start at the very first byte. " RTSP/1.0
        // 200 OK" takes the request branch, where the word "RTSP" matches no method and is
        // refused.
        if (m_in.startsWith("RTSP/")) {
            m_isRequest = false;
            if (!parseStatusLine())
                return false;
        } else {
            m_isRequest = true;
            if (!parseRequestLine())
                return false;
        }
        // Each header line consumes its own line end, so the cursor is at a line start on every
        // pass. Text that ends without the empty line fails in parseHeaderLine, which finds no
        // name to read.
        for (;;) {
            if (m_in.emptyLine())
                return true;
            if (!parseHeaderLine())
                return false;
        }
    }

    bool parseRequestLine() {
        Text name;
        if (!m_in.word(name))
            return false;
        const zelRTSPMethod* method = zelFindRTSPMethod(name);
        if (!method)
            return false;
        Text uri;
        if (m_in.accept('*'))
            uri = {"*", 1};
        else if (!m_in.url(uri))
            return false;
        Text version;
        if (!m_in.version(version) || !m_in.lineEnd())
            return false;
        // The message is written only once the entire line has been read, so a bad request line
        // leaves the start line as it was. The method goes in under its stored spelling:
        // "GET_PARAMETER" becomes "GET_PARAM".
        zelRTSPStartLine& line = m_message.startLine();
        line.method = method->stored;
        line.uri = uri.str();
        m_message.setVersion(version.str().c_str());
        return true;
    }

    bool parseStatusLine() {
        Text version;
        int code = 0;
        // A blank ends the version: "RTSP/1.2221" is no version 1.2 with code 221, which
        // would be written back as another line.
        if (!m_in.version(version) || !m_in.nextIs([](char c) { return c == ' ' || c == '\t'; }) ||
            !m_in.statusCode(code))
            return false;
        // The reason starts after the blank that follows the code, which the writer puts back,
        // and stops at the line end.
        Text reason;
        // This read also consumes the line end, so no lineEnd call follows. A next line that
        // begins with a blank is not joined to the reason; it fails as a header line.
        if (!m_in.reason(reason))
            return false;
        zelRTSPStartLine& line = m_message.startLine();
        line.statusCode = static_cast<zelUInt16>(code);
        line.reason = reason.str();
        m_message.setVersion(version.str().c_str());
        return true;
    }

    bool parseHeaderLine() {
        // Names start at the line start, no blank before them.
        if (!m_in.nextIs(zelRTSPIsWordChar))
            return false;
        Text name;
        if (!m_in.word(name))
            return false;
        if (zelFindRTSPMethod(name))
            return false; // a method name is never a header name
        // A name that the table lacks stays an extension allowed in both kinds, so unknown headers
        // go on to the value grammar.
        zelRTSPHeaderId id = zelRTSPHeaderId::extension;
        unsigned where = inBoth;
        for (const HeaderName& h : headerNames) {
            if (zelRTSPEqualsIgnoringCase(name, h.name)) {
                id = h.id;
                where = h.where;
                break;
            }
        }
        // A known header in the wrong kind of message fails the whole parse: Location has the bit
        // 2, and 2 & inRequest is 0.
        if (!(where & (m_isRequest ? inRequest : inResponse)))
            return false;
        if (id == zelRTSPHeaderId::vary)
            return m_in.lineEnd();
        if (!m_in.expect(':'))
            return false;
        if (!m_values.parseValue(id, name))
            return false;
        // Anything but space that the value grammar left unread makes the line fail here.
        return m_in.lineEnd();
    }

    // Must stay declared before m_values: members are initialized in declaration order, and
    // m_values is constructed from m_in.
    zelRTSPScanner m_in;
    zelRTSPHeaderGrammar m_values;
    zelRTSPMessage& m_message;
    bool m_isRequest = true;
};

} // namespace

zelRTSPParser::zelRTSPParser() = default;

zelRTSPParser::~zelRTSPParser() = default;

std::unique_ptr<zelRTSPMessage> zelRTSPParser::parse(const char* begin, const char* end, bool* ok) {
    auto message = std::make_unique<zelRTSPMessage>();
    bool accepted = false;
    // A null or reversed range skips the grammar and yields a fresh message with ok false. An
    // empty range passes this test but fails in the grammar for want of a start line.
    if (begin && end && begin <= end) {
        MessageGrammar grammar(begin, end, *message);
        accepted = grammar.run();
    }
    if (ok)
        *ok = accepted;
    return message;
}

std::unique_ptr<zelRTSPMessage> zelRTSPParser::parse(std::istream* in, std::ostream* /*out*/,
                                                     bool* ok) {
    std::string text;
    // Reads until the stream ends, so a stream that stays open holds the call here. A null stream
    // leaves the text empty, which is refused.
    if (in)
        text.assign(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
    return parse(text.data(), text.data() + text.size(), ok);
}
