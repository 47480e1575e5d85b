#include "client2/systems/zelComposers.h"

#include "client2/od/zelEngineTimingRecord.h"
#include "client2/scene/zelSceneSession.h"
#include "client2/systems/zelClientSession.h"
#include "client2/systems/zelEsChannel.h"
#include "runtime/zelClock.h"
#include "runtime/zelResults.h"
#include "runtime/zelTask.h"
#include "runtime/zelTaskFifo.h"
#include "runtime/zelTaskThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr zelInt32 playing = 8;
constexpr zelInt32 stopped = 16;
constexpr zelInt32 paused = 32;
constexpr zelInt32 seeking = 128;
constexpr zelUInt32 eosPrecedence = 2;

// Presents one unit (or ends the stream) when due. A cancelled task gives its unit back.
template <typename Anchor> class composerTask : public zelTask {
public:
    composerTask(std::shared_ptr<Anchor> anchor, std::unique_ptr<zelChannelUnit> unit,
                 zelUInt32 generation, zelUInt32 streamGeneration)
        : m_anchor(std::move(anchor)), m_unit(std::move(unit)), m_endOfStream(!m_unit),
          m_generation(generation), m_streamGeneration(streamGeneration) {}

    void shiftDueTime(zelInt64 delta) override {
        zelTask::shiftDueTime(delta);
        if (m_unit)
            m_unit->time += delta;
    }
    void cancel() override {
        // Under the composer lock (the queue is cleared only there).
        if (m_anchor->composer && m_unit)
            m_anchor->composer->releaseUnit(m_unit.release());
    }
    void run() override {
        std::lock_guard<decltype(m_anchor->mutex)> guard(m_anchor->mutex);
        if (m_anchor->composer)
            m_anchor->composer->runTask(m_unit, m_endOfStream, getStartTime(), getDueTime(),
                                        m_generation, m_streamGeneration);
    }

private:
    std::shared_ptr<Anchor> m_anchor;
    std::unique_ptr<zelChannelUnit> m_unit;
    bool m_endOfStream;
    zelUInt32 m_generation;
    zelUInt32 m_streamGeneration; // the channel's play an end-of-stream task ends
};

using SoundShape = zelSoundShape;

bool soundShape(const zelChannelUnit& unit, SoundShape& shape) {
    return zelSoundShapeOf(unit.data, unit.size, shape);
}

// Scales `frames` frames from `first`, the ramp's frames from `from` on: rising over a ramp of
// `length` frames (a fade in), or falling to silence at its last frame (a fade out). A ramp may
// span several copies, each scaled in turn.
void ramp(zelUInt8* first, zelUInt32 frames, zelUInt32 frameBytes, zelUInt32 length, bool in,
          zelUInt32 from = 0) {
    for (zelUInt32 f = 0; f < frames; ++f) {
        const float gain = in ? float(from + f + 1) / float(length + 1)
                              : float(length - from - f - 1) / float(length);
        zelUInt8* at = first + f * frameBytes;
        for (zelUInt32 b = 0; b + 1 < frameBytes; b += 2) {
            const auto sample = static_cast<zelInt16>(at[b] | (at[b + 1] << 8));
            const auto scaled = static_cast<zelInt16>(std::lround(float(sample) * gain));
            at[b] = static_cast<zelUInt8>(static_cast<zelUInt16>(scaled) & 0xFF);
            at[b + 1] = static_cast<zelUInt8>(static_cast<zelUInt16>(scaled) >> 8);
        }
    }
}

// A cut's fade: 5 ms.
zelUInt32 cutFadeFrames(zelUInt32 rate) { return std::max<zelUInt32>(1, rate / 200); }

