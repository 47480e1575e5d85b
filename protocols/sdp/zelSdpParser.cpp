/*
 * Turns SDP text into a list of sessions, in a strict or a tolerant reading. Grammar cuts the text
 * at its line ends and gives each line to a LineReader, a cursor that stops at the end of that
 * line. The type letter picks a branch that checks the line's place in the required order, parses
 * the value and writes it to the newest session or its newest medium. One refused line ends the
 * run, and parse then returns an empty list. parseAny tries the strict reading first and the
 * tolerant one only if the basic line kinds are there.
 */
#include "protocols/sdp/zelSdpParser.h"

#include "protocols/rtsp/zelProtocolText.h"
#include "protocols/sdp/Base64Coder.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Compares with ASCII ranges, so the locale plays no part and a byte above 127 is not a letter,
// whether char is signed or not.
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isAlnum(char c) {
    return isLetter(c) || isDigit(c);
}

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The lower bound also keeps out NUL, which strchr would otherwise find as the end of its list.
// "%" is excluded because username() takes it only as the start of an escape.
bool isUsernameChar(char c) {
    return c > ' ' && c < 127 && !std::strchr("!%(),<>\\", c);
}

// The test for 0 is needed because strchr also finds the terminator of its list. "%", ";" and "?"
// are left out here since uri() accepts them under conditions of its own.
bool isUriChar(char c) {
    return isAlnum(c) || (c != 0 && std::strchr("!$&'()*+,-./:=_@", c));
}

// One line's value, read left to right; every reader returns false on a
// mismatch and leaves the cursor where it stopped.
class LineReader {
public:
    // Keeps pointers into the caller's text and copies nothing, so the text must outlive the
    // reader; end is one past the last character.
    LineReader(const char* begin, const char* end) : m_p(begin), m_end(end) {}

    // Skips blanks before comparing, so trailing blanks do not make a line fail, and the cursor
    // may move even when the answer is false.
    bool atEnd() {
        skipBlanks();
        return m_p == m_end;
    }
    const char* position() const { return m_p; }
    const char* end() const { return m_end; }
    // Does no range check; callers pass positions they have already compared with the end of the
    // line.
    void moveTo(const char* p) { m_p = p; }

