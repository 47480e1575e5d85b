/*
 * Ties the audio graph to its output driver and keeps the list of voices being mixed in step with
 * the voice table. Until openOutput has made a driver, the playback calls do nothing. Voices are
 * added by openVoices, become active through routeVoices and leave by closeVoices. Each of these
 * changes the table or routes under a zelAREGraphGuard, and the last two finish with
 * rebuildActive.
 */
#include "client2/are/zelARESink.h"

#include "client2/are/zelAREDriver.h"

#include <algorithm>
#include <new>

zelARESink::zelARESink(zelUserInterface* log) : zelAREMix(nullptr, log) {
    // The base is given a null root because the sink is itself the root its sources reach the
    // driver through.
    setRootToSelf(this);
}

zelARESink::~zelARESink() {
    if (m_driver) {
        m_driver->stop();
        m_driver.reset();
    }
}

int zelARESink::openOutput(const zelAREFormat* format, zelUInt32 latencyMs, zelWidget* widget,
                           DriverFactory factory, bool deviceWithFirstSound) {
    const int opened = open(format);
    m_driver = factory != nullptr ? factory() : createAudioDriver();
    if (!m_driver)
        return zel::are::outOfMemory;
    if (opened == 0)
        m_driver->setSource(this);
    if (deviceWithFirstSound)
        m_driver->openDeviceWithFirstSound();
    return m_driver->start(format, latencyMs, widget, getLog());
}

int zelARESink::setFormat(const zelAREFormat& format) {
    // The driver decides first: when it refuses with a negative result, the stream keeps its old
    // format and the two still agree.
    if (m_driver) {
        const int result = m_driver->setFormat(format);
        if (result < 0)
            return result;
    }
    return zelAREStream::setFormat(format);
}

void zelARESink::rebuildActive() {
    // Room was reserved for every voice of the table, so nothing here allocates.
    m_activeIds.clear();
    m_activeFlags.clear();
    m_activeBuffers.clear();
    m_groups.clear();
    if (!m_voices.empty())
        m_groups.push_back(Group{m_voices.front().output, 0, 0});
    const std::vector<zelUInt32>& inputs = routeInputs();
    for (const Voice& voice : m_voices) {
        if (std::find(inputs.begin(), inputs.end(), voice.id) == inputs.end())
            continue;
        // A group is a run of neighbouring voices with one output, so voices sharing an output
        // must stand together in the table. Routed voices with outputs 0, 0, 7 give the groups {0,
        // 0, 2} and {7, 2, 1}: output, first active index, count.
        if (voice.output != m_groups.back().output)
            m_groups.push_back(Group{voice.output, zelUInt32(m_activeIds.size()), 0});
        m_activeIds.push_back(voice.id);
        m_activeFlags.push_back(voice.flags);
        m_activeBuffers.push_back(voice.buffer.get());
        ++m_groups.back().count;
    }
}

int zelARESink::routeVoices(const zelUInt32* inIds, const zelUInt32* outIds, zelUInt32 count) {
    const zelAREGraphGuard guard(*this);
    // The base goes first, since rebuildActive picks the active voices from the routes it stores.
    const int result = zelAREStream::routeVoices(inIds, outIds, count);
    if (result != 0)
        return result;
    if (reserveActive(m_voices.size() + 1) != 0)
        return zel::are::outOfMemory;
    rebuildActive();
    return 0;
}

int zelARESink::openVoices(zelUInt32* ids, const zelUInt32* flags, zelUInt32 count) {
    // All memory is obtained before ids are taken or the driver is called, so running out here
    // changes nothing.
    MixingBuffers buffers;
    if (makeMixingBuffers(count, buffers) != 0)
        return zel::are::outOfMemory;
    std::vector<zelUInt32> outputs;
    try {
        outputs.assign(count, 0);
    } catch (const std::bad_alloc&) {
        return zel::are::outOfMemory;
    }
    const zelAREGraphGuard guard(*this);
    for (zelUInt32 i = 0; i < count; ++i)
        ids[i] = takeVoiceId();
    int driverResult = 0;
    for (zelUInt32 i = 0; i < count; ++i) {
        const zelUInt32 voiceFlags = flags != nullptr ? flags[i] : 0;
        if ((voiceFlags & zel::are::positionedVoice) == 0)
            continue;
        if (m_driver) {
            driverResult = m_driver->openVoice(ids[i], voiceFlags);
            if (driverResult < 0)
                return driverResult;
        }
        // A positioned voice's output is its own id, any other's stays 0: ids 5 and 6 with only
        // the second positioned give outputs 0 and 6.
        outputs[i] = ids[i];
    }
    const int result = insertVoices(ids, outputs.data(), flags, count, buffers);
    if (result != 0)
        return result;
    // The voices take part in mixing once the caller routes them.
    return driverResult;
}

int zelARESink::closeVoices(const zelUInt32* ids, zelUInt32 count) {
    const zelAREGraphGuard guard(*this);
    for (zelUInt32 i = 0; i < count; ++i) {
        const auto it = std::find_if(m_voices.rbegin(), m_voices.rend(),
                                     [id = ids[i]](const Voice& v) { return v.id == id; });
        // A reverse iterator's base() lies one element past it, so stepping on once more gives the
        // forward iterator of the found voice itself.
        if (it != m_voices.rend())
            m_voices.erase(std::next(it).base());
    }
    // A closed voice's route would only grow the table; groups index the active list, so both
    // are rebuilt rather than left pointing at closed voices.
    dropRouteInputs(ids, count);
    rebuildActive();
    return 0;
}

void zelARESink::pause() {
    if (m_driver)
        m_driver->pause();
}

void zelARESink::resume() {
    if (m_driver)
        m_driver->resume();
}

void zelARESink::expectPause(zelInt64 atMs) {
    if (m_driver)
        m_driver->expectPause(atMs);
}

void zelARESink::expectPlay(zelInt64 atMs) {
    if (m_driver)
        m_driver->expectPlay(atMs);
}

void zelARESink::expectCut(zelInt64 atMs) {
    if (m_driver)
        m_driver->expectCut(atMs);
}

// Without a driver every time maps to 0, which zelARESource::render treats as the timeline's
// start.
zelInt64 zelARESink::timeToStreamOffset(zelInt64 timeMs) const {
    return m_driver ? m_driver->timeToStreamOffset(timeMs) : 0;
}

// The driver is stopped but kept, so getDriver() still returns it.
void zelARESink::stopDriver() {
    if (m_driver)
        m_driver->stop();
}
