/*
 * Turns a player control's commands into stream control requests for the presentation's main
 * object, and turns the events of its channels into condition and state notifications. The main
 * channel, and a second one that runs on its clock, are chosen when the session reports its
 * channels ready and dropped when an update starts. Only their ids are kept, and the channel is
 * looked up again at each use. m_mutex guards the choice, positions, flags and listener lists, and
 * is released before any call to the session, a channel or a listener. m_notifyMutex is held while
 * listeners are called; it is taken before m_mutex, never inside it.
 */
#include "client2/systems/zelMediaPlayerAdapterImpl.h"

#include "client2/scene/zelStreamControlRequest.h"
#include "client2/systems/zelClientSession.h"
#include "client2/systems/zelStreamObject.h"
#include "client2/systems/zelStreamObjectManager.h"
#include "runtime/zelClock.h"

#include <algorithm>

namespace {

// Keys into the manager's media objects, by which chooseMainChannels counts the candidates of each
// kind.
constexpr zelUInt32 audioObjectType = 0x40;
constexpr zelUInt32 visualObjectType = 0x20;

// Selects the listener method in notifyCondition; its default branch covers onCondition.
enum ConditionCall { onCondition, onEndOfStream, onError };

// Finds a channel afresh from its id. Null is a normal answer: the object may have gone since the
// id was chosen, and id 0 stands for "no channel", so callers can pass an empty second id.
zelEsChannel* channelOf(zelStreamObjectManager& manager, zelUInt32 esId) {
    // The manager takes 16-bit ids, so a larger value must be refused before the cast: 65537 would
    // otherwise be looked up as stream 1.
    if (esId == 0 || esId > 0xFFFF)
        return nullptr;
    zelStreamObject* object = manager.findObjectOfStream(static_cast<zelUInt16>(esId));
    return object ? object->findChannel(static_cast<zelUInt16>(esId)) : nullptr;
}

// Keeps registration order and refuses null and duplicates, so a listener is called once per event
// and one removal is enough to take it out.
template <typename T> bool addOnce(std::vector<T*>& list, T* item) {
    if (item == nullptr || std::find(list.begin(), list.end(), item) != list.end())
        return false;
    list.push_back(item);
    return true;
}

// False when the item was not in the list. The others keep their order.
template <typename T> bool removeFirst(std::vector<T*>& list, T* item) {
    const auto at = std::find(list.begin(), list.end(), item);
    if (at == list.end())
        return false;
    list.erase(at);
    return true;
}

} // namespace

// Registers for object descriptor updates only; no channel is chosen until channelsReady or a
// rechoose.
zelMediaPlayerAdapterImpl::zelMediaPlayerAdapterImpl(zelClientSession* session)
    : m_session(session) {
    if (m_session)
        m_session->addOdCommandListener(this);
}

zelMediaPlayerAdapterImpl::~zelMediaPlayerAdapterImpl() {
    // The session first: an update notification in progress could otherwise register the
    // adapter with channels again after it left them.
    if (m_session)
        m_session->removeOdCommandListener(this);
    // Must come before the members go: the channels hold plain pointers to this adapter, and the
    // removal waits for a call in progress on another thread.
    dropChannels();
    // Listeners still registered learn last that the channels are gone, after the adapter has let
    // go of them.
    notifyCondition(2, nowMs(), onCondition);
}

// Gives 0 if the clock leaves the value unwritten.
zelInt64 zelMediaPlayerAdapterImpl::nowMs() {
    zelInt64 now = 0;
    clockNowMs(now);
    return now;
}

// Both the initial and the stopped channel state read as stopped, so play() treats a stream that
// never started like one that was stopped.
zelInt32 zelMediaPlayerAdapterImpl::adapterState(zelInt32 channelState) {
    switch (channelState) {
    case zelEsChannel::playing: return statePlaying;
    case zelEsChannel::paused: return statePaused;
    case zelEsChannel::seeking: return stateSeeking;
    default: return stateStopped;
    }
}

// Returns a copy, so that callers can go on into the session without holding m_mutex.
zelMediaPlayerAdapterImpl::Choice zelMediaPlayerAdapterImpl::choice() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_choice;
}

