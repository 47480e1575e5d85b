#pragma once

#include "common/utils/zelSockHandler.h"
#include "runtime/zelMutex.h"
#include "runtime/zelRef.h"
#include "runtime/zelTimeValue.h"
#include "server/zelMediaServerServices.h"
#include "server/zelRTPSession.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class zelRTSPMessage;
class zelThreadSignal;

// One RTSP session of the server: the streams one presentation's SETUPs made
// under one session id, its play state and range, and the time-out that ends
// it when its client has gone silent. The RTSP service worker that owns it
// calls everything on its own thread but streamGone, which the RTP threads
// call as they delete the session's RTP sessions.
//
// A session belongs to the connection whose SETUP made it: other connections
// may not drive it. Once that connection has closed, a new one from the same
// peer address may take it over, as a client that reconnects would.
class zelRTSPServerSession {
public:
    enum class state : zelUInt8 { created = 0, ready = 1, playing = 2 };
    // How long deleting waits for each RTP session to be gone before it gives up (logged).
    static constexpr int streamGoneWaitMs = 5000;

    zelRTSPServerSession(const zelMediaServerServices& services, const std::string& url,
                         zelUInt32 link, zelUInt32 timeoutSeconds, zelHandlerAddress connection,
                         const std::string& peerHost);
    ~zelRTSPServerSession();
    zelRTSPServerSession(const zelRTSPServerSession&) = delete;
    zelRTSPServerSession& operator=(const zelRTSPServerSession&) = delete;

    void setSessionId(const std::string& id) { m_idText = id; }
    const std::string& getIdText() const { return m_idText; }
    // A stream of the session goes over its RTSP connection: the session cannot outlive it.
    void markInterleaved() { m_interleaved = true; }
    bool isInterleaved() const { return m_interleaved; }
    bool belongsTo(zelHandlerAddress connection) const {
        return connection.handle == m_connection.handle &&
               connection.service == m_connection.service;
    }
    // Asks the RTP side to end every stream, without waiting: the end waits for them then.
    void askStreamsToEnd();
    // Its connection has closed: only its receiver's reports keep it on from now, for at most
    // the time-out each; a session that never played ends once a reconnecting client has had
    // the request time-out, at most the reconnect grace, to take it over. The due time is
    // returned.
    zelTimeValue connectionClosed();
    static constexpr zelUInt32 reconnectGraceMs = 3000;

    // The owner the new stream's RTP session reports its end to.
    zelRTPStreamOwner* streamOwner();
    // Adds a stream whose RTP session lives on an RTP worker; the time-out is
    // re-armed and its due time returned.
    zelTimeValue addStream(zelRTPSessionAddress address, zelRTPSession* session,
                           zelUInt32 clientKey, zelUInt32 destination, zelUInt32& workerLoad);
    bool hasTrack(zelUInt32 track) const;
    // Removes an RTP session that never became a stream and waits until it is gone.
    void discardStream(zelRTPSessionAddress address);
    // Takes down the one stream set up under `uri` (a client's TEARDOWN of that stream) and
    // waits until it is gone; the others go on. False when no stream has that URL.
    bool removeStream(const std::string& uri);

    // Each returns the time-out's due time; `status` is 0 or a status index.
    zelTimeValue play(const zelRTSPMessage& request, zelRTSPMessage& response, zelUInt8& status);
    zelTimeValue pause(const zelRTSPMessage& request, zelUInt8& status);
    // Starts what the last PLAY set going. Called once its response is queued on the
    // connection: interleaved packets sent before the response are lost to clients that skip
    // data while they wait for a reply.
    void startPendingPlays();

    // A request that carried this session's id on its connection: counts as
    // the client's sign of life, as its RTCP does.
    void keepAlive() { m_keptAlive = true; }
    // True (with the next due time) when the session lives on.
    bool checkActivity(zelTimeValue& due);
    // Back to ready once every stream has stopped at its end.
    void updatePlayState();

    // True when a request from this connection and peer may drive the
    // session; a session whose connection has closed moves to a new
    // connection of its peer.
    bool admits(zelHandlerAddress connection, const std::string& peerHost);

    bool isMultiStream() const { return m_streams.size() > 1; }
    // Aggregate control: the URL of the SETUP that made the session up to its
    // track, or the presentation's URL, which clients use when the description
    // names no session-level control.
    bool acceptsAggregate(const std::string& uri) const;
    const std::string& getUrl() const { return m_url; }
    zelUInt32 getTimeoutSeconds() const { return m_timeoutSeconds; }
    zelTimeValue getDue() const { return m_due; }
    state getState() const { return m_state; }
    zelUInt32 getBandwidth() const { return m_bandwidth; }

private:
    struct stream {
        zelRTPSessionAddress address;
        zelRTPSession* session;
        std::map<zelUInt32, zelUInt32> clients; // client key to destination
        bool played;                            // a PLAY has started it
        bool removeAsked = false;               // its RTP session has been asked to end
    };
    class waiters;

    zelTimeValue rearm();
    // Every stream's RTP-Info; the streams about to start (played false) at start, in seconds.
    void addRtpInfo(zelRTSPMessage& response, double start = -1.0, bool onlyStarting = false);
    // Where the session stands in its media, in seconds: from the last PLAY's start on while
    // playing, still while paused.
    double position() const;
    // Starts the streams set up since the play began, at `at` in the presentation.
    void startLateStreams(zelRTSPMessage& response, double at);
    zelUInt8 checkRange(const zelRTSPMessage& request, bool isPause) const;

    const zelMediaServerServices m_services;
    const std::string m_url;
    const std::string m_presentationUrl;
    const zelUInt32 m_link;
    const zelUInt32 m_timeoutSeconds;
    zelHandlerAddress m_connection;
    const std::string m_peerHost;
    std::string m_idText;
    bool m_interleaved = false;
    zelUInt32 m_bandwidth = 0;
    zelRTPRange m_playRange;
    // The last play asked for no end: every stream, one set up later too, runs to its own.
    bool m_openEnd = true;
    state m_state = state::created;
    zelTimeValue m_due;
    bool m_playedBefore = false;
    // Every stream ran to its end (no PAUSE): the play's clock goes on for streams set up since.
    bool m_ranOut = false;
    zelTimeValue m_playedAt;
    double m_playedFrom = 0.0;
    bool m_keptAlive = false;
    std::vector<std::pair<zelRTPSessionAddress, zelRTPRange>> m_pendingPlays;
    std::vector<stream> m_streams;
    // Outlives the session when an RTP session is not gone in time, so that
    // its late report finds something to report to.
    zelRef<waiters> m_waiters;
    // The RTP sessions it stopped waiting for: they report to the waiters after it has gone.
    std::set<zelRTPSessionAddress> m_leftBehind;
};
