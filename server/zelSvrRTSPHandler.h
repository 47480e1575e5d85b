#pragma once

#include "protocols/handlers/zelRTSPHandler.h"
#include "common/utils/zelConnectionRoster.h"

class zelRTSPMgrService;

// The server's end of one RTSP connection: the framing's checks and the
// server's own (methods it refuses, headers a request must not carry,
// transport destinations other than the client itself), each failure answered
// with its status; valid requests go to the RTSP manager and a client's
// interleaved RTCP to the RTP session of its channel.
//
// A newcomer refused at the connection cap gets a handler of the refusal role: it counts in no
// roster and serves nothing, answers the client's first request 503 with a Retry-After and its
// CSeq, and closes. A newcomer that says nothing within refusalWaitMs hears the same status as
// its connection closes.
class zelSvrRTSPHandler : public zelRTSPHandler {
public:
    enum class role { connection, refusal };
    // How long a refused newcomer is asked to wait: room comes as other clients' sessions end.
    static constexpr zelUInt32 refusalRetryAfterSeconds = 5;
    // How long a refused newcomer is kept for its first request at most.
    static constexpr zelInt64 refusalWaitMs = 2000;

    // A handler of the refusal role was counted by the roster's startAnswering, and tells it
    // answered() as it goes.
    zelSvrRTSPHandler(std::unique_ptr<zel::common::utils::streamSocket> socket,
                      const zel::common::utils::inetAddress& peer,
                      const zel::common::utils::inetAddress& listening, zelRTSPMgrService* manager,
                      role kind = role::connection);
    ~zelSvrRTSPHandler() override;

    // The refusal of a newcomer, 503 with a Retry-After and the close, written at once on its
    // socket without waiting: for a request that could not be read (and so has no CSeq).
    static void writeRefusal(int socket);

    zelUInt8 validateMessage(zelRTSPMessage& message) override;
    // A send that finds the queue full is dropped: the client that does not read loses its own
    // packets, and no one else's.
    bool send(zelSockBuffer* buffers, zelUInt32 count, zelUInt32 total) override;
    zelInt8 handleOutput(zelUInt32& sent) override;
    // A request left incomplete too long after its first byte, a connection without a session
    // that has said nothing for the idle time, or one whose client has read nothing while its
    // queue stood full for the idle time.
    bool isExpired(zelInt64 nowMs) override;

protected:
    void handleMessage(std::unique_ptr<zelRTSPMessage> message) override;
    void handleInterleaved(std::vector<zelUInt8> frame, zelUInt32 payloadLength) override;
    std::unique_ptr<zelRTSPMessage> handleError(std::unique_ptr<zelRTSPMessage> message,
                                                zelUInt8 code, bool& close) override;

private:
    void reportActivity(zelInt64 atMs);

    zelRTSPMgrService* const m_manager;
    const role m_role;
    zelInt64 m_createdMs = 0;
    zelConnectionTimeouts m_timeouts;
    // An answer carrying a session id has gone out on the connection.
    bool m_hasSession = false;
    bool m_reported = false;
    // When a send first found the queue full since the client last took bytes (0: it has room).
    zelInt64 m_fullSinceMs = 0;
};