// Tests the ids, not the count: after a choice that failed, the count is 0 but ids chosen earlier
// can still be there.
bool zelMediaPlayerAdapterImpl::hasChannel() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_choice.mainEsId != 0 && m_choice.mainObjectId != 0;
}

// Runs `call` on the main channel inside the session's access to its stream objects. Answers 1
// without running it when no channel is chosen or the chosen one can no longer be found, so an
// output argument of the caller then keeps its old value.
template <typename Call> int zelMediaPlayerAdapterImpl::withMainChannel(Call call) {
    const Choice chosen = choice();
    if (!m_session || chosen.mainEsId == 0 || chosen.mainObjectId == 0)
        return 1;
    int result = 1;
    m_session->withStreamObjects([&](zelStreamObjectManager& manager) {
        if (zelEsChannel* channel = channelOf(manager, chosen.mainEsId)) {
            call(*channel);
            result = 0;
        }
    });
    return result;
}

// --- Commands ----------------------------------------------------------------------------------

int zelMediaPlayerAdapterImpl::request(Kind kind, double seekTo) {
    zelStreamControlRequest request;
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        if (m_choice.mainEsId == 0 || m_choice.mainObjectId == 0)
            return 1;
        request.setObjectId(static_cast<zelInt32>(m_choice.mainObjectId));
        // The due time serves one request. A stop does not carry it but still clears it, so it
        // cannot leak into a later command.
        if (kind == Kind::play || kind == Kind::pause || kind == Kind::seek)
            request.dueTime = m_dueTime;
        m_dueTime = 0;
        request.setStopTime(m_stopTime);
        switch (kind) {
        case Kind::play:
            request.setCommand(zelStreamControlRequest::play);
            request.setActive(true);
            request.setSpeed(1.0f);
            request.setStartTime(m_resumePosition);
            break;
        case Kind::pause:
            m_resumePosition = -1.0;
            request.setCommand(zelStreamControlRequest::pause);
            request.setActive(false);
            request.setSpeed(0.0f);
            request.setStartTime(-1.0);
            break;
        case Kind::stop:
            request.setCommand(zelStreamControlRequest::stop);
            request.setActive(false);
            request.setSpeed(0.0f);
            request.setStartTime(m_startTime);
            break;
        case Kind::seek:
            m_resumePosition = seekTo;
            request.setCommand(zelStreamControlRequest::seek);
            request.setActive(true);
            request.setSpeed(1.0f);
            request.setStartTime(seekTo);
            break;
        }
    }
    // Sent after m_mutex is released, because a notification reaching the adapter on this same
    // thread would lock it again, and it is not recursive. A main id is only ever set through a
    // session, so m_session is not null here.
    return m_session->streamControl(request);
}

void zelMediaPlayerAdapterImpl::setDueTime(zelInt64 time) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_dueTime = time;
}

// Sends a request only while playing. Already paused, it just tells the listeners again, with
// paused as the previous state; stopped or seeking, it answers 0 and does nothing.
int zelMediaPlayerAdapterImpl::pause() {
    zelInt32 state = 0;
    if (const int result = getPlayState(state))
        return result;
    switch (state) {
    case statePaused: {
        {
            // Drops a position left by a seek, as a real pause does, so the next play passes -1
            // instead of the old seek target.
            const std::lock_guard<std::mutex> guard(m_mutex);
            m_resumePosition = -1.0;
        }
        notifyState(StateCall::paused, nowMs(), statePaused);
        return 0;
    }
    case statePlaying: return request(Kind::pause);
    default: return 0;
    }
}

// A play during a seek sends nothing, and a play while playing is only announced again. From
// stopped or paused the request starts at the resume position.
int zelMediaPlayerAdapterImpl::play() {
    zelInt32 state = 0;
    if (const int result = getPlayState(state))
        return result;
    switch (state) {
    case stateStopped:
    case statePaused: return request(Kind::play);
    case statePlaying: notifyState(StateCall::playing, nowMs(), statePlaying); return 0;
    default: return 0;
    }
}

