/*
 * Carries a live stream's access units from the source's thread to the one consumer. putAccessUnit
 * and endOfStream append entries to the queue, and readNextAU waits for the first one and keeps
 * its unit in m_current until a later entry arrives. The queue's mutex covers the entries and
 * their totals; m_current lies outside it and belongs to the consumer's side. Units that are
 * dropped, replaced or left over go through giveBack to the pool.
 */
#include "server/mediaSvc/trackReaderImplLive.h"

#include "m4ff/zelM4FFESDescriptor.h"
#include "server/mediaSvc/logSink.h"
#include "server/mediaSvc/uplink.h"

#include <chrono>
#include <new>

namespace zel::mediaSvc {

// The caller must hold the lock from lock(). Byte and duration totals change together with the
// entries, so take has to subtract exactly what is added here; an end mark has no unit and counts
// for nothing.
void trackReaderQueue::append(entry item, std::unique_lock<std::mutex>& /*held*/) {
    if (item.unit) {
        m_bytes += item.unit->payloadLength();
        m_duration += item.unit->duration;
    }
    m_entries.push_back(std::move(item));
    m_signal.notify_all();
}

// Waiting releases `held` and takes it again before returning, so a producer can append meanwhile.
// The predicate makes a spurious wakeup wait on.
trackReaderQueue::entry trackReaderQueue::take(std::unique_lock<std::mutex>& held, int waitMs) {
    const auto ready = [this] { return !m_entries.empty(); };
    if (waitMs < 0)
        m_signal.wait(held, ready);
    else if (!m_signal.wait_for(held, std::chrono::milliseconds(waitMs), ready))
        return entry();
    entry first = std::move(m_entries.front());
    m_entries.pop_front();
    if (first.unit) {
        m_bytes -= first.unit->payloadLength();
        m_duration -= first.unit->duration;
    }
    return first;
}

bool trackReaderQueue::waitReady(std::unique_lock<std::mutex>& held, int waitMs) {
    const auto ready = [this] { return !m_entries.empty(); };
    if (waitMs < 0) {
        m_signal.wait(held, ready);
        return true;
    }
    return m_signal.wait_for(held, std::chrono::milliseconds(waitMs), ready);
}

// Time scale and decoder configuration are asked of the owner once, here, so the owner must know
// esId by now. If it cannot fill the configuration, decoderConfigAt returns null.
trackReaderImplLive::trackReaderImplLive(uplink* owner, zelUInt32 esId,
                                         std::unique_ptr<accessUnitPool> pool)
    : trackReader(owner, esId), m_pool(std::move(pool)) {
    if (!owner)
        return;
    m_timeScale = owner->timeScale(esId);
    m_config.reset(new (std::nothrow) zelM4FFDecoderConfigDescriptor());
    if (m_config && owner->fillDecoderConfig(esId, *m_config) != 0)
        m_config.reset();
}

trackReaderImplLive::~trackReaderImplLive() {
    // Units go back to the pool before it goes with the reader.
    giveBack(m_current);
    // The lock is released at the end of this body, before the members, its mutex among them, are
    // destroyed.
    auto held = m_queue.lock();
    while (m_queue.count() != 0) {
        trackReaderQueue::entry item = m_queue.take(held, 0);
        giveBack(item.unit);
    }
}

void trackReaderImplLive::giveBack(accessUnitPtr& unit) {
    if (m_pool)
        m_pool->put(unit);
    else
        unit.reset();
}

void trackReaderImplLive::putAccessUnit(accessUnitPtr& unit) {
    if (!unit)
        return;
    // The division is in whole seconds: with a scale of 90000, 359999 queued ticks give 3 and the
    // unit is accepted, 360000 give 4 and it is dropped. A scale of 0 skips the test, and with it
    // a division by zero.
    auto held = m_queue.lock();
    // Four seconds queued: the consumer has fallen behind, and the newest unit goes.
    if (m_timeScale != 0 && m_queue.queuedDuration() / m_timeScale >= queueSeconds) {
        mediaServerLog().printf(
            "trackReaderImplLive: (esid %u) dropping AU because queue is full\n", getTrack());
        giveBack(unit);
        return;
    }
    trackReaderQueue::entry item;
    item.type = trackReaderQueue::kind::unit;
    item.unit = std::move(unit);
    m_queue.append(std::move(item), held);
}

void trackReaderImplLive::endOfStream() {
    auto held = m_queue.lock();
    // What has not been read is dropped: the stream ends now.
    while (m_queue.count() != 0) {
        // An end mark queued earlier is taken out too and ends the loop, so a repeated call
        // replaces the mark instead of adding a second one.
        trackReaderQueue::entry item = m_queue.take(held, 0);
        if (item.type != trackReaderQueue::kind::unit)
            break;
        giveBack(item.unit);
    }
    trackReaderQueue::entry mark;
    mark.type = trackReaderQueue::kind::end;
    m_queue.append(std::move(mark), held);
}

bool trackReaderImplLive::waitForEntry(int waitMs) {
    auto held = m_queue.lock();
    return m_queue.waitReady(held, waitMs);
}

int trackReaderImplLive::readNextAU(const zelUInt8*& data, zelUInt32& size, zelUInt64& decodingTime,
                                    zelUInt64& compositionTime, zelUInt32& duration,
                                    zelUInt32& flags) {
    trackReaderQueue::entry item;
    {
        auto held = m_queue.lock();
        // The lock is held only for the take, and the previous unit is given back after it, so the
        // data handed out last stay valid while this call waits.
        item = m_queue.take(held, -1);
    }
    giveBack(m_current);
    switch (item.type) {
    case trackReaderQueue::kind::unit:
        m_current = std::move(item.unit);
        data = m_current->payload();
        size = m_current->payloadLength();
        decodingTime = m_current->decodingTime;
        compositionTime = m_current->compositionTime;
        duration = m_current->duration;
        flags = m_current->flags;
        return readOk;
    case trackReaderQueue::kind::end:
        return readEndOfStream;
    default:
        return readError;
    }
}

// Taken from the uplink when the reader was made: a live source's clock does not change.
zelUInt32 trackReaderImplLive::timeScale() {
    return m_timeScale;
}

// There is no sample index to search, so the time asked for counts as found. The inherited
// seekToStart passes it on to seek, which moves nothing and reports 0 as the time reached.
int trackReaderImplLive::findSampleTime(zelUInt64 time, int /*mode*/, zelUInt64& found) {
    found = time;
    return 0;
}

int trackReaderImplLive::seek(zelUInt64 /*time*/, zelUInt32& sample, zelUInt64& reached) {
    sample = 0;
    reached = 0;
    return 0;
}

zelM4FFDecoderConfigDescriptor* trackReaderImplLive::decoderConfigAt(zelUInt64 /*time*/) {
    return m_config.get();
}

std::size_t trackReaderImplLive::queuedEntries() {
    auto held = m_queue.lock();
    return m_queue.count();
}

zelUInt32 trackReaderImplLive::queuedDuration() {
    auto held = m_queue.lock();
    return m_queue.queuedDuration();
}

} // namespace zel::mediaSvc
