#pragma once

#include "client2/delivery/session/zelClientRTSPClient.h"
#include "client2/delivery/zelDmifRecords.h"
#include "protocols/rtsp/zelRTSPMessage.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

class zelDMIFInstanceObserver;

// One delivery primitive in progress. It lives on the delivery session's request list and is
// driven only by the RTSP client's thread; once it reports done (and none of its own operations
// runs), the client takes it off the list, confirms it to the observer and deletes it.
class zelDMIFRequest {
public:
    zelDMIFRequest(zelClientRTSPClient& client, zelDMIFInstanceObserver* observer)
        : m_client(client), m_observer(observer) {}
    virtual ~zelDMIFRequest() = default;

    virtual void process() = 0;
    // Goes on with channel `index` now that its RTSP session is free: 0 when a request was sent
    // (the session is busy again), -1 when the channel ended.
    virtual int processPending(zelUInt8 /*index*/) { return 0; }
    virtual void handleResponse(zelUInt8 /*index*/, zelRTSPMessage& /*response*/) {}
    virtual void handleTimeout(zelUInt8 /*index*/) {}
    virtual zelUInt32 getCallId() const = 0;
    virtual zelUInt16 getEsId(zelUInt8 /*index*/) const { return 0; }
    virtual void confirm() = 0;

    bool isDone() const { return m_done; }
    int nesting = 0;
    // A redirected attach ends without a confirmation of its own: the attach it queued gives it.
    bool silent = false;

    // The text between "://" and the first '/' or ':' after it (an IPv6 host with its
    // brackets); empty without "://".
    static std::string hostFromUrl(const std::string& url);
    // The digits after the host's ':'; 0 without them.
    static zelUInt16 portFromUrl(const std::string& url);
    // Where the host of a URL's authority starting at `start` ends: at its ':' or '/', past
    // an IPv6 host's closing bracket; npos at the end of the text.
    static std::size_t hostEnd(const std::string& url, std::size_t start);

protected:
    void setDone() { m_done = true; }
    // A connection to the URL's host and port (554 by default), reused when one is open.
    int connect(const std::string& url, zelRTSPConnection& connection, bool& isLocal);
    int sendMessage(zelRTSPConnection connection, const zelRTSPMessage& message);
    // A request with cseq, session (when given), date, timestamp and user-agent, in that order.
    static std::unique_ptr<zelRTSPMessage> newRequestMessage(zelUInt32 cseq,
                                                             const std::string* sessionId);
    // Works off the session's waiting requests until one sends.
    void processWaiting(zelUInt32 sessionHandle);

    zelClientRTSPClient& m_client;
    zelDMIFInstanceObserver* m_observer;
    // Why the last connect failed, in words that follow the location; empty when it did not.
    std::string m_connectCause;

private:
    bool m_done = false;
};

// The requests of one delivery session, in arrival order.
class zelDMIFRequestList {
public:
    ~zelDMIFRequestList();
    int add(std::unique_ptr<zelDMIFRequest> request);
    // Takes the first request with that call id off the list; null when there is none.
    std::unique_ptr<zelDMIFRequest> remove(zelUInt32 callId);
    zelDMIFRequest* find(zelUInt32 callId);
    // Confirms and deletes every other request.
    void confirmAllExcept(zelUInt32 callId);
    // Confirms and deletes every request.
    void confirmAll();

private:
    std::mutex m_lock;
    std::list<std::unique_ptr<zelDMIFRequest>> m_requests;
};

class zelServiceAttachRequest : public zelDMIFRequest {
public:
    static constexpr int maxRedirects = 5;

    zelServiceAttachRequest(zelClientRTSPClient& client, zelDMIFInstanceObserver* observer,
                            zelDmifAttachParams* params);
    void process() override;
    void handleResponse(zelUInt8 index, zelRTSPMessage& response) override;
    void handleTimeout(zelUInt8 index) override;
    zelUInt32 getCallId() const override { return m_params->callId; }
    void confirm() override;
    void handleLocalSdp(const std::string& text);

private:
    // Ends the attach with its result and, for a failure, what is wrong with the location.
    void finish(zelInt32 result, const std::string& cause = std::string());
    // What is wrong with the attach's location when the server the delivery asked refused it:
    // the local file's state when the server is the delivery's own, else the server's answer.
    std::string refusalCause(const zelRTSPMessage* response) const;
    // The local file a URL of the delivery's own server names; empty for any other URL.
    std::string localFilePath(const std::string& url) const;
    void interpret(const std::string& text, const zelRTSPMessage* response);
    bool readLocalSdp(const std::string& url, std::string& text);

    zelDmifAttachParams* m_params;
};

class zelServiceDetachRequest : public zelDMIFRequest {
public:
    zelServiceDetachRequest(zelClientRTSPClient& client, zelDMIFInstanceObserver* observer,
                            zelDmifDetachParams* params)
        : zelDMIFRequest(client, observer), m_params(params) {}
    void process() override;
    zelUInt32 getCallId() const override { return m_params->callId; }
    void confirm() override;

private:
    zelDmifDetachParams* m_params;
};

// The steps channel requests share: failing a channel, dropping one.
class zelChannelRequestBase : public zelDMIFRequest {
public:
    using zelDMIFRequest::zelDMIFRequest;

protected:
    // Removes the channel's RTP session, its route and the channel, lets the session's waiting
    // requests go on, and forgets the ES. -1 when the ES had no session.
    int dropChannel(zelUInt16 esId);
    void removeRtpSide(zelClientRTSPSession& session, zelClientRTSPChannel& channel);
    virtual bool anyPending() const = 0;
    void doneWhenSettled() {
        if (!anyPending())
            setDone();
    }
};

