#pragma once

#include "common/utils/inetAddress.h"
#include "common/utils/sockets.h"
#include "common/utils/zelSockHandler.h"
#include "server/httpsvr/zelHTTPMessage.h"

#include <deque>
#include <memory>
#include <string>

// One HTTP connection on a socket thread of the networking service: cuts the
// received bytes into requests (a head of at most 4096 bytes and a body of at
// most 76800), hands each to the subclass in order, and writes the queued
// responses. Every operation runs on the owning socket thread.
//
// What a hostile peer can cost is fixed before it is spent: a head is read
// into the inline buffer only, a body gets a buffer of its announced size
// only when that size is accepted, and a refused size is answered and the
// connection closed without reading the body at all.
class zelHTTPHandler : public zelSockHandler {
public:
    static constexpr zelUInt32 headSize = 4096;
    static constexpr zelUInt64 maxBodySize = 76800;

    // Takes the connected socket over and sets it up for the socket thread.
    zelHTTPHandler(std::unique_ptr<zel::common::utils::streamSocket> socket,
                   const zel::common::utils::inetAddress& peer,
                   const zel::common::utils::inetAddress& local);
    ~zelHTTPHandler() override;

    int getHandle() const override;
    zelInt8 handleInput(zelUInt32& received) override;
    zelInt8 handleOutput(zelUInt32& sent) override;
    bool send(zelSockBuffer* buffers, zelUInt32 count, zelUInt32 total) override;

    // The status a received message is answered with instead of being
    // handled, 0 to handle it.
    virtual zelUInt8 checkRequest(const zelHTTPMessage& message);
    // Answers one message; takes it over.
    virtual void handleRequest(std::unique_ptr<zelHTTPMessage> message) = 0;
    // The response for a message refused with `status` (null for no answer);
    // closeNow set when the connection must end after it.
    virtual std::unique_ptr<zelHTTPMessage> makeErrorResponse(
        std::unique_ptr<zelHTTPMessage> message, zelUInt8 status, bool& closeNow) = 0;

    const zel::common::utils::inetAddress& getPeer() const { return m_peer; }
    const zel::common::utils::inetAddress& getLocal() const { return m_local; }
    bool isClosing() const { return m_closing; }

protected:
    // Queues text through the owning socket service, to be written after
    // everything queued before it.
    bool queueText(const std::string& text);
    // When the bytes of a request not yet whole began to come (0: none pending), and when the
    // last bytes came (at first the handler's making), on the engine clock.
    zelInt64 partialSinceMs() const { return m_partialSinceMs; }
    zelInt64 lastInputMs() const { return m_lastInputMs; }

private:
    enum class readState : zelUInt8 { start = 1, head = 2, body = 3 };
    struct sendEntry {
        zelSockBuffer* buffers;
        zelUInt32 count;
    };

    // Cuts every complete request out of the inline buffer; the result for
    // the socket service.
    zelInt8 parseHeads();
    // Hands one message on; false when the connection ends with it.
    bool dispatch(std::unique_ptr<zelHTTPMessage> message, zelUInt8 errorStatus);
    // Drops the first `count` bytes of the inline buffer.
    void consume(zelUInt32 count);
    zelInt8 closingResult() const { return m_sendWhileClosing ? 0 : -1; }
    zelInt8 readInput(zelUInt32& received);

    std::unique_ptr<zel::common::utils::streamSocket> m_socket;
    zel::common::utils::inetAddress m_peer;
    zel::common::utils::inetAddress m_local;

    bool m_closing = false;
    bool m_sendWhileClosing = false;
    zelInt64 m_partialSinceMs = 0;
    zelInt64 m_lastInputMs = 0;
    readState m_state = readState::start;

    char m_head[headSize + 1] = {};
    zelUInt32 m_fill = 0;
    zelUInt32 m_scanned = 0; // head bytes already searched for the empty line

    std::unique_ptr<zelHTTPMessage> m_pending; // waiting for its body
    zelUInt8 m_pendingStatus = 0;
    std::string m_body;
    zelUInt32 m_bodyFill = 0;

    std::deque<sendEntry> m_queue;
    zelUInt32 m_bufferIndex = 0; // in the first entry
    zelUInt32 m_bufferOffset = 0;
};

// True when a response's text, without its last byte, holds a
// "connection" header whose value says "close".
bool announcesConnectionClose(const char* text, zelUInt32 length);
