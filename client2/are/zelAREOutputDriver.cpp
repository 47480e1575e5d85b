#include "client2/are/zelAREOutputDriver.h"

#include "client2/are/zelAREDebugTrace.h"
#include "client2/are/zelAREMixVoices.h"
#include "client2/are/zelAREStream.h"
#include "client2/engine/zelUserInterface.h"
#include "runtime/zelClock.h"
#include "runtime/zelResults.h"
#include "runtime/zelThread.h"
#include "runtime/zelThreadSignal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr zelUInt32 defaultLatencyMs = 150;
constexpr int passIntervalMs = 75;
constexpr int startWaitMs = 10000;
constexpr int stopWaitMs = 5000;
// A timing report further than this from the expected position asks for resynchronisation.
constexpr zelInt64 resyncThresholdFrames = 200;

zelInt16 sampleAt(const zelUInt8* p) {
    return zelInt16(zelUInt16(p[0]) | zelUInt16(p[1]) << 8);
}

void storeAt(zelUInt8* p, zelInt16 value) {
    p[0] = zelUInt8(zelUInt16(value) & 0xFF);
    p[1] = zelUInt8(zelUInt16(value) >> 8);
}

void fillThunk(void* context, zelUInt8* output, zelUInt32 bytes) {
    static_cast<zelAREOutputDriver*>(context)->fill(output, bytes);
}

} // namespace

zelAREOutputDriver::zelAREOutputDriver(std::unique_ptr<zelAREOutputDevice> device)
    : m_device(std::move(device)) {}

zelAREOutputDriver::~zelAREOutputDriver() {
    stop();
}

void zelAREOutputDriver::onSourceTiming(const zelARESourceTiming& timing) {
    const zelInt64 difference = timing.actual - timing.expected;
    if (difference > resyncThresholdFrames || difference < -resyncThresholdFrames)
        requestResync(0, 0);
}

int zelAREOutputDriver::start(const zelAREFormat* format, zelUInt32 latencyMs, zelWidget*,
                              zelUserInterface* log) {
    if (m_thread)
        return zel::result::nothingToDo;
    configure(format, latencyMs, log);
    m_stopEvent.reset(createThreadSignal());
    m_startedEvent.reset(createThreadSignal());
    m_endedEvent.reset(createThreadSignal());
    m_thread.reset(createThread(zel::priority::normal));
    if (!m_stopEvent || !m_startedEvent || !m_endedEvent || !m_thread ||
        m_stopEvent->create(false, false) != zel::result::success ||
        m_startedEvent->create(false, false) != zel::result::success ||
        m_endedEvent->create(true, false) != zel::result::success ||
        m_thread->start(&zelAREOutputDriver::threadEntry, this) != zel::result::success) {
        m_thread.reset();
        m_stopEvent.reset();
        m_startedEvent.reset();
        m_endedEvent.reset();
        return zel::result::failure;
    }
    if (m_startedEvent->wait(startWaitMs) != zel::wait::signalled)
        return zel::are::startTimedOut;
    return m_startResult.load();
}

void zelAREOutputDriver::configure(const zelAREFormat* format, zelUInt32 latencyMs,
                                   zelUserInterface* log) {
    const zelMutexGuard guard(m_lock);
    m_log = log;
    m_pendingFormat = format != nullptr ? *format : zelAREFormat{44100, 16, 2};
    m_latencyArgument = latencyMs;
}

unsigned zelAREOutputDriver::threadEntry(void* self) {
    return static_cast<zelAREOutputDriver*>(self)->run();
}

