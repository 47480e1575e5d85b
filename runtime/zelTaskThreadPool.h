#pragma once

#include "runtime/zelThread.h"
#include "runtime/zelTypes.h"

class zelTaskGroup;

// Categories of timed work; each one configured with workers has a group.
enum zelTaskCategory : int {
    zelTaskCategoryGeneric = 0,
    zelTaskCategoryDataPlane = 1,
    zelTaskCategoryControlPlane = 2,
    zelTaskCategoryDataDelivery = 3,
    zelTaskCategoryControlDelivery = 4,
    zelTaskCategoryPresentation = 5,
    zelTaskCategoryAudio = 6,
    zelTaskCategoryVideo = 7,
};

constexpr int zelTaskCategoryCount = 8;

// The group name of a category, "unknown" for any other index.
const char* taskCategoryName(int category);

// Workers and thread priority type per category; no workers and normal
// priority by default. A category's workers may also ask for the system's
// real-time round as they start (runCurrentThreadInRealTime); without the
// privilege they run at their priority type.
struct zelTaskThreadConfig {
    zelUInt32 workerCounts[zelTaskCategoryCount] = {};
    zelInt32 priorityTypes[zelTaskCategoryCount] = {
        zel::priority::normal, zel::priority::normal, zel::priority::normal, zel::priority::normal,
        zel::priority::normal, zel::priority::normal, zel::priority::normal, zel::priority::normal};
    bool realTime[zelTaskCategoryCount] = {};
};

// One worker each for data plane, control plane, audio, video and presentation;
// the presentation's and the audio's in the real-time round: the pictures are
// handed to the frame loop, and the sound's units decoded for the output, at
// their time however busy the machine is.
zelTaskThreadConfig playerTaskThreadConfig();

// The process-wide pool. The first start builds it (ok, or outOfMemory when
// it could not be built, leaving no pool); every later start adds a user and
// ignores its configuration. Each user stops once; the last stop ends the
// workers and frees the pool.
int startTaskThreads(const zelTaskThreadConfig& config);
void stopTaskThreads();

// The category's group, else the generic category's; null when neither has
// workers or there is no pool.
zelTaskGroup* getTaskGroup(int category);

// True when the pool has groups and every worker of them runs its loop.
bool allTaskThreadsStarted();
