#include "control/session/zelPlayerController.h"

#include "client2/delivery/zelClientDeliveryConfig.h"
#include "client2/engine/zelAudioRenderer.h"
#include "client2/engine/zelUserInterface.h"
#include "client2/scene/zelScene.h"
#include "client2/systems/zelClientSession.h"
#include "client2/systems/zelMediaPlayerAdapterImpl.h"

#include <utility>

namespace {

// How long before its time a timed pause or play goes out. The output fades at the time itself;
// the streams' confirm may come before it, and the sound the output keeps queued (100 ms) plays
// on up to the pause's time, or after it, when the held sound plays first.
constexpr zelInt64 commandLeadMs = 80;
// How long before its time a timed seek goes out: long enough for the new place's first units
// to come and be decoded ahead of their time (the first sound is presented at the soonest 150 ms
// after it comes, and on a busy machine the way to the in-process server and back took up to
// 180 ms), short enough that what the composers hold of the old place plays up to that time: a
// sound's units as they came (the server sends 350 ms ahead), the pictures' 300 ms (a picture
// due in the last 20 ms before the seek may go unseen).
constexpr zelInt64 seekLeadMs = 320;
// An error box with an OK button.
constexpr zelInt32 errorBoxStyle = 2056;

// The delivery's settings as the session holds them (the constructor's values are overwritten by
// the session's own).
zelClientDeliveryConfig deliveryOf(zelClientAppSession& session) {
    zelClientDeliveryConfig config(5.0f, 30, 10000, false);
    session.getDeliveryConfig(config);
    return config;
}

// The program guide of announced sessions, which also lets through the one location the
// player's user opened by hand: the guide guards against pages steering the player, not against
// its user.
class TrustingProgramGuide final : public zelProgramGuide {
public:
    TrustingProgramGuide(std::unique_ptr<zelProgramGuide> announced,
                         std::function<bool(const char*)> trusted)
        : m_announced(std::move(announced)), m_trusted(std::move(trusted)) {}

    int configure(const zel::config::params& terminal) override {
        return m_announced->configure(terminal);
    }
    int open() override { return m_announced->open(); }
    void close() override { m_announced->close(); }
    zel::config::params& getConfiguration() override { return m_announced->getConfiguration(); }
    bool isInProgramGuide(const char* url) override {
        if (url == nullptr)
            return false;
        return m_trusted(url) || m_announced->isInProgramGuide(url);
    }

private:
    std::unique_ptr<zelProgramGuide> m_announced;
    std::function<bool(const char*)> m_trusted;
};

} // namespace

zelPlayerController::zelPlayerController(zelMediaCommandPoster& poster, zelPlayerEvents& events,
                                         Options options)
    : m_events(events), m_options(options), m_autoStart(options.autoStart),
      m_commands(poster), m_policy(makePolicy()) {}

zelPlayerController::~zelPlayerController() {
    endSession();
    releaseAdapter();
}

std::unique_ptr<zelPlaybackPolicy> zelPlayerController::makePolicy() const {
    return std::make_unique<zelPlaybackPolicy>(m_options.loops, m_options.rewind);
}

zelPlayerServices::GuideFactory zelPlayerController::guideFactory() {
    return [this] {
        return std::unique_ptr<zelProgramGuide>(std::make_unique<TrustingProgramGuide>(
            zelPlayerServices::createProgramGuide(), [this](const char* url) {
                const std::lock_guard<std::mutex> guard(m_locationMutex);
                return !m_trusted.empty() && m_trusted == url;
            }));
    };
}

void zelPlayerController::adopt(zelRef<zelClientAppSession> session) {
    m_session = std::move(session);
    m_session->addSvcSessionCtlListener(this);
}

void zelPlayerController::endSession() {
    if (!m_session)
        return;
    m_session->removeSvcSessionCtlListener(this);
    m_session->setUserInterface(nullptr);
    // The session ends with its last reference; the adapter, whose presentation it held, first.
    dropAdapter();
    m_session = nullptr;
}

// --- Delivery ----------------------------------------------------------------------------------

