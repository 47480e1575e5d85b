#include "server/httpsvr/zelHTTPHandler.h"

#include "common/utils/zelSockService.h"
#include "runtime/zelClock.h"
#include "server/httpsvr/zelHTTPStatusTable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

using zel::common::utils::inetAddress;
using zel::common::utils::streamSocket;

namespace {

constexpr int socketBufferSize = 65535;

bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// The first "\r\n\r\n" in [text, text + length) at or after `from`; -1 when none.
long findEmptyLine(const char* text, zelUInt32 length, zelUInt32 from) {
    for (zelUInt32 i = from; i + 4 <= length; ++i)
        if (text[i] == '\r' && text[i + 1] == '\n' && text[i + 2] == '\r' && text[i + 3] == '\n')
            return static_cast<long>(i);
    return -1;
}

} // namespace

bool announcesConnectionClose(const char* text, zelUInt32 length) {
    if (length == 0)
        return false;
    const std::string head(text, length - 1);
    const std::string marker = "\r\nconnection: ";
    std::size_t at = head.find(marker);
    while (at != std::string::npos) {
        const std::size_t value = at + marker.size();
        const std::size_t end = head.find("\r\n", value);
        if (head.substr(value, end == std::string::npos ? std::string::npos : end - value)
                .find("close") != std::string::npos)
            return true;
        at = head.find(marker, value);
    }
    return false;
}

zelHTTPHandler::zelHTTPHandler(std::unique_ptr<streamSocket> socket, const inetAddress& peer,
                               const inetAddress& local)
    : zelSockHandler(typeStream), m_socket(std::move(socket)), m_peer(peer), m_local(local) {
    setNonBlocking(true);
    setReceiveBufferSize(socketBufferSize);
    setSendBufferSize(socketBufferSize);
    setLinger(false);
    setReuseAddress(true);
    readSocketOptions();
    clockNowMs(m_lastInputMs);
}

zelHTTPHandler::~zelHTTPHandler() {
    for (const sendEntry& entry : m_queue)
        freeSockBuffers(entry.buffers, entry.count);
}

int zelHTTPHandler::getHandle() const {
    return m_socket ? m_socket->getHandle() : -1;
}

zelUInt8 zelHTTPHandler::checkRequest(const zelHTTPMessage& message) {
    if (message.getVersion() != "HTTP/1.0" && message.getVersion() != "HTTP/1.1")
        return zel::httpStatus::versionNotSupported;
    if (message.getParseStatus() != 0)
        return message.getParseStatus();
    if (message.getContentLength() > maxBodySize)
        return zel::httpStatus::entityTooLarge;
    return 0;
}

zelInt8 zelHTTPHandler::handleInput(zelUInt32& received) {
    const zelInt8 result = readInput(received);
    if (received > 0) {
        zelInt64 now = 0;
        clockNowMs(now);
        m_lastInputMs = now;
        const bool pending = m_fill > 0 || m_state == readState::body;
        if (!pending)
            m_partialSinceMs = 0;
        else if (m_partialSinceMs == 0)
            m_partialSinceMs = now;
    }
    return result;
}

zelInt8 zelHTTPHandler::readInput(zelUInt32& received) {
    if (m_closing)
        return 0;
    char* target;
    zelUInt32 room;
    if (m_state == readState::body) {
        target = &m_body[m_bodyFill];
        room = static_cast<zelUInt32>(m_body.size()) - m_bodyFill;
    } else {
        target = m_head + m_fill;
        room = headSize - m_fill;
    }
    const long n = m_socket->receive(target, room);
    if (n < 0 && wouldBlock(errno))
        return 1;
    if (n <= 0) {
        bool closeNow = false;
        makeErrorResponse(nullptr, zel::httpStatus::noResponse, closeNow);
        return -1;
    }
    received = static_cast<zelUInt32>(n);
    m_bytesReceived += received;
    if (m_state == readState::body) {
        m_bodyFill += received;
        if (m_bodyFill < m_body.size())
            return 1;
        m_pending->setBody(std::move(m_body));
        m_body.clear();
        m_bodyFill = 0;
        m_state = readState::start;
        if (!dispatch(std::move(m_pending), m_pendingStatus))
            return closingResult();
        return m_fill != 0 ? parseHeads() : 1;
    }
    m_fill += received;
    m_state = readState::head;
    return parseHeads();
}

