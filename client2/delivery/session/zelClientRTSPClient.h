#pragma once

#include "client2/delivery/rtpclient/zelClientRTPService.h"
#include "common/utils/messageBlock.h"
#include "common/utils/zelService.h"
#include "protocols/handlers/zelRTSPHandler.h"
#include "protocols/rtsp/zelRTSPMessage.h"
#include "runtime/zelMutex.h"
#include "runtime/zelTimeValue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class zelClientDeliveryConfig;
class zelClientRTPClient;
class zelDeliveryStream;
class zelDMIFRequest;
class zelDMIFRequestList;
class zelSdpDescription;
class zelSockMgrService;
class zelDeliveryLocalServer;
struct zelDmifAttachParams;
class zelRTPinfoHdr;

// A connection of the client: its handler's address in the networking service.
struct zelRTSPConnection {
    zelInt32 handle = -1;
    zelInt32 service = -1;
    bool isValid() const { return service != -1; }
    zelHandlerAddress address() const { return {handle, service}; }
    friend bool operator<(const zelRTSPConnection& a, const zelRTSPConnection& b) {
        return a.service != b.service ? a.service < b.service : a.handle < b.handle;
    }
    friend bool operator==(const zelRTSPConnection& a, const zelRTSPConnection& b) {
        return a.handle == b.handle && a.service == b.service;
    }
};

// What the delivery session gives its RTSP client: its configuration, requests, RTP side, the
// in-process server, and the primitives a request re-enters (a redirect attaches anew, a detach
// empties everything).
class zelRTSPClientOwner {
public:
    virtual ~zelRTSPClientOwner() = default;
    virtual zelClientDeliveryConfig& config() = 0;
    virtual zelDMIFRequestList& requests() = 0;
    virtual zelClientRTPClient& rtpClient() = 0;
    virtual zelDeliveryLocalServer& localServer() = 0;
    virtual int serviceAttach(zelDmifAttachParams* params, void* reserved, zelInt32 value) = 0;
    virtual void detachAll(zelUInt32 callId) = 0;
};

// Whether an RTP-Info entry's url names the stream whose control URL is given. The url is
// compared in its full form: an absolute one as it stands, a relative one resolved against the
// description's base (its Content-Base) or, failing that, the PLAY's own URL. Scheme and host
// are compared without case and the default port counts as given; a stream requested with a
// query appended (`suffix`) may be named with or without it.
bool rtpInfoNamesStream(const std::string& infoUrl, const std::string& controlUrl,
                        const std::string& suffix, const std::string& base,
                        const std::string& requestUrl);

// One elementary stream being set up.
struct zelClientRTSPChannel {
    zelUInt16 esId = 0;
    int sdpSession = 0;
    int sdpMedia = 0;
    std::string controlUrl;
    zelRTSPConnection connection;
    bool standardPayload = false;
    int transport = 0; // 0 interleaved, 1 UDP, 2 multicast from the SDP's address
    zelUInt64 rtpSession = ~zelUInt64{0};
    zelInt32 channel = 0;
    double duration = -1.0;
    // Set up into a session that was playing (its SETUP is out). Once set up, the stream waits
    // for the presentation to play it (awaitsPlay); the PLAY that starts it goes to the whole
    // session without a range (playSent while out), and starts every stream of the session that
    // was waiting too: those take their own PLAY, when it comes, as done (playsAlong).
    bool joinsPlaying = false;
    bool awaitsPlay = false;
    bool playSent = false;
    bool playsAlong = false;
};

// One RTSP session of the delivery session: its channels, state and the requests waiting for it.
class zelClientRTSPSession {
public:
    enum state : zelInt32 { initial = 0, setupSent = 1, ready = 2, playing = 3 };

    explicit zelClientRTSPSession(bool aggregate) : m_aggregate(aggregate) {}

