/*
 * Keeps process-wide records about sound output: loss counters, a note on how the output opened,
 * and an optional log of the blocks given to the device. The counters are plain atomics, while the
 * note and the log each have a mutex. The log's two flags are atomic as well, so that the noting
 * functions can leave without locking when there is nothing to record. Blocks are recorded only
 * after setDeviceLog(true), and takeDeviceLog() empties the log.
 */
#include "client2/are/zelARECounters.h"

#include "runtime/zelClock.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
std::atomic<zelUInt64> dropped{0};
std::atomic<zelUInt64> late{0};
std::atomic<zelUInt64> starved{0};
std::atomic<zelUInt64> starvedUs{0};
std::mutex noteLock;
zel::are::OutputNote note;
std::atomic<bool> deviceLogOn{false};
std::mutex deviceLogLock;
std::vector<zel::are::DeviceBlock> deviceLog;
bool deviceLogFull = false;
std::atomic<bool> deviceSoundKept{false};
zelUInt64 deviceSoundFrame = 0;           // guarded by deviceLogLock
std::vector<zelUInt8> deviceSoundBytes;   // guarded by deviceLogLock
// An hour of 10 ms blocks: a run that logs longer keeps its first hour.
constexpr std::size_t deviceLogLimit = 360000;
} // namespace

namespace zel::are {

// Each counter is loaded by itself, so a copy made while another thread counts may hold a gap
// whose length is not added yet.
RunCounters runCounters() {
    RunCounters counters;
    counters.dropped = dropped.load();
    counters.late = late.load();
    counters.starved = starved.load();
    counters.starvedUs = starvedUs.load();
    return counters;
}

void resetRunCounters() {
    dropped.store(0);
    late.store(0);
    starved.store(0);
    starvedUs.store(0);
}

void countDropped(zelUInt32 units) {
    dropped.fetch_add(units);
}

void countLate(zelUInt32 units) {
    late.fetch_add(units);
}

void countStarved(zelUInt64 frames, zelUInt32 rate) {
    // Returns early for rate 0, which would divide by zero below.
    if (frames == 0 || rate == 0)
        return;
    starved.fetch_add(1);
    // In microseconds, rounded down: 441 frames at 44100 Hz add 10000.
    starvedUs.fetch_add(frames * 1000000 / rate);
}

} // namespace zel::are

namespace zel::are {

void noteOutput(OutputKind kind, const char* requested, const char* used) {
    const std::lock_guard<std::mutex> guard(noteLock);
    note.kind = kind;
    // Names longer than 31 characters are cut; a null name is stored as empty.
    std::snprintf(note.requested, sizeof note.requested, "%s", requested != nullptr ? requested : "");
    std::snprintf(note.used, sizeof note.used, "%s", used != nullptr ? used : "");
}

OutputNote outputNote() {
    const std::lock_guard<std::mutex> guard(noteLock);
    return note;
}

} // namespace zel::are

namespace zel::are {

void setDeviceLog(bool on) {
    const std::lock_guard<std::mutex> guard(deviceLogLock);
    deviceLog.clear();
    if (on)
        deviceLog.reserve(4096);
    deviceSoundBytes.clear();
    deviceSoundKept.store(false);
    deviceLogOn.store(on);
}

void noteDeviceSound(zelUInt64 firstFrame, const zelUInt8* data, zelUInt32 bytes) {
    // The scan of the bytes comes last, so it runs only while the log is on and no block is kept.
    // An empty block counts as silent.
    if (!deviceLogOn.load(std::memory_order_relaxed) ||
        deviceSoundKept.load(std::memory_order_relaxed) ||
        std::all_of(data, data + bytes, [](zelUInt8 b) { return b == 0; }))
        return;
    const std::lock_guard<std::mutex> guard(deviceLogLock);
    try {
        deviceSoundBytes.assign(data, data + bytes);
    } catch (const std::bad_alloc&) {
        // The kept flag is still false here, so a later block with sound gets its own try.
        return;
    }
    deviceSoundFrame = firstFrame;
    deviceSoundKept.store(true);
}

bool deviceSound(zelUInt64& firstFrame, std::vector<zelUInt8>& data) {
    const std::lock_guard<std::mutex> guard(deviceLogLock);
    if (!deviceSoundKept.load())
        return false;
    firstFrame = deviceSoundFrame;
    data = deviceSoundBytes;
    return true;
}

void noteDeviceBlock(zelUInt64 firstFrame, zelUInt32 frames, double ms) {
    if (!deviceLogOn.load(std::memory_order_relaxed))
        return;
    DeviceBlock block;
    block.ms = ms;
    block.firstFrame = firstFrame;
    block.frames = frames;
    const std::lock_guard<std::mutex> guard(deviceLogLock);
    // The limit bounds the memory used; blocks past it only set the flag that deviceLogCut()
    // reports.
    if (deviceLog.size() < deviceLogLimit)
        deviceLog.push_back(block);
    else
        deviceLogFull = true;
}

bool deviceLogCut() {
    const std::lock_guard<std::mutex> guard(deviceLogLock);
    return deviceLogFull;
}

std::vector<DeviceBlock> takeDeviceLog() {
    const std::lock_guard<std::mutex> guard(deviceLogLock);
    std::vector<DeviceBlock> out;
    // Swapping hands the blocks over without a copy. The reserved room goes with them, so later
    // blocks make the log grow from nothing.
    out.swap(deviceLog);
    return out;
}

} // namespace zel::are
