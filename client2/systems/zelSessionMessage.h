#pragma once

#include "client2/delivery/zelDmifRecords.h"
#include "runtime/zelMutex.h"
#include "runtime/zelString.h"

#include <memory>
#include <vector>

class zelClientSession;

// A service request of a session in progress: it owns the record handed to the delivery and
// lives in the session's message list until its confirm has been dealt with.
class zelSessionMessage {
public:
    enum Kind : zelInt32 { odUpdate = 1, channelDelete = 3, serviceAttach = 7, serviceDetach = 8 };
    enum State : zelInt32 {
        sent = 1,
        channelsRequested = 2,
        deletingChannels = 3,
        detaching = 4,
        done = 6,
    };

    virtual ~zelSessionMessage() = default;
    zelSessionMessage(const zelSessionMessage&) = delete;
    zelSessionMessage& operator=(const zelSessionMessage&) = delete;

    // Sends the message's next request: 0 when the delivery took it.
    virtual int send() = 0;
    virtual bool isPending() const { return getState() != done; }

    Kind getKind() const { return m_kind; }
    virtual State getState() const { return m_state; }
    zelClientSession* getSession() const { return m_session; }
    zelInt32 getValue() const { return m_value; }

protected:
    zelSessionMessage(Kind kind, State state, zelClientSession* session, zelInt32 value)
        : m_kind(kind), m_state(state), m_session(session), m_value(value) {}

    const Kind m_kind;
    State m_state;
    zelClientSession* const m_session;
    const zelInt32 m_value;
};

// Service attach: the address goes out, the initial object descriptor and the streams come back.
class zelServiceAttachMessage : public zelSessionMessage {
public:
    zelServiceAttachMessage(zelClientSession* session, const zelString& address, zelInt32 a,
                            zelInt32 b);
    // State sent; the request with a new call id. A refusal leaves the state done.
    int send() override;
    // 0 for a good confirm (state sent, no error): done either way.
    int onConfirm();
    zelDmifAttachParams& getParams() { return m_params; }

private:
    zelString m_address;
    // The caller's two attach values, kept with the request; no step reads them yet.
    [[maybe_unused]] zelInt32 m_a;
    [[maybe_unused]] zelInt32 m_b;
    zelDmifAttachParams m_params;
};

// Service detach: the channels are deleted first, then the service is detached. With no stream
// objects (the channels come with them) the detach goes out at once.
class zelServiceDetachMessage : public zelSessionMessage {
public:
    zelServiceDetachMessage(zelClientSession* session, zelInt32 value);
    // Under the message's mutex: deleting channels with none to delete moves on to detaching;
    // detaching sends the service detach. A refusal leaves the state done.
    int send() override;
    // The service detach confirm: detaching becomes done, 0; 1 in any other state.
    int onConfirm();
    // One channel delete confirmed: after the last the state is detaching.
    void onChannelDeleteConfirm();
    State getState() const override;
    // The records of the deletes sent, which the delivery reads until it has confirmed each:
    // taken by the session when it lets go of the message before then.
    std::vector<std::unique_ptr<zelDmifChannelIdArray>> takeDeletes();

private:
    mutable zelMutexObj m_mutex;
    zelDmifDetachParams m_params;
    // One channel delete per stream object with channels, sent once.
    std::vector<std::unique_ptr<zelDmifChannelIdArray>> m_deletes;
    bool m_deletesSent = false;
    zelInt32 m_deletesOutstanding = 0;
};