// How long a decoded sound unit plays (ms), from its wave format header and its samples; -1
// when the header does not say.
zelInt64 soundLengthMs(const zelChannelUnit& unit) {
    const zelUInt32 header = zelCompositionUnit::audioHeaderSize;
    if (unit.data == nullptr || unit.size < header)
        return -1;
    const zelUInt8* format = unit.data;
    const zelUInt32 channels = format[2] | (format[3] << 8);
    const zelUInt32 rate = format[4] | (format[5] << 8) | (format[6] << 16) |
                           (static_cast<zelUInt32>(format[7]) << 24);
    const zelUInt32 bits = format[14] | (format[15] << 8);
    const zelUInt64 frameBytes = static_cast<zelUInt64>(channels) * (bits / 8);
    if (frameBytes == 0 || rate == 0)
        return -1;
    const zelUInt64 frames = (unit.size - header) / frameBytes;
    return static_cast<zelInt64>((frames * 1000 + rate / 2) / rate);
}

} // namespace

bool zelSoundShapeOf(const zelUInt8* unit, zelUInt32 size, zelSoundShape& shape) {
    const zelUInt32 header = zelCompositionUnit::audioHeaderSize;
    if (unit == nullptr || size < header)
        return false;
    const zelUInt32 channels = unit[2] | (unit[3] << 8);
    shape.rate =
        unit[4] | (unit[5] << 8) | (unit[6] << 16) | (static_cast<zelUInt32>(unit[7]) << 24);
    const zelUInt32 bits = unit[14] | (unit[15] << 8);
    if (bits != 16 || channels == 0 || channels > 64 || shape.rate == 0)
        return false;
    shape.frameBytes = channels * 2;
    shape.frames = (size - header) / shape.frameBytes;
    return true;
}

// --- Common ----------------------------------------------------------------------------------

zelComposerBase::zelComposerBase(zelEsChannel* channel)
    : m_anchor(std::make_shared<anchor>()), m_channel(channel),
      m_tasks(std::make_unique<zelTaskFifo>(10)) {
    m_anchor->composer = this;
}

zelComposerBase::~zelComposerBase() {
    guard lock(m_anchor->mutex);
    m_anchor->composer = nullptr;
}

void zelComposerBase::lastReferenceReleased() {
    {
        // A task waiting for the lock must find the composer gone before any destructor runs:
        // once the derived parts are destroyed, presenting through them is no longer possible.
        guard lock(m_anchor->mutex);
        m_anchor->composer = nullptr;
    }
    zelRefCounted::lastReferenceReleased();
}

bool zelComposerBase::isPlaying() const {
    return !isEnded() && m_playState.load() == playing;
}

double zelComposerBase::getMediaTime() const {
    return m_mediaTime.load();
}

double zelComposerBase::getDuration() const {
    guard lock(m_anchor->mutex);
    return m_channel ? m_channel->duration() : 0.0;
}

zelInt32 zelComposerBase::playState() const {
    return m_playState.load();
}

void zelComposerBase::disable() {
    guard lock(m_anchor->mutex);
    m_enabled = false;
}

void zelComposerBase::ownerGone() {
    guard lock(m_anchor->mutex);
    m_ownerAlive.store(false);
    // Units in flight are freed from now on instead of going back to the pool.
    m_channel = nullptr;
}

zelInt64 zelComposerBase::now() const {
    if (m_channel)
        return m_channel->clock().nowMs();
    zelInt64 ms = 0;
    clockNowMs(ms);
    return ms;
}

void zelComposerBase::returnUnit(std::unique_ptr<zelChannelUnit> unit) {
    if (m_channel && unit)
        m_channel->returnUnit(std::move(unit));
}

void zelComposerBase::clearTasks() {
    m_tasks->clear();
    ++m_generation;
}

int zelComposerBase::taskCategory() const {
    return zelTaskCategoryDataPlane;
}

zelTask* zelComposerBase::makeTask(std::unique_ptr<zelChannelUnit> unit, zelInt64 dueTime) {
    // An end-of-stream task ends the channel's play that was current when the stream's end was
    // reached (the decode stage tells it under its lock, before any flush of a new play).
    const zelUInt32 streamGeneration =
        unit || !m_channel ? zelChannelUnit::anyPlay : m_channel->playGeneration();
    auto* task = new (std::nothrow)
        composerTask<anchor>(m_anchor, std::move(unit), m_generation, streamGeneration);
    if (!task)
        return nullptr;
    task->setDueTime(dueTime);
    zelTaskGroup* group = m_taskGroup ? m_taskGroup : getTaskGroup(taskCategory());
    task->setGroup(group ? group : getTaskGroup(zelTaskCategoryDataPlane));
    return task;
}

