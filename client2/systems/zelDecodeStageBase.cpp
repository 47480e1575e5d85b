#include "client2/systems/zelDecodeStageBase.h"

#include "client2/decoders/zelStreamDecoder.h"
#include "client2/od/zelDecoderConfigDescriptor.h"
#include "client2/systems/zelAccessUnit.h"
#include "client2/systems/zelEngineClock.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelPipelineComposer.h"
#include "runtime/zelResults.h"
#include "runtime/zelTask.h"
#include "runtime/zelTaskFifo.h"
#include "runtime/zelTaskThreadPool.h"

#include <cmath>
#include <limits>
#include <cstdio>
#include <new>

namespace {
constexpr zelInt32 play = 8;
constexpr zelInt32 stop = 16;
constexpr zelInt32 pause = 32;
constexpr zelInt32 seek = 128;
constexpr zelInt32 audioTaskPrecedence = 3;
} // namespace

// The stage lock and whether the stage still exists, shared with the stage's tasks.
struct zelDecodeStageBase::anchor {
    std::recursive_mutex mutex;
    zelDecodeStageBase* stage = nullptr;
};

namespace {

// Decodes one job when it is due. Moving its due time moves its job's times with it.
class decodeTask : public zelTask {
public:
    decodeTask(std::shared_ptr<void> anchorHolder, std::recursive_mutex& mutex,
               zelDecodeStageBase** stage, zelDecodeJob* job, zelUInt64 flushes)
        : m_holder(std::move(anchorHolder)), m_mutex(mutex), m_stage(stage), m_job(job),
          m_flushes(flushes) {}

    void shiftDueTime(zelInt64 delta) override {
        zelTask::shiftDueTime(delta);
        // Queued tasks are shifted under the stage lock, with their jobs still listed.
        m_job->decodingTime += delta;
        m_job->compositionTime += delta;
        if (m_job->unit) {
            m_job->unit->decodingTime += delta;
            m_job->unit->compositionTime += delta;
        }
    }
    void run() override {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        if (*m_stage)
            (*m_stage)->runTask(this, getStartTime(), getDueTime(), m_flushes);
    }
    zelDecodeJob* job() const { return m_job; }

private:
    std::shared_ptr<void> m_holder; // keeps the mutex and the stage pointer alive
    std::recursive_mutex& m_mutex;
    zelDecodeStageBase** m_stage;
    zelDecodeJob* m_job;
    zelUInt64 m_flushes; // the stage's flushes when the task was made
};

} // namespace

const zelDecodeStageBase::transitionTable& zelDecodeStageBase::transitions() {
    using s = state;
    using o = operation;
    static const transitionTable table = {
        {{s::stopped, play}, {s::playPending, o::none}},
        {{s::stopped, seek}, {s::seekPending, o::seek}},
        {{s::playPending, play}, {s::playing, o::restart}},
        {{s::playPending, pause}, {s::failure, o::none}},
        {{s::playPending, seek}, {s::failure, o::none}},
        {{s::playPending, stop}, {s::failure, o::none}},
        {{s::playing, pause}, {s::pausePending, o::none}},
        {{s::playing, seek}, {s::seekPending, o::seek}},
        {{s::playing, stop}, {s::stopPending, o::none}},
        {{s::pausePending, pause}, {s::paused, o::none}},
        {{s::pausePending, play}, {s::failure, o::none}},
        {{s::pausePending, seek}, {s::failure, o::none}},
        {{s::pausePending, stop}, {s::failure, o::none}},
        {{s::paused, play}, {s::playPending, o::none}},
        {{s::paused, stop}, {s::stopPending, o::none}},
        {{s::paused, seek}, {s::seekPending, o::seek}},
        {{s::stopPending, stop}, {s::stopped, o::stopped}},
        {{s::stopPending, pause}, {s::failure, o::none}},
        {{s::stopPending, play}, {s::failure, o::none}},
        {{s::stopPending, seek}, {s::failure, o::none}},
        {{s::seekPending, play}, {s::seeking, o::none}},
        {{s::seekPending, seek}, {s::seeking, o::none}},
        {{s::seekPending, pause}, {s::failure, o::none}},
        {{s::seekPending, stop}, {s::failure, o::none}},
        {{s::seeking, play}, {s::playing, o::none}},
        {{s::seeking, stop}, {s::stopPending, o::none}},
        // The way out of Failure: a stop flushes what is left and the stream can play again.
        {{s::failure, stop}, {s::stopped, o::stopped}},
    };
    return table;
}

