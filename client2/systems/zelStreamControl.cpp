#include "client2/systems/zelStreamControl.h"

#include "client2/delivery/zelDMIFInstance.h"
#include "client2/engine/zelWidget.h"
#include "client2/od/zelObjectDescriptor.h"
#include "client2/scene/zelScene.h"
#include "client2/systems/zelClientAppSession.h"
#include "client2/systems/zelClientSession.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelSessionServices.h"
#include "client2/systems/zelStreamObject.h"
#include "client2/systems/zelStreamObjectManager.h"
#include "client2/systems/zelSyncLayer.h"
#include "client2/systems/zelUserCommandText.h"
#include "runtime/zelClock.h"
#include "runtime/zelResults.h"
#include "runtime/zelTask.h"
#include "runtime/zelTaskGroup.h"
#include "runtime/zelTaskThreadPool.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <new>

using namespace zel::usercommand;

namespace {

constexpr zelInt32 visualObjectType = 0x20;

zelInt64 nowMs() {
    zelInt64 now = 0;
    clockNowMs(now);
    return now;
}

zelUInt32 streamTypeOf(const zelEsChannel& channel) {
    const zelES_Descriptor* descriptor = channel.descriptor();
    return descriptor ? descriptor->decoderConfig.streamType.getValue() : 0;
}

// Whether the channel moves only with the stream whose clock it runs on.
bool followsClock(const zelEsChannel& channel) {
    const zelUInt32 streamType = streamTypeOf(channel);
    const zelEsChannel* clock = channel.clockReference();
    return channel.usesOtherClock() && streamType != 1 && streamType != 3 && clock != nullptr &&
           clock != &channel;
}

zelEsChannel* channelOf(zelStreamObjectManager& manager, zelUInt16 esId) {
    zelStreamObject* object = manager.findObjectOfStream(esId);
    return object ? object->findChannel(esId) : nullptr;
}

// The command's time line for the streams that start from media time `start`.
zelRef<zelSharedTimeLine> sharedLine(std::vector<std::pair<double, zelRef<zelSharedTimeLine>>>& lines,
                                     double start) {
    for (const auto& line : lines)
        if (line.first == start)
            return line.second;
    zelRef<zelSharedTimeLine> line = zelMakeRef<zelSharedTimeLine>();
    lines.emplace_back(start, line);
    return line;
}

// One stream's line of a user command.
zelDmifChannelInfo commandEntry(const zelEsChannel& channel, const std::string& text) {
    zelDmifChannelInfo entry;
    entry.esId = channel.esId();
    entry.channelId = channel.deliveryChannelId();
    entry.setText(text.c_str());
    return entry;
}

std::string upper(const std::string& word) {
    std::string out = word;
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

zelStreamControl::zelStreamControl(zelClientSession& session) : m_session(session) {}

zelStreamControl::~zelStreamControl() = default;

// --- Collecting --------------------------------------------------------------------------------

void zelStreamControl::addRequest(const zelStreamControlRequest& request, zelStreamObject& object,
                                  zelStreamObjectManager& manager,
                                  zelUserCommandCollector& collector) {
    collector.time = nowMs();
    collector.timed = false;
    if (request.dueTime > 0 && (request.command == zelStreamControlRequest::pause ||
                                request.command == zelStreamControlRequest::seek ||
                                (request.command == zelStreamControlRequest::play &&
                                 request.startTime == -1.0))) {
        collector.time = request.dueTime;
        collector.timed = true;
    }
    if ((request.flags & zelStreamControlRequest::restartFlag) != 0) {
        // A looping sound at its end: its own streams play again from the start, those on
        // another stream's clock too (they would otherwise wait for that clock to move, which
        // a scene's clock never does for one sound). Only they move: their clock and the
        // streams that depend on them play on.
        for (zelEsChannel* channel : object.channels()) {
            zelStreamControlRequest again = request;
            again.setStartTime(0.0);
            again.setCommand(channel->playState() == zelEsChannel::playing
                                 ? zelStreamControlRequest::seek
                                 : zelStreamControlRequest::play);
            addEntry(*channel, again, collector);
        }
        return;
    }
    for (zelEsChannel* channel : object.channels()) {
        // A stream on another stream's clock moves with that stream, unless it carries the
        // scene or the object descriptors. One whose clock stream is not there (never came, or
        // went) runs on no other clock and moves as its object is asked to.
        if (followsClock(*channel))
            continue;
        for (zelEsChannel* dependent : manager.dependentChannels(channel->esId())) {
            if (dependent)
                addEntry(*dependent, request, collector);
        }
        addEntry(*channel, request, collector);
    }
}

void zelStreamControl::addEntry(zelEsChannel& channel, const zelStreamControlRequest& request,
                                zelUserCommandCollector& collector) {
    const zelInt32 state = channel.playState();
    // A start of -1 (from where it is) goes out as 0, and so does any negative seek time.
    const double start = request.startTime == -1.0 ? 0.0 : request.startTime;
    const double seekTo = start < 0.0 ? 0.0 : start;
    std::string text;
    zelInt32 code = state;
    // A stream that joined its clock while the clock was paused: a play from where the clock
    // stands plays it from where the clock was paused, a pause leaves it waiting for that play;
    // a stop, a seek or a play from a given time starts it as asked, on a time line of its own.
    double joinedAt = 0.0;
    zelSyncLayer* const sync = channel.syncLayer();
    const bool joinHeld =
        state == zelEsChannel::initial && sync != nullptr && sync->heldJoinPosition(joinedAt);
    const bool resume =
        request.command == zelStreamControlRequest::play && request.startTime == -1.0;
    if (joinHeld && !resume && request.command != zelStreamControlRequest::pause)
        sync->leaveTimeLine();
    // A stream that starts afresh (new, or stopped) shares the time line of the command's other
    // streams that start from the same media time.
    bool sharesLine = false;
    double lineStart = 0.0;
    const auto playFromStart = [&] {
        const bool joined = joinHeld && resume;
        const double from = joined ? joinedAt : start;
        sharesLine = !joined && sync != nullptr &&
                     (state == zelEsChannel::initial || state == zelEsChannel::stopped);
        lineStart = from;
        if (request.stopTime != std::numeric_limits<double>::max() &&
            (joined ? joinedAt : request.startTime) < request.stopTime)
            text = zel::usercommand::text("PLAY", from, request.stopTime);
        else
            text = zel::usercommand::text("PLAY", from);
        code = zelEsChannel::playing;
    };
    const auto seek = [&] {
        text = zel::usercommand::text("SEEK", seekTo);
        code = zelEsChannel::seeking;
    };

    switch (request.command) {
    case zelStreamControlRequest::stop:
        if (state != zelEsChannel::stopped) {
            text = "STOP";
            code = zelEsChannel::stopped;
        }
        break;
    case zelStreamControlRequest::play:
        if (state == zelEsChannel::paused) {
            if (request.startTime == -1.0) {
                text = "PLAY";
                code = zelEsChannel::playing;
            } else {
                seek();
            }
        } else if (state == zelEsChannel::stopped) {
            if (request.startTime == 0.0)
                playFromStart();
            else
                seek();
        } else if (state == zelEsChannel::initial) {
            playFromStart();
        }
        break;
    case zelStreamControlRequest::pause:
        if (state != zelEsChannel::paused && !joinHeld) {
            if (collector.pauseAsStop) {
                text = "STOP";
                code = zelEsChannel::stopped;
                collector.maySend = false;
            } else {
                text = "PAUSE";
                code = zelEsChannel::paused;
            }
        }
        break;
    case zelStreamControlRequest::seek:
        if (state == zelEsChannel::playing)
            seek();
        break;
    default:
        break;
    }

    if (text.empty()) {
        // Nothing to send: the listeners only hear the current state again.
        channel.announcePlayState();
        return;
    }
    // A channel still waiting for the confirm of another request refuses this one, and its
    // stream must then stay out of the command: its confirm would complete the other's state.
    if (channel.requestPlayState(code, collector.time, collector.timed) != 0)
        return;
    if (sharesLine)
        sync->shareTimeLine(sharedLine(collector.lines, lineStart));
    collector.entries.push_back(commandEntry(channel, text));
}

bool zelStreamControl::addJoiningEntry(zelEsChannel& channel, zelUserCommandCollector& collector) {
    zelEsChannel* clock = channel.clockReference();
    if (!followsClock(channel) || channel.playState() != zelEsChannel::initial ||
        channel.isRequestPending() || clock->isRequestPending())
        return false;
    const zelInt32 clockState = clock->playState();
    if (clockState != zelEsChannel::playing && clockState != zelEsChannel::paused)
        return false;
    // Where the clock stream stands now (or stood when it was paused), from the engine time at
    // which its media time 0 was due; before its first unit it stands at the start.
    zelInt64 base = 0;
    const bool placed = clock->syncLayer() != nullptr && clock->syncLayer()->mediaBase(base);
    if (clockState == zelEsChannel::paused) {
        // Nothing goes out while the clock is paused: the play that resumes the clock plays
        // this stream too (it moves with its clock again), from where the clock was paused
        // and on its time line, which moves on by the pause as the clock's does.
        zelInt64 pausedAt = 0;
        if (placed && channel.syncLayer() != nullptr && clock->syncLayer()->pausedSince(pausedAt))
            channel.syncLayer()->joinPausedTimeLine(base, pausedAt);
        return false;
    }
    double seconds = 0.0;
    if (placed) {
        // On the clock's time line, when the descriptors were due rather than now.
        zelInt64 now = clock->clock().nowMs();
        if (collector.announcedAt != 0)
            now -= collector.time - collector.announcedAt;
        seconds = now > base ? static_cast<double>(now - base) / 1000.0 : 0.0;
    }
    if (channel.requestPlayState(zelEsChannel::playing, collector.time) != 0)
        return false;
    if (placed && channel.syncLayer() != nullptr) {
        channel.syncLayer()->joinTimeLine(base);
        // Streams that join together and come too late for the clock's line start one line
        // of their own, so that they stay together.
        channel.syncLayer()->shareTimeLine(sharedLine(collector.joinLines, seconds));
    }
    collector.entries.push_back(commandEntry(channel, zel::usercommand::text("PLAY", seconds)));
    return true;
}

// --- Task bodies -------------------------------------------------------------------------------

int zelStreamControl::runRequest(const zelStreamControlRequest& request, bool& holding) {
    holding = false;
    zelUserCommandCollector collector;
    m_session.withStreamObjects([&](zelStreamObjectManager& manager) {
        zelStreamObject* object = manager.findObject(static_cast<zelUInt16>(request.objectId));
        if (object && object->isSelected())
            addRequest(request, *object, manager, collector);
    });
    if (collector.entries.empty() || !collector.maySend)
        return 0;
    const int result = send(collector.entries, true, true);
    holding = result == 0;
    return result;
}

int zelStreamControl::runList(const zelStreamControlList& requests, bool& holding) {
    holding = false;
    zelUserCommandCollector collector;
    collector.deferred = true;
    m_session.withStreamObjects([&](zelStreamObjectManager& manager) {
        for (const zelStreamControlRequest& request : requests) {
            zelStreamObject* object = manager.findObject(static_cast<zelUInt16>(request.objectId));
            if (object && object->isSelected())
                addRequest(request, *object, manager, collector);
        }
    });
    if (collector.entries.empty())
        return 0;
    const int result = send(collector.entries, true, true);
    holding = result == 0;
    return result;
}

int zelStreamControl::runInitial(bool holdsTask, bool& holding, zelInt64 announcedAt) {
    holding = false;
    zelUserCommandCollector collector;
    collector.deferred = true;
    collector.pauseAsStop = true;
    // The table lock and the scene lock are never held together here: a scene stream's stage
    // decodes under its own lock and takes the scene lock, while requesting a channel's play
    // state takes its stage's lock. So the objects are chosen under the table lock, the scene
    // is asked how to start them on its own lock, and the requests go in under the table lock
    // again (an object gone meanwhile is passed over).
    struct Start {
        zelStreamControlRequest request;
        bool askScene;
    };
    std::vector<Start> starts;
    const zelRef<zelScene> scene = m_session.getSceneRef();
    m_session.withStreamObjects([&](zelStreamObjectManager& manager) {
        for (const auto& entry : manager.objects()) {
            zelStreamObject* object = entry.second;
            const zelInt32 id = object->objectDescriptorId();
            if (object->isSelected()) {
                // Chosen before there was a scene to ask how it starts: the first scene does.
                if (scene && object->awaitsScene()) {
                    object->setAwaitsScene(false);
                    if (m_session.isAutoStart(id))
                        starts.push_back({zelStreamControlRequest(id), true});
                }
                continue;
            }
            object->setSelected(true);
            zelObjectDescriptorBase* descriptor = object->descriptor();
            if (!descriptor || dynamic_cast<zelInitialObjectDescriptor*>(descriptor)) {
                // The service's own scene and object descriptor streams play from the start.
                zelStreamControlRequest request(id);
                request.setActive(true);
                request.setInScene(true);
                request.setStartTime(0.0);
                starts.push_back({request, false});
            } else if (!scene) {
                // Its descriptor came before the scene (the two streams are delivered apart,
                // and either may come first): it starts as the scene, once there, says.
                object->setAwaitsScene(true);
            } else if (m_session.isAutoStart(id)) {
                starts.push_back({zelStreamControlRequest(id), true});
            }
        }
    });
    if (std::any_of(starts.begin(), starts.end(),
                    [](const Start& start) { return start.askScene; })) {
        // All of them on one hold of the scene lock. The presenter holds it for a whole frame,
        // and the lock goes to its waiters in turn: a frame that began to wait while one object
        // was asked would take it before the next, and each object asked on a hold of its own
        // would wait a frame more for its play (on a machine busy on every core, a second each
        // for a sanitizer build, the sound's first of all).
        const zelMutexGuard guard(getSceneGraphLock());
        for (Start& start : starts) {
            if (start.askScene)
                scene->getStreamControl(start.request, start.request.objectId);
        }
    }
    m_session.withStreamObjects([&](zelStreamObjectManager& manager) {
        for (const Start& start : starts) {
            if (zelStreamObject* object =
                    manager.findObject(static_cast<zelUInt16>(start.request.objectId)))
                addRequest(start.request, *object, manager, collector);
        }
        // Streams that came into a clock that plays already, in new objects and old alike:
        // they follow their clock stream whatever their own object's request was, as those
        // there when it started did.
        collector.time = nowMs();
        collector.announcedAt = announcedAt > 0 ? announcedAt : 0;
        for (const auto& entry : manager.objects())
            for (zelEsChannel* channel : entry.second->channels())
                addJoiningEntry(*channel, collector);
    });
    selectActiveVisual();
    if (collector.entries.empty())
        return 1;
    const int result = send(collector.entries, true, holdsTask);
    holding = holdsTask && result == 0;
    return result;
}

// --- Sending and confirming --------------------------------------------------------------------

int zelStreamControl::send(const std::vector<zelDmifChannelInfo>& entries, bool split,
                           bool holdsTask) {
    std::unique_ptr<zelDmifChannelList> record(new (std::nothrow) zelDmifChannelList());
    if (!record) {
        cancel(entries);
        return 20006;
    }
    record->callId = zelClientSession::nextRequestId();
    if (split) {
        std::vector<zelDmifChannelInfo> replacement =
            m_splitter.split(entries, [this](zelUInt16 esId) {
                bool dependent = false;
                m_session.withStreamObjects([&](zelStreamObjectManager& manager) {
                    const zelEsChannel* channel = channelOf(manager, esId);
                    dependent = channel && channel->usesOtherClock();
                });
                return dependent;
            });
        record->entries = replacement.empty() ? entries : std::move(replacement);
    } else {
        record->entries = entries;
    }
    const zelUInt32 id = record->callId;
    zelDmifChannelList* sent = record.get();
    {
        // Filed before it goes: the confirm may come back before userCommand returns.
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_sent[id] = Sent{std::move(record), split};
        if (holdsTask)
            m_waitingId = id;
    }
    zelDMIFInstance* delivery = m_session.getDeliverySession();
    if (delivery != nullptr && delivery->userCommand(sent) == 0)
        return 0;
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        if (m_waitingId == id)
            m_waitingId = 0;
        m_sent.erase(id);
    }
    if (split)
        m_splitter.forget(entries);
    cancel(entries);
    return 1;
}

void zelStreamControl::cancel(const std::vector<zelDmifChannelInfo>& entries) {
    m_session.withStreamObjects([&](zelStreamObjectManager& manager) {
        for (const zelDmifChannelInfo& entry : entries) {
            if (zelEsChannel* channel = channelOf(manager, entry.esId))
                channel->cancelRequest();
        }
    });
}

int zelStreamControl::confirm(zelDmifChannelList* params) {
    if (params == nullptr)
        return 1;
    Sent sent;
    bool finishes = false;
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        const auto at = m_sent.find(params->callId);
        if (at == m_sent.end() || at->second.record.get() != params)
            return 1;
        sent = std::move(at->second);
        m_sent.erase(at);
        if (m_waitingId == params->callId) {
            m_waitingId = 0;
            finishes = true;
        }
    }
    if (m_session.isDying())
        return 0;
    if (sent.split)
        m_splitter.merge(*params);
    const zelInt64 now = nowMs();
    m_session.withStreamObjects([&](zelStreamObjectManager& manager) {
        for (const zelDmifChannelInfo& entry : params->entries) {
            const zelInt32 code = playStateOf(entry.getText());
            for (zelEsChannel* dependent : manager.dependentChannels(entry.esId)) {
                if (dependent)
                    dependent->confirmPlayState(code, now);
            }
            if (zelEsChannel* channel = channelOf(manager, entry.esId))
                channel->confirmPlayState(code, now);
        }
    });
    selectActiveVisual();
    if (finishes)
        m_session.finishControlTask();
    return 0;
}