    void skipBlanks() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t'))
            ++m_p;
    }

    bool accept(char c) {
        skipBlanks();
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }

    // The literal in any letter case, right at the cursor (after blanks).
    bool acceptWord(const char* literal) {
        skipBlanks();
        const size_t n = std::strlen(literal);
        // Comparing lengths first keeps the loop below from reading beyond the line.
        if (static_cast<size_t>(m_end - m_p) < n)
            return false;
        for (size_t i = 0; i < n; ++i) {
            if (lower(m_p[i]) != lower(literal[i]))
                return false;
        }
        // What follows the literal is not looked at: "RTP/AVP" also matches the start of
        // "RTP/AVP/TCP". Callers with such pairs must try the longer one first.
        m_p += n;
        return true;
    }

    // Gives the digits as text without a limit on their count, which the o= line needs for ids
    // wider than 32 bits.
    bool digits(std::string& out) {
        skipBlanks();
        const char* start = m_p;
        while (m_p < m_end && isDigit(*m_p))
            ++m_p;
        out.assign(start, m_p);
        return !out.empty();
    }

    // Writes value only on success, so a caller's default survives a failed read.
    bool number(zelUInt32& value) {
        std::string text;
        if (!digits(text))
            return false;
        zelUInt64 v = 0;
        for (const char c : text) {
            v = v * 10 + static_cast<zelUInt64>(c - '0');
            // Testing after each digit keeps v far below the 64-bit limit however long the text
            // is; 4294967295 passes and 4294967296 fails at its last digit.
            if (v > 0xFFFFFFFFull)
                return false;
        }
        value = static_cast<zelUInt32>(v);
        return true;
    }

    // Digits with an optional fraction.
    bool decimal(double& value) {
        std::string text;
        if (!digits(text))
            return false;
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            const char* start = m_p;
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
            // A full stop needs a digit after it, so "12.5" is read and "12." is refused.
            if (m_p == start)
                return false;
            text += '.';
            text.append(start, m_p);
        }
        value = std::atof(text.c_str());
        return true;
    }

    // A dotted quad of one to three digits per group, or a host name of
    // labels of at least two letters and digits starting with a letter
    // (hyphen-joined parts in the first label).
    bool address(std::string& out) {
        skipBlanks();
        const char* start = m_p;
        const char* q = m_p;
        bool dotted = true;
        for (int group = 0; group < 4 && dotted; ++group) {
            const char* g = q;
            // The limit of three leaves a fourth digit unread; the next test then finds a digit
            // where a full stop should be and gives up the dotted form.
            while (q < m_end && isDigit(*q) && q - g < 3)
                ++q;
            dotted = q > g && (group == 3 || (q < m_end && *q == '.'));
            if (dotted && group < 3)
                ++q;
        }
        if (dotted && (q == m_end || !isAlnum(*q))) {
            m_p = q;
            out.assign(start, q);
            return true;
        }
        // The host name is tried from the same start. Its first character must be a letter, so a
        // broken dotted quad fails here as well.
        q = m_p;
        for (int label = 0;; ++label) {
            for (;;) {
                const char* part = q;
                if (q >= m_end || !isLetter(*q))
                    return false;
                while (q < m_end && isAlnum(*q))
                    ++q;
                if (q - part < 2)
                    return false;
                // Each part after a hyphen goes through the same checks as the first, so "my-host"
                // is read as "my" and "host". In later labels a hyphen simply ends the name.
                if (label == 0 && q < m_end && *q == '-') {
                    ++q;
                    continue;
                }
                break;
            }
            if (q < m_end && *q == '.') {
                ++q;
                continue;
            }
            break;
        }
        m_p = q;
        out.assign(start, q);
        return true;
    }

    // An IPv6 address as text: hex digits, colons and dots (an IPv4 tail), in
    // the form of an address (eight groups, or fewer around one "::").
    bool ip6Address(std::string& out) {
        skipBlanks();
        const char* start = m_p;
        while (m_p < m_end && (isHexDigit(*m_p) || *m_p == ':' || *m_p == '.'))
            ++m_p;
        // Takes the longest run of possible characters and judges it as a whole; a "/" ends the
        // run and is left for the caller. The cursor stays after the run even when the text is
        // refused.
        out.assign(start, m_p);
        return isIp6Text(out);
    }

    static bool isIp6Text(const std::string& text) {
        // An IPv4 tail stands for two groups.
        std::string head = text;
        int tailGroups = 0;
        const std::size_t lastColon = text.rfind(':');
        if (lastColon == std::string::npos)
            return false;
        if (text.find('.', lastColon) != std::string::npos) {
            int parts = 0;
            int value = -1;
            for (std::size_t i = lastColon + 1; i <= text.size(); ++i) {
                // An imagined full stop after the last character closes the fourth number through
                // the same branch as the other three.
                const char c = i < text.size() ? text[i] : '.';
                if (c == '.') {
                    // A value still at -1 means that no digit came since the last full stop, so
                    // "1..2.3" is refused, as is a fifth number.
                    if (value < 0 || ++parts > 4)
                        return false;
                    value = -1;
                } else if (isDigit(c)) {
                    value = (value < 0 ? 0 : value * 10) + (c - '0');
                    // Checking at each digit also keeps value from overflowing on a long run of
                    // digits.
                    if (value > 255)
                        return false;
                } else {
                    return false;
                }
            }
            if (parts != 4)
                return false;
            tailGroups = 2;
            head = text.substr(0, lastColon + 1);
            if (head.size() < 2 || head.compare(head.size() - 2, 2, "::") != 0)
                head.pop_back(); // the tail's own colon, unless it closes a "::"
        }
        int groups = 0;
        bool elided = false;
        std::size_t i = 0;
        // A leading "::" comes before the first group, so the loop below, which expects a group
        // first, cannot take it.
        if (head.compare(0, 2, "::") == 0) {
            elided = true;
            i = 2;
        } else if (!head.empty() && head[0] == ':') {
            return false;
        }
        while (i < head.size()) {
            std::size_t digits = 0;
            // Up to five digits are read although four are allowed, so that the next test can tell
            // a group that is too long.
            while (i < head.size() && isHexDigit(head[i]) && digits < 5)
                ++i, ++digits;
            if (digits == 0 || digits > 4)
                return false;
            ++groups;
            if (i == head.size())
                break;
            if (head[i] != ':')
                return false;
            ++i;
            if (i < head.size() && head[i] == ':') {
                // Only one "::" may appear, since with two it would be unclear how many zero
                // groups each stands for.
                if (elided)
                    return false;
                elided = true;
                ++i;
            } else if (i == head.size()) {
                return false; // a single colon ends nothing
            }
        }
        groups += tailGroups;
        // "::" must stand for at least one group, hence at most seven written ones; without it
        // exactly eight are needed.
        return elided ? groups <= 7 : groups == 8;
    }

    bool username(std::string& out) {
        skipBlanks();
        const char* start = m_p;
        while (m_p < m_end) {
            // An escape counts only as "%" with two hexadecimal digits, and the length is tested
            // before they are read. On a bad escape the loop stops at the "%" and leaves it to the
            // caller; the text before it is still returned.
            if (*m_p == '%') {
                if (m_end - m_p < 3 || !isHexDigit(m_p[1]) || !isHexDigit(m_p[2]))
                    break;
                m_p += 3;
            } else if (isUsernameChar(*m_p)) {
                ++m_p;
            } else {
                break;
            }
        }
        out.assign(start, m_p);
        return !out.empty();
    }

    // A URI; ";" and "?" only in the path of an absolute URI or of a text
    // that starts with "/".
    bool uri(std::string& out) {
        // pathStart decides whether ";" and "?" are allowed. It is set at once for a text that
        // starts with "/", later for an absolute URI, and stays null for other relative texts,
        // where either character ends the URI.
        skipBlanks();
        const char* start = m_p;
        const char* pathStart = nullptr;
        if (m_p < m_end && *m_p == '/')
            pathStart = m_p;
        const char* scheme = m_p;
        while (scheme < m_end && isLetter(*scheme))
            ++scheme;
        // Absolute means letters followed by "://"; the remaining length is tested before the
        // three characters are read.
        const bool absolute = scheme > m_p && m_end - scheme >= 3 && scheme[0] == ':' &&
                              scheme[1] == '/' && scheme[2] == '/';
        const char* hostStart = absolute ? scheme + 3 : nullptr;
        while (m_p < m_end) {
            const char c = *m_p;
            if (absolute && !pathStart && c == '/' && m_p >= hostStart)
                pathStart = m_p;
            if (c == '%') {
                if (m_end - m_p < 3 || !isHexDigit(m_p[1]) || !isHexDigit(m_p[2]))
                    break;
                m_p += 3;
            } else if (isUriChar(c) || (pathStart && (c == ';' || c == '?'))) {
                ++m_p;
            } else {
                break;
            }
        }
        out.assign(start, m_p);
        return !out.empty();
    }

    // Takes the remaining text as it stands, blanks included, and leaves the cursor at the end, so
    // atEnd() then holds.
    std::string rest() {
        std::string out(m_p, m_end);
        m_p = m_end;
        return out;
    }