zelDecodeStageBase::zelDecodeStageBase(zelEsChannel* channel, zelEngineClock& clock)
    : m_channel(channel), m_clock(clock), m_tasks(std::make_unique<zelTaskFifo>(10)),
      m_anchor(std::make_shared<anchor>()) {
    m_anchor->stage = this;
}

zelDecodeStageBase::~zelDecodeStageBase() {
    retire();
    std::lock_guard<std::recursive_mutex> guard(m_anchor->mutex);
    if (m_decoder)
        m_decoder->release();
}

void zelDecodeStageBase::retire() {
    std::lock_guard<std::recursive_mutex> guard(m_anchor->mutex);
    // A task already posted finds the stage gone; queued ones are cancelled and deleted.
    m_anchor->stage = nullptr;
    m_tasks->clear();
    m_jobs.clear();
    notePending();
}

void zelDecodeStageBase::lock() { m_anchor->mutex.lock(); }
void zelDecodeStageBase::unlock() { m_anchor->mutex.unlock(); }

zelDecodeStageBase::state zelDecodeStageBase::currentState() const {
    std::lock_guard<std::recursive_mutex> guard(m_anchor->mutex);
    return m_state;
}

bool zelDecodeStageBase::isIdle() const {
    std::lock_guard<std::recursive_mutex> guard(m_anchor->mutex);
    return !m_tasks->isRunning();
}

std::vector<zelInt64> zelDecodeStageBase::queuedDueTimes() const {
    std::lock_guard<std::recursive_mutex> guard(m_anchor->mutex);
    std::vector<zelInt64> times;
    // The jobs are in the queue's order; a job whose task was posted is no longer queued.
    const zelTask* first = m_tasks->peek();
    bool queued = false;
    for (const auto& job : m_jobs) {
        queued = queued || job->task == first;
        if (queued && first)
            times.push_back(static_cast<zelTask*>(job->task)->getDueTime());
    }
    return times;
}

size_t zelDecodeStageBase::jobCount() const {
    std::lock_guard<std::recursive_mutex> guard(m_anchor->mutex);
    return m_jobs.size();
}

zelInt64 zelDecodeStageBase::now() const { return m_clock.nowMs(); }

void zelDecodeStageBase::setComposer(zelComposerInterface* composer) {
    std::lock_guard<std::recursive_mutex> guard(m_anchor->mutex);
    m_composer = static_cast<zelPipelineComposer*>(composer);
}

zelUInt32 zelDecodeStageBase::decoderOutputSize() const {
    return m_decoder ? m_decoder->getOutputSize() : 0;
}

// --- Units and tasks -------------------------------------------------------------------------

int zelDecodeStageBase::submit(std::unique_ptr<zelAccessUnit> unit) {
    std::lock_guard<std::recursive_mutex> guard(m_anchor->mutex);
    // A unit the delivery received before the channel's last stop or seek, handed over only
    // after it (a busy delivery's overdue play-out), belongs to the play that ended: queued now
    // it would be decoded as the new play's, and its end would end that play.
    if (unit && unit->play != zelAccessUnit::anyPlay && m_channel &&
        unit->play != m_channel->playGeneration()) {
        m_staleUnits.fetch_add(1);
        return 0;
    }
    onUnit(std::move(unit));
    return 0;
}

zelUInt32 zelDecodeStageBase::playGeneration() const {
    return m_channel ? m_channel->playGeneration() : zelAccessUnit::anyPlay;
}

void zelDecodeStageBase::onUnit(std::unique_ptr<zelAccessUnit> unit) {
    switch (m_state) {
    case state::playing:
    case state::seeking: queue(std::move(unit), true); break;
    case state::playPending:
    // A seek's first units may come before its confirmation: a server sends the units from
    // the sync point before the new position at once. They wait for it.
    case state::seekPending: queue(std::move(unit), false); break;
    case state::pausePending:
    case state::paused:
        queue(std::move(unit), false);
        m_tasks->markIdle();
        break;
    default: break; // freed
    }
}

