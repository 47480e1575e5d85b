/*
 * Carries attach and detach requests from the session to the delivery, each tracked by a call id.
 * The id is registered with the session before the delivery sees the request and taken back if the
 * delivery refuses it. Attach needs one send and one confirm. Detach can need two sends, with the
 * channel delete confirms between them, and its mutex keeps the state and the delete count
 * consistent across those calls.
 */
#include "client2/systems/zelSessionMessage.h"

#include "client2/systems/zelClientSession.h"

zelServiceAttachMessage::zelServiceAttachMessage(zelClientSession* session,
                                                 const zelString& address, zelInt32 a, zelInt32 b)
    // A copy of its own: engine strings count their sharers without a lock, and the message ends
    // on another thread than the task that made it.
    : zelSessionMessage(serviceAttach, sent, session, 0), m_address(address.getText()), m_a(a),
      m_b(b) {}

int zelServiceAttachMessage::send() {
    m_state = sent;
    m_params.url = m_address;
    m_params.callId = zelClientSession::nextRequestId();
    // Registered before the call, so a confirm arriving before serviceAttach returns already finds
    // this message.
    m_session->registerPending(m_params.callId, this);
    zelDMIFInstance* delivery = m_session->getDeliverySession();
    if (delivery == nullptr || delivery->serviceAttach(&m_params, nullptr, 0) != 0) {
        m_session->takePending(m_params.callId);
        m_state = done;
        return 1;
    }
    return 0;
}

int zelServiceAttachMessage::onConfirm() {
    if (m_state != sent)
        return 1;
    m_state = done;
    return m_params.result != 0 ? 1 : 0;
}

zelServiceDetachMessage::zelServiceDetachMessage(zelClientSession* session, zelInt32 value)
    : zelSessionMessage(serviceDetach, deletingChannels, session, value) {}

zelSessionMessage::State zelServiceDetachMessage::getState() const {
    const zelMutexGuard guard(m_mutex);
    return m_state;
}

int zelServiceDetachMessage::send() {
    const zelMutexGuard guard(m_mutex);
    if (m_state == deletingChannels && !m_deletesSent) {
        // The channels go first, one delete per stream object; a service without any goes
        // straight on to its detach.
        m_deletesSent = true;
        zelDMIFInstance* delivery = m_session->getDeliverySession();
        for (const std::vector<zelUInt16>& ids : m_session->listChannelsToDelete()) {
            auto request = std::make_unique<zelDmifChannelIdArray>(static_cast<zelInt32>(ids.size()));
            for (std::size_t i = 0; i < ids.size(); ++i)
                request->entries[i].esId = ids[i];
            request->callId = zelClientSession::nextRequestId();
            m_session->registerPending(request->callId, this);
            if (delivery == nullptr || delivery->channelDelete(request.get()) != 0) {
                // A refused delete is not waited for.
                m_session->takePending(request->callId);
                continue;
            }
            // The mutex is still held here, so a confirm on another thread waits and cannot find
            // the count too low.
            ++m_deletesOutstanding;
            m_deletes.push_back(std::move(request));
        }
    }
    // With no delete outstanding, because there were none or all were refused, the detach follows
    // in this same call; otherwise this returns 0 and send() has to be called again after the last
    // confirm.
    if (m_state == deletingChannels && m_deletesOutstanding == 0)
        m_state = detaching;
    if (m_state != detaching)
        return 0;
    m_params.callId = zelClientSession::nextRequestId();
    m_params.entries.clear();
    m_params.entries.emplace_back(m_session);
    m_session->registerPending(m_params.callId, this);
    zelDMIFInstance* delivery = m_session->getDeliverySession();
    if (delivery == nullptr || delivery->serviceDetach(&m_params) != 0) {
        m_session->takePending(m_params.callId);
        m_state = done;
        return 1;
    }
    return 0;
}

int zelServiceDetachMessage::onConfirm() {
    const zelMutexGuard guard(m_mutex);
    if (m_state != detaching)
        return 1;
    m_state = done;
    return 0;
}

std::vector<std::unique_ptr<zelDmifChannelIdArray>> zelServiceDetachMessage::takeDeletes() {
    const zelMutexGuard guard(m_mutex);
    // Only the records leave; the outstanding count stays, so later confirms still advance the
    // state.
    return std::move(m_deletes);
}

void zelServiceDetachMessage::onChannelDeleteConfirm() {
    const zelMutexGuard guard(m_mutex);
    if (m_state != deletingChannels || m_deletesOutstanding == 0)
        return;
    // With two accepted deletes the count goes 2, 1, 0; the second confirm only changes the state,
    // and the next send() issues the detach.
    if (--m_deletesOutstanding == 0)
        m_state = detaching;
}