unsigned zelAREOutputDriver::run() {
    int result;
    {
        const zelMutexGuard guard(m_lock);
        result = initialise();
    }
    m_startResult.store(result);
    if (result != 0) {
        m_device->threadEnding();
        m_startedEvent->set();
        m_endedEvent->set();
        return unsigned(-1);
    }
    m_running.store(true);
    m_startedEvent->set();
    if (!m_device->raiseThreadPriority())
        zel::are::debugTrace("Audio rendering engine error, unable to raise thread priority");
    while (m_running.load()) {
        {
            const zelMutexGuard guard(m_lock);
            if (!pass())
                break;
        }
        if (m_stopEvent->wait(passIntervalMs) == zel::wait::signalled)
            break;
    }
    m_running.store(false);
    m_device->threadEnding();
    m_endedEvent->set();
    return 0;
}

int zelAREOutputDriver::initialise() {
    zelAREFormat format = m_pendingFormat;
    if (format.bytesPerFrame() == 0 || format.rate == 0)
        format = zelAREFormat{44100, 16, 2};
    const zelUInt32 bytesPerFrame = format.bytesPerFrame();
    m_format = format;
    m_rate.store(format.rate);
    m_latencyMs = m_latencyArgument > 0 ? m_latencyArgument : defaultLatencyMs;
    m_latencyBytes = m_latencyMs * format.rate / 1000 * bytesPerFrame;
    m_bufferSize = bytesPerFrame * format.rate;
    // The latency must leave room for the device's own buffer in the ring.
    m_latencyBytes = std::min(m_latencyBytes, m_bufferSize / 2 / bytesPerFrame * bytesPerFrame);
    m_stagingSize = std::max(m_latencyBytes + 200, 2 * (format.rate * 30 / 1000) * bytesPerFrame);

    auto main = std::unique_ptr<Voice>(new (std::nothrow) Voice);
    if (!main)
        return zel::are::outOfMemory;
    try {
        main->ring.assign(m_bufferSize, 0);
        main->staging.assign(m_stagingSize, 0);
        m_ids.reserve(1);
        m_flags.reserve(1);
        m_targets.reserve(1);
    } catch (const std::bad_alloc&) {
        return zel::are::outOfMemory;
    }
    main->id = 0;
    main->flags = format.channels == 1 ? zel::are::monoOutputFlags : zel::are::ordinaryVoiceFlags;
    {
        const std::lock_guard<std::mutex> rings(m_ringLock);
        m_voices.clear();
        m_voices.push_back(std::move(main));
        m_deviceFrames = 0;
    }
    m_ids.assign(1, 0);
    m_flags.assign(1, m_voices[0]->flags);
    m_targets.assign(1, nullptr);
    if (m_log != nullptr)
        m_log->log("Audio output sampling rate is %u Hz\n", unsigned(format.rate));

    const int opened = m_device->open(format, &fillThunk, this);
    if (opened != 0) {
        if (m_log != nullptr)
            m_log->log("Audio output device: %s\n", m_device->getError());
        const std::lock_guard<std::mutex> rings(m_ringLock);
        m_voices.clear();
        m_ids.clear();
        m_flags.clear();
        m_targets.clear();
        return opened;
    }
    m_deviceOpen = true;
    const std::lock_guard<std::mutex> rings(m_ringLock);
    m_heldBytes = std::min(m_device->getHeldBytes(), m_bufferSize - bytesPerFrame);
    m_voices[0]->playing = true;
    return 0;
}

void zelAREOutputDriver::cursors(const Voice& voice, zelUInt32& play, zelUInt32& write) {
    const std::lock_guard<std::mutex> rings(m_ringLock);
    play = voice.play;
    const zelUInt32 size = zelUInt32(voice.ring.size());
    write = voice.playing && size != 0 ? (play + m_heldBytes) % size : play;
}

void zelAREOutputDriver::resynchronise(zelInt64 passTime) {
    m_resyncRequested = false;
    zelUInt32 play;
    zelUInt32 write;
    cursors(*m_voices[0], play, write);
    {
        const std::lock_guard<std::mutex> rings(m_ringLock);
        m_deviceFramesAtResync = m_deviceFrames;
    }
    m_lastPlay = play;
    m_voices[0]->writePosition = write;
    m_written = (write + m_bufferSize - play) % m_bufferSize;
    m_played = 0;
    m_origin.store(passTime);
    ++m_statistics.resyncs;
}

