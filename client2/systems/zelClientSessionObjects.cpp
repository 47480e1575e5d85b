// The client session's object descriptor commands beyond updates: removing objects, adding
// streams to an object and removing streams from it, and the listeners told of such changes.
//
// A change runs as one control task that holds the session's queue until the delivery has
// confirmed every request it sent. Channels are always ended on the session's side before the
// delivery is asked to delete them, so that no channel outlives the delivery stream it reads, and
// the listeners hear updateStarting before any channel goes.

#include "client2/systems/zelClientSession.h"

#include "client2/delivery/zelDMIFInstance.h"
#include "client2/od/zelODCommands.h"
#include "client2/od/zelObjectDescriptor.h"
#include "client2/systems/zelChannelDeleteMessage.h"
#include "client2/systems/zelControlTasks.h"
#include "client2/systems/zelHostListeners.h"
#include "client2/systems/zelODUpdateMessage.h"
#include "client2/systems/zelStreamObject.h"
#include "runtime/zelClock.h"
#include "runtime/zelResults.h"
#include "runtime/zelUniqueCast.h"

#include <algorithm>
#include <new>

namespace {

zelInt64 nowMs() {
    zelInt64 now = 0;
    clockNowMs(now);
    return now;
}

// Keeps the order and any repeats of the ids, and narrows each to 16 bits, so a value of 65537
// would come out as 1.
std::vector<zelUInt16> idsOf(const zelCountedIdArray& ids) {
    std::vector<zelUInt16> list;
    for (zelUInt32 i = 0; i < ids.getCount(); ++i)
        list.push_back(static_cast<zelUInt16>(ids.getAt(i)));
    return list;
}

} // namespace

// The tag alone decides the static_cast, with no runtime check behind it, so each case must name
// the class that carries that tag. Update commands are emptied on the way: their descriptors move
// into the queued task. A command with nothing in it returns 0 without queuing a task, which would
// otherwise take a turn in the queue to change nothing.
int zelClientSession::queueODCommand(zelBaseCommand& command) {
    switch (command.getTag()) {
    case 1: {
        auto& update = static_cast<zelObjectDescriptorUpdate&>(command);
        zelObjectDescriptorList descriptors;
        // Taking from the front keeps the descriptors in the order they were sent, and the falling
        // count ends the loop.
        while (update.objectDescriptors.getCount() > 0) {
            std::unique_ptr<zelBaseDescriptor> descriptor = update.objectDescriptors.removeAt(0);
            // A descriptor that is not an object descriptor is dropped here and destroyed at the
            // end of its round; the others still go through.
            if (auto base = zelDynamicCast<zelObjectDescriptorBase>(descriptor))
                descriptors.push_back(std::move(base));
        }
        return descriptors.empty() ? 0 : odUpdate(std::move(descriptors));
    }
    case 2: {
        auto& remove = static_cast<zelObjectDescriptorRemove&>(command);
        std::vector<zelUInt16> ids = idsOf(remove.objectDescriptorIds);
        return ids.empty() ? 0 : odRemove(std::move(ids));
    }
    case 3: {
        auto& update = static_cast<zelES_DescriptorUpdate&>(command);
        zelESDescriptorList descriptors;
        while (update.esDescriptors.getCount() > 0)
            descriptors.push_back(update.esDescriptors.removeAt(0));
        if (descriptors.empty())
            return 0;
        return esDescriptorUpdate(static_cast<zelUInt16>(update.objectDescriptorId.getValue()),
                                  std::move(descriptors));
    }
    case 4: {
        auto& remove = static_cast<zelES_DescriptorRemove&>(command);
        std::vector<zelUInt16> ids = idsOf(remove.esIds);
        if (ids.empty())
            return 0;
        return esDescriptorRemove(static_cast<zelUInt16>(remove.objectDescriptorId.getValue()),
                                  std::move(ids));
    }
    case 5:
    case 6:
        return 0; // IPMP: no protection tools here
    default:
        return -1;
    }
}

