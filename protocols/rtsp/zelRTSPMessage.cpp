/*
 * Holds one RTSP request or response and writes it out as start line, headers in the order they
 * were added, blank line and body. setRequestLine() or setStatusLine() settles the kind, and
 * getters that belong to the other kind give empty text or 0. addHeader() keeps at most one header
 * per name by merging repeats, so findHeader() can stop at the first match. The message owns its
 * body, but format() writes it only when a content-length header is present, and setting a body
 * does not add one.
 */
#include "protocols/rtsp/zelRTSPMessage.h"

#include "protocols/rtsp/zelRTSPHeaders.h"
#include "protocols/rtsp/zelRTSPListHeaders.h"
#include "protocols/rtsp/zelRTSPStatusTable.h"
#include "runtime/zelClock.h"

#include <algorithm>
#include <cctype>
#include <cstring>

zelRTSPMessage::zelRTSPMessage() {
    zelInt64 now = 0;
    clockNowMs(now);
    // Keeps the low 32 bits of the milliseconds, which wrap about every 49.7 days, so the value
    // suits unsigned differences and not dates.
    m_createdAtMs = static_cast<zelUInt32>(now);
    m_headers.reserve(8);
}

zelRTSPMessage::~zelRTSPMessage() = default;

void zelRTSPMessage::format(std::string& out) const {
    // The old content of out is replaced here, whereas the headers printed below append to it.
    out.clear();
    if (isRequest()) {
        out += m_startLine.method;
        out += ' ';
        out += m_startLine.uri;
        out += ' ';
        out += m_version;
    } else {
        out += m_version;
        out += ' ';
        out += std::to_string(m_startLine.statusCode);
        out += ' ';
        out += m_startLine.reason;
    }
    out += "\r\n";
    for (const auto& header : m_headers)
        header->print(out);
    out += "\r\n";
    if (m_body) {
        if (const auto* length = findHeaderAs<zelContLenHdr>("content-length")) {
            // The smaller length wins, so the read never passes the end of the body: a header of
            // 100 with 40 bytes held writes 40, and a header of 10 writes 10.
            const zelUInt32 count = std::min(length->getValue(), m_bodyLength);
            out.append(reinterpret_cast<const char*>(m_body.get()), count);
        }
    }
}

void zelRTSPMessage::getMethod(std::string& out) const {
    out = isRequest() ? m_startLine.method : std::string();
}

void zelRTSPMessage::getURI(std::string& out) const {
    out = isRequest() ? m_startLine.uri : std::string();
}

zelUInt16 zelRTSPMessage::getStatusCode() const {
    return isRequest() ? 0 : m_startLine.statusCode;
}

void zelRTSPMessage::getReasonPhrase(std::string& out) const {
    out = isRequest() ? std::string() : m_startLine.reason;
}

bool zelRTSPMessage::setRequestLine(const std::string& method, const std::string& uri) {
    // Both lengths are checked before any member changes, so a refused call keeps the earlier kind
    // and start line.
    if (method.size() > maxMethodLength || uri.size() > maxTextLength)
        return false;
    m_kind = kindRequest;
    m_startLine.method = method;
    m_startLine.uri = uri;
    return true;
}

bool zelRTSPMessage::setStatusLine(zelUInt16 code, const std::string& reason) {
    if (reason.size() > maxTextLength)
        return false;
    m_kind = kindResponse;
    m_startLine.statusCode = code;
    m_startLine.reason = reason;
    return true;
}

bool zelRTSPMessage::setStatus(zelUInt8 statusIndex) {
    const zelRTSPStatusRow* row = zelRTSPStatusTable::row(statusIndex);
    // An index that has no row returns false before the row is read.
    return row && setStatusLine(row->code, row->reason);
}

void zelRTSPMessage::setVersion(const char* version) {
    // A longer version is cut to maxVersionLength, not refused as an overlong method or URI is;
    // null gives an empty version.
    m_version.assign(version ? version : "", version ? strnlen(version, maxVersionLength) : 0);
}

void zelRTSPMessage::setBody(zelUInt8* body, zelUInt32 length) {
    // Resetting to the pointer already held would free the block and then keep using it, so only
    // the length changes.
    if (body == m_body.get()) {
        m_bodyLength = body ? length : 0;
        return;
    }
    m_body.reset(body);
    m_bodyLength = body ? length : 0;
}

bool zelRTSPMessage::copyBody(const void* bytes, zelUInt32 length) {
    // malloc(0) may return null, which would look like a failure, so an empty body still gets one
    // byte.
    auto* copy = static_cast<zelUInt8*>(std::malloc(length > 0 ? length : 1));
    if (!copy)
        return false;
    if (length > 0)
        std::memcpy(copy, bytes, length);
    setBody(copy, length);
    return true;
}

zelUInt32 zelRTSPMessage::getContentLength() const {
    const auto* length = findHeaderAs<zelContLenHdr>("content-length");
    return length ? length->getValue() : 0;
}

bool zelRTSPMessage::isConnectionClose() const {
    const auto* connection = findHeaderAs<zelStrListHdr>("connection");
    return connection && connection->contains("close");
}

zelRTSPHeader* zelRTSPMessage::findHeader(const std::string& name) const {
    std::string lower(name);
    // tolower() is undefined for negative values, hence the cast to unsigned char; stored names
    // are expected in lower case.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& header : m_headers) {
        if (header->getName() == lower)
            return header.get();
    }
    return nullptr;
}

bool zelRTSPMessage::addHeader(std::unique_ptr<zelRTSPHeader> header) {
    if (!header)
        return false;
    for (const auto& present : m_headers) {
        // The result is that of merge(), which single-value headers refuse. A merge adds no
        // header, so it can succeed even when maxHeaders is reached.
        if (present->getName() == header->getName())
            return present->merge(std::move(header));
    }
    if (m_headers.size() >= static_cast<size_t>(maxHeaders))
        return false;
    m_headers.push_back(std::move(header));
    return true;
}

const zelRTSPHeader* zelRTSPMessage::getHeader(int index) const {
    if (index < 0 || index >= getHeaderCount())
        return nullptr;
    return m_headers[static_cast<size_t>(index)].get();
}