int zelMediaPlayerAdapterImpl::stop() {
    zelInt32 state = 0;
    if (const int result = getPlayState(state))
        return result;
    // Returns before the resume position is touched, so the target of the seek under way stays
    // stored.
    if (state == stateSeeking)
        return 0;
    {
        // Rewinds even when already stopped: after a start time of 5 and a stop, the next play
        // starts at 5 whatever was sought before.
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_resumePosition = m_startTime;
    }
    if (state == stateStopped) {
        notifyState(StateCall::stopped, nowMs(), stateStopped);
        return 0;
    }
    return request(Kind::stop);
}

// Sent whatever the play state, unlike the other commands, and it asks for an active stream at
// normal speed. request() checks the choice again under the lock, since an update can drop it
// after the test here.
int zelMediaPlayerAdapterImpl::seek(double seconds) {
    if (!hasChannel())
        return 1;
    return request(Kind::seek, seconds);
}

// Only stored here; channelsReady reads it when it decides whether the session may start the main
// object itself.
bool zelMediaPlayerAdapterImpl::setAutoStart(bool on) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_autoStart = on;
    return true;
}

bool zelMediaPlayerAdapterImpl::getAutoStart() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_autoStart;
}

// --- Questions ---------------------------------------------------------------------------------

int zelMediaPlayerAdapterImpl::getPlayState(zelInt32& state) {
    return withMainChannel([&](zelEsChannel& channel) { state = adapterState(channel.playState()); });
}

// True if either channel has a request pending, or if the main one is still in its initial state
// while the session is set to start its object. The second channel's initial state does not count.
// Ids no longer found are passed over, so without channels the answer is false.
bool zelMediaPlayerAdapterImpl::isStateChanging() {
    const Choice chosen = choice();
    if (!m_session)
        return false;
    bool changing = false;
    m_session->withStreamObjects([&](zelStreamObjectManager& manager) {
        for (zelUInt32 esId : {chosen.mainEsId, chosen.secondEsId}) {
            if (esId == 0)
                continue;
            if (zelEsChannel* channel = channelOf(manager, esId))
                changing = changing || channel->isRequestPending() ||
                           (esId == chosen.mainEsId &&
                            channel->playState() == zelEsChannel::initial &&
                            m_session->isAutoStart(static_cast<zelInt32>(chosen.mainObjectId)));
        }
    });
    return changing;
}

int zelMediaPlayerAdapterImpl::getDuration(double& seconds) {
    return withMainChannel([&](zelEsChannel& channel) { seconds = channel.duration(); });
}

// Reads the main channel's media time, and the later of the two once the main one has ended. With
// a main stream ended at 9.8 s, a second at 10.4 gives 10.4, while a second at 9.7 still gives
// 9.8, so the position does not step back.
int zelMediaPlayerAdapterImpl::getMediaPosition(double& seconds) {
    Choice chosen;
    bool mainEnded = false;
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        chosen = m_choice;
        // Copied together with the choice, so that flag and ids belong to the same moment. With a
        // single channel there is nothing to go on with.
        mainEnded = m_mainEnded && m_choice.count >= 2;
    }
    if (!m_session || chosen.mainEsId == 0 || chosen.mainObjectId == 0)
        return 1;
    int result = 1;
    m_session->withStreamObjects([&](zelStreamObjectManager& manager) {
        zelEsChannel* main = channelOf(manager, chosen.mainEsId);
        if (main == nullptr)
            return;
        seconds = main->mediaTime();
        result = 0;
        // The main stream ended before the other (a sound shorter than its pictures): the
        // position goes on with the other's.
        if (zelEsChannel* second = mainEnded ? channelOf(manager, chosen.secondEsId) : nullptr)
            seconds = std::max(seconds, second->mediaTime());
    });
    return result;
}

// Sends nothing by itself: the value goes out with the next request of any kind.
int zelMediaPlayerAdapterImpl::setStopTime(double seconds) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (m_choice.mainEsId == 0 || m_choice.mainObjectId == 0)
        return 1;
    m_stopTime = seconds;
    return 0;
}

int zelMediaPlayerAdapterImpl::getStopTime(double& seconds) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (m_choice.mainEsId == 0 || m_choice.mainObjectId == 0)
        return 1;
    seconds = m_stopTime;
    return 0;
}