int zelDecodeStageBase::queue(std::unique_ptr<zelAccessUnit> unit, bool start) {
    if (!m_configured || !unit)
        return 0;
    const zelInt64 offset = m_timeOffset;
    unit->decodingTime += offset;
    unit->compositionTime += offset;

    auto job = std::unique_ptr<zelDecodeJob>(new (std::nothrow) zelDecodeJob);
    if (!job)
        return 1;
    job->decodingTime = unit->decodingTime;
    job->compositionTime = unit->compositionTime;
    job->rawDecodingTime = unit->rawDecodingTime;
    job->rawCompositionTime = unit->rawCompositionTime;
    job->mediaTime = unit->mediaTime;
    job->media = unit->media;
    job->playStart = unit->playStart;
    job->unitFlags = unit->unitFlags;
    job->generation = m_channel ? m_channel->playGeneration() : 0;
    if (m_channel)
        m_channel->noteUnitQueued(job->mediaTime, job->playStart);
    unitQueued(job->mediaTime);
    job->unit = std::move(unit);

    anchor* shared = m_anchor.get();
    auto* task = new (std::nothrow)
        decodeTask(m_anchor, shared->mutex, &shared->stage, job.get(), m_flushes);
    if (!task)
        return 1;
    task->setDueTime(job->decodingTime);
    int category = zelTaskCategoryDataPlane;
    if (m_streamType == 5) {
        category = zelTaskCategoryAudio;
        task->setPrecedence(audioTaskPrecedence);
    } else if (m_streamType == 4) {
        category = zelTaskCategoryVideo;
    }
    task->setGroup(m_taskGroup ? m_taskGroup : getTaskGroup(category));
    job->task = task;
    m_jobs.push_back(std::move(job));
    notePending();

    const int result = start ? m_tasks->submit(task) : m_tasks->enqueue(task);
    if (result == zel::result::outOfMemory) {
        // The queue did not take the task: nothing runs the job, so it goes too.
        delete task;
        m_jobs.pop_back();
        notePending();
        return 1;
    }
    return 0;
}

void zelDecodeStageBase::runTask(void* task, zelInt64 startTime, zelInt64 dueTime,
                                 zelUInt64 flushes) {
    // The caller (the task) holds the stage lock. A task posted before a seek or a stop let go
    // of its job with the flush, and the queue went idle: the next play's units started a run
    // of their own since. Starting the next task here as well would run two of them at once,
    // the later ones each by its own due time (a picture decoded before the one it follows).
    if (flushes != m_flushes)
        return;
    m_lateness = startTime - dueTime;
    onTask(task);
}

void zelDecodeStageBase::onTask(void* task) {
    switch (m_state) {
    case state::playing: decodeJob(task, true); break;
    case state::seeking:
        decodeJob(task, true);
        if (m_lastUnitType == 1 && m_state == state::seeking) {
            setSkip(0);
            if (m_channel)
                m_channel->completePlay();
        }
        break;
    case state::playPending:
    case state::pausePending:
    case state::paused:
        decodeJob(task, false);
        m_tasks->markIdle();
        break;
    // A seek or a stop flushed the queue (the tasks posted before are let go in runTask), and
    // what came since waits for the seek's confirm or the next play.
    case state::seekPending:
    case state::stopped: break;
    default: flush(); break;
    }
}

void zelDecodeStageBase::notePending() {
    m_pendingDue.store(m_jobs.empty() ? std::numeric_limits<zelInt64>::max()
                                      : m_jobs.front()->compositionTime,
                       std::memory_order_release);
}