void zelComposerBase::runTask(std::unique_ptr<zelChannelUnit>& unit, bool endOfStreamTask,
                              zelInt64 start, zelInt64 due, zelUInt32 generation,
                              zelUInt32 streamGeneration) {
    if (generation != m_generation) {
        returnUnit(std::move(unit));
        m_tasks->startNext();
        return;
    }
    m_lateness = start - due;
    if (endOfStreamTask) {
        // After the last unit, however much of the stream was shown: its listeners hear the end.
        if (m_channel)
            m_channel->endOfStreamReached(streamGeneration);
        else
            setEnded(true);
        m_tasks->startNext();
        return;
    }
    presentUnit(std::move(unit));
}

void zelComposerBase::presentUnit(std::unique_ptr<zelChannelUnit> unit) {
    if (m_playState != stopped && m_enabled) {
        m_mediaTime = unit->mediaTime;
        if (m_channel)
            m_channel->checkEndOfStream(unit->generation);
        if (unit->skip) {
            if (m_channel)
                m_channel->stats().countUnseen();
            returnUnit(std::move(unit));
        } else {
            m_presented.fetch_add(1);
            present(std::move(unit));
        }
    } else {
        returnUnit(std::move(unit));
    }
    if (m_playState == playing || m_playState == seeking)
        m_tasks->startNext();
    else
        m_tasks->markIdle();
}

// --- Visual ----------------------------------------------------------------------------------

zelVisualComposer::zelVisualComposer(zelEsChannel* channel) : zelComposerBase(channel) {}

zelVisualComposer::~zelVisualComposer() {
    guard lock(m_anchor->mutex);
    clearTasks();
    returnUnit(std::move(m_current));
    returnUnit(std::move(m_pending));
}

// A picture handed over late is shown late, whatever the frame loop does: its worker is the
// presentation's, which wakes at the picture's time beside a busy machine (a data-plane worker of
// ordinary priority handed pictures over up to 20 ms late beside eight encodes).
int zelVisualComposer::taskCategory() const {
    return zelTaskCategoryPresentation;
}

void zelVisualComposer::loadOffset() {
    guard lock(m_anchor->mutex);
    m_offset = engineTimingRecord().visualCompositionOffset;
}

int zelVisualComposer::onUnit(std::unique_ptr<zelChannelUnit> unit) {
    guard lock(m_anchor->mutex);
    if (!unit)
        return 0;
    if (m_playState == stopped || !m_enabled) {
        returnUnit(std::move(unit));
        return 0;
    }
    unit->time += m_offset;
    const zelInt64 due = unit->time;
    zelTask* task = makeTask(std::move(unit), due);
    if (!task)
        return 2;
    if (m_playState == paused) {
        // Waits for the play; a picture's task already with the worker (a pause shorter than its
        // wait) still starts the next when it runs, so the queue stays as it was.
        if (m_tasks->enqueue(task) != 0) {
            delete task;
            return 2;
        }
        return 0;
    }
    const bool next = !m_tasks->isRunning();
    if (m_tasks->submit(task) == zel::result::outOfMemory) {
        delete task;
        return 2;
    }
    if (next)
        tellNextPicture(due);
    return 0;
}

void zelVisualComposer::tellNextPicture(zelInt64 due) {
    if (m_channel && m_channel->isActive() && m_channel->session()) {
        if (zelPresenterHook* presenter = m_channel->session()->getPresenter())
            presenter->pictureDue(due);
    }
}

void zelVisualComposer::present(std::unique_ptr<zelChannelUnit> unit) {
    if (m_channel)
        m_channel->notePresented(unit->generation, unit->time, unit->mediaTime, -1);
    if (m_locked) {
        giveUp(std::move(m_pending));
        m_pending = std::move(unit);
    } else {
        giveUp(std::move(m_current));
        m_current = std::move(unit);
    }
    // Every picture made current is drawn: the active stream's ends the frame loop's wait, any
    // other's (a still picture, a second movie) is drawn by the next frame.
    if (m_channel && m_channel->session()) {
        if (zelPresenterHook* presenter = m_channel->session()->getPresenter()) {
            if (m_channel->isActive()) {
                // The next picture queued is the next the frame loop waits for.
                if (const zelTask* next = m_tasks->peek())
                    presenter->pictureDue(next->getDueTime());
                presenter->wakeUp();
            } else
                presenter->pictureChanged();
        }
    }
}