void zelPlayerController::configureDelivery(const Delivery& delivery) {
    if (!m_session)
        return;
    zelClientDeliveryConfig config = deliveryOf(*m_session);
    if (delivery.outerUserInterface != nullptr)
        config.setOuterUserInterface(delivery.outerUserInterface);
    if (delivery.identify) {
        // Nothing reads a presentation template; the path is kept for the delivery's settings.
        config.setTemplatePath("defaultPresTemplate.sdp");
        config.setPlayerId("");
        config.setSendPlayerInfo(true);
    }
    if (delivery.transportType != 0)
        config.setTransportType(delivery.transportType == 2 ? 2 : 1);
    if (delivery.bufferingTime >= 0)
        config.setBufferingTime(delivery.bufferingTime);
    // A server that never answers is given up after the shortest request time-out the delivery
    // allows, so that a run fails within seconds rather than half a minute.
    if (delivery.shortestRequestTimeout)
        config.setRequestTimeout(zelClientDeliveryConfig::minimumRequestTimeout);
    m_session->setDeliveryConfig(config);
}

int zelPlayerController::transportType() const {
    if (!m_session)
        return 1;
    return deliveryOf(*m_session).getTransportType() == 2 ? 2 : 1;
}

float zelPlayerController::bufferingTime() const {
    if (!m_session)
        return 5.0f;
    return deliveryOf(*m_session).getBufferingTime();
}

void zelPlayerController::setTransportType(int type) {
    if (!m_session)
        return;
    zelClientDeliveryConfig config = deliveryOf(*m_session);
    config.setTransportType(type == 2 ? 2 : 1);
    m_session->setDeliveryConfig(config);
}

void zelPlayerController::setBufferingTime(float seconds) {
    if (!m_session)
        return;
    zelClientDeliveryConfig config = deliveryOf(*m_session);
    config.setBufferingTime(seconds);
    m_session->setDeliveryConfig(config);
}

void zelPlayerController::forgetOuterUserInterface() {
    if (!m_session)
        return;
    zelClientDeliveryConfig config = deliveryOf(*m_session);
    config.setOuterUserInterface(nullptr);
    m_session->setDeliveryConfig(config);
}

// --- Opening -----------------------------------------------------------------------------------

int zelPlayerController::open(const std::string& location, bool trusted) {
    if (!m_session)
        return 1;
    {
        const std::lock_guard<std::mutex> guard(m_locationMutex);
        m_trusted = trusted ? location : std::string();
        m_location = location;
    }
    m_attached.store(false);
    m_child = nullptr;
    return m_session->open(location.c_str());
}

void zelPlayerController::serviceAttached(const zelSvcSessionCall& call) {
    if (call.child == nullptr)
        return;
    // A presentation whose initial object descriptor leads to no scene attaches, but nothing
    // of it will ever show: told at once, as a failure of its location, rather than after a
    // wait for a first frame that never comes.
    if (!call.child->leadsToScene()) {
        if (zelUserInterface* ui = m_session ? m_session->getUserInterface() : nullptr)
            ui->failureBox("The presentation cannot be played", "has no scene description",
                           nullptr, errorBoxStyle);
    }
    call.child->addSceneCommandListener(this);
    if (m_options.adapterOnAttach)
        makeAdapter(*call.child);
    m_attached.store(true);
    m_events.presentationAttached();
}

void zelPlayerController::serviceDetached(const zelSvcSessionCall& call) {
    if (call.child != nullptr)
        call.child->removeSceneCommandListener(this);
    m_attached.store(false);
    releaseAdapter();
}

void zelPlayerController::sceneSet(const zelSceneSetCall& call) {
    if (call.scene == nullptr)
        return;
    m_events.sceneSize(call.scene->getPixelMetric(), call.scene->getPixelWidth(),
                       call.scene->getPixelHeight());
}

// --- The adapter and the policy ----------------------------------------------------------------