private:
    const char* m_p;
    const char* m_end;
};

// Holds the order and count state of a single run and fills the caller's list as it goes. run()
// does not reset that state, so each text needs a new object, and after a failed run the list may
// hold half-read sessions that the caller must drop.
class Grammar {
public:
    Grammar(bool tolerant, zelSdpSessionList& sessions)
        : m_tolerant(tolerant), m_sessions(sessions) {}

    bool run(const char* text, size_t length) {
        const char* p = text;
        const char* end = text + length;
        while (p < end) {
            // Stepping over line-end characters one at a time makes CR, LF and CR LF equal and
            // lets empty lines pass.
            if (*p == '\r' || *p == '\n') {
                ++p;
                continue;
            }
            const char* lineEnd = p;
            while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n')
                ++lineEnd;
            if (lineEnd == end)
                return false; // the last line needs its line end
            if (!line(p, lineEnd))
                return false;
            p = lineEnd;
        }
        // No further v= line closes the last session, so its end conditions are checked here; a
        // text without lines fails here too.
        return finishSession();
    }

private:
    // Line kinds in the order a session header allows them.
    enum Rank { rankV, rankO, rankS, rankI, rankU, rankE, rankP, rankC, rankB, rankT, rankA };
    // Line kinds in the order a media description allows them.
    enum MediaRank { mediaM, mediaI, mediaC, mediaB, mediaA };

    // Needs a session in the list. Handlers get here only after startSession(), headerLine() or
    // mediaDescription() has made one, or after hasMedia() has found one.
    zelSdpSession& session() { return *m_sessions.back(); }
    bool hasMedia() { return !m_sessions.empty() && !session().media.empty(); }
    zelSdpMedia& media() { return *session().media.back(); }

    // A v= line may follow the media of an earlier session. That session must first pass its end
    // checks, which use the counters and flags still held for it; only then are the session flags
    // cleared.
    bool startSession() {
        if (!m_sessions.empty() && !finishSession())
            return false;
        m_sessions.push_back(std::make_unique<zelSdpSession>());
        m_rank = rankV;
        m_sawT = false;
        m_sawIsma = false;
        m_sawIod = false;
        return true;
    }

    // Strictly, a session needs its ISMA-compliance line and at least one medium. Tolerantly, it
    // is enough that a session exists.
    bool finishSession() {
        if (m_sessions.empty())
            return false; // no session at all
        if (!finishMedia())
            return false;
        if (m_tolerant)
            return true;
        return m_sawIsma && !session().media.empty();
    }

    // Strictly, a medium must have had exactly one mpeg4-esid and one control line. This runs at
    // the next m=, the next v= or the end of the text, and passes when there is no medium yet.
    bool finishMedia() {
        if (!hasMedia() || m_tolerant)
            return true;
        return m_mediaEsIds == 1 && m_mediaControls == 1;
    }

    // Session header lines: each kind after the ones before it, e=, p= and
    // b= repeatable, o= and s= right after v= and o=.
    bool headerLine(Rank rank, bool repeatable) {
        // Once a session has a medium, header lines are refused in both readings until the next
        // v=.
        if (hasMedia())
            return false;
        if (m_sessions.empty()) {
            if (!m_tolerant)
                return false;
            // A tolerant text may start without v=. The session is then made by its first header
            // line, whose rank becomes the starting point; the flags still have their initial
            // values.
            m_sessions.push_back(std::make_unique<zelSdpSession>());
            m_rank = rank;
            return true;
        }
        // Ranks may stay equal or grow. Two e= lines in a row pass, but a u= after them is refused
        // because rankU is below rankE.
        if (rank < m_rank || (rank == m_rank && !repeatable))
            return false;
        // m_rank still belongs to the previous line here, which is how "directly after" is tested;
        // it must not be updated earlier.
        if (!m_tolerant &&
            ((m_rank == rankV && rank != rankO) || (m_rank == rankO && rank != rankS)))
            return false;
        if (!m_tolerant && rank == rankA && !m_sawT)
            return false;
        m_rank = rank;
        return true;
    }

    // The header rule applied within one medium: i=, c=, b=, then a=. After the first a= line of a
    // medium the other three are refused, in both readings.
    bool mediaLine(MediaRank rank, bool repeatable) {
        if (rank < m_mediaRank || (rank == m_mediaRank && !repeatable))
            return false;
        m_mediaRank = rank;
        return true;
    }