bool zelAREOutputDriver::pass() {
    if (m_formatChangePending) {
        rebuild(m_pendingFormat);
        m_resyncRequested = true;
        m_formatChangePending = false;
    }
    if (m_voices.empty() || m_bufferSize == 0)
        return false;
    if (m_resetStatistics) {
        m_statistics = Statistics{};
        m_resetStatistics = false;
    }
    ++m_statistics.passes;
    clockNowMs(m_passTime);
    const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
    Voice& main = *m_voices[0];
    zelUInt32 play;
    zelUInt32 write;
    cursors(main, play, write);
    if (play == write)
        return true; // stopped or lost: nothing to measure

    const zelUInt32 gap = (write + m_bufferSize - play) % m_bufferSize;
    if (gap < m_estimate) {
        m_estimate = (m_estimate - (m_estimate - gap) / 100) / bytesPerFrame * bytesPerFrame;
        ++m_statistics.estimateReductions;
    } else {
        m_estimate = gap;
    }
    if (m_resyncRequested) {
        resynchronise(m_passTime);
        cursors(main, play, write);
    }
    m_played += (play + m_bufferSize - m_lastPlay) % m_bufferSize;
    m_lastPlay = play;

    if (m_played + m_estimate > m_written) {
        const zelInt64 shortfall = m_played + m_estimate - m_written;
        ++m_statistics.starvations;
        m_statistics.starvationBytes += zelUInt32(shortfall);
        m_statistics.starvationMs += zelUInt32(shortfall * 1000 / (zelInt64(m_format.rate) * bytesPerFrame));
        zel::are::debugTrace("Buffer startvation by [%d] write laytency[%d]", zelInt32(shortfall),
                             zelInt32(m_estimate));
        m_written = m_played + m_estimate;
        main.writePosition = write;
    }

    const zelUInt32 limit = (play + m_latencyBytes) % m_bufferSize;
    const zelInt64 position = main.writePosition;
    bool inside;
    if (play < limit)
        inside = position >= play && position <= limit;
    else if (play > limit)
        inside = position >= play || position <= limit;
    else
        inside = true;
    if (!inside || position < 0) {
        zel::are::debugTrace("Buffer write cursor miss-aligned play=[%d] maxwrite=[%d] rejected "
                             "write position=[%d]",
                             zelInt32(play), zelInt32(limit), zelInt32(position));
        ++m_statistics.misalignments;
        main.writePosition = write;
        for (size_t i = 1; i < m_voices.size(); ++i)
            m_voices[i]->writePosition = -1;
    }

    zelInt64 amount = zelInt64(m_latencyBytes) - m_written + m_played;
    if (amount <= 0 || m_source == nullptr)
        return true;
    const zelUInt32 w = std::min(zelUInt32(amount), m_stagingSize) / bytesPerFrame * bytesPerFrame;
    if (w == 0)
        return true;

    // Every voice gets this pass's target or none: nothing renders into an earlier pass's buffer.
    std::fill(m_targets.begin(), m_targets.end(), nullptr);
    for (size_t i = 0; i < m_voices.size(); ++i) {
        Voice& voice = *m_voices[i];
        if (voice.writePosition < 0) {
            zelUInt32 voicePlay;
            zelUInt32 voiceWrite;
            cursors(voice, voicePlay, voiceWrite);
            voice.writePosition = voiceWrite;
        }
        std::memset(voice.staging.data(), 0, w);
        voice.target = voice.staging.data();
        m_targets[i] = voice.target;
    }
    if (m_feeding) {
        m_source->render(zelUInt64(m_written) / bytesPerFrame, w / bytesPerFrame,
                         zelUInt32(m_voices.size()), m_ids.data(), m_flags.data(), m_targets.data());
    }
    for (size_t i = 0; i < m_voices.size(); ++i) {
        commit(*m_voices[i], w);
        m_voices[i]->target = nullptr;
        m_targets[i] = nullptr;
    }
    m_written += w;
    return true;
}