void zelStreamControl::clear() {
    {
        const std::lock_guard<std::mutex> guard(m_serverMutex);
        m_serverPairs.clear();
    }
    std::map<zelUInt32, Sent> sent;
    const std::lock_guard<std::mutex> guard(m_mutex);
    sent.swap(m_sent);
    m_waitingId = 0;
}

zelUInt32 zelStreamControl::waitingRequestId() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_waitingId;
}

// --- Active visual selection -------------------------------------------------------------------

void zelStreamControl::selectActiveVisual() {
    const std::lock_guard<std::mutex> guard(m_selectionMutex);
    void* presenter = m_session.getSessionPresenter();
    m_session.withStreamObjects([&](zelStreamObjectManager& manager) {
        if (m_selectedObject >= 0) {
            if (zelStreamObject* previous =
                    manager.findObject(static_cast<zelUInt16>(m_selectedObject)))
                previous->setPresenter(false, nullptr);
        }
        zelStreamObject* best = nullptr;
        zelInt32 bestArea = -1;
        for (const auto& media : manager.mediaObjects()) {
            zelStreamObject* object = media.second;
            if (object->masterObjectType() != visualObjectType)
                continue;
            const zelInt32 area = object->masterPictureArea();
            if (area > bestArea) {
                bestArea = area;
                best = object;
            }
        }
        m_selectedArea = bestArea;
        m_selectedObject = best ? best->objectDescriptorId() : -1;
        if (best)
            best->setPresenter(true, presenter);
    });
}

