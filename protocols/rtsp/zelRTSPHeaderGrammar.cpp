/*
 * Parses the value of one RTSP header and turns it into a header object for the message.
 * parseValue() picks a method by header id; that method reads the pieces through the scanner m_in,
 * builds the object and hands it to add(). A required piece that is not found ends the parse with
 * false. Some headers, such as authorization, cache-control and via, are checked for syntax and
 * then dropped, so success does not mean that the message was given a header.
 */
#include "protocols/rtsp/zelRTSPHeaderGrammar.h"

#include "protocols/rtsp/zelRTSPHeaders.h"
#include "protocols/rtsp/zelRTSPListHeaders.h"
#include "protocols/rtsp/zelRTSPMessage.h"

#include <cstdlib>
#include <string>

namespace {

// Comments nest; the depth is bounded so that hostile text cannot exhaust the stack.
constexpr int maxCommentDepth = 32;

} // namespace

// Ownership moves to the message, and a refusal by addHeader() becomes the result of the whole
// parse.
bool zelRTSPHeaderGrammar::add(std::unique_ptr<zelRTSPHeader> header) {
    return m_message.addHeader(std::move(header));
}

// Asked before an entry is appended, so a list may reach zelMaxHeaderEntries (255) and the entry
// after that is refused.
bool zelRTSPHeaderGrammar::listFull(size_t size) const {
    return size >= static_cast<size_t>(zelMaxHeaderEntries);
}

// name matters for extension headers alone; the other cases fix the name themselves or leave it to
// the header class. The switch has no default, so a compiler can warn about an id without a case,
// and such an id falls through to the final false.
bool zelRTSPHeaderGrammar::parseValue(zelRTSPHeaderId id, Text name) {
    switch (id) {
    case zelRTSPHeaderId::accept:
        return parseAccept();
    // The flag says whether the list may be empty: accept-encoding and allow may come without
    // words, while connection, content-encoding and public need at least one.
    case zelRTSPHeaderId::acceptEncoding:
        return parseWordList("accept-encoding", true);
    case zelRTSPHeaderId::connection:
        return parseWordList("connection", false);
    case zelRTSPHeaderId::contentEncoding:
        return parseWordList("content-encoding", false);
    case zelRTSPHeaderId::allow:
        return parseMethodList("allow", true);
    case zelRTSPHeaderId::publicMethods:
        return parseMethodList("public", false);
    case zelRTSPHeaderId::proxyRequire:
        return parseListWords("proxy-require");
    case zelRTSPHeaderId::require:
        return parseListWords("require");
    case zelRTSPHeaderId::unsupported:
        return parseListWords("unsupported");
    case zelRTSPHeaderId::conference: {
        Text text;
        return m_in.run(text, zelRTSPIsListWordChar) &&
               add(std::make_unique<zelConferenceHdr>(text.str()));
    }
    case zelRTSPHeaderId::bandwidth:
        return parseNumberHeader<zelBWHdr>();
    case zelRTSPHeaderId::blocksize:
        return parseNumberHeader<zelBlkSizeHdr>();
    case zelRTSPHeaderId::contentLength:
        return parseNumberHeader<zelContLenHdr>();
    case zelRTSPHeaderId::cseq:
        return parseNumberHeader<zelCSeqHdr>();
    case zelRTSPHeaderId::contentBase:
        return parseUrlHeader<zelContBaseHdr>();
    case zelRTSPHeaderId::contentLocation:
        return parseUrlHeader<zelContLocnHdr>();
    case zelRTSPHeaderId::location:
        return parseUrlHeader<zelLocationHdr>();
    case zelRTSPHeaderId::referer:
        return parseUrlHeader<zelRefererHdr>();
    case zelRTSPHeaderId::contentLanguage:
        return parseContentLanguage();
    case zelRTSPHeaderId::contentType:
        return parseContentType();
    case zelRTSPHeaderId::date:
        return parseDateHeader("date");
    case zelRTSPHeaderId::expires:
        return parseDateHeader("expires");
    case zelRTSPHeaderId::ifModifiedSince:
        return parseDateHeader("if-modified-since");
    case zelRTSPHeaderId::lastModified:
        return parseDateHeader("last-modified");
    case zelRTSPHeaderId::retryAfter:
        return parseRetryAfter();
    case zelRTSPHeaderId::range:
        return parseRange();
    case zelRTSPHeaderId::rtpInfo:
        return parseRtpInfo();
    case zelRTSPHeaderId::scale: {
        double value = 0;
        return m_in.decimal(value, true, false) && add(std::make_unique<zelScaleHdr>(value));
    }
    case zelRTSPHeaderId::speed: {
        double value = 0;
        return m_in.decimal(value, false, false) && add(std::make_unique<zelSpeedHdr>(value));
    }
    case zelRTSPHeaderId::timestamp:
        return parseTimestamp();
    case zelRTSPHeaderId::session:
        return parseSession();
    case zelRTSPHeaderId::transport:
        return parseTransport();
    case zelRTSPHeaderId::server:
    case zelRTSPHeaderId::userAgent:
        return parseProducts(id == zelRTSPHeaderId::server);
    // The size test below leaves room for the added blank: a value that starts without one must be
    // shorter than maxToken, while one that starts with a blank or tab may fill it.
    case zelRTSPHeaderId::extension: {
        Text text;
        if (!m_in.restOfLine(text))
            return false;
        // The writer puts a blank after the colon of a value that starts
        // without one, and that blank is read back as part of the value.
        if (text.data[0] != ' ' && text.data[0] != '\t' && text.size >= zelRTSPScanner::maxToken)
            return false;
        return add(std::make_unique<zelExtnHdr>(name.str(), text.str()));
    }
    // Both values are read to the end of the line and dropped; no header object is made.
    case zelRTSPHeaderId::acceptLanguage:
    case zelRTSPHeaderId::from: {
        Text text;
        return m_in.restOfLine(text);
    }
    case zelRTSPHeaderId::authorization:
        return parseAuthorization();
    case zelRTSPHeaderId::cacheControl:
        return parseCacheControl();
    case zelRTSPHeaderId::ifMatch:
        return parseIfMatch();
    case zelRTSPHeaderId::proxyAuthenticate:
    case zelRTSPHeaderId::wwwAuthenticate:
        return parseAuthenticate();
    case zelRTSPHeaderId::via:
        return parseVia();
    // Succeeds without reading the value, which is still in m_in afterwards.
    case zelRTSPHeaderId::vary:
        return true;
    }
    return false;
}

