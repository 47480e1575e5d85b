/*
 * Cuts a TCP byte stream into RTSP messages and '$' frames, and writes queued buffers back to it.
 * Input runs from handleInput through readInput and readOnce to processBuffered, which works on
 * the inline buffer; an item that is not complete there is collected in m_item by later reads.
 * Finished messages go through dispatch to handleMessage or handleError, frames through
 * deliverFrame to handleInterleaved. Output waits in m_sendQueue, with m_sendIndex and
 * m_sendOffset marking the place reached in its front entry. m_closing stops input, while
 * m_sendWhileClosing keeps send open for the one reply still owed.
 */
#include "protocols/handlers/zelRTSPHandler.h"

#include "common/utils/sockets.h"
#include "common/utils/zelSocketApi.h"
#include "protocols/rtsp/zelRTSPHeaders.h"
#include "runtime/zelClock.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

using zel::common::utils::inetAddress;
using zel::common::utils::streamSocket;

namespace {

constexpr zelUInt32 framePrefix = 4;

// The first place of the needle in [begin, end), or end.
const char* searchFor(const char* begin, const char* end, std::string_view needle) {
    return std::search(begin, end, needle.begin(), needle.end());
}

// The end of a head: the length up to and including the first "\r\n\r\n",
// else "\n\r\n", else "\n\n"; 0 when none is there yet.
zelUInt32 findHeadEnd(const char* text, zelUInt32 length) {
    const char* end = text + length;
    // The returned length counts the blank line too: in "A\r\n\r\n" the match is at 1, so the head
    // is 1 + 4 = 5 bytes long and the next item starts at offset 5.
    const char* found = searchFor(text, end, "\r\n\r\n");
    if (found != end)
        return static_cast<zelUInt32>(found - text) + 4;
    found = searchFor(text, end, "\n\r\n");
    if (found != end)
        return static_cast<zelUInt32>(found - text) + 3;
    found = searchFor(text, end, "\n\n");
    if (found != end)
        return static_cast<zelUInt32>(found - text) + 2;
    return 0;
}

// An interrupted call counts as one that would block: nothing is lost, and the work is taken up at
// the next event.
bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

zelRTSPHandler::zelRTSPHandler(streamSocket* socket, bool owned, const inetAddress& first,
                               const inetAddress& second, bool clientSide)
    : zelSockHandler(typeStream), m_first(first), m_second(second), m_clientSide(clientSide),
      m_socket(socket), m_parser(std::make_unique<zelRTSPParser>()) {
    if (owned)
        m_ownedSocket.reset(socket);
    // This and the clock come before the check for a null socket, so the peer's text and the last
    // input time are set even without one.
    m_peerHost = getPeerAddress().getIpText();
    clockNowMs(m_lastInputMs);
    if (!m_socket)
        return;
    setNonBlocking(true);
    if (m_clientSide) {
        setLinger(true);
        setReceiveBufferSize(65535);
    } else {
        setLinger(false);
        setSendBufferSize(65535);
        setReuseAddress(true);
    }
    readSocketOptions();
}

zelRTSPHandler::zelRTSPHandler(std::unique_ptr<streamSocket> socket, const inetAddress& first,
                               const inetAddress& second, bool clientSide)
    : zelRTSPHandler(socket.get(), false, first, second, clientSide) {
    // The other constructor was told that the socket is not owned. Had it taken ownership, this
    // assignment would delete the very socket it is storing.
    m_ownedSocket = std::move(socket);
}

zelRTSPHandler::~zelRTSPHandler() {
    for (sendEntry& entry : m_sendQueue)
        freeSockBuffers(entry.buffers, entry.count);
}

int zelRTSPHandler::getHandle() const {
    return m_socket ? m_socket->getHandle() : -1;
}

zelInt8 zelRTSPHandler::handleInput(zelUInt32& received) {
    const zelInt8 result = readInput(received);
    if (received > 0) {
        zelInt64 now = 0;
        clockNowMs(now);
        m_lastInputMs = now;
        // The stamp keeps the first arrival, not the latest: a head begun at 1000 and continued at
        // 1500 still shows 1000, and goes back to 0 when a call ends with nothing half read. Calls
        // that bring no bytes change neither time.
        const bool pending =
            m_fill > 0 || m_state == parseState::body || m_state == parseState::frame;
        if (!pending)
            m_partialSinceMs = 0;
        else if (m_partialSinceMs == 0)
            m_partialSinceMs = now;
    }
    return result;
}

zelInt8 zelRTSPHandler::readInput(zelUInt32& received) {
    received = 0;
    zelInt8 result = 1;
    // A read that filled all the room it had may have left more behind: the next read takes
    // it, so that what came together is handed on together. Bounded, so that one busy
    // connection cannot hold its service's other sockets up.
    for (zelUInt32 reads = 0; reads < readsPerInput && received < bytesPerInput; ++reads) {
        zelUInt32 got = 0;
        bool full = false;
        result = readOnce(got, full);
        received += got;
        if (result <= 0 || !full || m_closing)
            break;
    }
    // Runs after a failed read as well, so that frames handed on earlier in this call are not left
    // with the subclass.
    inputTaken();
    return result;
}

zelInt8 zelRTSPHandler::readOnce(zelUInt32& received, bool& full) {
    received = 0;
    full = false;
    if (m_closing || !m_socket)
        return 0;
    // While an item is collected, the room is exactly its missing bytes, so a read cannot run into
    // the item after it. The inline buffer is empty all that time, because collecting starts only
    // when its bytes did not suffice.
    const bool collecting = m_state == parseState::body || m_state == parseState::frame;
    void* target = collecting ? static_cast<void*>(m_item.data() + m_itemFill)
                              : static_cast<void*>(m_inline + m_fill);
    const std::size_t room = collecting ? m_item.size() - m_itemFill : headLimit - m_fill;
    const long got = room > 0 ? m_socket->receive(target, room) : 0;
    if (got < 0 && wouldBlock(errno))
        return 1;
    // Zero is the peer's end of the stream, and errno says nothing about it, so only negative
    // results are tested for blocking above. The subclass is told with a null message, and its
    // reply and `close` are ignored, as the connection ends either way.
    if (got <= 0) {
        bool close = true;
        handleError(nullptr, errorConnectionLost, close);
        return -1;
    }
    received = static_cast<zelUInt32>(got);
    full = received == room;
    m_bytesReceived += received;
    if (collecting) {
        m_itemFill += received;
        if (m_itemFill < m_item.size())
            return 1;
        if (m_state == parseState::frame) {
            deliverFrame();
        } else {
            // The pending message, the collected bytes and the state are all cleared before
            // dispatch, so subclass code runs with the parser ready for a new item. If malloc
            // fails, the message still goes on, with a null body of length 0.
            std::unique_ptr<zelRTSPMessage> message = std::move(m_pending);
            const auto length = static_cast<zelUInt32>(m_item.size());
            auto* body = static_cast<zelUInt8*>(std::malloc(length));
            if (body)
                std::memcpy(body, m_item.data(), length);
            std::vector<zelUInt8>().swap(m_item);
            m_state = parseState::itemStart;
            message->setBody(body, body ? length : 0);
            const zelInt8 result = dispatch(std::move(message));
            if (m_closing)
                return result;
        }
    } else {
        m_fill += received;
    }
    return processBuffered();
}

zelInt8 zelRTSPHandler::processBuffered() {
    while (m_fill > 0) {
        // At an item boundary the first byte alone decides: '$' starts a frame, anything else a
        // message head. consume keeps that boundary at the front of the buffer.
        if (m_inline[0] == '$') {
            if (m_fill < framePrefix)
                return 1; // the prefix completes in the inline buffer
            const auto* bytes = reinterpret_cast<const zelUInt8*>(m_inline);
            // The length is big-endian: bytes 0x01 0x02 give a payload of 258 and an item of 262
            // with its prefix. If 100 of these are buffered, m_itemFill becomes 100 and the next
            // read asks for 162.
            m_framePayload = static_cast<zelUInt32>(bytes[2]) << 8 | bytes[3];
            const zelUInt32 length = m_framePayload + framePrefix;
            const zelUInt32 taken = std::min(length, m_fill);
            m_item.assign(bytes, bytes + taken);
            m_item.resize(length);
            m_itemFill = taken;
            consume(taken);
            if (m_itemFill < length) {
                m_state = parseState::frame;
                return 1;
            }
            deliverFrame();
            continue;
        }
        bool more = true;
        const zelInt8 result = readHead(more);
        if (!more || m_closing)
            return result;
    }
    m_state = parseState::itemStart;
    return 1;
}

zelInt8 zelRTSPHandler::readHead(bool& more) {
    m_state = parseState::head;
    m_inline[m_fill] = '\0';
    const zelUInt32 headLength = findHeadEnd(m_inline, m_fill);
    if (headLength == 0) {
        more = false;
        // Below the limit the bytes stay where they are and the search runs again over the longer
        // text after the next read. A full buffer cannot wait, as there would be no room to read
        // into.
        if (m_fill < headLimit)
            return 1;
        // No end within the limit: what can be read of it goes up with the error.
        bool ok = false;
        auto message = m_parser->parse(m_inline, m_inline + headLimit, &ok);
        m_parser = std::make_unique<zelRTSPParser>();
        m_errorCode = errorTooLarge;
        message->setRemoteAddress(m_peerHost);
        consume(headLimit);
        return dispatch(std::move(message));
    }

    bool ok = false;
    auto message = m_parser->parse(m_inline, m_inline + headLength, &ok);
    if (!ok) {
        // A parser that failed is replaced, so that nothing it kept from the bad head can reach
        // the next message.
        m_parser = std::make_unique<zelRTSPParser>();
        m_errorCode = errorBadMessage;
    } else {
        // The verdict is only stored here, and dispatch acts on it. A message with a stale CSeq
        // and a 200-byte body still has those 200 bytes collected first, so they are not taken for
        // the next head.
        m_errorCode = validateMessage(*message);
    }
    message->setRemoteAddress(m_peerHost);
    consume(headLength);

    const zelUInt32 contentLength = ok ? message->getContentLength() : 0;
    // A body above the limit is refused before a byte of it is kept.
    if (contentLength == 0 || contentLength > bodyLimit) {
        m_state = parseState::itemStart;
        const zelInt8 result = dispatch(std::move(message));
        more = !m_closing;
        return result;
    }
    // With a length of 300 and 120 bytes behind the head, 120 are copied, the message waits in
    // m_pending and the next read asks for 180.
    const zelUInt32 taken = std::min(contentLength, m_fill);
    m_item.assign(m_inline, m_inline + taken);
    m_item.resize(contentLength);
    m_itemFill = taken;
    consume(taken);
    if (m_itemFill < contentLength) {
        m_pending = std::move(message);
        m_state = parseState::body;
        more = false;
        return 1;
    }
    message->copyBody(m_item.data(), contentLength);
    std::vector<zelUInt8>().swap(m_item);
    m_state = parseState::itemStart;
    const zelInt8 result = dispatch(std::move(message));
    // Lets processBuffered go on with a message that arrived in the same read, unless this one
    // closed the connection.
    more = !m_closing;
    return result;
}

void zelRTSPHandler::deliverFrame() {
    std::vector<zelUInt8> frame;
    frame.swap(m_item);
    m_itemFill = 0;
    m_state = parseState::itemStart;
    // The frame still has its 4-byte prefix, while the length passed beside it counts the payload
    // alone.
    handleInterleaved(std::move(frame), m_framePayload);
}

void zelRTSPHandler::consume(zelUInt32 bytes) {
    bytes = std::min(bytes, m_fill);
    // Source and target overlap whenever more is left than is removed, which memmove allows and
    // memcpy does not.
    std::memmove(m_inline, m_inline + bytes, m_fill - bytes);
    m_fill -= bytes;
}

zelInt8 zelRTSPHandler::dispatch(std::unique_ptr<zelRTSPMessage> message) {
    // Read before the message is moved away, since both branches below need it.
    const bool asksClose = message && message->isConnectionClose();
    const zelUInt8 code = m_errorCode;
    m_errorCode = 0;
    if (code != 0) {
        bool close = false;
        std::unique_ptr<zelRTSPMessage> reply = handleError(std::move(message), code, close);
        std::string text;
        if (reply)
            reply->format(text);
        reply.reset();
        // A client that is closing sends no reply. A server leaves send open until a buffer
        // announcing the close has been queued, even if the subclass returned no reply to a peer
        // that asked to close.
        m_closing = m_closing || close || asksClose;
        if (!text.empty() && !(m_clientSide && m_closing)) {
            // Queued before the close is final, so that the reply still goes out.
            m_sendWhileClosing = m_closing;
            queueReply(text);
        } else if (!m_clientSide && asksClose) {
            m_sendWhileClosing = true;
        }
    } else {
        if (asksClose) {
            // Both flags are set before handleMessage, so a reply sent from inside it is accepted
            // although the handler is already closing.
            m_closing = true;
            if (!m_clientSide)
                m_sendWhileClosing = true;
        }
        handleMessage(std::move(message));
    }
    if (m_closing) {
        // Nothing left to write and nothing more accepted: the connection ends now.
        if (m_sendQueue.empty() && !m_sendWhileClosing)
            return -1;
        return 0;
    }
    return 1;
}

void zelRTSPHandler::queueReply(const std::string& text) {
    // malloc and new[] match how the queue releases its buffers; after a successful send they
    // belong to the queue, otherwise they are freed here.
    auto* data = static_cast<char*>(std::malloc(text.size()));
    if (!data)
        return;
    std::memcpy(data, text.data(), text.size());
    auto* buffers = new zelSockBuffer[1];
    buffers[0] = {data, static_cast<zelUInt32>(text.size())};
    // On the handler's own thread: queue directly and ask to be told when writable.
    if (send(buffers, 1, buffers[0].length))
        setEventMask(getEventMask() | writeEvent);
    else
        freeSockBuffers(buffers, 1);
}

bool zelRTSPHandler::announcesClose(const zelSockBuffer& buffer) {
    const char* text = static_cast<const char*>(buffer.data);
    const zelUInt32 length = buffer.length;
    if (!text || length == 0 || text[0] == '$')
        return false;
    const char* end = text + length;
    const char* headEnd = searchFor(text, end, "\r\n\r\n");
    // The match is exact, so only a lower-case header name with one space counts. The leading line
    // break keeps the start line out, and ending the search at the blank line keeps the body out.
    constexpr std::string_view key = "\r\nconnection: ";
    const char* found = searchFor(text, headEnd, key);
    if (found == headEnd)
        return false;
    const char* value = found + key.size();
    const char* lineEnd = searchFor(value, end, "\r\n");
    return searchFor(value, lineEnd, "close") != lineEnd;
}

bool zelRTSPHandler::send(zelSockBuffer* buffers, zelUInt32 count, zelUInt32 total) {
    if (!buffers || count == 0)
        return false;
    // The send limit is not applied while closing, so a full queue cannot turn the last reply
    // away. Only the last buffer is examined: once it announces the close, this call is the last
    // one accepted.
    if (m_closing) {
        if (!m_sendWhileClosing)
            return false;
        if (announcesClose(buffers[count - 1]))
            m_sendWhileClosing = false;
    } else if (m_queuedBytes + total > getSendLimit()) {
        return false;
    }
    m_sendQueue.push_back({buffers, count});
    m_queuedBytes += total;
    return true;
}

zelInt8 zelRTSPHandler::handleOutput(zelUInt32& sent) {
    sent = 0;
    // The loop below gives each buffer of a datagram socket its own call; a stream has no such
    // boundaries and is written many buffers at a time.
    if (getSocketType() != typeDatagram)
        return writeGathered(sent);
    while (!m_sendQueue.empty()) {
        sendEntry& entry = m_sendQueue.front();
        if (m_sendIndex >= entry.count) {
            freeSockBuffers(entry.buffers, entry.count);
            m_sendQueue.pop_front();
            m_sendIndex = 0;
            m_sendOffset = 0;
            continue;
        }
        zelSockBuffer& buffer = entry.buffers[m_sendIndex];
        const bool oversized = getSocketType() == typeDatagram && getMaxDatagramSize() > 0 &&
                               buffer.length > static_cast<zelUInt32>(getMaxDatagramSize());
        if (!oversized && m_sendOffset < buffer.length) {
            const long wrote =
                sendSocket(getHandle(), static_cast<const char*>(buffer.data) + m_sendOffset,
                           buffer.length - m_sendOffset, 0);
            if (wrote < 0) {
                if (wouldBlock(errno))
                    return 1;
                bool close = true;
                handleError(nullptr, errorConnectionLost, close);
                return -1;
            }
            sent += static_cast<zelUInt32>(wrote);
            m_bytesSent += static_cast<zelUInt64>(wrote);
            m_sendOffset += static_cast<zelUInt32>(wrote);
            if (m_sendOffset < buffer.length)
                return 1;
        }
        m_queuedBytes -= std::min<zelUInt64>(m_queuedBytes, buffer.length);
        std::free(buffer.data);
        buffer.data = nullptr;
        buffer.length = 0;
        ++m_sendIndex;
        m_sendOffset = 0;
    }
    if (m_closing && !m_sendWhileClosing)
        return -1;
    return 0;
}

zelInt8 zelRTSPHandler::writeGathered(zelUInt32& sent) {
    // What is queued goes out in as few calls as the system allows, in its order: a tick's
    // packets, queued as they were made, leave together.
    zel::sys::sendPiece pieces[zel::sys::maxSendPieces];
    while (!m_sendQueue.empty()) {
        std::size_t count = 0;
        std::size_t asked = 0;
        // Copies for planning the call: the members move only in releaseWritten, when it is known
        // how much was taken. The offset applies to the first buffer alone and is 0 for those
        // after it.
        zelUInt32 index = m_sendIndex;
        zelUInt32 offset = m_sendOffset;
        for (auto entry = m_sendQueue.begin();
             entry != m_sendQueue.end() && count < zel::sys::maxSendPieces; ++entry) {
            for (; index < entry->count && count < zel::sys::maxSendPieces; ++index, offset = 0) {
                const zelSockBuffer& buffer = entry->buffers[index];
                if (buffer.length <= offset)
                    continue;
                pieces[count++] = {static_cast<const char*>(buffer.data) + offset,
                                   buffer.length - offset};
                asked += buffer.length - offset;
            }
            index = 0;
            offset = 0;
        }
        zelUInt64 wrote = 0;
        // No pieces means that only empty buffers are queued. releaseWritten(0) below still frees
        // them, so the loop ends.
        if (count != 0) {
            const long result = zel::sys::sendPieces(getHandle(), pieces, count);
            if (result < 0) {
                if (wouldBlock(errno))
                    return 1;
                bool close = true;
                handleError(nullptr, errorConnectionLost, close);
                return -1;
            }
            wrote = static_cast<zelUInt64>(result);
            sent += static_cast<zelUInt32>(result);
            m_bytesSent += wrote;
        }
        releaseWritten(wrote);
        if (wrote < asked)
            return 1; // the socket took less: the rest waits until it can take more
    }
    // Reached only with an empty queue: a closing connection ends here, unless a reply is still
    // owed.
    if (m_closing && !m_sendWhileClosing)
        return -1;
    return 0;
}

void zelRTSPHandler::releaseWritten(zelUInt64 wrote) {
    while (!m_sendQueue.empty()) {
        sendEntry& entry = m_sendQueue.front();
        if (m_sendIndex >= entry.count) {
            freeSockBuffers(entry.buffers, entry.count);
            m_sendQueue.pop_front();
            m_sendIndex = 0;
            m_sendOffset = 0;
            continue;
        }
        zelSockBuffer& buffer = entry.buffers[m_sendIndex];
        // With buffers of 100 and 50 bytes, 30 already sent and 90 written now, the first has 70
        // left and is freed; the other 20 become the offset in the second.
        const zelUInt64 left = buffer.length - std::min(m_sendOffset, buffer.length);
        if (wrote < left) {
            m_sendOffset += static_cast<zelUInt32>(wrote);
            return;
        }
        wrote -= left;
        // Buffers count against the send limit until they are finished whole. The minimum keeps
        // the unsigned count from wrapping if the totals given to send were smaller than the
        // lengths.
        m_queuedBytes -= std::min<zelUInt64>(m_queuedBytes, buffer.length);
        std::free(buffer.data);
        // Cleared because the array stays queued until its last buffer is done, and
        // freeSockBuffers must not meet a freed pointer.
        buffer.data = nullptr;
        buffer.length = 0;
        ++m_sendIndex;
        m_sendOffset = 0;
    }
}

zelUInt8 zelRTSPHandler::validateMessage(zelRTSPMessage& message) {
    const auto* cseq = message.findHeaderAs<zelCSeqHdr>("cseq");
    if (!cseq)
        return errorBadMessage;
    // Clients may skip numbers; a server takes any CSeq above the last one, and any at first
    // (0 included).
    if (!m_clientSide && m_seenCSeq && cseq->getValue() <= m_lastCSeq)
        return errorBadMessage;
    // Recorded before the checks below, so a request refused for its version has used its number
    // up: on a server, sending it again with the same CSeq gives errorBadMessage.
    m_lastCSeq = cseq->getValue();
    m_seenCSeq = true;
    std::string version;
    message.getVersion(version);
    if (version != "RTSP/1.0")
        return errorVersion;
    if (message.getKind() == (m_clientSide ? 1 : 0))
        return errorBadMessage;
    // readHead does not collect a body above the limit and relies on this code to mark the
    // message. An override must keep the check, or such a message would reach handleMessage
    // without its body.
    if (message.getContentLength() > bodyLimit)
        return errorTooLarge;
    return 0;
}