    void markForDeletion() { m_marked = true; }
    bool isMarkedForDeletion() const { return m_marked; }
    bool hasAggregateControl() const { return m_aggregate; }
    std::string& aggregateUrl() { return m_aggregateUrl; }
    const std::string& getSessionId() const { return m_sessionId; }
    void setSessionId(const std::string& id) { m_sessionId = id; }
    zelUInt64 getGroup() const { return m_group; }
    void setGroup(zelUInt64 group) { m_group = group; }
    bool isBusy() const { return m_busy; }
    void setBusy() { m_busy = true; }
    void clearBusy() { m_busy = false; }
    zelInt32 getState() const { return m_state; }
    void setState(zelInt32 s) { m_state = s; }
    // -1 once marked for deletion.
    int addChannel(std::unique_ptr<zelClientRTSPChannel> channel);
    zelClientRTSPChannel* findChannel(zelUInt16 esId);
    void removeChannel(zelUInt16 esId) { m_channels.erase(esId); }
    bool hasChannels() const { return !m_channels.empty(); }
    std::map<zelUInt16, std::unique_ptr<zelClientRTSPChannel>>& channels() { return m_channels; }
    int pushWaiting(zelUInt32 callId, zelUInt8 index);
    int popWaiting(zelUInt32& callId, zelUInt8& index);
    void pauseAll(zelClientRTPClient& rtp);
    // Starts every stream; one named by an RTP-Info entry (see rtpInfoNamesStream) takes its
    // sequence number and RTP time, any other counts from its first packet.
    void playAll(zelClientRTPClient& rtp, const zelRTPinfoHdr* info, double start, double end,
                 bool newSegment, const std::string& suffix, const std::string& base,
                 const std::string& requestUrl);
    // Starts the streams that wait for a PLAY while the session plays (see
    // zelClientRTSPChannel::awaitsPlay) from an answer that started them where the session
    // stands; the others play on untouched. Each but `asked` is marked as played along.
    void playWaiting(zelClientRTPClient& rtp, const zelRTPinfoHdr* info, double start, double end,
                     const std::string& suffix, const std::string& base,
                     const std::string& requestUrl, const zelClientRTSPChannel* asked);
    // Every waiting stream was started by a PLAY of the whole session: each but `asked` takes
    // its own PLAY as done.
    void markWaitingPlayed(const zelClientRTSPChannel* asked);

private:
    bool m_marked = false;
    bool m_aggregate;
    std::string m_aggregateUrl;
    std::string m_sessionId;
    zelInt32 m_state = initial;
    std::map<zelUInt16, std::unique_ptr<zelClientRTSPChannel>> m_channels;
    bool m_busy = false;
    std::deque<std::pair<zelUInt32, zelUInt8>> m_waiting;
    zelUInt64 m_group = 0;
};

class zelClientRTSPClient;

// The client's side of one RTSP connection: responses go to the RTSP client's thread, interleaved
// frames straight to the RTP session their channel is routed to.
class zelClientRTSPHandler : public zelRTSPHandler {
public:
    zelClientRTSPHandler(zelClientRTSPClient& client,
                         std::unique_ptr<zel::common::utils::streamSocket> socket,
                         const zel::common::utils::inetAddress& local,
                         const zel::common::utils::inetAddress& remote);
    ~zelClientRTSPHandler() override;

protected:
    void handleMessage(std::unique_ptr<zelRTSPMessage> message) override;
    void handleInterleaved(std::vector<zelUInt8> frame, zelUInt32 payloadLength) override;
    std::unique_ptr<zelRTSPMessage> handleError(std::unique_ptr<zelRTSPMessage> message,
                                                zelUInt8 code, bool& close) override;
    void inputTaken() override;

private:
    // Passes the frames collected from the last reads on, before anything else this handler
    // posts, so that their order with it stays as it came.
    void passFramesOn();

    zelClientRTSPClient& m_client;
    std::vector<zelClientRTPDelivery> m_frames;
    std::unique_ptr<zel::common::utils::streamSocket> m_socket;
};

// A message of the RTSP client's queue.
struct zelRTSPClientMessage {
    // connectionLost: the connection's requests fail at once rather than at their time-outs.
    enum class kind : zelUInt32 { quit = 0, process = 1, response = 2, localSdp = 3,
                                  connectionLost = 4 };
    kind type = kind::quit;
    zelUInt32 callId = 0;
    zelRTSPConnection connection;            // response
    zelUInt32 cseq = 0;                      // response
    std::unique_ptr<zelRTSPMessage> message; // response
    std::string sdp;                         // local SDP
};

class zelRTSPClientBlock : public zel::common::utils::messageBlock {
public:
    explicit zelRTSPClientBlock(zelRTSPClientMessage message)
        : messageBlock(nullptr, 0), m_message(std::move(message)) {}
    zelRTSPClientMessage& message() { return m_message; }

private:
    zelRTSPClientMessage m_message;
};

// The RTSP client of one delivery session ("RTSPClnt"): one thread that runs every request of the
// session, takes every response and fires the request time-outs, with the tables that tie
// connections, CSeq numbers, RTSP sessions, elementary streams and interleaved channels together.
class zelClientRTSPClient : public zelService {
public:
    // How long a reset waits for each closed connection's handler to go.
    static constexpr int handlerGoneWaitMs = 5000;

    explicit zelClientRTSPClient(zelRTSPClientOwner& owner);
    ~zelClientRTSPClient() override;

    int start(void* argument) override;
    int stop(int flags) override;
    int svc() override;
    int shutdown() override;

    int postMessage(zelRTSPClientMessage message);
    zelRTSPClientOwner& owner() { return m_owner; }
    zelSockMgrService* networking();