zelInt8 zelHTTPHandler::parseHeads() {
    while (m_fill != 0) {
        m_state = readState::head;
        m_head[m_fill] = '\0';
        const long at = findEmptyLine(m_head, m_fill, m_scanned);
        if (at < 0) {
            if (m_fill < headSize) {
                m_scanned = m_fill >= 3 ? m_fill - 3 : 0;
                return 1;
            }
            // A head that fills the buffer without ending cannot be framed:
            // what follows is not a request of its own, so the connection ends.
            std::unique_ptr<zelHTTPMessage> message = parseHTTPMessage(m_head, m_head + m_fill);
            message->setRemoteAddress(m_peer.getIpText());
            consume(m_fill);
            dispatch(std::move(message), zel::httpStatus::badRequest);
            return closingResult();
        }
        const zelUInt32 headLength = static_cast<zelUInt32>(at) + 4;
        std::unique_ptr<zelHTTPMessage> message = parseHTTPMessage(m_head, m_head + headLength);
        const zelUInt8 status = checkRequest(*message);
        message->setRemoteAddress(m_peer.getIpText());
        const zelUInt64 length = message->getContentLength();
        consume(headLength);
        if (length > 0 && status != zel::httpStatus::entityTooLarge) {
            // The body is at most maxBodySize here, so its buffer is bounded.
            const zelUInt32 bodyLength = static_cast<zelUInt32>(length);
            m_body.assign(bodyLength, '\0');
            const zelUInt32 taken = std::min(bodyLength, m_fill);
            std::memcpy(&m_body[0], m_head, taken);
            consume(taken);
            m_bodyFill = taken;
            if (m_bodyFill < bodyLength) {
                m_pending = std::move(message);
                m_pendingStatus = status;
                m_state = readState::body;
                return 1;
            }
            message->setBody(std::move(m_body));
            m_body.clear();
            m_bodyFill = 0;
        }
        m_state = readState::start;
        if (!dispatch(std::move(message), status))
            return closingResult();
    }
    m_state = readState::start;
    return 1;
}

void zelHTTPHandler::consume(zelUInt32 count) {
    std::memmove(m_head, m_head + count, m_fill - count);
    m_fill -= count;
    m_scanned = 0;
}

bool zelHTTPHandler::dispatch(std::unique_ptr<zelHTTPMessage> message, zelUInt8 errorStatus) {
    const bool closeRequested =
        message->isConnectionClose() || message->getVersion() == "HTTP/1.0";
    const bool wasRequest = message->isRequest();
    if (errorStatus != 0) {
        bool closeNow = false;
        std::unique_ptr<zelHTTPMessage> response =
            makeErrorResponse(std::move(message), errorStatus, closeNow);
        std::string text;
        if (response)
            response->formatAll(text);
        m_closing = closeNow || closeRequested;
        if (!text.empty() && (wasRequest || !m_closing)) {
            m_sendWhileClosing = true;
            queueText(text);
        } else {
            m_sendWhileClosing = closeRequested && wasRequest;
        }
    } else {
        m_closing = closeRequested;
        m_sendWhileClosing = closeRequested && wasRequest;
        handleRequest(std::move(message));
    }
    return !m_closing;
}

bool zelHTTPHandler::queueText(const std::string& text) {
    zelSockService* const owner = getOwner();
    if (!owner || text.empty())
        return false;
    void* data = std::malloc(text.size());
    if (!data)
        return false;
    std::memcpy(data, text.data(), text.size());
    auto* buffers = new zelSockBuffer[1]{{data, static_cast<zelUInt32>(text.size())}};
    return owner->postRequest(writeEvent, true, static_cast<zelUInt32>(getAddress().handle),
                              buffers, 1, false) == 0;
}

bool zelHTTPHandler::send(zelSockBuffer* buffers, zelUInt32 count, zelUInt32 total) {
    if (!buffers || count == 0)
        return false;
    if (!m_closing) {
        if (m_queuedBytes + total > getSendLimit())
            return false;
    } else {
        if (!m_sendWhileClosing)
            return false;
        const zelSockBuffer& last = buffers[count - 1];
        if (announcesConnectionClose(static_cast<const char*>(last.data), last.length))
            m_sendWhileClosing = false;
    }
    m_queue.push_back({buffers, count});
    m_queuedBytes += total;
    return true;
}

zelInt8 zelHTTPHandler::handleOutput(zelUInt32& sent) {
    while (!m_queue.empty()) {
        sendEntry& entry = m_queue.front();
        zelSockBuffer& buffer = entry.buffers[m_bufferIndex];
        if (m_bufferIndex == 0 && m_bufferOffset == 0 &&
            announcesConnectionClose(static_cast<const char*>(buffer.data), buffer.length)) {
            m_closing = true;
            m_sendWhileClosing = true;
        }
        if (m_bufferOffset < buffer.length) {
            const long n = m_socket->send(static_cast<const char*>(buffer.data) + m_bufferOffset,
                                          buffer.length - m_bufferOffset);
            if (n < 0) {
                if (wouldBlock(errno))
                    return 1;
                bool closeNow = false;
                makeErrorResponse(nullptr, zel::httpStatus::noResponse, closeNow);
                return -1;
            }
            sent += static_cast<zelUInt32>(n);
            m_bytesSent += static_cast<zelUInt64>(n);
            m_bufferOffset += static_cast<zelUInt32>(n);
            if (m_bufferOffset < buffer.length)
                return 1;
        }
        std::free(buffer.data);
        buffer.data = nullptr;
        m_queuedBytes -= std::min<zelUInt64>(m_queuedBytes, buffer.length);
        m_bufferOffset = 0;
        if (++m_bufferIndex == entry.count) {
            delete[] entry.buffers;
            m_queue.pop_front();
            m_bufferIndex = 0;
        }
    }
    return m_closing && m_sendWhileClosing ? -1 : 0;
}
