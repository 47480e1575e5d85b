#include "client2/systems/zelEsChannel.h"

#include "client2/delivery/zelDeliveryStream.h"
#include "client2/od/zelES_Descriptor.h"
#include "client2/od/zelEngineTimingRecord.h"
#include "client2/scene/zelScene.h"
#include "client2/systems/zelClientSession.h"
#include "client2/systems/zelKeyManager.h"
#include "client2/systems/zelPipelineComposer.h"
#include "client2/systems/zelPipelineFactory.h"
#include "client2/systems/zelSyncLayer.h"
#include "runtime/zelResults.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr int noDecodeStage = 109;

} // namespace

zelEsChannel::zelEsChannel(zelClientSession* session, zelInt32 deliveryChannelId,
                           zelPipelineFactory& factory, zelEngineClock& clock)
    : m_session(session), m_deliveryChannelId(deliveryChannelId), m_factory(factory),
      m_clock(clock) {}

zelEsChannel::~zelEsChannel() {
    // Keys stop entering the sync layer before it goes.
    if (m_keyManager)
        m_keyManager->forgetChannel(this);
    // The delivery stops handing units over before the sync layer goes, and the stage's tasks
    // stop (a running one ends first, still seeing the whole channel) before anything goes.
    if (m_deliveryLink)
        m_deliveryLink->setSink(nullptr);
    if (m_stage)
        m_stage->retire();
    if (m_syncLayer)
        m_syncLayer->setDecodeStage(nullptr);
    m_syncLayer.reset();
    m_stage.reset();
    if (m_composer) {
        m_composer->ownerGone();
        // The renderer finds composers under the global scene lock and keeps them only while it
        // holds it (or counts a reference of its own): the channel's reference goes under it too.
        lockSceneGraph(zel::wait::infinite);
        m_composer.reset();
        unlockSceneGraph();
    }
}

void zelEsChannel::setEsId(zelUInt16 esId) {
    m_esId = esId;
    m_stats.setEsId(esId);
}

void zelEsChannel::setDescriptor(zelES_Descriptor* descriptor, const zelEsChannelInfo* info) {
    m_descriptor = descriptor;
    if (descriptor && descriptor->streamDependenceFlag.getValue() != 0)
        m_dependsOn = static_cast<zelUInt16>(descriptor->dependsOnEsId.getValue());
    if (!info)
        return;
    m_duration = info->duration;
    if (descriptor && !info->config.empty() && info->replaceConfig &&
        descriptor->decoderConfig.decoderSpecificInfo.getCount() == 1) {
        zelDecoderSpecificInfo* specific = descriptor->decoderConfig.decoderSpecificInfo.getAt(0);
        specific->data.assign(info->config.data(), static_cast<zelUInt32>(info->config.size()));
    }
}