void zelAREOutputDriver::commit(Voice& voice, zelUInt32 bytes) {
    const std::lock_guard<std::mutex> rings(m_ringLock);
    const zelUInt32 size = zelUInt32(voice.ring.size());
    if (size == 0 || voice.writePosition < 0)
        return;
    zelUInt32 at = zelUInt32(voice.writePosition) % size;
    const zelUInt32 first = std::min(bytes, size - at);
    std::memcpy(voice.ring.data() + at, voice.staging.data(), first);
    std::memcpy(voice.ring.data(), voice.staging.data() + first, bytes - first);
    voice.writePosition = (at + bytes) % size;
}

void zelAREOutputDriver::silence(Voice& voice) {
    const std::lock_guard<std::mutex> rings(m_ringLock);
    std::fill(voice.ring.begin(), voice.ring.end(), 0);
}

void zelAREOutputDriver::fill(zelUInt8* output, zelUInt32 bytes) {
    const std::lock_guard<std::mutex> rings(m_ringLock);
    const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
    if (bytesPerFrame != 0)
        m_deviceFrames += bytes / bytesPerFrame;
    if (m_voices.empty() || !m_voices[0]->playing || m_voices[0]->ring.empty()) {
        std::memset(output, 0, bytes);
        return;
    }
    Voice& main = *m_voices[0];
    const zelUInt32 size = zelUInt32(main.ring.size());
    for (zelUInt32 done = 0; done < bytes;) {
        const zelUInt32 part = std::min(bytes - done, size - main.play);
        std::memcpy(output + done, main.ring.data() + main.play, part);
        main.play = (main.play + part) % size;
        done += part;
    }
    for (size_t i = 1; i < m_voices.size(); ++i) {
        if (m_voices[i]->playing && !m_voices[i]->ring.empty())
            mixPositioned(*m_voices[i], output, bytes);
    }
}

void zelAREOutputDriver::mixPositioned(Voice& voice, zelUInt8* output, zelUInt32 bytes) {
    // Listener at the origin facing +z, +x to the right; full level within 1 unit, then 1/d.
    const float distance = std::sqrt(voice.x * voice.x + voice.y * voice.y + voice.z * voice.z);
    const float gain = distance > 1.0f ? 1.0f / distance : 1.0f;
    const float pan = distance > 0.0f ? std::clamp(voice.x / distance, -1.0f, 1.0f) : 0.0f;
    const float angle = (pan + 1.0f) * float(M_PI) / 4.0f;
    const float leftGain = gain * std::cos(angle) * float(M_SQRT2);
    const float rightGain = gain * std::sin(angle) * float(M_SQRT2);
    const zelUInt32 size = zelUInt32(voice.ring.size());
    const zelUInt32 channels = m_format.channels;
    const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
    for (zelUInt32 at = 0; at + bytesPerFrame <= bytes; at += bytesPerFrame) {
        const zelUInt8* in = voice.ring.data() + voice.play;
        zelUInt8* out = output + at;
        if (channels >= 2) {
            const float mono = (float(sampleAt(in)) + float(sampleAt(in + 2))) * 0.5f;
            storeAt(out, zel::are::saturate16(sampleAt(out) + zelInt32(std::lround(mono * leftGain))));
            storeAt(out + 2,
                    zel::are::saturate16(sampleAt(out + 2) + zelInt32(std::lround(mono * rightGain))));
        } else {
            storeAt(out, zel::are::saturate16(sampleAt(out) + zelInt32(std::lround(sampleAt(in) * gain))));
        }
        voice.play = (voice.play + bytesPerFrame) % size;
    }
}