// The ids move into the task because it runs later on the control-plane worker, when the caller's
// list may be gone. A failed allocation hands queueControlTask a null pointer, which it turns into
// its result code.
int zelClientSession::odRemove(std::vector<zelUInt16> objectDescriptorIds) {
    return queueControlTask(std::unique_ptr<zelControlCommandTask>(
        new (std::nothrow) zelODRemoveTask(this, std::move(objectDescriptorIds))));
}

int zelClientSession::esDescriptorUpdate(zelUInt16 objectDescriptorId,
                                         zelESDescriptorList descriptors) {
    return queueControlTask(std::unique_ptr<zelControlCommandTask>(new (
        std::nothrow) zelESDescriptorUpdateTask(this, objectDescriptorId, std::move(descriptors))));
}

int zelClientSession::esDescriptorRemove(zelUInt16 objectDescriptorId,
                                         std::vector<zelUInt16> esIds) {
    return queueControlTask(std::unique_ptr<zelControlCommandTask>(
        new (std::nothrow) zelESDescriptorRemoveTask(this, objectDescriptorId, std::move(esIds))));
}

// --- Task bodies -----------------------------------------------------------------------------

int zelClientSession::doODRemove(const std::vector<zelUInt16>& objectDescriptorIds) {
    markControlTaskStarted();
    notifyOdListeners(OdEvent::updateStarting, 0);
    std::vector<std::vector<zelUInt16>> deletes;
    for (const zelUInt16 id : objectDescriptorIds) {
        // Once taken, an object is no longer found, so a repeated id is skipped the second time:
        // for the ids 5, 9, 5 with 9 unknown, listeners hear one objectRemoved, for 5.
        std::vector<std::unique_ptr<zelStreamObject>> removed = takeStreamObjects(id);
        if (removed.empty())
            continue; // an id the session does not know
        std::vector<zelEsChannel*> going;
        for (const auto& object : removed) {
            // Read before the objects are destroyed below. Each object with channels gives one
            // list and so one delete request: an object with channels 3 and 4 and another with
            // none leave a single list {3, 4}.
            std::vector<zelUInt16> esIds = object->channelEsIds();
            if (!esIds.empty())
                deletes.push_back(std::move(esIds));
            for (zelEsChannel* channel : object->channels())
                going.push_back(channel);
        }
        // Must come before removed.clear(): channels that stay may still point at one that is
        // about to be destroyed.
        forgetClockReferences(going);
        // The channels end here, before the delivery deletes the streams they read.
        removed.clear();
        notifyOdListeners(OdEvent::objectRemoved, id);
    }
    // Called even when no object was found, since this is what finishes the task; without it the
    // session's queue would stay held.
    deleteChannels(deletes);
    return 0;
}

int zelClientSession::doESDescriptorUpdate(zelUInt16 objectDescriptorId,
                                           zelESDescriptorList& descriptors) {
    markControlTaskStarted();
    zelStreamObject* object = findListedObject(objectDescriptorId);
    if (object == nullptr) {
        // No object to add streams to: done, so that the queue goes on.
        finishControlTask();
        return 0;
    }
    // Told only once the object is known, so the early return above leaves no updateStarting
    // without a channelsReady to follow.
    notifyOdListeners(OdEvent::updateStarting, 0);
    object->appendEsDescriptors(std::move(descriptors));
    descriptors.clear();
    // Counted before the message exists, so that every way out below, whether failed allocation,
    // refused send or later confirm, settles the same single request through objectDescriptorDone.
    expectRequests(1);
    std::unique_ptr<zelODUpdateMessage> owned(new (std::nothrow) zelODUpdateMessage(this, object));
    if (!owned) {
        // The error is returned, but the request is still settled first; otherwise the queue would
        // wait for a confirm that cannot come.
        objectDescriptorDone();
        return zel::result::outOfMemory;
    }
    // The session's message list takes ownership in addMessage, so a plain pointer is kept for
    // sending and for deleting the message on refusal.
    zelODUpdateMessage* message = owned.get();
    addMessage(std::move(owned));
    if (message->send() != 0) {
        // Nothing new to add, or a refused add: counted as confirmed.
        deleteMessage(message);
        objectDescriptorDone();
    }
    return 0;
}