// ---- values

template <class H> bool zelRTSPHeaderGrammar::parseNumberHeader() {
    // H needs a constructor that takes the number. The && builds the header after a successful
    // read, so a bad number adds nothing.
    zelUInt32 value = 0;
    return m_in.number(value) && add(std::make_unique<H>(value));
}

// Like parseNumberHeader(), for header classes built from the URL text; text.str() gives the
// header a string of its own.
template <class H> bool zelRTSPHeaderGrammar::parseUrlHeader() {
    Text text;
    return m_in.url(text) && add(std::make_unique<H>(text.str()));
}

bool zelRTSPHeaderGrammar::parseWordList(const char* headerName, bool mayBeEmpty) {
    zelStrList words;
    // An empty line skips the loop if mayBeEmpty is set. Otherwise the loop runs at least once and
    // m_in.word() has to find something; the same holds after a comma, since a word must follow
    // it.
    if (!m_in.atLineEnd() || !mayBeEmpty) {
        do {
            Text text;
            if (listFull(words.size()) || !m_in.word(text))
                return false;
            words.push_back(text.str());
        } while (m_in.accept(','));
    }
    return add(std::make_unique<zelStrListHdr>(headerName, std::move(words)));
}

bool zelRTSPHeaderGrammar::parseMethodList(const char* headerName, bool mayBeEmpty) {
    zelStrList words;
    if (!m_in.atLineEnd() || !mayBeEmpty) {
        do {
            Text text;
            if (listFull(words.size()) || !m_in.word(text))
                return false;
            // A method found in the table is listed in its stored spelling, an unknown one as it
            // was received, so a method this code does not know is not an error.
            const zelRTSPMethod* method = zelFindRTSPMethod(text);
            words.push_back(method ? std::string(method->stored) : text.str());
        } while (m_in.accept(','));
    }
    return add(std::make_unique<zelStrListHdr>(headerName, std::move(words)));
}