zelInt32 zelStreamControl::selectedVisual() const {
    const std::lock_guard<std::mutex> guard(m_selectionMutex);
    return m_selectedObject;
}

// --- ServerCommand -----------------------------------------------------------------------------

namespace {

// Carries out a session's queued ServerCommand pairs; it holds the session while it waits.
class zelServerCommandTask : public zelTask {
public:
    explicit zelServerCommandTask(zelRef<zelClientSession> session)
        : m_session(std::move(session)) {}
    void run() override {
        // The scene's event cascade that queued the pairs ends first: its thread holds the
        // scene lock until then. Taken before the session counts this task as running, so that
        // an end of the session under the scene lock does not wait for it.
        lockSceneGraph(zel::wait::infinite);
        unlockSceneGraph();
        if (!m_session->beginTask())
            return;
        m_session->getStreamControl().runServerCommands();
        m_session->endTask();
    }

private:
    zelRef<zelClientSession> m_session;
};

} // namespace

int zelStreamControl::serverCommand(const char* text) {
    std::vector<ServerCommandPair> parsed;
    if (parseServerCommand(text, parsed) != 0)
        return 7;
    if (parsed.empty())
        return 0;
    const std::string mode = upper(parsed.front().word);
    if (mode == "DISPLAY_SIZE_X" || mode == "DISPLAY_SIZE_Y" || mode == "DISPLAY_FULLSCREEN") {
        std::vector<std::pair<std::string, zelInt32>> pairs;
        for (const ServerCommandPair& pair : parsed)
            pairs.emplace_back(upper(pair.word), pair.id);
        return serverDisplayCommand(pairs);
    }
    if (mode != "STOP" && mode != "PAUSE" && mode != "PLAY")
        return 1;

    // Nothing of the session is looked at here: its stream table is locked while channels'
    // stages are, and a scene stream's stage takes the scene lock the caller holds. The ES ids
    // are looked up when the pairs are carried out; the pairs from the first one without a
    // channel on are dropped then.
    std::vector<ServerPair> pairs;
    for (const ServerCommandPair& pair : parsed) {
        if (pair.id < 0 || pair.id > 0xFFFF)
            break;
        pairs.push_back({pair.word, static_cast<zelUInt16>(pair.id), false});
    }
    if (pairs.size() < parsed.size())
        pairs.push_back({std::string(), 0, true}); // an ES id no stream can have
    pairs.back().last = true;
    // A session that is ending sends nothing more.
    if (m_session.isDying())
        return 0;
    bool post = false;
    {
        const std::lock_guard<std::mutex> guard(m_serverMutex);
        for (ServerPair& pair : pairs)
            m_serverPairs.push_back(std::move(pair));
        post = !m_serverTaskPosted;
        m_serverTaskPosted = true;
    }
    if (!post)
        return 0; // the task on its way takes these too
    std::unique_ptr<zelTask> task(new (std::nothrow)
                                      zelServerCommandTask(zelRef<zelClientSession>(&m_session)));
    zelTaskGroup* group = getTaskGroup(zelTaskCategoryControlPlane);
    if (task && group) {
        task->setGroup(group);
        task->setDueTime(nowMs());
        if (zelTask::post(std::move(task)) == zel::taskResult::ok)
            return 0;
    }
    // Without a worker there is no other thread to do it on.
    runServerCommands();
    return 0;
}