    // i=, c= and b= belong to the media when there is one, else to the session.
    bool placedLine(Rank rank, MediaRank mediaRank, bool repeatable) {
        return hasMedia() ? mediaLine(mediaRank, repeatable) : headerLine(rank, repeatable);
    }

    bool line(const char* begin, const char* end) {
        LineReader r(begin, end);
        r.skipBlanks();
        const char* p = r.position();
        // Two characters must remain before p[1] is read, and "=" must follow the letter directly,
        // so "v =0" is refused.
        if (end - p < 2 || p[1] != '=')
            return false;
        const char type = p[0];
        r.moveTo(p + 2);
        switch (type) {
        case 'v': {
            zelUInt32 version = 0;
            // v= does not go through headerLine(), because it opens a session wherever it stands
            // instead of taking a place in the current one.
            if (!startSession())
                return false;
            if (!r.number(version) || !r.atEnd())
                return false;
            session().version = static_cast<zelUInt8>(version);
            return true;
        }
        case 'o':
            return headerLine(rankO, false) && originLine(r);
        case 's':
        case 'i': {
            // The order check comes before the value is read and also records the line's rank, so
            // it must run just once per line.
            if (type == 's' ? !headerLine(rankS, false) : !placedLine(rankI, mediaI, false))
                return false;
            // Blanks are kept: "s= " gives a name of one blank, and only a value with nothing in
            // it is refused.
            const std::string value = r.rest();
            if (value.empty())
                return false;
            if (type == 's')
                session().name = value;
            else if (hasMedia())
                media().info = value;
            else
                session().info = value;
            return true;
        }
        case 'u': {
            std::string value;
            if (!headerLine(rankU, false) || !r.uri(value) || !r.atEnd())
                return false;
            // uri() accepts "*", which a control line may use, but u= may not start with it. The
            // first character exists because uri() succeeds only with text.
            if (value[0] == '*')
                return false;
            session().setUri(value);
            return true;
        }
        case 'e': {
            std::string value;
            if (!headerLine(rankE, true) || !emailValue(r, value))
                return false;
            // e= may repeat, and the last one replaces those before it.
            session().email = value;
            return true;
        }
        case 'p': {
            if (!headerLine(rankP, true))
                return false;
            r.skipBlanks();
            std::string value = r.rest();
            bool hasDigit = false;
            for (const char c : value) {
                if (!(c == '+' || c == ' ' || c == '\t' || isDigit(c)))
                    return false;
                // "+" counts as well, so this flag only rules out a value made of blanks alone.
                hasDigit = hasDigit || c == '+' || isDigit(c);
            }
            if (!hasDigit)
                return false;
            // Blanks before and after the number are dropped, while those between its digits stay.
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.pop_back();
            session().phone = value;
            return true;
        }
        case 'c': {
            std::string address;
            if (!placedLine(rankC, mediaC, false) || !r.acceptWord("IN"))
                return false;
            std::string type = "IP4";
            if (r.acceptWord("IP6"))
                type = "IP6";
            else if (!r.acceptWord("IP4"))
                return false;
            // The address type picks the reader, since the form for one type does not fit the
            // other.
            if (!(type == "IP4" ? r.address(address) : r.ip6Address(address)))
                return false;
            // A multicast address carries its time to live (IPv4) and may carry a count.
            zelUInt32 ttl = 0;
            zelUInt32 count = 0;
            if (r.accept('/')) {
                if (!r.number(type == "IP4" ? ttl : count))
                    return false;
                if (type == "IP4" && r.accept('/') && !r.number(count))
                    return false;
            }
            if (!r.atEnd())
                return false;
            zelSdpConnection& connection = hasMedia() ? media().connection : session().connection;
            // Replaces the whole connection, which sets ttl back to 0, so the value just read must
            // be stored after this.
            connection = {"IN", type, address};
            connection.ttl = ttl;
            return true;
        }
        case 'b': {
            if (!placedLine(rankB, mediaB, true))
                return false;
            return bandwidthLine(r);
        }
        case 't': {
            zelUInt32 start = 0;
            zelUInt32 stop = 0;
            if (!headerLine(rankT, false) || !r.number(start) || !r.number(stop) || !r.atEnd())
                return false;
            session().time = {start, stop};
            // In the strict reading this flag lets a= and m= lines follow.
            m_sawT = true;
            return true;
        }
        case 'm':
            return mediaDescription(r);
        case 'a':
            return attributeLine(r);
        case 'k':
        case 'r':
        case 'z':
            // The tolerant reading passes these lines by without looking at their order, so they
            // may stand between other lines without changing which kinds can come next.
            return m_tolerant;
        default:
            return false;
        }
    }

    bool originLine(LineReader& r) {
        std::string user;
        std::string id;
        std::string version;
        std::string address;
        // Session id and version are read as digits and converted later, because number() refuses
        // values beyond 32 bits.
        if (!r.username(user) || !r.digits(id) || !r.digits(version) || !r.acceptWord("IN"))
            return false;
        const bool ip6 = r.acceptWord("IP6");
        if (ip6) {
            if (!r.ip6Address(address) || !r.atEnd())
                return false;
        } else if (!r.acceptWord("IP4") || !r.address(address) || !r.atEnd()) {
            return false;
        }
        session().setOrigin(user.c_str(), parseInt64(id.c_str()), parseInt64(version.c_str()),
                            address.c_str());
        // setOrigin() is not given an address type, so IP6 is entered afterwards.
        if (ip6)
            session().origin.addressType = "IP6";
        return true;
    }