bool zelRTSPHeaderGrammar::parseListWords(const char* headerName) {
    zelStrList words;
    // Differs from parseWordList() in its character set, zelRTSPIsListWordChar, and in having no
    // empty form: the loop body runs before any test for a comma.
    do {
        Text text;
        if (listFull(words.size()) || !m_in.run(text, zelRTSPIsListWordChar))
            return false;
        words.push_back(text.str());
    } while (m_in.accept(','));
    return add(std::make_unique<zelStrListHdr>(headerName, std::move(words)));
}

// T "=" T or T "=" Q
bool zelRTSPHeaderGrammar::parameterValue() {
    Text value;
    // The value is read to check it and to move m_in past it; callers learn whether it was well
    // formed, not what it was.
    if (m_in.peek() == '"')
        return m_in.quoted(value);
    return m_in.word(value);
}

bool zelRTSPHeaderGrammar::qValue(double& q) {
    Text text;
    if (!m_in.run(text, [](char c) { return zelRTSPIsDigit(c) || c == '.'; }))
        return false;
    const char* d = text.data;
    const size_t n = text.size;
    // Accepts 0 or 1 with up to three decimals, and after a 1 these must be zeros, which keeps q
    // between 0 and 1. "0.875" and "1.000" pass; "1.001", "0.1234" and ".5" are refused.
    if (d[0] != '0' && d[0] != '1')
        return false;
    if (n > 1) {
        if (d[1] != '.' || n > 5)
            return false;
        for (size_t i = 2; i < n; ++i) {
            if (!zelRTSPIsDigit(d[i]) || (d[0] == '1' && d[i] != '0'))
                return false;
        }
    }
    // strtod needs a terminated string, which the copy made by text.str() provides.
    q = std::strtod(text.str().c_str(), nullptr);
    return true;
}

bool zelRTSPHeaderGrammar::parseAccept() {
    auto header = std::make_unique<zelAcceptHdr>();
    // An empty Accept is valid and adds a header without entries.
    if (m_in.atLineEnd())
        return add(std::move(header));
    do {
        zelAcceptEntry entry;
        Text type;
        if (m_in.accept('*')) {
            entry.type = "*";
            if (!m_in.expect('/') || !m_in.expect('*'))
                return false;
            entry.subtype = "*";
        } else {
            if (!m_in.word(type) || !m_in.expect('/'))
                return false;
            entry.type = type.str();
            Text subtype;
            if (m_in.accept('*'))
                entry.subtype = "*";
            else if (m_in.word(subtype))
                entry.subtype = subtype.str();
            else
                return false;
        }
        bool seenQ = false;
        entry.q = 1.0;
        // Parameters before the q-value belong to the media type and need a value; after it a bare
        // word is allowed too. In "text/html;level=1;q=0.5;ext", level is checked and dropped, q
        // becomes 0.5 and ext passes because seenQ is set. Without the q-value, ext would fail the
        // parse.
        while (m_in.accept(';')) {
            // Once seenQ is set, a further "q=" is read as an ordinary parameter, so the first
            // q-value stands.
            if (!seenQ && m_in.literal("q=")) {
                if (!qValue(entry.q))
                    return false;
                seenQ = true;
                continue;
            }
            Text parameter;
            if (!m_in.word(parameter))
                return false;
            if (m_in.accept('=')) {
                if (!parameterValue())
                    return false;
            } else if (!seenQ) {
                return false; // a bare item only follows the q-value
            }
        }
        // The entry that would exceed the limit fails the whole header instead of being cut off;
        // the unique_ptr frees the entries gathered so far.
        if (listFull(header->getEntries().size()))
            return false;
        header->getEntries().push_back(std::move(entry));
    } while (m_in.accept(','));
    return add(std::move(header));
}