int zelEsChannel::setup() {
    if (!m_descriptor)
        return noDecodeStage;
    const zelDecoderConfigDescriptor& config = m_descriptor->decoderConfig;
    m_objectType = config.objectTypeIndication.getValue();
    m_streamType = config.streamType.getValue();

    m_syncLayer.reset(new (std::nothrow) zelSyncLayer(m_esId, &m_stats, m_clock));
    if (!m_syncLayer || m_syncLayer->init() != 0)
        return zel::result::outOfMemory;
    // A stream whose source broke off ends the presentation's play with its cause.
    m_syncLayer->setSourceFailureHandler([this](const std::string& cause) {
        if (m_session != nullptr)
            m_session->reportSourceFailure(cause);
    });
    m_syncLayer->setSLConfig(&m_descriptor->slConfig);
    m_syncLayer->setUnitLimit(config.bufferSizeDB.getValue());
    m_syncLayer->setLength(m_duration);
    m_syncLayer->setSound(m_streamType == 5);
    m_syncLayer->setStill(m_streamType == 4 && (m_objectType == 108 || m_objectType == 109));
    // An interaction stream has no clock of its own: its units come from the key manager.
    if (m_streamType != 10)
        m_syncLayer->setOCR(usesOtherClock(), ocrEsId());
    if (m_deliveryLink)
        m_deliveryLink->setSink(m_syncLayer.get());

    if (m_dependsOn == 0 || m_streamType == 3 || m_streamType == 1) {
        m_configs = zelDecoderConfigList{};
        m_configs.count = 1;
        m_configs.configs[0] = &config;
        m_stage = m_factory.createDecodeStage(*this, m_streamType, m_objectType);
        if (!m_stage)
            return noDecodeStage;
        m_stage->configure(m_configs);
    } else {
        // A layer of another stream: that stream's stage decodes it; its own units go nowhere.
        return 0;
    }

    if (m_streamType == 4 || m_streamType == 5) {
        m_composer = m_factory.createComposer(*this, m_streamType);
        if (!m_composer)
            return zel::result::outOfMemory;
        m_composer->loadOffset();
        fillPool(0);
    }
    m_syncLayer->setDecodeStage(m_stage.get());
    m_stage->setComposer(m_composer.get());
    m_stats.setObjectType(m_objectType);
    // Last: from here keys enter the sync layer and ask the stage to play on the host window's
    // thread, so the channel is whole before the key manager hands it out.
    if (m_streamType == 10)
        registerWithKeyManager();
    return 0;
}

void zelEsChannel::registerWithKeyManager() {
    // The keys come from the application session, the root of the session tree.
    zelClientSession* root = m_session;
    while (root != nullptr && root->getParent() != nullptr)
        root = root->getParent();
    if (root == nullptr)
        return;
    if (zelKeyManager* keys = root->getKeyManager()) {
        keys->setChannel(this);
        m_keyManager = keys;
    }
}

// --- Play state ------------------------------------------------------------------------------

void zelEsChannel::notifyState(zelInt32 code, zelInt32 previous) {
    const std::lock_guard<std::recursive_mutex> calling(m_notifyMutex);
    std::vector<zelEsStateListener*> listeners;
    {
        std::lock_guard<std::mutex> guard(m_listenerMutex);
        listeners = m_stateListeners; // a listener may remove itself
    }
    const zelEsEvent event{m_clock.nowMs(), this, previous};
    for (zelEsStateListener* listener : listeners) {
        switch (code) {
        case playing: listener->playing(event); break;
        case paused: listener->paused(event); break;
        case seeking: listener->seeking(event); break;
        default: listener->stopped(event); break;
        }
    }
}

void zelEsChannel::announcePlayState() {
    const zelInt32 current = m_playState.load();
    notifyState(current, current);
}

int zelEsChannel::requestPlayState(zelInt32 code, zelInt64 time, bool timed) {
    if (m_requestPending.load())
        return 1;
    const zelInt32 current = m_playState.load();
    if (code == current) {
        notifyState(code, current);
        return 0;
    }
    // Requests come from the control worker and, for an interaction stream, from the host
    // window's thread with each key: of two that meet, the one that claims the flag waits for
    // the confirmation and the other is refused.
    bool idle = false;
    if (!m_requestPending.compare_exchange_strong(idle, true))
        return 1;
    m_requestTime.store(time);
    m_requestTimed.store(timed);
    m_requestCode.store(code);
    // A sound plays up to a seek told ahead, though its decoder runs behind on a busy machine.
    if (m_stage && code == seeking && timed && m_streamType == 5)
        m_stage->decodeBefore(time, engineTimingRecord().audioCompositionOffset);
    if (m_stage)
        m_stage->handleEvent(code);
    if (code == seeking && m_syncLayer) {
        // A seek told ahead presents its start at its time: a sound or a picture is presented
        // its composer's offset after its composition time. Other streams keep their times.
        const zelEngineTimingRecord& timing = engineTimingRecord();
        zelInt64 offset = -1;
        if (m_streamType == 5)
            offset = timing.audioCompositionOffset;
        else if (m_streamType == 4)
            offset = timing.visualCompositionOffset;
        m_syncLayer->expectSeek(timed && offset >= 0 ? time : 0, std::max<zelInt64>(offset, 0),
                                m_streamType == 5);
    }
    return 0;
}