void zelDecodeStageBase::decodeJob(void* task, bool carryOn) {
    std::unique_ptr<zelDecodeJob> job;
    for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
        if ((*it)->task == task) {
            job = std::move(*it);
            m_jobs.erase(it);
            notePending();
            break;
        }
    }
    if (m_configured && job) {
        m_decodeStart = now();
        m_unitGeneration = job->generation;
        m_timeLine.store(job->compositionTime - (job->media.known()
                                                      ? job->media.milliseconds()
                                                      : std::llround(job->mediaTime * 1000.0)),
                         std::memory_order_relaxed);
        m_timeLineKnown.store(true, std::memory_order_release);
        // After a seek the units before the first random-access one are decoded unseen; that
        // one is the play's first to be seen (a sound's first unit, or the first picture).
        if (m_state == state::seeking && m_skip != 0 && accessUnitTypeOf(*job) == 1)
            setSkip(0);
        if (mayDecode(*job) && decode(*job) == done)
            m_decoded.fetch_add(1);
        if (!m_nameKnown && m_decoder && m_channel) {
            if (const char* name = m_decoder->getName()) {
                m_channel->stats().setDecoderName(name);
                m_nameKnown = true;
            }
        }
        m_lastUnitType = accessUnitTypeOf(*job);
    }
    if (m_configured && carryOn) {
        reschedule();
        m_tasks->startNext();
    } else if (!m_configured) {
        m_tasks->markIdle();
    }
}

int zelDecodeStageBase::accessUnitTypeOf(const zelDecodeJob& job) const {
    if (!job.unit || !m_decoder)
        return 0;
    return m_decoder->peekAccessUnitType(job.unit->data.get(), job.unit->used);
}

void zelDecodeStageBase::flush() {
    resetOrder();
    ++m_flushes;
    m_tasks->clear();
    m_jobs.clear();
    notePending();
    m_tasks->markIdle();
    // What comes from here on is a new play's: an end reached by a unit of the play before
    // (one decoded, or its end task queued, before this point) is not this play's end, nor is
    // a unit the delivery received before this point.
    if (m_channel)
        m_channel->beginPlayGeneration();
}

void zelDecodeStageBase::startNextTask() { m_tasks->startNext(); }

void zelDecodeStageBase::shiftTimes(zelInt64 delta) {
    std::lock_guard<std::recursive_mutex> guard(m_anchor->mutex);
    shiftHeld(delta);
    // Only the queue's tasks move (each with its job): a posted one is the worker's now.
    m_tasks->shiftDueTimes(delta);
    notePending();
    if (m_composer)
        m_composer->shiftTimes(delta);
}

// --- Play state ------------------------------------------------------------------------------

int zelDecodeStageBase::handleEvent(zelInt32 code) {
    std::lock_guard<std::recursive_mutex> guard(m_anchor->mutex);
    const auto& table = transitions();
    const auto found = table.find({m_state, code});
    if (found != table.end()) {
        execute(found->second.second);
        const state next = found->second.first;
        const bool entersFailure = next == state::failure && m_state != state::failure;
        const bool seekConfirmed = m_state == state::seekPending && next == state::seeking;
        m_state = next;
        if (entersFailure)
            enterFailure();
        // The units that came while the seek was pending run now.
        if (seekConfirmed && !m_tasks->isRunning())
            m_tasks->startNext();
    }
    if (m_decoder)
        m_decoder->handleEvent(code);
    return 0;
}

void zelDecodeStageBase::decodeBefore(zelInt64 presentedBy, zelInt64 offset) {
    std::lock_guard<std::recursive_mutex> guard(m_anchor->mutex);
    if (m_state != state::playing)
        return;
    while (m_configured && !m_jobs.empty() &&
           m_jobs.front()->compositionTime + offset < presentedBy) {
        void* const task = m_jobs.front()->task;
        decodeJob(task, false);
        // Its task goes; one posted already finds its job gone, as after the seek's flush.
        m_tasks->dropHead(static_cast<const zelTask*>(task));
    }
    notePending();
}

void zelDecodeStageBase::execute(operation op) {
    switch (op) {
    case operation::none: break;
    case operation::stopped:
        flush();
        setSkip(0);
        break;
    case operation::seek:
        flush();
        setSkip(1);
        break;
    case operation::restart: restart(); break;
    }
}

void zelDecodeStageBase::enterFailure() {
    // Nothing decodes until a stop: the channel's condition listeners hear of it.
    if (m_channel)
        m_channel->reportError();
}

// --- Configuration ---------------------------------------------------------------------------