    // "address", "address (display name)" or "display name <address>".
    bool emailValue(LineReader& r, std::string& value) {
        r.skipBlanks();
        const char* start = r.position();
        std::string address;
        // The first word may be the whole address or only the start of a display name; what
        // follows it decides.
        if (r.username(address)) {
            if (r.atEnd()) {
                value.assign(start, r.position());
                return true;
            }
            if (r.accept('(')) {
                const char* p = r.position();
                while (p < r.end() && *p != '(' && *p != ')')
                    ++p;
                if (p < r.end() && *p == ')') {
                    r.moveTo(p + 1);
                    value.assign(start, p + 1);
                    return r.atEnd();
                }
            }
        }
        // Starts over from the beginning, since the first word may already have been read as an
        // address. For "Help Desk <address>" username() takes "Help", finds neither the end nor
        // "(", and the scan here then runs up to "<".
        const char* p = start;
        while (p < r.end() && *p != '<' && *p != '>')
            ++p;
        // A "<" in first place is refused: this form needs a name before it.
        if (p == start || p == r.end() || *p != '<')
            return false;
        r.moveTo(p + 1);
        if (!r.username(address) || !r.accept('>'))
            return false;
        value.assign(start, r.position());
        return r.atEnd();
    }

    bool bandwidthLine(LineReader& r) {
        r.skipBlanks();
        const char* p = r.position();
        const char* q = p;
        while (q < r.end() && (isAlnum(*q) || *q == '-'))
            ++q;
        if (q == p)
            return false;
        const char first = *p;
        zelSdpBandwidth value;
        r.moveTo(q);
        // The first letter alone decides, in either case: "AS:64" gives application specific with
        // 64, "CT:128" conference total with 128.
        if (first == 'A' || first == 'a' || first == 'C' || first == 'c') {
            zelUInt32 number = 0;
            if (!r.accept(':') || !r.number(number) || !r.atEnd())
                return false;
            value.modifier = (first == 'A' || first == 'a') ? zelSdpBandwidth::applicationSpecific
                                                            : zelSdpBandwidth::conferenceTotal;
            value.value = static_cast<zelInt32>(number);
        } else {
            // Other modifiers are accepted with their value unread; what gets stored is value 0
            // with modifier other.
            r.rest();
        }
        // Of several b= lines the last one counts.
        (hasMedia() ? media().bandwidth : session().bandwidth) = value;
        return true;
    }

    bool mediaDescription(LineReader& r) {
        if (m_sessions.empty()) {
            if (!m_tolerant)
                return false;
            // A tolerant text may even begin with m=, so the session is made here.
            m_sessions.push_back(std::make_unique<zelSdpSession>());
        }
        if (!m_tolerant && (!m_sawT || m_rank < rankT))
            return false;
        // The previous medium must be checked before its counters are set to 0 further down; at
        // the first m= of a session this passes.
        if (!finishMedia())
            return false;
        // The two tables are matched by index, so their entries must stay in the same order.
        // "control" is not among them, so an m= line of that type is refused.
        static const char* const types[] = {"application", "audio", "video", "data"};
        static const zelInt32 typeCodes[] = {sdpApplication, sdpAudio, sdpVideo, sdpData};
        zelInt32 type = -1;
        for (size_t i = 0; i < 4 && type < 0; ++i) {
            if (r.acceptWord(types[i]))
                type = typeCodes[i];
        }
        zelUInt32 port = 0;
        if (type < 0 || !r.number(port))
            return false;
        // Longest first, so that RTP/AVP/TCP is not read as RTP/AVP.
        static const char* const protocols[] = {"RTP/AVP/TCP", "RTP/AVP", "RTP/MP4", "UDP"};
        static const zelInt32 protocolCodes[] = {sdpRtpAvpTcp, sdpRtpAvp, sdpRtpMp4, sdpUdp};
        zelInt32 protocol = -1;
        for (size_t i = 0; i < 4 && protocol < 0; ++i) {
            if (r.acceptWord(protocols[i]))
                protocol = protocolCodes[i];
        }
        zelUInt32 format = 0;
        if (protocol < 0 || !r.number(format))
            return false;
        if (!r.atEnd()) {
            if (!m_tolerant)
                return false;
            // Only the first format number is kept; the strict reading refuses a line with more
            // than one.
            r.rest(); // further formats
        }
        session().media.push_back(std::make_unique<zelSdpMedia>(
            type, protocol, static_cast<zelInt32>(format), static_cast<zelInt32>(port)));
        // Order and counts start afresh for each medium.
        m_mediaRank = mediaM;
        m_mediaEsIds = 0;
        m_mediaControls = 0;
        return true;
    }