void zelStreamControl::runServerCommands() {
    for (;;) {
        std::deque<ServerPair> pairs;
        {
            const std::lock_guard<std::mutex> guard(m_serverMutex);
            if (m_serverPairs.empty()) {
                m_serverTaskPosted = false;
                return;
            }
            pairs.swap(m_serverPairs);
        }
        // Each text's pairs go out in order up to the first ES id without a channel.
        bool dropping = false;
        for (const ServerPair& pair : pairs) {
            if (!dropping && !sendServerPair(pair))
                dropping = true;
            if (pair.last)
                dropping = false;
        }
    }
}

bool zelStreamControl::hasServerCommandsQueued() {
    const std::lock_guard<std::mutex> guard(m_serverMutex);
    return m_serverTaskPosted || !m_serverPairs.empty();
}

bool zelStreamControl::sendServerPair(const ServerPair& pair) {
    if (m_session.isDying() || pair.noStream)
        return false;
    const std::string word = upper(pair.word);
    const zelInt32 code = playStateOf(word.c_str());
    bool found = false;
    std::vector<zelDmifChannelInfo> entries;
    m_session.withStreamObjects([&](zelStreamObjectManager& manager) {
        zelEsChannel* channel = channelOf(manager, pair.esId);
        if (!channel)
            return;
        found = true;
        // The known words go out as the delivery spells them; others as they were given.
        std::string command = code == 1 ? pair.word : word;
        if (code == zelEsChannel::playing && channel->playState() == zelEsChannel::stopped)
            command += " 0";
        if (channel->requestPlayState(code, nowMs()) == 0)
            entries.push_back(commandEntry(*channel, command));
    });
    if (!entries.empty())
        send(entries, false, false);
    return found;
}