int zelDecodeStageBase::configure(const zelDecoderConfigList& configs) {
    std::lock_guard<std::recursive_mutex> guard(m_anchor->mutex);
    if (m_decoder || configs.count <= 0 || configs.count > 8 || !configs.configs[0])
        return 1;
    m_layerCount = static_cast<zelUInt8>(configs.count);
    m_infos.assign(m_layerCount, {});
    for (zelUInt8 i = 0; i < m_layerCount; ++i) {
        const zelDecoderSpecificInfo* info =
            configs.configs[i] ? configs.configs[i]->getDecoderSpecificInfo() : nullptr;
        if (info && info->data.getCount() > 0)
            m_infos[i].assign(info->data.getBytes(), info->data.getBytes() + info->data.getCount());
    }
    m_baseConfig = configs.configs[0];
    m_streamType = m_baseConfig->streamType.getValue();
    m_objectType = m_baseConfig->objectTypeIndication.getValue();

    int result = 0;
    if (!makeDecoder(result))
        return 1;
    if (result != 0) {
        // Only 0 is a configuration: 1 says the stream cannot be decoded, anything else is a
        // failure; either way nothing of the stream is decoded.
        m_configured = false;
        const char* name = m_decoder->getName();
        std::fprintf(stderr, "decode stage: decoder \"%s\" refused its configuration (%d)\n",
                     name ? name : "", result);
    }
    if (m_channel)
        m_channel->stats().setDecoderName(m_decoder->getName());
    loadTiming();
    m_layerData.assign(m_layerCount, nullptr);
    m_layerSizes.assign(m_layerCount, 0);
    m_layerFlags.assign(m_layerCount, 0);
    m_decoder->setDecodeStage(this);
    return 0;
}

bool zelDecodeStageBase::makeDecoder(int& result) {
    m_decoder = createDecoder(m_streamType, m_objectType);
    if (!m_decoder)
        return false;
    m_decoder->setObjectType(m_objectType);
    m_decoder->init(m_layerCount);
    std::vector<const zelUInt8*> infos(m_layerCount, nullptr);
    std::vector<zelUInt32> sizes(m_layerCount, 0);
    for (zelUInt8 i = 0; i < m_layerCount && i < m_infos.size(); ++i)
        if (!m_infos[i].empty()) {
            infos[i] = m_infos[i].data();
            sizes[i] = static_cast<zelUInt32>(m_infos[i].size());
        }
    result = m_decoder->setDecoderConfig(m_layerCount, infos.data(), sizes.data());
    return true;
}

bool zelDecodeStageBase::reopenDecoder() {
    if (m_decoder)
        return true;
    if (!m_configured || !m_baseConfig || m_layerCount == 0)
        return false;
    int result = 0;
    if (!makeDecoder(result))
        return false;
    if (result != 0) {
        releaseDecoder();
        return false;
    }
    m_decoder->setDecodeStage(this);
    return true;
}

void zelDecodeStageBase::unconfigure() {
    std::lock_guard<std::recursive_mutex> guard(m_anchor->mutex);
    m_configured = false;
}

void zelDecodeStageBase::releaseDecoder() {
    if (!m_decoder)
        return;
    m_decoder->release();
    m_decoder.reset();
}

// --- Helpers for the kinds -------------------------------------------------------------------

void zelDecodeStageBase::fillLayers(const zelDecodeJob& job) {
    // A job carries the one unit it was made from: the base layer.
    if (m_layerData.empty())
        return;
    m_layerData[0] = job.unit ? job.unit->data.get() : nullptr;
    m_layerSizes[0] = job.unit ? job.unit->used : 0;
    m_layerFlags[0] = job.unitFlags;
}

void zelDecodeStageBase::sendUnit(std::unique_ptr<zelChannelUnit> unit, zelInt64 compositionTime,
                                  double mediaTime) {
    unit->skip = m_skip != 0;
    unit->generation = m_unitGeneration;
    unit->time = compositionTime;
    unit->sequence = m_unitCounter++;
    unit->mediaTime = mediaTime;
    if (m_composer)
        m_composer->onUnit(std::move(unit));
    else if (m_channel)
        m_channel->returnUnit(std::move(unit));
}