bool zelEsChannel::isCutRequested() const {
    if (!m_requestPending.load())
        return false;
    const zelInt32 code = m_requestCode.load();
    return code == seeking || code == stopped;
}

void zelEsChannel::cancelRequest() {
    // The stage keeps its pending state (it has no way back but a stop); the channel takes the
    // next request instead of refusing every one for a confirm that never comes.
    m_requestPending.store(false);
}

int zelEsChannel::completePlay() {
    m_requestPending.store(true);
    return confirmPlayState(playing, m_clock.nowMs());
}

int zelEsChannel::confirmPlayState(zelInt32 code, zelInt64 time) {
    if (!m_requestPending.exchange(false))
        return 1;
    m_stats.reset();
    m_stats.setPlaying(code == playing);
    if (!m_syncLayer || !m_stage)
        return 1;
    const zelInt32 previous = m_playState.load();
    const bool timed = m_requestTimed.exchange(false);
    // A play or a seek reaches the composer before the stage: the stage's worker starts on the
    // units held for it at once, and what it presents to a composer that has not heard of the
    // new state is lost (a stopped composer gives it back unheard; a seek's cut would take the
    // new place's first units for the old place's).
    switch (code) {
    case playing:
        if (timed)
            m_syncLayer->onPlayStateAt(playing, m_requestTime.load());
        else
            m_syncLayer->onPlayState(playing);
        if (m_composer) {
            m_composer->setStateTime(timed ? m_requestTime.load() : 0);
            m_composer->onPlayState(playing);
            m_composer->setEnded(false);
        }
        m_stage->handleEvent(playing);
        break;
    case paused:
        if (previous == stopped)
            return 0;
        m_syncLayer->onPlayStateAt(paused, m_requestTime.load());
        m_stage->handleEvent(paused);
        if (m_composer) {
            m_composer->setStateTime(timed ? m_requestTime.load() : 0);
            m_composer->onPlayState(paused);
        }
        break;
    case seeking:
        m_syncLayer->onPlayState(seeking);
        if (m_composer) {
            // A seek told ahead: what the composer holds of the play before plays up to its time.
            m_composer->setStateTime(timed ? m_requestTime.load() : 0);
            m_composer->onPlayState(seeking);
        }
        // The stage's worker may find where the seek lands and complete the play before this
        // thread goes on: the channel is seeking, and has said so, before the stage hears of
        // it, or the completed play would be taken back to seeking for good.
        m_playState.store(seeking);
        notifyState(seeking, previous);
        m_stage->handleEvent(seeking);
        return 0;
    default:
        code = stopped;
        m_syncLayer->onPlayStateAt(stopped, time);
        m_stage->handleEvent(stopped);
        if (m_composer) {
            m_composer->setStateTime(0);
            m_composer->onPlayState(stopped);
            m_composer->setEnded(false);
        }
        break;
    }
    m_playState.store(code);
    notifyState(code, previous);
    return 0;
}

// --- Pool ------------------------------------------------------------------------------------

void zelEsChannel::fillPool(zelInt32 extra) {
    const zelUInt32 unitSize = m_stage ? m_stage->decoderOutputSize() : 0;
    if (unitSize == 0)
        return;
    const zelEngineTimingRecord& timing = engineTimingRecord();
    zelInt64 offset = timing.audioCompositionOffset;
    zelInt64 rate = 40;
    if (m_streamType == 4) {
        offset = timing.visualCompositionOffset;
        rate = m_objectType == 32 ? 30 : 1;
    }
    const zelInt64 count = offset * rate / 1000 + extra + 3;
    std::vector<std::unique_ptr<zelChannelUnit>> units;
    for (zelInt64 i = 0; i < count; ++i) {
        std::unique_ptr<zelChannelUnit> unit(new (std::nothrow) zelChannelUnit);
        if (unit)
            unit->buffer.reset(new (std::nothrow) zelUInt8[unitSize]);
        if (!unit || !unit->buffer)
            break;
        unit->capacity = unitSize;
        unit->data = unit->buffer.get();
        units.push_back(std::move(unit));
    }
    std::lock_guard<std::mutex> guard(m_poolMutex);
    m_unitSize = unitSize;
    m_poolCapacity = static_cast<zelUInt32>(units.size());
    m_free = std::move(units);
}