int zelAREOutputDriver::rebuild(const zelAREFormat& format) {
    if (format == m_format || format.bytesPerFrame() == 0 || format.rate == 0)
        return 0;
    if (m_deviceOpen) {
        m_device->close();
        m_deviceOpen = false;
    }
    const zelUInt32 bytesPerFrame = format.bytesPerFrame();
    const zelUInt32 bufferSize = bytesPerFrame * format.rate;
    const zelUInt32 latencyBytes = std::min(m_latencyMs * format.rate / 1000 * bytesPerFrame,
                                            bufferSize / 2 / bytesPerFrame * bytesPerFrame);
    const zelUInt32 stagingSize =
        std::max(latencyBytes + 200, 2 * (format.rate * 30 / 1000) * bytesPerFrame);
    {
        const std::lock_guard<std::mutex> rings(m_ringLock);
        try {
            for (auto& voice : m_voices) {
                voice->ring.assign(bufferSize, 0);
                voice->staging.assign(stagingSize, 0);
                voice->play = 0;
                voice->playing = false;
                voice->writePosition = -1;
            }
        } catch (const std::bad_alloc&) {
            m_voices.clear();
            return zel::are::outOfMemory;
        }
        m_format = format;
        m_bufferSize = bufferSize;
        m_stagingSize = stagingSize;
        m_latencyBytes = latencyBytes;
        m_voices[0]->flags = format.channels == 1 ? zel::are::monoOutputFlags : zel::are::ordinaryVoiceFlags;
    }
    m_flags[0] = m_voices[0]->flags;
    m_rate.store(format.rate);
    if (m_log != nullptr)
        m_log->log("Audio output sampling rate set to %u Hz\n", unsigned(format.rate));
    const int opened = m_device->open(format, &fillThunk, this);
    if (opened != 0) {
        // The next pass finds no main buffer and the thread ends.
        const std::lock_guard<std::mutex> rings(m_ringLock);
        m_voices.clear();
        return opened;
    }
    m_deviceOpen = true;
    {
        const std::lock_guard<std::mutex> rings(m_ringLock);
        m_heldBytes = std::min(m_device->getHeldBytes(), m_bufferSize - bytesPerFrame);
        for (auto& voice : m_voices)
            voice->playing = true;
    }
    m_voices[0]->writePosition = 0;
    m_lastPlay = 0;
    m_played = 0;
    m_written = 0;
    m_estimate = 0;
    m_resyncRequested = true;
    m_origin.store(0);
    m_passTime = 0;
    return 0;
}

int zelAREOutputDriver::openVoice(zelUInt32 voiceId, zelUInt32 flags) {
    const zelMutexGuard guard(m_lock);
    if (m_bufferSize == 0 || m_voices.empty())
        return zel::are::deviceUnavailable;
    auto voice = std::unique_ptr<Voice>(new (std::nothrow) Voice);
    if (!voice)
        return zel::are::outOfMemory;
    try {
        voice->ring.assign(m_bufferSize, 0);
        voice->staging.assign(m_stagingSize, 0);
        m_ids.reserve(m_voices.size() + 1);
        m_flags.reserve(m_voices.size() + 1);
        m_targets.reserve(m_voices.size() + 1);
        const std::lock_guard<std::mutex> rings(m_ringLock);
        m_voices.reserve(m_voices.size() + 1);
    } catch (const std::bad_alloc&) {
        return zel::are::outOfMemory;
    }
    voice->id = voiceId;
    voice->flags = flags;
    voice->writePosition = -1;
    m_ids.push_back(voiceId);
    m_flags.push_back(flags);
    m_targets.push_back(nullptr);
    const std::lock_guard<std::mutex> rings(m_ringLock);
    voice->playing = m_deviceOpen;
    m_voices.push_back(std::move(voice));
    return 0;
}

int zelAREOutputDriver::setFormat(const zelAREFormat& format) {
    const zelMutexGuard guard(m_lock);
    if (format != m_format) {
        m_pendingFormat = format;
        m_formatChangePending = true;
    }
    return 0;
}