int zelStreamControl::serverDisplayCommand(
    const std::vector<std::pair<std::string, zelInt32>>& pairs) {
    zelInt32 width = -1;
    zelInt32 height = -1;
    zelInt32 fullScreenWish = -1;
    for (const auto& pair : pairs) {
        if (pair.first == "DISPLAY_SIZE_X")
            width = pair.second;
        else if (pair.first == "DISPLAY_SIZE_Y")
            height = pair.second;
        else if (pair.first == "DISPLAY_FULLSCREEN")
            fullScreenWish = pair.second;
    }
    zelClientSession* top = &m_session;
    while (top->getParent() != nullptr)
        top = top->getParent();
    auto* app = dynamic_cast<zelClientAppSession*>(top);
    zelSessionPresenter* presenter = top->getSessionPresenter();
    if (app == nullptr || presenter == nullptr)
        return 0;
    const bool fullScreen = app->isFullScreen();
    zelWidget* widget = app->getWidget();
    zelInt32 current[2] = {0, 0};
    app->getWidgetSize(current, widget);
    const bool unchanged =
        (width == -1 || width == current[0]) && (height == -1 || height == current[1]);
    const auto applySize = [&] {
        if (unchanged)
            return;
        if (widget)
            widget->resize(width, height);
        presenter->setDisplaySize(true, width == -1 ? current[0] : width,
                                  height == -1 ? current[1] : height);
    };
    if (fullScreen && fullScreenWish == 0) {
        app->setFullScreen(false);
        applySize();
    } else if (fullScreen) {
        if (!unchanged) {
            app->setFullScreen(false);
            applySize();
            app->setFullScreen(true);
        }
    } else {
        applySize();
        if (fullScreenWish == 1)
            app->setFullScreen(true);
    }
    return 0;
}