// Takes hold at the next stop(), which sends it and copies it into the resume position. A play
// before that still uses the earlier resume position.
int zelMediaPlayerAdapterImpl::setStartTime(double seconds) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (m_choice.mainEsId == 0 || m_choice.mainObjectId == 0)
        return 1;
    m_startTime = seconds;
    return 0;
}

int zelMediaPlayerAdapterImpl::getStartTime(double& seconds) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (m_choice.mainEsId == 0 || m_choice.mainObjectId == 0)
        return 1;
    seconds = m_startTime;
    return 0;
}

// --- Listeners ---------------------------------------------------------------------------------

bool zelMediaPlayerAdapterImpl::addConditionListener(zelMediaPlayerCondListener* listener) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return addOnce(m_conditionListeners, listener);
}

bool zelMediaPlayerAdapterImpl::removeConditionListener(zelMediaPlayerCondListener* listener) {
    bool removed = false;
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        removed = removeFirst(m_conditionListeners, listener);
    }
    // Waits until a notification running on another thread has finished, since it works on a copy
    // that may still hold the listener. It must come after m_mutex is released: notifyCondition
    // takes the two locks in the opposite order, and nesting them here could deadlock. Being
    // recursive, it lets a listener remove itself from inside a call.
    const std::lock_guard<std::recursive_mutex> waitOut(m_notifyMutex);
    return removed;
}

bool zelMediaPlayerAdapterImpl::hasConditionListener(zelMediaPlayerCondListener* listener) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return std::find(m_conditionListeners.begin(), m_conditionListeners.end(), listener) !=
           m_conditionListeners.end();
}

bool zelMediaPlayerAdapterImpl::addStateListener(zelMediaPlayerStateListener* listener) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return addOnce(m_stateListeners, listener);
}

bool zelMediaPlayerAdapterImpl::removeStateListener(zelMediaPlayerStateListener* listener) {
    bool removed = false;
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        removed = removeFirst(m_stateListeners, listener);
    }
    // The same wait as in removeConditionListener, for the copy notifyState works on.
    const std::lock_guard<std::recursive_mutex> waitOut(m_notifyMutex);
    return removed;
}

bool zelMediaPlayerAdapterImpl::hasStateListener(zelMediaPlayerStateListener* listener) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return std::find(m_stateListeners.begin(), m_stateListeners.end(), listener) !=
           m_stateListeners.end();
}

// Calls the listeners one notification at a time, from a copy of the list, without m_mutex, so
// they can ask the adapter questions from inside the call.
void zelMediaPlayerAdapterImpl::notifyCondition(zelInt32 code, zelInt64 time, int which,
                                                bool presentationEnded) {
    const std::lock_guard<std::recursive_mutex> calling(m_notifyMutex);
    std::vector<zelMediaPlayerCondListener*> listeners;
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        listeners = m_conditionListeners; // a listener may add or remove listeners
    }
    const zelMediaPlayerCondEvent event{time, this, code, presentationEnded};
    for (zelMediaPlayerCondListener* listener : listeners) {
        switch (which) {
        case onEndOfStream: listener->onEndOfStream(event); break;
        case onError: listener->onError(event); break;
        default: listener->onCondition(event); break;
        }
    }
}

// `previous` is already an adapter code, not a channel's. There is no seeking case, as seeking()
// sends nothing on to state listeners.
void zelMediaPlayerAdapterImpl::notifyState(StateCall call, zelInt64 time, zelInt32 previous) {
    const std::lock_guard<std::recursive_mutex> calling(m_notifyMutex);
    std::vector<zelMediaPlayerStateListener*> listeners;
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        listeners = m_stateListeners;
    }
    const zelMediaPlayerStateEvent event{time, this, previous};
    for (zelMediaPlayerStateListener* listener : listeners) {
        switch (call) {
        case StateCall::paused: listener->onPaused(event); break;
        case StateCall::playing: listener->onPlaying(event); break;
        case StateCall::stopped: listener->onStopped(event); break;
        }
    }
}

// --- Main channels -----------------------------------------------------------------------------