bool zelRTSPHeaderGrammar::parseContentLanguage() {
    std::vector<zelLangTag> tags;
    do {
        zelLangTag tag;
        // The inner loop splits one tag at "-", the outer one splits the list at ",": "en-US,fr"
        // becomes {"en", "US"} and {"fr"}. The entry limit applies to both levels.
        do {
            Text subtag;
            if (listFull(tag.size()) || !m_in.run(subtag, zelRTSPIsLetter))
                return false;
            tag.push_back(subtag.str());
        } while (m_in.accept('-'));
        if (listFull(tags.size()))
            return false;
        tags.push_back(std::move(tag));
    } while (m_in.accept(','));
    return add(std::make_unique<zelContLangHdr>(std::move(tags)));
}

bool zelRTSPHeaderGrammar::parseContentType() {
    Text type;
    Text subtype;
    if (!m_in.word(type) || !m_in.expect('/') || !m_in.word(subtype))
        return false;
    // Parameters must be well formed, but they are not kept; the header stores type and subtype
    // alone.
    while (m_in.accept(';')) {
        Text parameter;
        if (!m_in.word(parameter) || !m_in.expect('=') || !parameterValue())
            return false;
    }
    return add(std::make_unique<zelContTypeHdr>(zelMediaType{type.str(), subtype.str()}));
}

bool zelRTSPHeaderGrammar::parseSession() {
    Text id;
    if (!m_in.run(id, zelRTSPIsSessionIdChar))
        return false;
    // noTimeout stays in place when no ";" follows the id. After a ";" the timeout is mandatory,
    // and no other parameter is accepted in its place.
    zelUInt32 timeout = zelSessionHdr::noTimeout;
    if (m_in.accept(';')) {
        if (!m_in.keyword("timeout") || !m_in.expect('=') || !m_in.number(timeout))
            return false;
    }
    return add(std::make_unique<zelSessionHdr>(id.str(), timeout));
}

// ---- products and comments

// "(" text ")" or "(" comment ")"; out receives the text without parentheses.
bool zelRTSPHeaderGrammar::comment(std::string& out, int depth) {
    // The outermost call passes depth 0, so 33 nested levels are accepted and the next one fails
    // before recursing further.
    if (!m_in.accept('(') || depth > maxCommentDepth)
        return false;
    // A nested comment has to be the whole content of the outer one, because the closing
    // parenthesis is expected right after it. "((a))" yields "a", while "((a) b)" is refused.
    if (m_in.peek() == '(') {
        if (!comment(out, depth + 1))
            return false;
    } else {
        // the text keeps its blanks, folds included
        Text text;
        if (!m_in.commentText(text))
            return false;
        out = text.str();
    }
    return m_in.expect(')');
}

// Joins products and comments with single blanks into one text for the Server or User-Agent
// header. A product "a/1.0" followed by the comment "(b)" is stored as "a/1.0 b", without the
// parentheses.
bool zelRTSPHeaderGrammar::parseProducts(bool isServer) {
    std::string text;
    bool first = true;
    do {
        std::string item;
        if (m_in.peek() == '(') {
            if (!comment(item, 0))
                return false;
        } else {
            Text product;
            if (!m_in.word(product))
                return false;
            item = product.str();
            if (m_in.accept('/')) {
                Text version;
                if (!m_in.word(version))
                    return false;
                item += '/';
                item += version.str();
            }
        }
        // The first item is kept whatever its length. A later one is kept if both sizes sum to
        // less than 1024, so with the blank the joined text ends at 1024 characters or fewer. An
        // item that does not fit is left out, but parsing goes on, and a shorter one after it may
        // still be added.
        if (first) {
            text = item;
            first = false;
        } else if (text.size() + item.size() < 1024) {
            text += ' ';
            text += item;
        }
    } while (!m_in.atLineEnd());
    if (isServer)
        return add(std::make_unique<zelServerHdr>(text));
    return add(std::make_unique<zelUserAgentHdr>(text));
}

