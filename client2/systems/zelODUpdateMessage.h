#pragma once

#include "client2/delivery/zelDmifRecords.h"
#include "client2/systems/zelSessionMessage.h"
#include "runtime/zelRef.h"
#include "runtime/zelTask.h"

#include <memory>

class zelStreamObject;

// The channel add of one new stream object: its streams go out as one request, and the
// confirm makes their channels and files the object with the session. For streams added to an
// object the session has already, the message only points at it.
class zelODUpdateMessage : public zelSessionMessage {
public:
    zelODUpdateMessage(zelClientSession* session, std::unique_ptr<zelStreamObject> object);
    zelODUpdateMessage(zelClientSession* session, zelStreamObject* existing);
    ~zelODUpdateMessage() override;

    // Takes the descriptor's streams and asks for their channels: 0 when the request went out
    // (state channels requested). 1 when none went out: a descriptor that only names its URL,
    // no stream to add, or a refused request; the state is then done.
    int send() override;
    // Channels requested becomes done: 0 when every channel was set up, else 1.
    int onConfirm();

    zelDmifChannelAddParams& getParams() { return m_params; }
    zelStreamObject* getObject() const { return m_object ? m_object.get() : m_existing; }
    // The new object, which the session files; null for an object it has.
    std::unique_ptr<zelStreamObject> takeObject();

private:
    std::unique_ptr<zelStreamObject> m_object;
    zelStreamObject* m_existing = nullptr;
    zelDmifChannelAddParams m_params;
};

// Finishes a channel-add confirm on the control-plane worker.
class zelChannelAddConfirmTask : public zelTask {
public:
    zelChannelAddConfirmTask(zelRef<zelClientSession> session, zelODUpdateMessage* message);
    void run() override;

private:
    zelRef<zelClientSession> m_session;
    zelODUpdateMessage* m_message;
};