void zelVisualComposer::giveUp(std::unique_ptr<zelChannelUnit> unit) {
    if (!unit)
        return;
    if (unit->lockCount > 0) {
        if (m_channel)
            m_channel->stats().countComposed(unit->size > 32 ? unit->size - 32 : 0, now());
    } else if (!unit->unseenCounted) {
        ++m_unseen;
        if (m_channel)
            m_channel->stats().countUnseen();
    }
    returnUnit(std::move(unit));
}

void zelVisualComposer::countUnshown() {
    guard lock(m_anchor->mutex);
    for (zelChannelUnit* unit : {m_current.get(), m_pending.get()}) {
        if (unit == nullptr || unit->lockCount > 0 || unit->unseenCounted)
            continue;
        unit->unseenCounted = true;
        ++m_unseen;
        if (m_channel)
            m_channel->stats().countUnseen();
    }
}

zelUInt32 zelVisualComposer::unseenCount() const {
    guard lock(m_anchor->mutex);
    return m_unseen;
}

zelInt32 zelVisualComposer::queuedCount() const {
    guard lock(m_anchor->mutex);
    return m_tasks->getCount();
}

zelCompositionUnit* zelVisualComposer::lockCurrent(zelUInt32) {
    guard lock(m_anchor->mutex);
    m_locked = true;
    if (!m_current)
        return nullptr;
    ++m_current->lockCount;
    return m_current.get();
}

void zelVisualComposer::unlockCurrent(zelUInt32) {
    guard lock(m_anchor->mutex);
    if (m_pending) {
        // The renderer has drawn the current picture: it counts as composed.
        giveUp(std::move(m_current));
        m_current = std::move(m_pending);
    }
    m_locked = false;
}

void zelVisualComposer::releaseUnit(zelCompositionUnit* unit) {
    guard lock(m_anchor->mutex);
    std::unique_ptr<zelChannelUnit> owned(static_cast<zelChannelUnit*>(unit));
    returnUnit(std::move(owned));
}

void zelVisualComposer::shiftTimes(zelInt64 delta) {
    guard lock(m_anchor->mutex);
    if (m_channel)
        m_channel->shiftPresented(delta);
    m_tasks->shiftDueTimes(delta);
    // A task already running starts the next itself.
    if (!m_tasks->isRunning() && m_playState != paused)
        m_tasks->startNext();
}

int zelVisualComposer::endOfStream() {
    guard lock(m_anchor->mutex);
    if (m_playState == stopped || !m_enabled)
        return 0;
    // Queued behind the pictures still to be presented: it runs after the last of them.
    zelTask* task = makeTask(nullptr, now() + m_offset);
    if (!task)
        return 2;
    task->setPrecedence(eosPrecedence);
    const int queued = m_playState == paused ? m_tasks->enqueue(task) : m_tasks->submit(task);
    if (queued == zel::result::outOfMemory) {
        delete task;
        return 2;
    }
    return 0;
}

bool zelVisualComposer::isIdle() const {
    guard lock(m_anchor->mutex);
    return !m_tasks->isRunning();
}

void zelVisualComposer::onPlayState(zelInt32 code) {
    guard lock(m_anchor->mutex);
    const zelInt32 previous = m_playState;
    m_playState = code;
    switch (code) {
    case stopped:
        clearTasks();
        returnUnit(std::move(m_current));
        returnUnit(std::move(m_pending));
        break;
    case seeking: {
        // A seek told ahead of its time while playing: the pictures of the place before it
        // still show up to that time, where the new place's first one is due.
        const zelInt64 at = m_stateTime.load();
        if (previous == playing && at > now())
            m_tasks->dropFrom(at);
        else
            clearTasks();
        break;
    }
    case playing:
        setEnded(false);
        // Pictures queued while paused run now.
        if (!m_tasks->isRunning())
            m_tasks->startNext();
        break;
    default: break;
    }
}