bool zelMediaPlayerAdapterImpl::chooseMainChannels() {
    Choice chosen;
    bool found = false;
    if (m_session) {
        m_session->withStreamObjects([&](zelStreamObjectManager& manager) {
            const auto& media = manager.mediaObjects();
            const std::size_t audioCount = media.count(audioObjectType);
            const std::size_t visualCount = media.count(visualObjectType);
            // An object qualifies only when it is the single one of its kind; with two or more
            // there is no telling which is the main one, and the kind is left out.
            zelStreamObject* audio =
                audioCount == 1 ? media.find(audioObjectType)->second : nullptr;
            zelStreamObject* visual =
                visualCount == 1 ? media.find(visualObjectType)->second : nullptr;
            zelEsChannel* audioChannel = audio ? audio->masterChannel() : nullptr;
            zelEsChannel* visualChannel = visual ? visual->masterChannel() : nullptr;
            const auto take = [&](zelStreamObject* main, zelEsChannel* mainChannel,
                                  zelStreamObject* second, zelEsChannel* secondChannel,
                                  zelUInt32 count) {
                chosen.mainEsId = mainChannel->esId();
                chosen.mainObjectId = main->objectDescriptorId();
                if (second) {
                    chosen.secondEsId = secondChannel->esId();
                    chosen.secondObjectId = second->objectDescriptorId();
                }
                chosen.count = count;
                found = true;
            };
            // The main channel keeps its own clock; with two, the other runs on it.
            const auto follows = [](zelEsChannel* dependent, zelEsChannel* clock) {
                return !clock->usesOtherClock() && dependent->usesOtherClock() &&
                       dependent->ocrEsId() == clock->esId();
            };
            // Sound is tried first as the main channel, pictures second.
            if (audioChannel && visualChannel) {
                if (follows(visualChannel, audioChannel))
                    take(audio, audioChannel, visual, visualChannel, 2);
                else if (follows(audioChannel, visualChannel))
                    take(visual, visualChannel, audio, audioChannel, 2);
            } else if (audioChannel && visualCount != 1) {
                if (!audioChannel->usesOtherClock())
                    take(audio, audioChannel, nullptr, nullptr, 1);
            } else if (visualChannel && audioCount != 1) {
                if (!visualChannel->usesOtherClock())
                    take(visual, visualChannel, nullptr, nullptr, 1);
            }
        });
    }
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        if (found)
            m_choice = chosen;
        else
            m_choice.count = 0; // the ids keep their values
    }
    // Goes out before rechoose attaches to the channels, so listeners hear of the choice ahead of
    // any event from it.
    notifyCondition(found ? 1 : -2, nowMs(), onCondition);
    return found;
}

// Registers for both kinds of channel events. A missing second channel needs no test, as channelOf
// answers null for id 0.
void zelMediaPlayerAdapterImpl::attachToChannels() {
    const Choice chosen = choice();
    if (!m_session)
        return;
    m_session->withStreamObjects([&](zelStreamObjectManager& manager) {
        for (zelUInt32 esId : {chosen.mainEsId, chosen.secondEsId}) {
            if (zelEsChannel* channel = channelOf(manager, esId)) {
                channel->addConditionListener(this);
                channel->addStateListener(this);
            }
        }
    });
}

// Call it with neither m_mutex nor m_notifyMutex held: a channel's removal waits for a
// notification in progress, and this adapter's handlers for those notifications take both.
void zelMediaPlayerAdapterImpl::detachFromChannels() {
    const Choice chosen = choice();
    if (!m_session)
        return;
    m_session->withStreamObjects([&](zelStreamObjectManager& manager) {
        for (zelUInt32 esId : {chosen.mainEsId, chosen.secondEsId}) {
            if (zelEsChannel* channel = channelOf(manager, esId)) {
                channel->removeConditionListener(this);
                channel->removeStateListener(this);
            }
        }
    });
}

void zelMediaPlayerAdapterImpl::dropChannels() {
    // Needs the ids that are cleared below, so it has to run first.
    detachFromChannels();
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_choice.mainEsId = m_choice.mainObjectId = 0;
    m_choice.secondEsId = m_choice.secondObjectId = 0;
    m_mainEnded = m_secondEnded = false;
}

// --- Notifications -----------------------------------------------------------------------------

void zelMediaPlayerAdapterImpl::objectRemoved(const zelOdCommandCall& call) {
    dropChannels();
    notifyCondition(2, call.time, onCondition);
}