bool zelAREOutputDriver::isFormatChangePending() {
    const zelMutexGuard guard(m_lock);
    return m_formatChangePending;
}

void zelAREOutputDriver::setSource(zelAREStream* source) {
    const zelMutexGuard guard(m_lock);
    m_source = source;
}

void zelAREOutputDriver::stop() {
    {
        const std::lock_guard<std::mutex> rings(m_ringLock);
        for (auto& voice : m_voices)
            voice->playing = false;
    }
    m_running.store(false);
    if (m_thread) {
        m_stopEvent->set();
        m_endedEvent->wait(stopWaitMs);
        // The thread's last steps after its ended signal are its return.
        for (int waited = 0; !m_thread->isFinished() && waited < stopWaitMs; ++waited)
            sleepMs(1);
        m_thread.reset();
        m_stopEvent.reset();
        m_startedEvent.reset();
        m_endedEvent.reset();
    }
    const zelMutexGuard guard(m_lock);
    if (m_deviceOpen) {
        m_device->close();
        m_deviceOpen = false;
    }
    if (!m_voices.empty())
        silence(*m_voices[0]);
}

zelInt64 zelAREOutputDriver::getPlayTime() {
    const zelMutexGuard guard(m_lock);
    return m_played;
}

zelInt64 zelAREOutputDriver::getBytesWritten() {
    const zelMutexGuard guard(m_lock);
    return m_written;
}

zelInt64 zelAREOutputDriver::timeToStreamOffset(zelInt64 timeMs) const {
    const zelInt64 origin = m_origin.load();
    if (timeMs < origin)
        return 0;
    return zelInt64(zelUInt64(timeMs - origin) * m_rate.load() / 1000);
}

int zelAREOutputDriver::setVoiceVolume(zelUInt32, float) {
    const zelMutexGuard guard(m_lock);
    return 0;
}

int zelAREOutputDriver::setVoicePosition(zelUInt32 voiceId, float x, float y, float z) {
    const zelMutexGuard guard(m_lock);
    const std::lock_guard<std::mutex> rings(m_ringLock);
    for (auto& voice : m_voices) {
        if (voice->id == voiceId && voiceId != 0) {
            voice->x = x;
            voice->y = y;
            voice->z = z;
        }
    }
    return 0;
}

void zelAREOutputDriver::requestResync(zelInt32, zelInt32) {
    const zelMutexGuard guard(m_lock);
    m_resyncRequested = true;
}

void zelAREOutputDriver::resetStatistics() {
    const zelMutexGuard guard(m_lock);
    m_resetStatistics = true;
}

void zelAREOutputDriver::resume() {
    const zelMutexGuard guard(m_lock);
    m_feeding = true;
}

void zelAREOutputDriver::pause() {
    const zelMutexGuard guard(m_lock);
    m_feeding = false;
}

zelAREOutputDriver::Statistics zelAREOutputDriver::getStatistics() {
    const zelMutexGuard guard(m_lock);
    return m_statistics;
}

zelUInt32 zelAREOutputDriver::getVoiceFlags(size_t index) {
    const zelMutexGuard guard(m_lock);
    return index < m_voices.size() ? m_voices[index]->flags : 0;
}

size_t zelAREOutputDriver::getVoiceCount() {
    const zelMutexGuard guard(m_lock);
    return m_voices.size();
}

zelUInt64 zelAREOutputDriver::getDeviceFrames() {
    const std::lock_guard<std::mutex> rings(m_ringLock);
    return m_deviceFrames;
}

zelUInt64 zelAREOutputDriver::getDeviceFramesAtResync() {
    const zelMutexGuard guard(m_lock);
    return m_deviceFramesAtResync;
}

std::unique_ptr<zelAREDriver> createAudioDriver() {
    std::unique_ptr<zelAREOutputDevice> device = createAudioOutputDevice();
    if (!device)
        return nullptr;
    return std::unique_ptr<zelAREDriver>(new (std::nothrow) zelAREOutputDriver(std::move(device)));
}