int zelClientSession::doESDescriptorRemove(zelUInt16 objectDescriptorId,
                                           const std::vector<zelUInt16>& esIds) {
    markControlTaskStarted();
    notifyOdListeners(OdEvent::updateStarting, 0);
    std::vector<std::vector<zelUInt16>> deletes;
    // For an unknown object the list of deletes stays empty, and deleteChannels then ends the task
    // at once.
    if (zelStreamObject* object = findListedObject(objectDescriptorId)) {
        // Filed again without the streams, so that no table names their channels. The
        // channels end outside the stream-table lock: a stage waits for its running task.
        withStreamObjects([&](zelStreamObjectManager& manager) { manager.removeObject(object); });
        std::vector<zelEsChannel*> going;
        for (const zelUInt16 esId : esIds)
            if (zelEsChannel* channel = object->findChannel(esId))
                going.push_back(channel);
        forgetClockReferences(going);
        // The delivery is asked to delete only the ids handed back here, not the whole list of the
        // command, and hears nothing when none come back.
        std::vector<zelUInt16> ended = object->removeStreams(esIds);
        withStreamObjects([&](zelStreamObjectManager& manager) { manager.addObject(object); });
        if (!ended.empty())
            deletes.push_back(std::move(ended));
    }
    deleteChannels(deletes);
    return 0;
}

// --- Requests and confirms -------------------------------------------------------------------

void zelClientSession::expectRequests(zelInt32 count) {
    const zelMutexGuard guard(m_controlMutex);
    m_descriptorsOutstanding += count;
}

void zelClientSession::deleteChannels(const std::vector<std::vector<zelUInt16>>& lists) {
    // With no request sent there is no confirm to end the change, so it ends here. The listeners
    // hear channelsReady before the queue may start its next task.
    if (lists.empty()) {
        notifyOdListeners(OdEvent::channelsReady, 0);
        finishControlTask();
        return;
    }
    // The full count goes in before the first send. With three lists and the first refused, two
    // remain outstanding; counting one at a time would bring the count to zero at that refusal and
    // finish the task with two deletes still to send.
    expectRequests(static_cast<zelInt32>(lists.size()));
    for (const std::vector<zelUInt16>& esIds : lists) {
        std::unique_ptr<zelChannelDeleteMessage> owned(new (std::nothrow)
                                                           zelChannelDeleteMessage(this, esIds));
        if (!owned) {
            objectDescriptorDone();
            continue;
        }
        zelChannelDeleteMessage* message = owned.get();
        addMessage(std::move(owned));
        if (message->send() != 0) {
            // A refused delete counts as confirmed: the channels are gone on this side.
            deleteMessage(message);
            objectDescriptorDone();
        }
    }
}

// Runs on the control-plane worker once the delivery has answered. Each failed entry is shown to
// the user, but a failure does not keep the change open: the request is settled either way. The
// message is destroyed before objectDescriptorDone, so nothing may read it after that.
void zelClientSession::completeChannelDelete(zelChannelDeleteMessage* message) {
    for (const zelDmifCommandStatus& entry : message->getParams().entries) {
        if (entry.result != 0)
            showDeliveryError(entry.result);
    }
    message->onConfirm();
    deleteMessage(message);
    objectDescriptorDone();
}

