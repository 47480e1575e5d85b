#pragma once

// Reads the value of one header line (from right after the ":" up to, not
// including, the line end) with the scanner and adds the header object it
// gives to the message. Recursive descent; every function returns false on
// the first error. Headers this system has no use for (Authorization, Via,
// Cache-Control, ...) are read for their syntax only and add nothing. Lists
// are bounded by zelMaxHeaderEntries entries. The value grammars live in
// three files: the plain and list headers in zelRTSPHeaderGrammar.cpp, dates
// and times in zelRTSPTimeGrammar.cpp, Transport and RTP-Info in
// zelRTSPTransportGrammar.cpp.

#include "protocols/rtsp/zelRTSPScanner.h"

#include <memory>
#include <string>

class zelRTSPHeader;
class zelRTSPMessage;
struct zelRTSPDate;
struct zelRangeSpec;
struct zelRTPInfoEntry;
struct zelTransportSpec;

// The headers the parser knows by name; every other name is an extension.
enum class zelRTSPHeaderId {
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

class zelRTSPHeaderGrammar {
public:
    zelRTSPHeaderGrammar(zelRTSPScanner& scanner, zelRTSPMessage& message)
        : m_in(scanner), m_message(message) {}

    // name is the header's name as written, kept by extension headers.
    bool parseValue(zelRTSPHeaderId id, zelRTSPText name);

private:
    using Text = zelRTSPText;

    bool add(std::unique_ptr<zelRTSPHeader> header);
    bool listFull(size_t size) const;

    // plain values and lists
    template <class H> bool parseNumberHeader();
    template <class H> bool parseUrlHeader();
    bool parseWordList(const char* headerName, bool mayBeEmpty);
    bool parseMethodList(const char* headerName, bool mayBeEmpty);
    bool parseListWords(const char* headerName);
    bool parameterValue();
    bool qValue(double& q);
    bool parseAccept();
    bool parseContentLanguage();
    bool parseContentType();
    bool parseSession();

    // dates and times
    bool date(zelRTSPDate& out);
    bool parseDateHeader(const char* headerName);
    bool parseRetryAfter();
    bool rangeTimeText(Text& out);
    bool rangeTime(zelUInt8 kind, double& value);
    bool clockTime(double& value);
    bool rangeSpec(zelRangeSpec& spec);
    bool parseRange();
    bool parseTimestamp();

    // transport and RTP-Info
    bool rtpInfoField(zelRTPInfoEntry& entry, bool& sawSeq, bool& sawTime);
    bool parseRtpInfo();
    template <typename T> bool transportPair(bool& seen, zelInt64 limit, T& first, T& second);
    bool transportSpec(zelTransportSpec& spec);
    bool parseTransport();

    // products and comments
    bool comment(std::string& out, int depth);
    bool parseProducts(bool isServer);
    bool parseVia();

    // headers read for their syntax only
    bool nameQuotedPairs();
    bool parseAuthorization();
    bool parseCacheControl();
    bool parseIfMatch();
    bool parseAuthenticate();

    zelRTSPScanner& m_in;
    zelRTSPMessage& m_message;
};