    // The RTSP client thread's tables; each takes the table lock.
    void addTimer(zelRTSPConnection connection, zelUInt32 cseq);
    zelRTSPConnection findConnection(const std::string& host, zelUInt16 port);
    void addConnection(const std::string& host, zelUInt16 port, zelRTSPConnection connection,
                       const zel::common::utils::inetAddress& peer = {});
    // The address the connection reached; false for one not known here.
    bool connectionPeer(zelRTSPConnection connection, zel::common::utils::inetAddress& peer);
    void removeConnection(zelRTSPConnection connection);
    // On the client's thread: every request still waiting for an answer on the connection ends
    // as if its time had run out.
    void failWaitingRequests(zelRTSPConnection connection);
    void closeConnection(zelRTSPConnection connection);
    zelUInt32 nextCSeq(zelRTSPConnection connection);
    zelInt32 allocateChannel(zelRTSPConnection connection);
    void addPending(zelRTSPConnection connection, zelUInt32 cseq, zelUInt32 callId, zelUInt8 index);
    zelUInt32 addSession(std::unique_ptr<zelClientRTSPSession> session);
    zelClientRTSPSession* findSession(zelUInt32 handle);
    // Whether any of the service's RTSP sessions plays (a stream set up now joins them).
    bool anySessionPlaying();
    void setSessionOfEs(zelUInt16 esId, zelUInt32 handle);
    zelUInt32 findSessionOfEs(zelUInt16 esId);
    void removeEs(zelUInt16 esId);
    void addRoute(zelRTSPConnection connection, zelUInt8 channel, zelUInt64 rtpSession);
    zelUInt64 findRoute(zelRTSPConnection connection, zelUInt8 channel);
    void removeRoute(zelRTSPConnection connection, zelUInt8 channel);
    int addDataStream(zelUInt16 esId, std::unique_ptr<zelDeliveryStream> stream);
    zelDeliveryStream* findDataStream(zelUInt16 esId);
    void removeDataStream(zelUInt16 esId);
    int handlePending(zelUInt32 callId, zelUInt8 index);
    void deliverInterleaved(std::vector<zelClientRTPDelivery> frames,
                            const zel::common::utils::inetAddress& peer);
    void reset();

    void setSuffix(const std::string& suffix);
    std::string getSuffix();
    zelSdpDescription* getDescription() { return m_description.get(); }
    void setDescription(std::unique_ptr<zelSdpDescription> description);
    // How many times the attach with this record has been redirected.
    int& redirectCount(const zelDmifAttachParams* params) { return m_redirects[params]; }
    void forgetRedirects(const zelDmifAttachParams* params) { m_redirects.erase(params); }

    // Called by a handler's constructor, and by its destructor on its socket thread.
    void handlerMade();
    void handlerGone();

private:
    friend class zelClientRTSPHandler;
    // Runs one operation of the request with that call id, then finishes it when it is done.
    template <typename Operation> void runRequest(zelUInt32 callId, Operation operation);
    void handleResponse(zelRTSPClientMessage& message);
    void handleTimeout(zelRTSPConnection connection, zelUInt32 cseq);
    void fireTimers();

    struct connectionState {
        zelUInt32 nextCSeq = 1;
        zelUInt16 nextChannel = 0;
        zel::common::utils::inetAddress peer;
    };
    struct pendingKey {
        zelRTSPConnection connection;
        zelUInt32 cseq;
        friend bool operator<(const pendingKey& a, const pendingKey& b) {
            return a.connection == b.connection ? a.cseq < b.cseq : a.connection < b.connection;
        }
    };
    struct routeKey {
        zelRTSPConnection connection;
        zelUInt8 channel;
        friend bool operator<(const routeKey& a, const routeKey& b) {
            return a.connection == b.connection ? a.channel < b.channel
                                                : a.connection < b.connection;
        }
    };

    zelRTSPClientOwner& m_owner;
    zelMutexObj m_tableLock;
    std::unique_ptr<zelSdpDescription> m_description;
    std::string m_suffix;
    std::multimap<zelTimeValue, pendingKey> m_timers;
    std::map<std::pair<std::string, zelUInt16>, std::vector<zelRTSPConnection>> m_hosts;
    std::map<zelRTSPConnection, connectionState> m_connections;
    std::map<pendingKey, std::pair<zelUInt32, zelUInt8>> m_pending;
    zelUInt32 m_sessionCounter = 0;
    std::map<zelUInt32, std::unique_ptr<zelClientRTSPSession>> m_sessions;
    std::map<zelUInt16, zelUInt32> m_esSessions;
    std::map<routeKey, zelUInt64> m_routes;
    std::map<zelUInt16, std::unique_ptr<zelDeliveryStream>> m_dataStreams;
    std::map<const zelDmifAttachParams*, int> m_redirects;

    std::mutex m_goneLock;
    std::condition_variable m_goneSignal;
    zelUInt64 m_handlersGone = 0;
    zelUInt64 m_handlersMade = 0;
};