    bool attributeLine(LineReader& r) {
        // Attributes inside a medium follow its own order. In the header they need a t= line
        // before them in the strict reading.
        if (!(hasMedia() ? mediaLine(mediaA, true) : headerLine(rankA, true)))
            return false;
        // The start of the name is kept because a matched word moves the cursor even when the
        // second half of a condition fails. An mpeg4-iod line inside a medium is such a case, so
        // each later attempt goes back to this position.
        const char* name = r.position();
        if (r.acceptWord("X-")) {
            // The prefix is matched in either letter case and stored as "X-"; a later line of this
            // kind replaces the earlier one.
            const std::string text = "X-" + r.rest();
            (hasMedia() ? media().attribute : session().attribute) = text;
            return true;
        }
        // This attribute and mpeg4-iod count only before the first medium. Within a medium they
        // end at the last return, refused strictly and ignored tolerantly.
        if (r.acceptWord("ISMA-compliance:") && !hasMedia())
            return ismaLine(r);
        r.moveTo(name);
        if (r.acceptWord("mpeg4-iod:") && !hasMedia())
            return iodLine(r);
        r.moveTo(name);
        if (r.acceptWord("control:"))
            return controlLine(r);
        r.moveTo(name);
        if (r.acceptWord("range:"))
            return rangeLine(r);
        r.moveTo(name);
        if (r.acceptWord("mpeg4-esid:") && hasMedia()) {
            zelUInt32 esId = 0;
            // A second mpeg4-esid is refused at once in both readings, while a missing one is
            // noticed only by finishMedia().
            if (!r.number(esId) || !r.atEnd() || ++m_mediaEsIds > 1)
                return false;
            media().esId = static_cast<zelInt32>(esId);
            return true;
        }
        r.moveTo(name);
        // Another format's rtpmap or fmtp (H.264's hexadecimal profile, say) is not read, and
        // the tolerant reading passes it by as any attribute of its own.
        if (r.acceptWord("rtpmap:") && hasMedia())
            return rtpmapLine(r) || m_tolerant;
        r.moveTo(name);
        if (r.acceptWord("fmtp:") && hasMedia())
            return fmtpLine(r) || m_tolerant;
        return m_tolerant;
    }

    // Reads "1.0" as 1 and 0, and a bare "2" as 2 and 0.
    bool version(LineReader& r, zelUInt8& major, zelUInt8& minor) {
        zelUInt32 a = 0;
        zelUInt32 b = 0;
        if (!r.number(a))
            return false;
        // The minor number follows the full stop directly.
        if (r.position() < r.end() && *r.position() == '.') {
            r.moveTo(r.position() + 1);
            // number() would skip blanks by itself, so the digit test is what refuses "1. 5".
            if (r.position() >= r.end() || !isDigit(*r.position()) || !r.number(b))
                return false;
        }
        major = static_cast<zelUInt8>(a);
        minor = static_cast<zelUInt8>(b);
        return true;
    }

    bool ismaLine(LineReader& r) {
        if (m_sawIsma)
            return false;
        zelUInt32 profile = 0;
        // Filled locally and copied to the session only once the entire line has been read.
        // "1,1.0,2" gives profile 1, lowest version 1.0 and authoring version 2.0.
        zelSdpIsmaCompliance isma;
        if (!r.number(profile) || !r.accept(',') ||
            !version(r, isma.lowestMajor, isma.lowestMinor) || !r.accept(',') ||
            !version(r, isma.authoringMajor, isma.authoringMinor) || !r.atEnd())
            return false;
        isma.present = 1;
        isma.profile = static_cast<zelUInt8>(profile);
        session().isma = isma;
        m_sawIsma = true;
        return true;
    }

    bool iodLine(LineReader& r) {
        if (!r.accept('"'))
            return false;
        const char* p = r.position();
        // The value is a quoted data: URL. What stands before the comma is passed over without
        // being compared; the Base64 text runs from the comma to the closing quote.
        while (p < r.end() && *p != '"' && *p != ',')
            ++p;
        if (p == r.end() || *p != ',')
            return false;
        const char* data = p + 1;
        const char* q = data;
        while (q < r.end() && *q != '"' && *q != ',')
            ++q;
        // A second comma before the closing quote, or no closing quote at all, refuses the line.
        if (q == r.end() || *q != '"')
            return false;
        r.moveTo(q + 1);
        if (!r.atEnd() || m_sawIod)
            return false;
        m_sawIod = true;
        Base64Coder coder;
        coder.decode(data, static_cast<zelUInt32>(q - data));
        // The bytes are copied because the decoder is a local object that ends with this method.
        session().iod.assign(coder.getDecoded(), coder.getDecoded() + coder.getDecodedLength());
        return true;
    }

    bool controlLine(LineReader& r) {
        std::string value;
        if (!r.uri(value) || !r.atEnd())
            return false;
        if (hasMedia()) {
            // A medium may have one control line in either reading; the strict reading also
            // requires it, through this count in finishMedia().
            if (++m_mediaControls > 1 || !media().control.empty())
                return false;
            media().control = value;
            return true;
        }
        if (!session().control.empty() && session().hasControl)
            return false;
        session().setControl(value);
        return true;
    }