bool zelEsChannel::growPool() {
    // The caller holds the pool lock. As many new units as the pool holds: it doubles.
    const zelUInt32 adding = m_poolCapacity;
    if (adding == 0 || m_unitSize == 0)
        return false;
    std::vector<std::unique_ptr<zelChannelUnit>> units;
    for (zelUInt32 i = 0; i < adding; ++i) {
        std::unique_ptr<zelChannelUnit> unit(new (std::nothrow) zelChannelUnit);
        if (unit)
            unit->buffer.reset(new (std::nothrow) zelUInt8[m_unitSize]);
        if (!unit || !unit->buffer)
            return false;
        unit->capacity = m_unitSize;
        unit->data = unit->buffer.get();
        units.push_back(std::move(unit));
    }
    for (auto& unit : units)
        m_free.push_back(std::move(unit));
    m_poolCapacity += adding;
    return true;
}

std::unique_ptr<zelChannelUnit> zelEsChannel::takeUnit() {
    std::lock_guard<std::mutex> guard(m_poolMutex);
    if (m_free.empty() && !growPool())
        return nullptr;
    std::unique_ptr<zelChannelUnit> unit = std::move(m_free.back());
    m_free.pop_back();
    unit->lockCount = 0;
    unit->unseenCounted = false;
    unit->sequence = m_nextSequence++;
    unit->generation = zelChannelUnit::anyPlay;
    return unit;
}

void zelEsChannel::returnUnit(std::unique_ptr<zelChannelUnit> unit) {
    std::lock_guard<std::mutex> guard(m_poolMutex);
    if (unit && m_free.size() < m_poolCapacity && unit->capacity == m_unitSize)
        m_free.push_back(std::move(unit));
}

zelUInt32 zelEsChannel::poolCapacity() const {
    std::lock_guard<std::mutex> guard(m_poolMutex);
    return m_poolCapacity;
}

zelUInt32 zelEsChannel::poolFree() const {
    std::lock_guard<std::mutex> guard(m_poolMutex);
    return static_cast<zelUInt32>(m_free.size());
}

zelUInt32 zelEsChannel::poolUnitSize() const {
    std::lock_guard<std::mutex> guard(m_poolMutex);
    return m_unitSize;
}

// --- End of stream and listeners -------------------------------------------------------------