// --- Audio -----------------------------------------------------------------------------------

zelAudioComposer::zelAudioComposer(zelEsChannel* channel) : zelComposerBase(channel) {}

zelAudioComposer::~zelAudioComposer() {
    guard lock(m_anchor->mutex);
    clearTasks();
    m_copies.clear();
    m_readers.clear();
}

void zelAudioComposer::loadOffset() {
    guard lock(m_anchor->mutex);
    m_offset = engineTimingRecord().audioCompositionOffset;
}

int zelAudioComposer::onUnit(std::unique_ptr<zelChannelUnit> unit) {
    guard lock(m_anchor->mutex);
    if (unit)
        presentUnit(std::move(unit));
    return 0;
}

void zelAudioComposer::present(std::unique_ptr<zelChannelUnit> unit) {
    unit->time += m_offset;
    if (m_channel)
        m_channel->notePresented(unit->generation, unit->time, unit->mediaTime,
                                 soundLengthMs(*unit));
    std::unique_ptr<zelChannelUnit> copy(new (std::nothrow) zelChannelUnit);
    if (copy)
        copy->buffer.reset(new (std::nothrow) zelUInt8[unit->capacity > 0 ? unit->capacity : 1]);
    if (!copy || !copy->buffer) {
        returnUnit(std::move(unit));
        return;
    }
    std::memcpy(copy->buffer.get(), unit->buffer.get(), unit->size);
    copy->capacity = unit->capacity;
    copy->data = copy->buffer.get();
    copy->size = unit->size;
    copy->time = unit->time;
    copy->mediaTime = unit->mediaTime;
    copy->sequence = unit->sequence;
    copy->lockCount = unit->lockCount;
    copy->skip = unit->skip;
    if (m_channel)
        m_channel->stats().countComposed(unit->size > 32 ? unit->size - 32 : 0, now());
    returnUnit(std::move(unit));
    if (m_cutHeadPending) {
        if (!startAfterCut(*copy))
            return;
    } else if (m_fadeInDone != 0) {
        fadeInOn(*copy);
    }
    m_copies.push_back(std::move(copy));
    dropPassed();
}

void zelAudioComposer::cutAhead(zelInt64 cutAt) {
    // What a reader has taken (or holds) plays as it is.
    size_t taken = 0;
    for (const auto& entry : m_readers)
        taken = std::max(taken, entry.second.position);
    while (m_copies.size() > taken && m_copies.back()->time >= cutAt &&
           m_copies.back()->lockCount == 0)
        m_copies.pop_back();
    m_cutAt = cutAt;
    m_cutHeadPending = true;
    if (m_copies.size() <= taken || m_copies.back()->lockCount != 0)
        return;
    zelChannelUnit& last = *m_copies.back();
    SoundShape shape;
    if (!soundShape(last, shape) || shape.frames == 0)
        return;
    const zelInt64 keptMs = cutAt - last.time;
    const auto kept = static_cast<zelUInt32>(std::min<zelInt64>(
        shape.frames, (keptMs * static_cast<zelInt64>(shape.rate) + 500) / 1000));
    last.size = zelCompositionUnit::audioHeaderSize + kept * shape.frameBytes;
    // The fade ends at the cut. Where the last copy keeps less than a fade, it begins in the
    // copies before, those no reader has taken: a fade over a few frames would click.
    const zelUInt32 length = cutFadeFrames(shape.rate);
    const zelUInt32 fading = std::min(kept, length);
    zelUInt32 total = fading;
    std::vector<std::pair<zelChannelUnit*, zelUInt32>> before; // copy, frames at its end
    auto it = std::prev(m_copies.end());
    for (size_t index = m_copies.size() - 1; total < length && index > taken; --index) {
        --it;
        SoundShape earlier;
        if ((*it)->lockCount != 0 || !soundShape(**it, earlier) ||
            earlier.frameBytes != shape.frameBytes || earlier.frames == 0)
            break;
        const zelUInt32 take = std::min(earlier.frames, length - total);
        before.emplace_back(it->get(), take);
        total += take;
    }
    zelUInt32 done = 0;
    for (auto copy = before.rbegin(); copy != before.rend(); ++copy) {
        SoundShape earlier;
        soundShape(*copy->first, earlier);
        ramp(copy->first->buffer.get() + zelCompositionUnit::audioHeaderSize +
                 (earlier.frames - copy->second) * shape.frameBytes,
             copy->second, shape.frameBytes, total, false, done);
        done += copy->second;
    }
    ramp(last.buffer.get() + zelCompositionUnit::audioHeaderSize + (kept - fading) * shape.frameBytes,
         fading, shape.frameBytes, total, false, done);
}