    // Every range form RTSP defines: npt (seconds, hh:mm:ss or "now", either end open),
    // smpte and clock. Only a closed npt range gives a length; the others are read and kept
    // as unknown.
    bool rangeLine(LineReader& r) {
        double& target = hasMedia() ? media().range : session().range;
        // -1.0 marks a range not yet known. It is assigned as a constant and not calculated, so
        // the exact comparison holds. A range line that gives no length leaves the mark, and
        // another may follow.
        if (target != -1.0)
            return false;
        const char* const at = r.position();
        if (r.acceptWord("npt") && r.accept('=')) {
            double start = -1.0;
            double end = -1.0;
            const char* const startAt = r.position();
            const bool hasStart = nptTime(r, start);
            // A failed read that did not move the cursor means the start was left out, as in
            // "npt=-30"; one that moved it means a malformed time and refuses the line.
            if ((!hasStart && r.position() != startAt) || !r.accept('-'))
                return false;
            const char* const endAt = r.position();
            const bool hasEnd = nptTime(r, end);
            if ((!hasEnd && r.position() != endAt) || !r.atEnd() || (!hasStart && !hasEnd))
                return false;
            // "now" is -1 and fails these tests, as does an end before the start; the length then
            // stays unknown. "npt=10-25.5" gives 15.5.
            if (hasStart && hasEnd && start >= 0 && end >= start)
                target = end - start;
            return true;
        }
        r.moveTo(at);
        if (r.acceptWord("clock") && r.accept('='))
            return timeRange(r, "0123456789TZ.");
        r.moveTo(at);
        for (const char* kind : {"smpte-30-drop", "smpte-25", "smpte"}) {
            // Goes back for each kind, since "smpte" also matches the start of a longer unit name
            // and is given up only when "=" does not follow.
            r.moveTo(at);
            if (r.acceptWord(kind) && r.accept('='))
                return timeRange(r, "0123456789:.");
        }
        // An unknown range unit fails even in the tolerant reading, because the caller passes this
        // result on unchanged.
        return false;
    }

    // One npt time: "now" (-1), seconds with a fraction, or h:mm:ss with a fraction.
    static bool nptTime(LineReader& r, double& seconds) {
        if (r.acceptWord("now")) {
            seconds = -1.0;
            return true;
        }
        double first = 0;
        if (!r.decimal(first))
            return false;
        // Without a colon the number already is the time in seconds; with one it was the hours.
        if (!r.accept(':')) {
            seconds = first;
            return true;
        }
        double minutes = 0;
        double rest = 0;
        if (!r.decimal(minutes) || !r.accept(':') || !r.decimal(rest))
            return false;
        // "1:02:03.5" gives 3600 + 120 + 3.5 = 3723.5 seconds.
        seconds = first * 3600 + minutes * 60 + rest;
        return true;
    }

    // "start-[end]" of the given characters, the end optional.
    static bool timeRange(LineReader& r, const char* allowed) {
        const char* p = r.position();
        const char* q = p;
        while (q < r.end() && *q != '-' && std::strchr(allowed, *q))
            ++q;
        // The start must have at least one character and be followed by "-"; "10:07:00-" is
        // accepted because only the end may be missing.
        if (q == p || q == r.end() || *q != '-')
            return false;
        ++q;
        while (q < r.end() && std::strchr(allowed, *q))
            ++q;
        r.moveTo(q);
        return r.atEnd();
    }

    bool rtpmapLine(LineReader& r) {
        zelUInt32 payloadType = 0;
        // The limit of 255 is what fits the 8-bit field the number is stored in.
        if (!r.number(payloadType) || payloadType > 255)
            return false;
        const char* p = r.position();
        // The readers treat blanks as optional, so the one required between number and name is
        // tested by hand; "96mpeg4" is refused.
        if (p >= r.end() || (*p != ' ' && *p != '\t'))
            return false;
        r.skipBlanks();
        p = r.position();
        const char* q = p;
        while (q < r.end() && *q != '/' && *q != ' ' && *q != '\t' && *q != '\\')
            ++q;
        if (q == p)
            return false;
        zelSdpRtpMap map;
        map.payloadType = static_cast<zelUInt8>(payloadType);
        map.encodingName.assign(p, q);
        r.moveTo(q);
        // Clock rate and channel count are optional and stay 0 when absent. "96
        // mpeg4-generic/44100/2" gives payload type 96, clock rate 44100 and 2 channels.
        if (r.accept('/')) {
            if (!r.number(map.clockRate))
                return false;
            if (r.accept('/') && !r.number(map.channels))
                return false;
        }
        if (!r.atEnd())
            return false;
        // Added only after the whole line has been accepted. The tolerant reading continues after
        // a refused rtpmap line, so a half-read entry must not get into the list.
        media().rtpMaps.push_back(std::move(map));
        return true;
    }

