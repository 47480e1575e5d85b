/*
 * Asks the delivery to delete a set of channels, with the message kept as pending in the session
 * under a new call id once the request is accepted.
 */
#include "client2/systems/zelChannelDeleteMessage.h"

#include "client2/delivery/zelDMIFInstance.h"
#include "client2/systems/zelClientSession.h"

zelChannelDeleteMessage::zelChannelDeleteMessage(zelClientSession* session,
                                                 const std::vector<zelUInt16>& esIds)
    : zelSessionMessage(channelDelete, sent, session, 0),
      m_params(static_cast<zelInt32>(esIds.size())) {
    for (std::size_t i = 0; i < esIds.size(); ++i)
        m_params.entries[i].esId = esIds[i];
}

int zelChannelDeleteMessage::send() {
    m_state = done;
    if (m_params.entries.empty())
        return 1;
    m_params.callId = zelClientSession::nextRequestId();
    m_state = deletingChannels;
    // Registered before the call so that a confirm arriving during channelDelete can already find
    // the message; a refusal takes the entry out again.
    m_session->registerPending(m_params.callId, this);
    zelDMIFInstance* delivery = m_session->getDeliverySession();
    if (delivery == nullptr || delivery->channelDelete(&m_params) != 0) {
        m_session->takePending(m_params.callId);
        m_state = done;
        return 1;
    }
    return 0;
}