void zelPlayerController::makeAdapter(zelClientSession& child) {
    auto adapter = std::make_unique<zelMediaPlayerAdapterImpl>(&child);
    adapter->setAutoStart(m_autoStart.load());
    // A policy that heard an earlier presentation's adapter gives way to a fresh one.
    std::unique_ptr<zelPlaybackPolicy> policy;
    zelPlaybackPolicy* listening = nullptr;
    {
        const std::lock_guard<std::recursive_mutex> guard(m_commands.mutex());
        listening = m_policyHeard || !m_policy ? nullptr : m_policy.get();
    }
    if (listening == nullptr) {
        policy = makePolicy();
        listening = policy.get();
    }
    adapter->addStateListener(this);
    adapter->addStateListener(listening);
    // The policy takes an end in before the owner hears of it.
    adapter->addConditionListener(listening);
    adapter->addConditionListener(this);
    std::unique_ptr<zelMediaPlayerAdapterImpl> previous;
    std::unique_ptr<zelPlaybackPolicy> previousPolicy;
    {
        const std::lock_guard<std::recursive_mutex> guard(m_commands.mutex());
        m_commands.exchangeAdapter(adapter.get());
        previous = std::exchange(m_adapter, std::move(adapter));
        if (policy)
            previousPolicy = std::exchange(m_policy, std::move(policy));
        m_policyHeard = true;
    }
    // The old policy hears its adapter to the end.
    previous.reset();
}

void zelPlayerController::releaseAdapter() {
    std::unique_ptr<zelMediaPlayerAdapterImpl> adapter;
    zelPlaybackPolicy* policy = nullptr;
    {
        const std::lock_guard<std::recursive_mutex> guard(m_commands.mutex());
        m_commands.exchangeAdapter(nullptr);
        adapter = std::move(m_adapter);
        policy = m_policy.get();
    }
    if (!adapter)
        return;
    adapter->removeStateListener(this);
    adapter->removeConditionListener(this);
    if (policy != nullptr) {
        adapter->removeStateListener(policy);
        adapter->removeConditionListener(policy);
    }
    // Its deletion waits out notifications that may want the queue's lock.
    adapter.reset();
}

void zelPlayerController::dropAdapter() {
    releaseAdapter();
    m_child = nullptr;
}

void zelPlayerController::playStateTold(zelInt32 state, zelInt32 previous) {
    m_events.playState(state, previous, m_commands.pushedCount());
}

void zelPlayerController::onPaused(const zelMediaPlayerStateEvent& event) {
    playStateTold(zelMediaPlayerAdapter::statePaused, event.previousState);
}

void zelPlayerController::onPlaying(const zelMediaPlayerStateEvent& event) {
    playStateTold(zelMediaPlayerAdapter::statePlaying, event.previousState);
}

void zelPlayerController::onStopped(const zelMediaPlayerStateEvent& event) {
    playStateTold(zelMediaPlayerAdapter::stateStopped, event.previousState);
}

void zelPlayerController::onEndOfStream(const zelMediaPlayerCondEvent& event) {
    m_events.endOfStream(event.presentationEnded);
}

void zelPlayerController::onError(const zelMediaPlayerCondEvent& event) {
    m_events.streamError(event.code, location());
}

std::string zelPlayerController::location() {
    const std::lock_guard<std::mutex> guard(m_locationMutex);
    return m_location;
}

void zelPlayerController::onCondition(const zelMediaPlayerCondEvent& event) {
    m_events.mediaCondition(event.code);
}

// --- Commands ----------------------------------------------------------------------------------

void zelPlayerController::tellPolicy(void (zelPlaybackPolicy::*news)()) {
    m_commands.withAdapter(
        [&](zelMediaPlayerAdapter&) {
            if (m_policy)
                (m_policy.get()->*news)();
            return true;
        },
        false);
}

void zelPlayerController::queue(int kind, double position, zelInt64 dueTime) {
    if (kind == zelMediaControlCommand::seek)
        tellPolicy(&zelPlaybackPolicy::seekAsked);
    m_commands.queue(kind, position, dueTime);
}

int zelPlayerController::playState(zelInt32& state) {
    return m_commands.withAdapter(
        [&](zelMediaPlayerAdapter& adapter) { return adapter.getPlayState(state) == 0 ? 0 : 1; },
        -1);
}

void zelPlayerController::setSchedule(std::vector<zelTimedCommand> schedule) {
    m_schedule = std::move(schedule);
    m_next = 0;
    m_outputTold = false;
    m_lastStopAsked = false;
}