    bool fmtpLine(LineReader& r) {
        zelSdpFmtp fmtp;
        if (!r.number(fmtp.format))
            return false;
        // A parameter name with the field it fills; exactly one of the two pointers is set,
        // depending on whether the field is signed.
        struct Number {
            const char* name;
            zelUInt32* unsignedField;
            zelInt32* signedField;
        };
        // "96 streamtype=5; SizeLength=13; IndexLength=3; IndexDeltaLength=3" fills format 96 and
        // the values 5, 13, 3 and 3. The row for AuxiliaryDataSizeLength is needed for more than
        // its own value: without it the skipping below would reach its tail "SizeLength=" and
        // store the number there.
        const Number numbers[] = {
            {"streamtype=", nullptr, &fmtp.streamtype},
            {"profile-level-id=", nullptr, &fmtp.profileLevelId},
            {"Profile=", nullptr, &fmtp.profile},
            {"ConstantSize=", &fmtp.constantSize, nullptr},
            {"SizeLength=", &fmtp.sizeLength, nullptr},
            {"IndexLength=", &fmtp.indexLength, nullptr},
            {"IndexDeltaLength=", &fmtp.indexDeltaLength, nullptr},
            {"CTSDeltaLength=", &fmtp.ctsDeltaLength, nullptr},
            {"DTSDeltaLength=", &fmtp.dtsDeltaLength, nullptr},
            {"AuxiliaryDataSizeLength=", &fmtp.auxiliaryDataSizeLength, nullptr},
        };
        while (r.position() < r.end()) {
            const char* at = r.position();
            bool matched = false;
            for (const Number& n : numbers) {
                // acceptWord() may have moved over blanks without a match, so each name is tried
                // from the same place.
                r.moveTo(at);
                if (!r.acceptWord(n.name))
                    continue;
                zelUInt32 value = 0;
                if (!r.number(value))
                    return false;
                if (n.unsignedField)
                    *n.unsignedField = value;
                else
                    *n.signedField = static_cast<zelInt32>(value);
                matched = true;
                break;
            }
            if (matched)
                continue;
            r.moveTo(at);
            if (r.acceptWord("mode=")) {
                r.skipBlanks();
                const char* p = r.position();
                const char* q = p;
                // A mode starts with a letter or a hyphen; digits are allowed from the second
                // character on.
                if (q < r.end() && (isLetter(*q) || *q == '-'))
                    while (q < r.end() && (isAlnum(*q) || *q == '-'))
                        ++q;
                if (q == p)
                    return false;
                fmtp.mode.assign(p, q);
                r.moveTo(q);
                continue;
            }
            r.moveTo(at);
            if (r.acceptWord("config=")) {
                r.skipBlanks();
                const char* p = r.position();
                const char* q = p;
                // The text ends at the first character that is not a letter or digit, such as the
                // ";" before the next parameter.
                while (q < r.end() && isAlnum(*q))
                    ++q;
                if (q == p)
                    return false;
                fmtp.config.assign(p, q);
                r.moveTo(q);
                continue;
            }
            // This is also how the ";" between parameters and whole unknown parameters are passed.
            // Moving by one guarantees progress, since at lies before the end of the line.
            r.moveTo(at + 1); // anything else is skipped a character at a time
        }
        // Access units either share one size or carry their own in a header, so both cannot be
        // given. An explicit 0 counts as absent here.
        if (fmtp.constantSize != 0 && fmtp.sizeLength != 0)
            return false;
        // A size field is accepted only together with both index fields.
        if (fmtp.sizeLength != 0 && (fmtp.indexLength == 0 || fmtp.indexDeltaLength == 0))
            return false;
        media().fmtps.push_back(std::move(fmtp));
        return true;
    }

    const bool m_tolerant;
    // Belongs to the caller and must outlive this object.
    zelSdpSessionList& m_sessions;
    // The rank of the last header line accepted in the current session.
    Rank m_rank = rankV;
    MediaRank m_mediaRank = mediaM;
    // Counts for the current medium, set back by each m= line and checked by finishMedia().
    int m_mediaEsIds = 0;
    int m_mediaControls = 0;
    // These flags belong to the current session and are cleared by startSession().
    bool m_sawT = false;
    bool m_sawIsma = false;
    bool m_sawIod = false;
};

} // namespace

zelSdpParser::zelSdpParser() = default;

zelSdpParser::~zelSdpParser() = default;

// The length bounds the text, so no terminator is needed. An empty list is the only sign of
// failure and does not tell where reading stopped.
zelSdpSessionList zelSdpParser::parse(const char* text, size_t length) {
    zelSdpSessionList sessions;
    sessions.reserve(10);
    if (!text)
        return sessions;
    Grammar grammar(m_tolerant, sessions);
    // One bad line discards the complete sessions before it as well.
    if (!grammar.run(text, length))
        sessions.clear();
    return sessions;
}

zelSdpSessionList zelSdpParser::parseAny(const char* text, size_t length) {
    zelSdpParser strict;
    zelSdpSessionList sessions = strict.parse(text, length);
    // The null test stops here because the scan below reads the text directly.
    if (!sessions.empty() || !text)
        return sessions;
    // The tolerant reading skips what it does not know, but a description must still have the
    // lines every one has: v=, o=, s= and t=, and a medium to offer.
    bool seen[5] = {false, false, false, false, false};
    // The position of a letter in this text is its index in seen, so both must keep the same
    // length and order.
    const char kinds[] = "vostm";
    bool lineStart = true;
    // The bound leaves room for the look at text[i + 1] and, written as a sum, also holds for a
    // length of 0.
    for (size_t i = 0; i + 1 < length; ++i) {
        // strchr also finds the terminator when the text holds a NUL, so *kind is tested before a
        // position is marked; otherwise the index would be 5, one past the end of seen.
        if (lineStart && text[i + 1] == '=')
            if (const char* kind = std::strchr(kinds, text[i]))
                if (*kind)
                    seen[kind - kinds] = true;
        lineStart = text[i] == '\n' || text[i] == '\r';
    }
    // The sessions returned here are the empty list of the failed strict reading. Order and number
    // of the lines are left to the tolerant parse, which may still refuse the text.
    for (const bool present : seen)
        if (!present)
            return sessions;
    zelSdpParser tolerant;
    tolerant.setTolerant(true);
    return tolerant.parse(text, length);
}
