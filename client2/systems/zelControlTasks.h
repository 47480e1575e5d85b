#pragma once

#include "client2/od/zelObjectDescriptor.h"
#include "client2/systems/zelClientSession.h"
#include "runtime/zelRef.h"
#include "runtime/zelString.h"
#include "runtime/zelTask.h"

#include <memory>

class zelCommandFrame;
class zelServiceAttachMessage;

// A control task: one change of a session's service state, run on the control-plane worker
// through the session's control queue. It holds its session without counting it: the queue is
// the session's, and a session that is ending runs no task any more. A task the queue had
// already handed to the worker when the session went finds the session's gate empty.
class zelControlCommandTask : public zelTask {
public:
    explicit zelControlCommandTask(zelClientSession* session)
        : m_session(session), m_gate(session->taskGate()) {}
    void run() final;
    // Goes to the control-plane group of the pool there is when it is handed over, not to the
    // one there was when it was queued: a task that waited in the queue may outlive that pool.
    int post() final;

protected:
    virtual void body() = 0;
    zelClientSession* const m_session;

private:
    const std::shared_ptr<zelClientSession::TaskGate> m_gate;
};

class zelChildServiceAttachTask : public zelControlCommandTask {
public:
    zelChildServiceAttachTask(zelClientSession* session, const char* address)
        : zelControlCommandTask(session), m_address(address) {}

private:
    void body() override { m_session->doAttachChildService(m_address); }
    zelString m_address;
};

// Holds the child counted: a second detach of the same child may wait behind the first.
class zelChildServiceDetachTask : public zelControlCommandTask {
public:
    zelChildServiceDetachTask(zelClientSession* session, zelRef<zelClientSession> child)
        : zelControlCommandTask(session), m_child(std::move(child)) {}

private:
    void body() override { m_session->doDetachChildService(m_child.get()); }
    zelRef<zelClientSession> m_child;
};

class zelServiceAttachTask : public zelControlCommandTask {
public:
    zelServiceAttachTask(zelClientSession* session, const char* address, zelInt32 a, zelInt32 b)
        : zelControlCommandTask(session), m_address(address), m_a(a), m_b(b) {}

private:
    void body() override { m_session->doServiceAttach(m_address, m_a, m_b); }
    zelString m_address;
    zelInt32 m_a;
    zelInt32 m_b;
};

class zelServiceDetachTask : public zelControlCommandTask {
public:
    zelServiceDetachTask(zelClientSession* session, zelInt32 value)
        : zelControlCommandTask(session), m_value(value) {}

private:
    void body() override { m_session->doServiceDetach(m_value); }
    zelInt32 m_value;
};

class zelODUpdateTask : public zelControlCommandTask {
public:
    // dueAt: when the update takes effect (engine ms); 0 for when it is queued.
    zelODUpdateTask(zelClientSession* session, zelObjectDescriptorList descriptors,
                    zelInt64 dueAt = 0)
        : zelControlCommandTask(session), m_descriptors(std::move(descriptors)), m_dueAt(dueAt) {}

private:
    // The streams the update brings play from when it was due.
    void body() override {
        m_session->noteDescriptorsDue(m_dueAt != 0 ? m_dueAt : getDueTime());
        m_session->doODUpdate(m_descriptors);
    }
    zelObjectDescriptorList m_descriptors;
    zelInt64 m_dueAt;
};

class zelODRemoveTask : public zelControlCommandTask {
public:
    zelODRemoveTask(zelClientSession* session, std::vector<zelUInt16> ids)
        : zelControlCommandTask(session), m_ids(std::move(ids)) {}

private:
    void body() override { m_session->doODRemove(m_ids); }
    std::vector<zelUInt16> m_ids;
};

class zelESDescriptorUpdateTask : public zelControlCommandTask {
public:
    zelESDescriptorUpdateTask(zelClientSession* session, zelUInt16 objectDescriptorId,
                              zelESDescriptorList descriptors)
        : zelControlCommandTask(session), m_id(objectDescriptorId),
          m_descriptors(std::move(descriptors)) {}

private:
    void body() override { m_session->doESDescriptorUpdate(m_id, m_descriptors); }
    zelUInt16 m_id;
    zelESDescriptorList m_descriptors;
};

class zelESDescriptorRemoveTask : public zelControlCommandTask {
public:
    zelESDescriptorRemoveTask(zelClientSession* session, zelUInt16 objectDescriptorId,
                              std::vector<zelUInt16> esIds)
        : zelControlCommandTask(session), m_id(objectDescriptorId), m_esIds(std::move(esIds)) {}

private:
    void body() override { m_session->doESDescriptorRemove(m_id, m_esIds); }
    zelUInt16 m_id;
    std::vector<zelUInt16> m_esIds;
};

// Holds one reference to the frame until it ran or was dropped.
class zelBIFSCommandTask : public zelControlCommandTask {
public:
    zelBIFSCommandTask(zelClientSession* session, zelCommandFrame* frame);
    ~zelBIFSCommandTask() override;

private:
    void body() override;
    zelRef<zelCommandFrame> m_frame;
};

// The part of an attach confirm that changes state: it runs on the control-plane worker, outside
// the control queue (whose attach task it finishes), and counts its session while it waits.
class zelServiceAttachConfirmTask : public zelTask {
public:
    zelServiceAttachConfirmTask(zelRef<zelClientSession> session,
                                zelServiceAttachMessage* message)
        : m_session(std::move(session)), m_message(message) {}
    void run() override;

private:
    zelRef<zelClientSession> m_session;
    zelServiceAttachMessage* m_message;
};

// Deletes a detached child once it is finished, retrying every 25 ms; outside the control queue.
class zelClientSessionDeleteTask : public zelTask {
public:
    zelClientSessionDeleteTask(zelRef<zelClientSession> session, zelInt64 retryMs)
        : m_session(std::move(session)), m_retryMs(retryMs) {}
    void run() override;

private:
    zelRef<zelClientSession> m_session;
    zelInt64 m_retryMs;
};