bool zelAudioComposer::startAfterCut(zelChannelUnit& copy) {
    SoundShape shape;
    if (!soundShape(copy, shape))
        return true;
    const zelInt64 beforeMs = m_cutAt - copy.time;
    if (beforeMs > 0) {
        const zelInt64 skipped = (beforeMs * static_cast<zelInt64>(shape.rate) + 500) / 1000;
        if (skipped >= static_cast<zelInt64>(shape.frames))
            return false; // wholly before the cut: the next copy starts the new sound
        const zelUInt32 skip = static_cast<zelUInt32>(skipped);
        zelUInt8* payload = copy.buffer.get() + zelCompositionUnit::audioHeaderSize;
        std::memmove(payload, payload + skip * shape.frameBytes,
                     (shape.frames - skip) * shape.frameBytes);
        shape.frames -= skip;
        copy.size = zelCompositionUnit::audioHeaderSize + shape.frames * shape.frameBytes;
        copy.time = m_cutAt;
        copy.mediaTime += static_cast<double>(skip) / shape.rate;
    }
    const zelUInt32 length = cutFadeFrames(shape.rate);
    ramp(copy.buffer.get() + zelCompositionUnit::audioHeaderSize, std::min(length, shape.frames),
         shape.frameBytes, length, true);
    // A copy shorter than the fade: the next ones go on with it.
    m_fadeInDone = shape.frames < length ? shape.frames : 0;
    m_cutHeadPending = false;
    return true;
}

void zelAudioComposer::fadeInOn(zelChannelUnit& copy) {
    SoundShape shape;
    const zelUInt32 length = soundShape(copy, shape) ? cutFadeFrames(shape.rate) : 0;
    if (m_fadeInDone >= length) {
        m_fadeInDone = 0;
        return;
    }
    const zelUInt32 frames = std::min(length - m_fadeInDone, shape.frames);
    ramp(copy.buffer.get() + zelCompositionUnit::audioHeaderSize, frames, shape.frameBytes, length,
         true, m_fadeInDone);
    m_fadeInDone = m_fadeInDone + frames < length ? m_fadeInDone + frames : 0;
}

void zelAudioComposer::dropPassed() {
    // Without readers nobody frees the copies: those whose time has passed go.
    if (!m_readers.empty())
        return;
    const zelInt64 current = now();
    while (!m_copies.empty() && m_copies.front()->time < current &&
           m_copies.front()->lockCount == 0) {
        m_copies.pop_front();
        if (!m_hadReader)
            ++m_unreadDrops;
    }
}

zelUInt32 zelAudioComposer::takeUnreadDrops() {
    guard lock(m_anchor->mutex);
    return std::exchange(m_unreadDrops, 0u);
}

zelCompositionUnit* zelAudioComposer::lockCurrent(zelUInt32 readerId) {
    guard lock(m_anchor->mutex);
    Reader& reader = m_readers.emplace(readerId, Reader()).first->second;
    m_hadReader = true;
    if (reader.position >= m_copies.size())
        return nullptr;
    auto it = m_copies.begin();
    std::advance(it, static_cast<long>(reader.position));
    ++(*it)->lockCount;
    ++reader.position;
    reader.holding = true;
    return it->get();
}

void zelAudioComposer::unlockCurrent(zelUInt32 readerId) {
    guard lock(m_anchor->mutex);
    const auto reader = m_readers.find(readerId);
    if (reader == m_readers.end())
        return;
    if (reader->second.holding && reader->second.position > 0 &&
        reader->second.position <= m_copies.size()) {
        auto it = m_copies.begin();
        std::advance(it, static_cast<long>(reader->second.position - 1));
        if ((*it)->lockCount > 0)
            --(*it)->lockCount;
    }
    reader->second.holding = false;
    if (firstDone())
        dropFirst();
}