// Moves the objects out of the owning list and hands them to the caller, who can then destroy them
// outside the stream-table lock. The result is empty for an unknown id.
std::vector<std::unique_ptr<zelStreamObject>>
zelClientSession::takeStreamObjects(zelUInt16 objectDescriptorId) {
    std::vector<std::unique_ptr<zelStreamObject>> taken;
    withStreamObjects([&](zelStreamObjectManager& manager) {
        for (auto at = m_streamObjects.begin(); at != m_streamObjects.end();) {
            if ((*at)->objectDescriptorId() != objectDescriptorId) {
                ++at;
                continue;
            }
            // Several objects may share an id while the manager finds one of them, so only the
            // object it has filed is removed from it.
            if (manager.findObject(objectDescriptorId) == at->get())
                manager.removeObject(at->get());
            taken.push_back(std::move(*at));
            at = m_streamObjects.erase(at);
        }
    });
    return taken;
}

// Compares addresses only, and looks at the objects still in the session's list. On an object
// removal the taken objects are already out of it; on a stream removal the object is still listed,
// so its remaining channels are covered too.
void zelClientSession::forgetClockReferences(const std::vector<zelEsChannel*>& going) {
    if (going.empty())
        return;
    withStreamObjects([&](zelStreamObjectManager&) {
        for (const auto& object : m_streamObjects)
            for (zelEsChannel* channel : object->channels())
                if (std::find(going.begin(), going.end(), channel->clockReference()) != going.end())
                    channel->setClockReference(nullptr);
    });
}

// The pointer is used after the lock is released. That relies on changes running one at a time as
// control tasks, so no other change takes the object out meanwhile.
zelStreamObject* zelClientSession::findListedObject(zelUInt16 objectDescriptorId) {
    zelStreamObject* found = nullptr;
    withStreamObjects(
        [&](zelStreamObjectManager& manager) { found = manager.findObject(objectDescriptorId); });
    return found;
}

// --- Listeners -------------------------------------------------------------------------------

bool zelClientSession::addOdCommandListener(zelOdCommandListener* listener) {
    const zelMutexGuard guard(m_listenerMutex);
    // Null is refused here because notifyOdListeners calls every entry unchecked; a second entry
    // would make a listener hear each event twice.
    if (listener == nullptr ||
        std::find(m_odListeners.begin(), m_odListeners.end(), listener) != m_odListeners.end())
        return false;
    m_odListeners.push_back(listener);
    return true;
}

bool zelClientSession::removeOdCommandListener(zelOdCommandListener* listener) {
    bool removed = false;
    {
        // This lock is released before waiting on m_odNotifyMutex. notifyOdListeners takes the two
        // in the opposite order, so holding both here could deadlock.
        const zelMutexGuard guard(m_listenerMutex);
        const auto at = std::find(m_odListeners.begin(), m_odListeners.end(), listener);
        if (at != m_odListeners.end()) {
            m_odListeners.erase(at);
            removed = true;
        }
    }
    // A call that copied the list before the removal ends first.
    const std::lock_guard<std::recursive_mutex> waitOut(m_odNotifyMutex);
    return removed;
}

// The notify mutex is recursive so that a listener can remove itself from inside its own call
// without blocking on the thread that is calling it.
void zelClientSession::notifyOdListeners(OdEvent event, zelUInt16 objectDescriptorId) {
    // Held through the calls: a removal waits until they are over.
    const std::lock_guard<std::recursive_mutex> calling(m_odNotifyMutex);
    std::vector<zelOdCommandListener*> listeners;
    {
        const zelMutexGuard guard(m_listenerMutex);
        listeners = m_odListeners; // a listener may remove itself
    }
    // One record serves the whole round, so every listener gets the same time. The id matters for
    // objectRemoved; the callers here pass 0 with the other two events.
    const zelOdCommandCall call{nowMs(), this, objectDescriptorId};
    for (zelOdCommandListener* listener : listeners) {
        switch (event) {
        case OdEvent::updateStarting:
            listener->updateStarting(call);
            break;
        case OdEvent::objectRemoved:
            listener->objectRemoved(call);
            break;
        case OdEvent::channelsReady:
            listener->channelsReady(call);
            break;
        }
    }
}
