#pragma once

#include "protocols/rtsp/zelRTSPHeader.h"
#include "runtime/zelTypes.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// The start line of a request (method, URI) or of a response (status code,
// reason text); the message's kind says which half counts.
struct zelRTSPStartLine {
    std::string method;
    std::string uri;
    zelUInt16 statusCode = 0;
    std::string reason;
};

// One RTSP request or response: start line, ordered header objects and an
// optional body. Used by one thread at a time.
class zelRTSPMessage {
public:
    static constexpr zelUInt8 kindResponse = 0;
    static constexpr zelUInt8 kindRequest = 1;
    // Longest texts the message keeps: the method, the version, and the URI or reason.
    static constexpr size_t maxMethodLength = 15;
    static constexpr size_t maxVersionLength = 10;
    static constexpr size_t maxTextLength = 1023;
    // A message holds at most this many headers; addHeader refuses more.
    static constexpr int maxHeaders = 255;

    // A request of version "RTSP/1.0", created now by the engine clock.
    zelRTSPMessage();
    ~zelRTSPMessage();
    zelRTSPMessage(const zelRTSPMessage&) = delete;
    zelRTSPMessage& operator=(const zelRTSPMessage&) = delete;

    zelUInt8 getKind() const { return m_kind; }
    void setKind(zelUInt8 kind) { m_kind = kind; }
    bool isRequest() const { return m_kind == kindRequest; }
    // Low 32 bits of the engine clock's milliseconds at construction.
    zelUInt32 getCreatedAtMs() const { return m_createdAtMs; }

    // Replaces out with the wire text: start line, header lines, the empty
    // line and as many body bytes as the content-length header names (never
    // more than the body holds).
    void format(std::string& out) const;

    void getMethod(std::string& out) const;
    void getURI(std::string& out) const;
    void getVersion(std::string& out) const { out = m_version; }
    zelUInt16 getStatusCode() const;
    void getReasonPhrase(std::string& out) const;
    // Direct access to the start line for the code that builds a message.
    zelRTSPStartLine& startLine() { return m_startLine; }
    const zelRTSPStartLine& startLine() const { return m_startLine; }
    // Makes the message a request; false (nothing changed) when a text is too long.
    bool setRequestLine(const std::string& method, const std::string& uri);
    // Makes the message a response; false (nothing changed) when the reason is too long.
    bool setStatusLine(zelUInt16 code, const std::string& reason);
    // Makes the message a response with the code and reason of a status table row;
    // false for an index that names no row.
    bool setStatus(zelUInt8 statusIndex);
    // Keeps at most maxVersionLength characters.
    void setVersion(const char* version);

    const std::string& getRemoteAddress() const { return m_remoteAddress; }
    void setRemoteAddress(const std::string& address) { m_remoteAddress = address; }

    const zelUInt8* getBody() const { return m_body.get(); }
    zelUInt32 getBodyLength() const { return m_bodyLength; }
    // Takes ownership of a buffer from malloc holding length bytes; an earlier body is freed.
    void setBody(zelUInt8* body, zelUInt32 length);
    // Copies length bytes into a new body.
    bool copyBody(const void* bytes, zelUInt32 length);

    // The value of the content-length header, 0 without one.
    zelUInt32 getContentLength() const;
    // True when a connection header lists "close" (compared exactly).
    bool isConnectionClose() const;

    // The first header of that name (compared lower-cased), or null.
    zelRTSPHeader* findHeader(const std::string& name) const;
    // The first header of that name when it is of class H, else null.
    template <class H> H* findHeaderAs(const std::string& name) const {
        return dynamic_cast<H*>(findHeader(name));
    }
    // Appends a header, or merges it into one of the same stored name (see
    // zelRTSPHeader::merge). False for null, for a refused merge and when the
    // message holds maxHeaders already; the header is consumed in every case.
    bool addHeader(std::unique_ptr<zelRTSPHeader> header);
    int getHeaderCount() const { return static_cast<int>(m_headers.size()); }
    const zelRTSPHeader* getHeader(int index) const;

private:
    struct FreeDeleter {
        void operator()(zelUInt8* p) const { std::free(p); }
    };

    zelUInt8 m_kind = kindRequest;
    std::string m_version = "RTSP/1.0";
    zelUInt32 m_createdAtMs = 0;
    std::string m_remoteAddress;
    zelRTSPStartLine m_startLine;
    std::vector<std::unique_ptr<zelRTSPHeader>> m_headers;
    std::unique_ptr<zelUInt8, FreeDeleter> m_body;
    zelUInt32 m_bodyLength = 0;
};

inline bool isRequest(const zelRTSPMessage& message) {
    return message.isRequest();
}