void zelEsChannel::beginPlayGeneration() {
    m_generationStartMs.store(std::numeric_limits<zelInt64>::max(), std::memory_order_release);
    m_generationBeganAt.store(m_clock.nowMs(), std::memory_order_release);
    m_playGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void zelEsChannel::noteUnitQueued(double mediaTime, double playStart) {
    m_movedAt.store(m_clock.nowMs(), std::memory_order_relaxed);
    const double start = (playStart >= 0.0 ? std::max(playStart, mediaTime) : mediaTime) * 1000.0;
    if (!(start > -4.0e12 && start < 4.0e12))
        return;
    const zelInt64 ms = std::llround(start);
    zelInt64 known = m_generationStartMs.load(std::memory_order_acquire);
    while (ms < known &&
           !m_generationStartMs.compare_exchange_weak(known, ms, std::memory_order_acq_rel)) {
    }
}

void zelEsChannel::notePresented(zelUInt32 generation, zelInt64 time, double mediaTime,
                                 zelInt64 lengthMs) {
    const zelUInt32 current = playGeneration();
    if (generation == zelChannelUnit::anyPlay)
        generation = current;
    if (generation != current || !std::isfinite(mediaTime))
        return;
    m_movedAt.store(m_clock.nowMs(), std::memory_order_relaxed);
    const std::lock_guard<std::mutex> guard(m_spanMutex);
    PresentedSpan& span = m_span;
    if (!span.known || span.generation != generation) {
        span = PresentedSpan();
        span.generation = generation;
        span.first = time;
    }
    double length = 0.0;
    if (lengthMs >= 0)
        length = static_cast<double>(lengthMs) / 1000.0;
    else if (span.known && mediaTime > span.lastMedia)
        length = mediaTime - span.lastMedia; // a picture lasts as long as the one before it
    else if (span.known)
        length = span.lastLength;
    if (m_duration > 0.0)
        length = std::max(0.0, std::min(length, m_duration - mediaTime));
    span.known = true;
    span.first = std::min(span.first, time);
    span.lastTime = time;
    span.lastMedia = mediaTime;
    span.lastLength = length;
    span.end = std::max<zelInt64>(span.end, time + std::llround(length * 1000.0));
}

void zelEsChannel::shiftPresented(zelInt64 delta) {
    const std::lock_guard<std::mutex> guard(m_spanMutex);
    if (!m_span.known || m_span.generation != playGeneration())
        return;
    m_span.first += delta;
    m_span.end += delta;
    m_span.lastTime += delta;
}

bool zelEsChannel::dueEnd(zelInt64& end, bool& whole) const {
    const std::lock_guard<std::mutex> guard(m_spanMutex);
    if (!m_span.known || m_span.generation != playGeneration() || !(m_duration > 0.0))
        return false;
    const double rest = std::max(0.0, m_duration - m_span.lastMedia);
    end = m_span.lastTime + std::llround(rest * 1000.0);
    whole = rest - m_span.lastLength < std::max(0.001, m_span.lastLength / 2.0);
    return true;
}

bool zelEsChannel::presentedSpan(zelInt64& first, zelInt64& end) const {
    const bool ended = m_composer && m_composer->isEnded();
    const std::lock_guard<std::mutex> guard(m_spanMutex);
    if (!m_span.known || m_span.generation != playGeneration())
        return false;
    first = m_span.first;
    end = m_span.end;
    if (ended && m_duration > m_span.lastMedia) {
        const double rest = m_duration - m_span.lastMedia;
        end = std::max<zelInt64>(end, m_span.lastTime + std::llround(rest * 1000.0));
    }
    return true;
}

void zelEsChannel::checkEndOfStream(zelUInt32 generation) {
    if (!m_composer || m_composer->isEnded() || m_duration < 0.0)
        return;
    if (m_duration - m_composer->getMediaTime() > zelSyncLayer::lastUnitMargin)
        return;
    endOfStreamReached(generation);
}

void zelEsChannel::endOfStreamReached(zelUInt32 generation) {
    // Stamped before the play is compared: a listener that hears of the end after a new play
    // started can still tell, by its time, that it came before that play.
    const zelInt64 now = m_clock.nowMs();
    if (generation != zelChannelUnit::anyPlay && generation != playGeneration()) {
        m_staleEnds.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (!m_composer || m_composer->isEnded())
        return;
    const zelInt64 beganAt = m_generationBeganAt.load(std::memory_order_acquire);
    const zelInt64 startMs = m_generationStartMs.load(std::memory_order_acquire);
    if (beganAt >= 0 && startMs != std::numeric_limits<zelInt64>::max()) {
        const double reached = m_composer->getMediaTime() * 1000.0;
        if (reached - static_cast<double>(startMs) >
            static_cast<double>(now - beganAt + implausibleEndMarginMs)) {
            m_staleEnds.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    m_composer->setEnded(true);
    m_stats.reset();
    m_stats.setPlaying(false);
    const std::lock_guard<std::recursive_mutex> calling(m_notifyMutex);
    std::vector<zelEsConditionListener*> listeners;
    {
        std::lock_guard<std::mutex> guard(m_listenerMutex);
        listeners = m_conditionListeners;
    }
    const zelEsEvent event{now, this, -1};
    for (zelEsConditionListener* listener : listeners)
        listener->endOfStream(event);
}

void zelEsChannel::reportError() {
    const std::lock_guard<std::recursive_mutex> calling(m_notifyMutex);
    std::vector<zelEsConditionListener*> listeners;
    {
        std::lock_guard<std::mutex> guard(m_listenerMutex);
        listeners = m_conditionListeners;
    }
    const zelEsEvent event{m_clock.nowMs(), this, m_playState.load()};
    for (zelEsConditionListener* listener : listeners)
        listener->error(event);
}

namespace {

template <typename T> bool addOnce(std::vector<T*>& list, T* item) {
    if (!item || std::find(list.begin(), list.end(), item) != list.end())
        return false;
    list.push_back(item);
    return true;
}

template <typename T> bool removeKeepingOrder(std::vector<T*>& list, T* item) {
    const auto at = std::find(list.begin(), list.end(), item);
    if (at == list.end())
        return false;
    list.erase(at);
    return true;
}

} // namespace

bool zelEsChannel::addConditionListener(zelEsConditionListener* listener) {
    std::lock_guard<std::mutex> guard(m_listenerMutex);
    return addOnce(m_conditionListeners, listener);
}

bool zelEsChannel::removeConditionListener(zelEsConditionListener* listener) {
    bool removed = false;
    {
        std::lock_guard<std::mutex> guard(m_listenerMutex);
        removed = removeKeepingOrder(m_conditionListeners, listener);
    }
    // A call that copied the list before the removal ends first.
    const std::lock_guard<std::recursive_mutex> waitOut(m_notifyMutex);
    return removed;
}

bool zelEsChannel::addStateListener(zelEsStateListener* listener) {
    std::lock_guard<std::mutex> guard(m_listenerMutex);
    return addOnce(m_stateListeners, listener);
}

bool zelEsChannel::removeStateListener(zelEsStateListener* listener) {
    bool removed = false;
    {
        std::lock_guard<std::mutex> guard(m_listenerMutex);
        removed = removeKeepingOrder(m_stateListeners, listener);
    }
    const std::lock_guard<std::recursive_mutex> waitOut(m_notifyMutex);
    return removed;
}

// --- Output and accessors --------------------------------------------------------------------

void zelEsChannel::setPresenter(bool active, void* presenter) {
    m_active.store(active);
    if (m_composer)
        m_composer->setPresenter(active, presenter);
}

void zelEsChannel::outputOff() {
    if (m_stage)
        m_stage->outputOff();
}

void zelEsChannel::outputOn() {
    if (m_stage)
        m_stage->outputOn();
}

void zelEsChannel::disable() {
    if (m_stage)
        m_stage->unconfigure();
    if (m_composer)
        m_composer->disable();
}

bool zelEsChannel::isIdle() const {
    return (!m_stage || m_stage->isIdle()) && (!m_composer || m_composer->isIdle());
}

double zelEsChannel::mediaTime() const { return m_composer ? m_composer->getMediaTime() : 0.0; }

zelInt32 zelEsChannel::streamType() const { return m_stage ? m_stage->streamType() : 0; }

bool zelEsChannel::usesOtherClock() const {
    return m_descriptor && m_descriptor->ocrStreamFlag.getValue() != 0;
}

zelUInt16 zelEsChannel::ocrEsId() const {
    return usesOtherClock() ? static_cast<zelUInt16>(m_descriptor->ocrEsId.getValue()) : 0;
}

zelInt64 zelEsChannel::clockNow(zelUInt16 esId, zelInt64 now) const {
    if (esId == m_esId)
        return m_syncLayer ? m_syncLayer->clockNow(now) : 0;
    return m_clockReference ? m_clockReference->clockNow(m_clockReference->esId(), now) : 0;
}

void zelEsChannel::setClockReference(zelEsChannel* channel) {
    m_clockReference = channel;
    if (m_syncLayer)
        m_syncLayer->setClockReference(channel ? channel->syncLayer() : nullptr);
}
