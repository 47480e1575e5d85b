#pragma once

#include "runtime/zelTypes.h"

#include <vector>

// What the audio engine lost or delayed over the whole run of the process, for the tools' summary
// lines: units dropped because their play time had passed, units that came too late to play from
// their start (their late part skipped), and the gaps a listener hears: each run of silence put
// into the sound between two stretches of it (the output finding nothing queued, a source whose
// next unit was not there or was placed later than its sound had reached), with their length.
namespace zel::are {

struct RunCounters {
    zelUInt64 dropped = 0;
    zelUInt64 late = 0;
    zelUInt64 starved = 0;
    zelUInt64 starvedUs = 0; // the gaps' length in all
};

RunCounters runCounters();
void resetRunCounters();
void countDropped(zelUInt32 units);
void countLate(zelUInt32 units);
// One gap of `frames` frames at `rate`.
void countStarved(zelUInt64 frames, zelUInt32 rate);

} // namespace zel::are

// How the output opened, for the tools' one line about the sound.
namespace zel::are {

enum class OutputKind {
    none,     // nothing opened yet
    device,   // the driver asked for (or the first of the default order)
    fallback, // the driver asked for could not open; another of the default order did
    silent,   // no sound device: played at a device's pace through the silent driver
};

struct OutputNote {
    OutputKind kind = OutputKind::none;
    char requested[32] = {};
    char used[32] = {};
};

void noteOutput(OutputKind kind, const char* requested, const char* used);
OutputNote outputNote();

} // namespace zel::are

// When each block of sound went to the device, for the tools that measure sound against
// picture: off unless a tool turns it on; each block is the engine clock's time (ms) of the
// device's call and the index of the block's first frame among all the device was given.
namespace zel::are {

struct DeviceBlock {
    double ms = 0.0;
    zelUInt64 firstFrame = 0;
    zelUInt32 frames = 0;
};

void setDeviceLog(bool on);
void noteDeviceBlock(zelUInt64 firstFrame, zelUInt32 frames, double ms);
std::vector<DeviceBlock> takeDeviceLog();
// Whether blocks came after the log had all it keeps (an hour's): the log ends before the run.
bool deviceLogCut();
// The first logged block with sound in it, kept whole with the index of its first frame: where
// it lies in what the device wrote places every logged block there (the device's own silence
// may come before the first logged block and after the last). Kept while the log is on; turning
// it on forgets it. False until a block with sound came.
void noteDeviceSound(zelUInt64 firstFrame, const zelUInt8* data, zelUInt32 bytes);
bool deviceSound(zelUInt64& firstFrame, std::vector<zelUInt8>& data);

} // namespace zel::are