int zelPlayerController::runTimedCommands(zelInt64 presentationMs, bool timeline,
                                          zelInt64 originMs, const std::function<void()>& queued) {
    const bool adapterHeld = m_commands.withAdapter([](zelMediaPlayerAdapter&) { return true; }, false);
    if (!adapterHeld)
        return -1;
    int count = 0;
    const auto leadOf = [&](const zelTimedCommand& command) -> zelInt64 {
        if (!timeline)
            return 0;
        if (command.kind == zelTimedCommand::pause || command.kind == zelTimedCommand::play)
            return commandLeadMs;
        return command.kind == zelTimedCommand::seek ? seekLeadMs : 0;
    };
    // The sound's output is told every pause, play and stop of the schedule at once, as soon
    // as the presentation's clock is known: it keeps them and takes each up on its own thread
    // ahead of its time, so that it fades out and in at the very time however late a busy
    // machine lets this loop send the commands themselves. A stop goes out at its time, its
    // streams' sound ending when they stop.
    zelAudioRenderer* output = zelPlayerServices::instance().audioRenderer();
    if (timeline && output != nullptr && !m_outputTold) {
        m_outputTold = true;
        for (std::size_t i = m_next; i < m_schedule.size(); ++i) {
            const zelTimedCommand& command = m_schedule[i];
            const zelInt64 at = originMs + command.atMs;
            if (command.kind == zelTimedCommand::pause)
                output->expectPause(at);
            else if (command.kind == zelTimedCommand::play)
                output->expectPlay(at);
            else if (command.kind == zelTimedCommand::stop)
                output->expectCut(at);
        }
    }
    while (presentationMs >= 0 && m_next < m_schedule.size() &&
           m_schedule[m_next].atMs - leadOf(m_schedule[m_next]) <= presentationMs) {
        const zelInt64 due = leadOf(m_schedule[m_next]) > 0 ? originMs + m_schedule[m_next].atMs : 0;
        const zelTimedCommand& command = m_schedule[m_next++];
        if (command.kind == zelTimedCommand::stop) {
            const int result = m_commands.stopNow();
            m_events.timedStopSent(result);
            if (result == 0)
                m_lastStopAsked = m_next >= m_schedule.size();
            continue;
        }
        m_commands.queue(command.kind == zelTimedCommand::play    ? zelMediaControlCommand::play
                         : command.kind == zelTimedCommand::pause ? zelMediaControlCommand::pause
                                                                  : zelMediaControlCommand::seek,
                         command.seconds, due);
        ++count;
        if (queued)
            queued();
    }
    return count;
}

// --- Looks -------------------------------------------------------------------------------------

zelPlayerController::Look zelPlayerController::look(
    zelInt64 nowMs, zelInt64 shownMs, bool endsRun,
    const std::function<void(zelEsChannel&)>& each) {
    Look look;
    if (m_options.adapterOnAttach) {
        // Held for this look only: a detach waits for the presentation to go. Without it
        // there is nothing to step.
        if (m_session)
            look.child = m_session->getChildSession();
        if (!look.child)
            return look;
    } else {
        if (!m_child && m_session && m_attached.load()) {
            // The presentation is held from the look that finds it attached on, and its adapter
            // made then, once the session started its streams.
            m_child = m_session->getChildSession();
            if (m_child)
                makeAdapter(*m_child);
        }
        look.child = m_child;
    }
    if (look.child)
        look.streams = zelSummarizeStreams(*look.child, each);
    // The policy stops and plays the adapter for the rewind under the queue's lock, as the
    // commands do.
    look.adapterHeld = m_commands.withAdapter(
        [&](zelMediaPlayerAdapter& adapter) {
            if (m_policy)
                look.step = m_policy->step(nowMs, look.streams, &adapter, shownMs, endsRun);
            return true;
        },
        false);
    // A run whose adapter comes at a look may be over before its presentation attached.
    if (!look.adapterHeld && !m_options.adapterOnAttach) {
        const std::lock_guard<std::recursive_mutex> guard(m_commands.mutex());
        if (m_policy)
            look.step = m_policy->step(nowMs, look.streams, nullptr, shownMs, endsRun);
    }
    return look;
}

bool zelPlayerController::followWidgetSize() {
    return m_session && zelPlaybackPolicy::followWidgetSize(*m_session);
}

void zelPlayerController::skipEnds() { tellPolicy(&zelPlaybackPolicy::skipEnds); }

zelInt32 zelPlayerController::lastState() {
    const std::lock_guard<std::recursive_mutex> guard(m_commands.mutex());
    return m_policy ? m_policy->lastState() : -1;
}

zelUInt32 zelPlayerController::stops() {
    const std::lock_guard<std::recursive_mutex> guard(m_commands.mutex());
    return m_policy ? m_policy->stops() : 0;
}
