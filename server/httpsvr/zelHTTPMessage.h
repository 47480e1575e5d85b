#pragma once

#include "protocols/rtsp/zelRTSPHeader.h"
#include "runtime/zelTypes.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// One HTTP request or response of the embedded server. Headers are objects of
// the RTSP header family, kept in the order added; an index from lower-case
// name to value answers the two questions the server asks of a request (its
// body length and whether the peer wants the connection closed). No locking:
// one thread holds a message at a time.
//
// A request line or header list that would not fit the server's fields is
// not truncated: the parse records the status to answer with (400 for a
// method over 15 characters, a reason over 1023 or more than 255 headers,
// 414 for a URI over 1023 characters).
class zelHTTPMessage {
public:
    static constexpr std::size_t maxMethodLength = 15;
    static constexpr std::size_t maxTextLength = 1023; // URI and reason
    static constexpr std::size_t maxHeaders = 255;

    zelHTTPMessage(); // a request, version "HTTP/1.1"
    ~zelHTTPMessage();
    zelHTTPMessage(const zelHTTPMessage&) = delete;
    zelHTTPMessage& operator=(const zelHTTPMessage&) = delete;

    bool isRequest() const { return m_kind == 1; }
    void setResponse(zelUInt16 code, const std::string& reason);
    void setRequest(const std::string& method, const std::string& uri);

    const std::string& getMethod() const { return m_method; }
    // Empty for a response.
    std::string getURI() const { return isRequest() ? m_text : std::string(); }
    zelUInt16 getStatusCode() const { return m_code; }
    const std::string& getReason() const { return m_text; }
    const std::string& getVersion() const { return m_version; }
    void setVersion(const std::string& version) { m_version = version; }
    const std::string& getRemoteAddress() const { return m_remoteAddress; }
    void setRemoteAddress(const std::string& address) { m_remoteAddress = address; }
    zelUInt32 getCreatedAtMs() const { return m_createdAtMs; }
    void setCreatedAtMs(zelUInt32 ms) { m_createdAtMs = ms; }

    // The decimal digits of "content-length" (leading blanks skipped), 0 when
    // absent or not a number; a value past 64 bits saturates.
    zelUInt64 getContentLength() const;
    bool isConnectionClose() const;
    // The indexed value of a lower-case header name; null when absent.
    const std::string* findValue(const std::string& lowerName) const;

    // A header of a name already present goes to the first one's merge,
    // whose result is returned; null and a 256th header are refused.
    bool addHeader(std::unique_ptr<zelRTSPHeader> header);
    std::size_t getHeaderCount() const { return m_headers.size(); }
    const zelRTSPHeader* getHeader(std::size_t i) const { return m_headers[i].get(); }

    void setBody(std::string body) { m_body = std::move(body); m_hasBody = true; }
    bool hasBody() const { return m_hasBody; }
    const std::string& getBody() const { return m_body; }

    // The start line, every header line and the empty line, all ended by CR LF.
    void formatHead(std::string& out) const;
    // The head, then the first content-length bytes of the body.
    void formatAll(std::string& out) const;

    // The status index a received message must be answered with because it
    // did not fit (zel::httpStatus), 0 when it fitted.
    zelUInt8 getParseStatus() const { return m_parseStatus; }
    void setParseStatus(zelUInt8 status) {
        if (m_parseStatus == 0)
            m_parseStatus = status;
    }

private:
    zelUInt8 m_kind = 1;
    std::string m_version = "HTTP/1.1";
    zelUInt32 m_createdAtMs = 0;
    std::string m_remoteAddress;
    std::string m_method;
    zelUInt16 m_code = 0;
    std::string m_text; // URI of a request, reason of a response
    std::vector<std::unique_ptr<zelRTSPHeader>> m_headers;
    std::map<std::string, std::string> m_index;
    std::string m_body;
    bool m_hasBody = false;
    zelUInt8 m_parseStatus = 0;
};

// A message from the bytes of one head, [buffer, end), which normally end
// with the empty line. Lines end with CR LF only; bytes after the last CR LF
// are not looked at. Never null.
std::unique_ptr<zelHTTPMessage> parseHTTPMessage(const char* buffer, const char* end);
