#pragma once

#include "common/utils/inetAddress.h"
#include "common/utils/zelSockHandler.h"
#include "protocols/rtsp/zelRTSPParser.h"
#include "runtime/zelTypes.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace zel::common::utils {
class streamSocket;
}

// One RTSP connection over TCP, on either side: cuts the received bytes into
// RTSP messages and '$'-framed interleaved binary frames, parses and checks
// each message and hands it, or the error found, to the subclass; queues
// outgoing buffers and writes them when the socket can take them. Everything
// runs on the socket service thread that serves the connection and never
// blocks.
//
// Outside bytes are bounded before anything is allocated: a head must end
// within headLimit bytes, a body may announce at most bodyLimit bytes (a
// larger one is refused unread, and nothing is allocated for it), and an
// interleaved frame is at most 65535 + 4 bytes by its own length field.
class zelRTSPHandler : public zelSockHandler {
public:
    static constexpr zelUInt32 headLimit = 4096;
    static constexpr zelUInt32 bodyLimit = 65536;
    // The most one call to handleInput reads: reads, and bytes (reached, not capped).
    static constexpr zelUInt32 readsPerInput = 64;
    static constexpr zelUInt32 bytesPerInput = 256 * 1024;

    // Error codes given to handleError: rows of the RTSP status table, and
    // 100 for a lost connection (no response).
    static constexpr zelUInt8 errorBadMessage = 11;     // 400
    static constexpr zelUInt8 errorTooLarge = 23;       // 413
    static constexpr zelUInt8 errorVersion = 43;        // 505
    static constexpr zelUInt8 errorConnectionLost = 100;

    // `first` and `second` are the connection's two addresses: on the client
    // the local one and the server's, on the server the peer's and the
    // listening one. The socket is connected; the handler closes it when it
    // owns it.
    zelRTSPHandler(zel::common::utils::streamSocket* socket, bool owned,
                   const zel::common::utils::inetAddress& first,
                   const zel::common::utils::inetAddress& second, bool clientSide);
    // The same for a socket the handler owns.
    zelRTSPHandler(std::unique_ptr<zel::common::utils::streamSocket> socket,
                   const zel::common::utils::inetAddress& first,
                   const zel::common::utils::inetAddress& second, bool clientSide);
    ~zelRTSPHandler() override;

    int getHandle() const override;
    zelInt8 handleInput(zelUInt32& received) override;
    zelInt8 handleOutput(zelUInt32& sent) override;
    // Queues the buffers (malloc'd data, new[] array) when they fit the send
    // limit, or, while closing, until the reply announcing the close.
    bool send(zelSockBuffer* buffers, zelUInt32 count, zelUInt32 total) override;

    // 0 or an error code. The base checks CSeq (present; on the server above
    // the last one taken), the version, the message kind for the side, and
    // the announced body size.
    virtual zelUInt8 validateMessage(zelRTSPMessage& message);

    bool isClientSide() const { return m_clientSide; }
    bool isClosing() const { return m_closing; }
    zelUInt32 getLastCSeq() const { return m_lastCSeq; }
    // The peer's address as a dotted text, and the addresses given at creation.
    const std::string& getPeerHost() const { return m_peerHost; }
    const zel::common::utils::inetAddress& getFirstAddress() const { return m_first; }
    const zel::common::utils::inetAddress& getSecondAddress() const { return m_second; }
    const zel::common::utils::inetAddress& getPeerAddress() const {
        return m_clientSide ? m_second : m_first;
    }

protected:
    // When the bytes of a message or frame not yet complete began to arrive (0: none pending),
    // and when the last bytes arrived (at first the handler's making), on the engine clock.
    zelInt64 partialSinceMs() const { return m_partialSinceMs; }
    zelInt64 lastInputMs() const { return m_lastInputMs; }

    // Called once the bytes a call to handleInput read have all been handed on (messages,
    // frames and errors): a subclass that collects frames passes them on here, a batch at a time.
    virtual void inputTaken() {}
    // Takes a valid message over.
    virtual void handleMessage(std::unique_ptr<zelRTSPMessage> message) = 0;
    // Takes one interleaved frame over: '$', channel, 16-bit length, payload.
    virtual void handleInterleaved(std::vector<zelUInt8> frame, zelUInt32 payloadLength) = 0;
    // The message (null for a lost connection) and its error; may set `close`
    // and may return a reply to send.
    virtual std::unique_ptr<zelRTSPMessage> handleError(std::unique_ptr<zelRTSPMessage> message,
                                                        zelUInt8 code, bool& close) = 0;

private:
    enum class parseState : zelUInt8 { itemStart = 1, head = 2, body = 3, frame = 4 };
    struct sendEntry {
        zelSockBuffer* buffers;
        zelUInt32 count;
    };

    // Reads what has come, as many reads as it takes (within bounds), then tells inputTaken().
    zelInt8 readInput(zelUInt32& received);
    // One read and the work on what it gave; `full` when it filled the room it had.
    zelInt8 readOnce(zelUInt32& received, bool& full);
    // Writes the queue over a stream socket, many buffers a call: 1 while some is left,
    // 0 when all went out, -1 to close.
    zelInt8 writeGathered(zelUInt32& sent);
    // Frees the buffers the `wrote` bytes finished, and moves the place of the first not.
    void releaseWritten(zelUInt64 wrote);
    // Works through the buffered bytes: 1 to keep reading, 0 or -1 when closing.
    zelInt8 processBuffered();
    // Reads a head from the inline buffer; `more` false when it must wait.
    zelInt8 readHead(bool& more);
    // Delivers the frame being collected.
    void deliverFrame();
    void consume(zelUInt32 bytes);
    zelInt8 dispatch(std::unique_ptr<zelRTSPMessage> message);
    // True when a buffered entry is the reply that announces the close.
    static bool announcesClose(const zelSockBuffer& buffer);
    void queueReply(const std::string& text);
    zelInt8 closingResult() const { return m_sendWhileClosing ? 0 : -1; }

    zel::common::utils::inetAddress m_first;
    zel::common::utils::inetAddress m_second;
    const bool m_clientSide;
    zelUInt32 m_lastCSeq = 0;
    bool m_seenCSeq = false;
    bool m_closing = false;
    bool m_sendWhileClosing = false;
    zelUInt8 m_errorCode = 0;
    zelInt64 m_partialSinceMs = 0;
    zelInt64 m_lastInputMs = 0;
    parseState m_state = parseState::itemStart;

    // Inline receive area for heads, one byte more for the terminating zero.
    char m_inline[headLimit + 1] = {};
    zelUInt32 m_fill = 0;
    // The body or frame being collected, with the bytes still missing.
    std::vector<zelUInt8> m_item;
    zelUInt32 m_itemFill = 0;
    zelUInt32 m_framePayload = 0;
    std::unique_ptr<zelRTSPMessage> m_pending;

    std::string m_peerHost;
    zel::common::utils::streamSocket* m_socket;
    std::unique_ptr<zel::common::utils::streamSocket> m_ownedSocket;
    std::unique_ptr<zelRTSPParser> m_parser;

    std::deque<sendEntry> m_sendQueue;
    zelUInt32 m_sendIndex = 0;  // buffer of the front entry being written
    zelUInt32 m_sendOffset = 0; // bytes of it written
};