bool zelRTSPHeaderGrammar::parseVia() {
    // One hop is a protocol with an optional "/" part, then a host with an optional ":" part, then
    // an optional comment. text is reused for the pieces because none of them is kept.
    do {
        Text text;
        if (!m_in.word(text))
            return false;
        // The slash is optional, but once it is consumed a word must follow. The colon below works
        // the same way.
        if (m_in.accept('/') && !m_in.word(text))
            return false;
        if (!m_in.word(text))
            return false;
        if (m_in.accept(':') && !m_in.word(text))
            return false;
        if (m_in.peek() == '(') {
            // comment() needs somewhere to put its text; going through it applies the nesting
            // limit here as well.
            std::string ignored;
            if (!comment(ignored, 0))
                return false;
        }
    } while (m_in.accept(','));
    return true;
}

// ---- headers read for their syntax only

bool zelRTSPHeaderGrammar::nameQuotedPairs() {
    // Each value has to be in quotes, and a comma must be followed by another pair.
    do {
        Text name;
        Text value;
        if (!m_in.word(name) || !m_in.expect('=') || !m_in.quoted(value))
            return false;
    } while (m_in.accept(','));
    return true;
}

bool zelRTSPHeaderGrammar::parseAuthorization() {
    // Basic is tried first because its credentials are one run of characters, not name and value
    // pairs. They are checked and then go out of scope without being stored.
    if (m_in.keyword("Basic")) {
        Text credentials;
        return m_in.run(credentials, [](char c) {
            return zelRTSPIsAlnum(c) || c == '+' || c == '/' || c == '=';
        });
    }
    Text scheme;
    if (!m_in.word(scheme))
        return false;
    // A scheme may stand alone; otherwise the rest of the line must be a list of pairs.
    if (m_in.atLineEnd())
        return true;
    return nameQuotedPairs();
}

bool zelRTSPHeaderGrammar::parseCacheControl() {
    static const char* const directives[] = {
        "no-cache", "max-stale",    "min-fresh",       "only-if-cached",  "public",
        "private",  "no-transform", "must-revalidate", "proxy-revalidate"};
    do {
        bool known = false;
        for (const char* directive : directives) {
            if (m_in.keyword(directive, true)) {
                known = true;
                break;
            }
        }
        // In a do-while loop, continue jumps to the condition, so the comma is still consumed
        // before the next directive is read.
        if (known)
            continue;
        // Has to come before the general form below, which refuses an unquoted value that starts
        // with a digit and would reject "max-age=60".
        if (m_in.keyword("max-age", true)) {
            zelUInt32 seconds = 0;
            if (!m_in.expect('=') || !m_in.number(seconds))
                return false;
            continue;
        }
        Text name;
        // What remains is an extension directive: a name, alone or with a quoted string or a word
        // as its value. Neither the name nor an unquoted value may start with a digit.
        if (zelRTSPIsDigit(m_in.peek()) || !m_in.word(name))
            return false;
        if (m_in.accept('=')) {
            Text value;
            if (m_in.peek() == '"') {
                if (!m_in.quoted(value))
                    return false;
            } else if (zelRTSPIsDigit(m_in.peek()) || !m_in.word(value)) {
                return false;
            }
        }
    } while (m_in.accept(','));
    return true;
}

bool zelRTSPHeaderGrammar::parseIfMatch() {
    if (m_in.accept('*'))
        return true;
    do {
        // The result is ignored because the weak marker is optional; the quoted tag after it is
        // not.
        m_in.literal("W/");
        Text tag;
        if (!m_in.quoted(tag))
            return false;
        // The comma is optional too. The end of the line stops the loop, so tags may follow one
        // another without a comma, and a comma after the last tag is accepted.
        m_in.accept(',');
    } while (!m_in.atLineEnd());
    return true;
}

// Serves both the proxy and the www form. The realm is mandatory and has to come directly after
// the scheme; further pairs are checked by nameQuotedPairs() and dropped.
bool zelRTSPHeaderGrammar::parseAuthenticate() {
    Text scheme;
    Text realm;
    if (!m_in.word(scheme) || !m_in.keyword("realm") || !m_in.expect('=') || !m_in.quoted(realm))
        return false;
    if (m_in.atLineEnd())
        return true;
    return nameQuotedPairs();
}