class zelChannelAddRequest : public zelChannelRequestBase {
public:
    zelChannelAddRequest(zelClientRTSPClient& client, zelDMIFInstanceObserver* observer,
                         zelDmifChannelAddParams* params);
    void process() override;
    int processPending(zelUInt8 index) override;
    void handleResponse(zelUInt8 index, zelRTSPMessage& response) override;
    void handleTimeout(zelUInt8 index) override;
    zelUInt32 getCallId() const override { return m_params->callId; }
    zelUInt16 getEsId(zelUInt8 index) const override { return m_params->entries[index].esId; }
    void confirm() override;

private:
    bool anyPending() const override;
    void fail(zelUInt8 index, zelInt32 code);
    int sendSetup(zelUInt8 index, zelClientRTSPSession& session, zelUInt32 sessionHandle,
                  zelClientRTSPChannel& channel);
    int handleSetupReply(zelUInt8 index, zelClientRTSPSession& session, zelRTSPMessage& reply);

    zelDmifChannelAddParams* m_params;
};

class zelDataUrlChannelAddRequest : public zelDMIFRequest {
public:
    zelDataUrlChannelAddRequest(zelClientRTSPClient& client, zelDMIFInstanceObserver* observer,
                                zelDmifChannelAddParams* params);
    void process() override;
    zelUInt32 getCallId() const override { return m_params->callId; }
    void confirm() override;

private:
    zelDmifChannelAddParams* m_params;
};

class zelChannelDeleteRequest : public zelChannelRequestBase {
public:
    zelChannelDeleteRequest(zelClientRTSPClient& client, zelDMIFInstanceObserver* observer,
                            zelDmifChannelIdArray* params);
    void process() override;
    int processPending(zelUInt8 index) override;
    void handleResponse(zelUInt8 index, zelRTSPMessage& response) override;
    void handleTimeout(zelUInt8 index) override;
    zelUInt32 getCallId() const override { return m_params->callId; }
    zelUInt16 getEsId(zelUInt8 index) const override {
        return static_cast<zelUInt16>(m_params->entries[index].esId);
    }
    void confirm() override;

private:
    bool anyPending() const override;
    // Removes the channel here, whatever the server says.
    void removeHere(zelUInt16 esId);
    // True when this record takes every stream of the session the server knows, so that one
    // TEARDOWN of the whole session is what it asks for.
    bool deletesEveryStream(zelClientRTSPSession& session) const;
    // Marks the session for deletion and tears it down whole when the record takes all its
    // streams; otherwise tears down the channel's stream alone, so the others play on.
    int startTeardown(zelUInt8 index, zelClientRTSPSession& session, zelClientRTSPChannel& channel);
    int sendTeardown(zelUInt8 index, zelClientRTSPSession& session, zelClientRTSPChannel& channel,
                     bool whole);

    zelDmifChannelIdArray* m_params;
};

class zelDataUrlChannelDeleteRequest : public zelDMIFRequest {
public:
    zelDataUrlChannelDeleteRequest(zelClientRTSPClient& client, zelDMIFInstanceObserver* observer,
                                   zelDmifChannelIdArray* params);
    void process() override;
    zelUInt32 getCallId() const override { return m_params->callId; }
    void confirm() override;

private:
    zelDmifChannelIdArray* m_params;
};

// A parsed user command: PLAY with an optional range, or PAUSE.
struct zelUserCommand {
    enum kind : zelInt32 { play = 0, pause = 1 };
    zelInt32 command = play;
    double start = -1.0;
    double end = -1.0;
};

// Parses every entry's text ("PLAY 10.5 - 20", "PAUSE", "STOP"); false when one is none of
// these. STOP is a PAUSE, and its entry's text becomes "PAUSE".
bool parseUserCommands(zelDmifChannelList& list, std::vector<zelUserCommand>& commands);

class zelUserCommandRequest : public zelChannelRequestBase {
public:
    zelUserCommandRequest(zelClientRTSPClient& client, zelDMIFInstanceObserver* observer,
                          zelDmifChannelList* params, std::vector<zelUserCommand> commands);
    void process() override;
    int processPending(zelUInt8 index) override;
    void handleResponse(zelUInt8 index, zelRTSPMessage& response) override;
    void handleTimeout(zelUInt8 index) override;
    zelUInt32 getCallId() const override { return m_params->callId; }
    zelUInt16 getEsId(zelUInt8 index) const override { return m_params->entries[index].esId; }
    void confirm() override;

private:
    bool anyPending() const override;
    int runEntry(zelUInt8 index);
    int send(zelUInt8 index, zelClientRTSPSession& session, zelClientRTSPChannel& channel);

    zelDmifChannelList* m_params;
    std::vector<zelUserCommand> m_commands;
};

class zelDataUrlUserCommandRequest : public zelDMIFRequest {
public:
    zelDataUrlUserCommandRequest(zelClientRTSPClient& client, zelDMIFInstanceObserver* observer,
                                 zelDmifChannelList* params);
    void process() override;
    zelUInt32 getCallId() const override { return m_params->callId; }
    void confirm() override;

private:
    zelDmifChannelList* m_params;
};