void zelMediaPlayerAdapterImpl::updateStarting(const zelOdCommandCall& call) {
    // Channels may be deleted from here until channelsReady, so the adapter must have left them
    // before this returns.
    objectRemoved(call);
}

void zelMediaPlayerAdapterImpl::rechoose() {
    // Channels chosen before stay registered nowhere, whatever is chosen now.
    detachFromChannels();
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        // Cleared before attaching, so that an end told straight after registration is not wiped.
        m_mainEnded = m_secondEnded = false;
    }
    if (chooseMainChannels())
        attachToChannels();
}

void zelMediaPlayerAdapterImpl::channelsReady(const zelOdCommandCall&) {
    rechoose();
    // Before the session's initial stream control: the main object is left for the control to
    // start.
    zelUInt32 mainObject = 0;
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_autoStart)
            mainObject = m_choice.mainObjectId;
    }
    // The id was copied out under the lock so that the session is called without it; 0 means that
    // autostart is on or that there is no main object.
    if (mainObject != 0 && m_session)
        m_session->disableAutoStart(static_cast<zelInt32>(mainObject));
}

// Marks the channel's end and works out whether it completes the play. With two channels, the
// first end gives false, the second true, and a repeat of either false again, because `before` is
// then already true. Listeners are told each time, whatever the flag.
void zelMediaPlayerAdapterImpl::endOfStream(const zelEsEvent& event) {
    bool presentationEnded = false;
    if (event.channel != nullptr) {
        const zelUInt32 esId = event.channel->esId();
        const std::lock_guard<std::mutex> guard(m_mutex);
        const bool before = m_mainEnded && (m_choice.count < 2 || m_secondEnded);
        if (esId == m_choice.mainEsId)
            m_mainEnded = true;
        else if (esId == m_choice.secondEsId)
            m_secondEnded = true;
        // Told once a play: a channel that tells its end again adds nothing.
        presentationEnded = m_choice.count > 0 && !before && m_mainEnded &&
                            (m_choice.count < 2 || m_secondEnded);
    }
    notifyCondition(event.previousState == -1 ? -1 : 0, event.time, onEndOfStream,
                    presentationEnded);
}

// Forgets the end of the one channel that starts over, so that its next end can complete a play
// again. The other channel's flag waits for that channel's own event.
void zelMediaPlayerAdapterImpl::clearEnd(const zelEsEvent& event, bool resumed) {
    if (event.channel == nullptr || resumed)
        return;
    const zelUInt32 esId = event.channel->esId();
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (esId == m_choice.mainEsId)
        m_mainEnded = false;
    else if (esId == m_choice.secondEsId)
        m_secondEnded = false;
}

void zelMediaPlayerAdapterImpl::error(const zelEsEvent& event) {
    notifyCondition(event.previousState == -1 ? -1 : 0, event.time, onError);
}

// With one main channel each event passes straight through. With two, the first is only counted;
// the second resets the count and is the one passed on, with its own time and previous state.
void zelMediaPlayerAdapterImpl::channelStateChanged(StateCall call, const zelEsEvent& event) {
    {
        // With two main channels a change counts once both have reported it.
        const std::lock_guard<std::mutex> guard(m_mutex);
        if (++m_stateEvents != m_choice.count)
            return;
        m_stateEvents = 0;
    }
    notifyState(call, event.time, adapterState(event.previousState));
}

void zelMediaPlayerAdapterImpl::paused(const zelEsEvent& event) {
    channelStateChanged(StateCall::paused, event);
}

void zelMediaPlayerAdapterImpl::playing(const zelEsEvent& event) {
    // A play after a pause goes on with the same play; a play told again changes nothing.
    clearEnd(event, event.previousState == zelEsChannel::paused ||
                        event.previousState == zelEsChannel::playing);
    channelStateChanged(StateCall::playing, event);
}

// Kept out of the count in channelStateChanged, so a seek reaches state listeners only through the
// play that follows it.
void zelMediaPlayerAdapterImpl::seeking(const zelEsEvent& event) { clearEnd(event, false); }

void zelMediaPlayerAdapterImpl::stopped(const zelEsEvent& event) {
    clearEnd(event, false);
    channelStateChanged(StateCall::stopped, event);
}