bool zelAudioComposer::firstDone() const {
    if (m_copies.size() < 2)
        return false;
    const auto second = std::next(m_copies.begin());
    if (now() < (*second)->time || m_copies.front()->lockCount > 0)
        return false;
    for (const auto& entry : m_readers)
        if (entry.second.position == 0)
            return false;
    return true;
}

void zelAudioComposer::removeReader(zelUInt32 readerId) {
    guard lock(m_anchor->mutex);
    if (m_readers.erase(readerId) == 0)
        return;
    // A reader that stopped reading held back every copy after its place, which the others may
    // have had long since. The audio engine makes a new source, a new reader, when a
    // presentation plays again from its start; the copies must not wait for the old one.
    if (m_readers.empty()) {
        dropPassed();
        return;
    }
    while (firstDone())
        dropFirst();
}

void zelAudioComposer::dropFirst() {
    m_copies.pop_front();
    for (auto& entry : m_readers)
        --entry.second.position; // every position is past the first
}

void zelAudioComposer::releaseUnit(zelCompositionUnit* unit) {
    guard lock(m_anchor->mutex);
    for (auto it = m_copies.begin(); it != m_copies.end(); ++it) {
        if (it->get() != unit)
            continue;
        const size_t index = static_cast<size_t>(std::distance(m_copies.begin(), it));
        m_copies.erase(it);
        // Readers past the removed copy keep their place in what follows it.
        for (auto& reader : m_readers) {
            if (reader.second.position == index + 1)
                reader.second.holding = false; // what it held is gone
            if (reader.second.position > index)
                --reader.second.position;
        }
        return;
    }
}

int zelAudioComposer::endOfStream() {
    guard lock(m_anchor->mutex);
    setEnded(true);
    if (m_channel)
        m_channel->stats().setPlaying(false);
    m_tasks->startNext();
    return 0;
}

void zelAudioComposer::shiftTimes(zelInt64 delta) {
    guard lock(m_anchor->mutex);
    if (m_channel)
        m_channel->shiftPresented(delta);
    for (auto& copy : m_copies)
        copy->time += delta;
    m_timeShift += delta;
}

bool zelAudioComposer::isPaused() const {
    guard lock(m_anchor->mutex);
    return m_playState == paused;
}

bool zelAudioComposer::isHalted() const {
    guard lock(m_anchor->mutex);
    return m_playState == stopped || (m_playState == seeking && !m_timedCut);
}

zelUInt32 zelAudioComposer::cutCount() const {
    guard lock(m_anchor->mutex);
    return m_cuts;
}

bool zelAudioComposer::isCutAsked() const {
    guard lock(m_anchor->mutex);
    return m_channel != nullptr && m_channel->isCutRequested();
}

bool zelAudioComposer::isStopped() const {
    guard lock(m_anchor->mutex);
    return m_playState == stopped;
}

zelInt64 zelAudioComposer::getTimeShift() const {
    guard lock(m_anchor->mutex);
    return m_timeShift;
}

size_t zelAudioComposer::copyCount() const {
    guard lock(m_anchor->mutex);
    return m_copies.size();
}

void zelAudioComposer::onPlayState(zelInt32 code) {
    guard lock(m_anchor->mutex);
    if ((code == stopped || code == seeking) && code != m_playState)
        ++m_cuts;
    if (code == seeking && code != m_playState) {
        // A seek told ahead of its time: the sound before it plays on up to that time.
        const zelInt64 at = m_stateTime.load();
        m_timedCut = at > now();
        m_cutHeadPending = false;
        m_fadeInDone = 0;
        if (m_timedCut)
            cutAhead(at);
    } else if (code != seeking) {
        m_timedCut = false;
        if (code == stopped) {
            m_cutHeadPending = false;
            m_fadeInDone = 0;
        }
    }
    m_playState = code;
    if (code != playing) {
        clearTasks();
        setEnded(false);
    }
}
