/*
 * Turns a stream object into a channel-add request to the delivery and settles it when the answer
 * comes. send() builds one entry per stream, files the message with the session under a fresh call
 * id and hands its parameters to the delivery. The confirm task has the session complete the add,
 * and onConfirm() reads the results from those same parameters.
 */
#include "client2/systems/zelODUpdateMessage.h"

#include "client2/delivery/zelDMIFInstance.h"
#include "client2/od/zelObjectDescriptor.h"
#include "client2/systems/zelClientSession.h"
#include "client2/systems/zelStreamObject.h"

zelODUpdateMessage::zelODUpdateMessage(zelClientSession* session,
                                       std::unique_ptr<zelStreamObject> object)
    : zelSessionMessage(odUpdate, sent, session, 0), m_object(std::move(object)) {}

zelODUpdateMessage::zelODUpdateMessage(zelClientSession* session, zelStreamObject* existing)
    : zelSessionMessage(odUpdate, sent, session, 0), m_existing(existing) {}

zelODUpdateMessage::~zelODUpdateMessage() = default;

std::unique_ptr<zelStreamObject> zelODUpdateMessage::takeObject() { return std::move(m_object); }

int zelODUpdateMessage::send() {
    // Set first, so that each early return below leaves the message done.
    m_state = done;
    zelStreamObject* object = getObject();
    if (!object || !object->descriptor() || object->descriptor()->urlFlag.getValue() != 0)
        return 1;
    // An object the session has took its new streams in already.
    if (m_object)
        m_object->addEsDescriptors();
    const std::vector<zelChannelRequest> requests = object->buildChannelRequests();
    if (requests.empty())
        return 1;
    m_params.entries.clear();
    for (const zelChannelRequest& request : requests) {
        zelDmifChannelAddEntry entry;
        entry.esId = request.esId;
        entry.url = request.url.c_str();
        m_params.entries.push_back(entry);
    }
    m_params.callId = zelClientSession::nextRequestId();
    m_state = channelsRequested;
    // Registered, with the state already set, before the delivery is called: a confirm arriving
    // while channelAdd() still runs then finds the message pending, in the state onConfirm()
    // accepts.
    m_session->registerPending(m_params.callId, this);
    zelDMIFInstance* delivery = m_session->getDeliverySession();
    if (delivery == nullptr || delivery->channelAdd(&m_params) != 0) {
        m_session->takePending(m_params.callId);
        m_state = done;
        return 1;
    }
    return 0;
}

int zelODUpdateMessage::onConfirm() {
    // A repeated confirm ends here with 1, since the first left the state done.
    if (m_state != channelsRequested)
        return 1;
    m_state = done;
    for (const zelDmifChannelAddEntry& entry : m_params.entries) {
        if (entry.result != 0)
            return 1;
    }
    return 0;
}

zelChannelAddConfirmTask::zelChannelAddConfirmTask(zelRef<zelClientSession> session,
                                                   zelODUpdateMessage* message)
    : m_session(std::move(session)), m_message(message) {}

void zelChannelAddConfirmTask::run() {
    // When beginTask() refuses, endTask() must not run; the two are paired only past this point.
    if (!m_session->beginTask())
        return;
    m_session->completeChannelAdd(m_message);
    m_session->endTask();
}
