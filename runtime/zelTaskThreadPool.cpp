#include "runtime/zelTaskThreadPool.h"

#include "runtime/zelMutex.h"
#include "runtime/zelRefCounted.h"
#include "runtime/zelResults.h"
#include "runtime/zelTaskGroup.h"

#include <atomic>
#include <memory>
#include <new>

namespace {

const char* const categoryNames[zelTaskCategoryCount] = {
    "generic",          "data plane",   "control plane", "data delivery",
    "control delivery", "presentation", "audio",         "video",
};

struct zelTaskThreadPool;

// Read by posting threads; written only by pool start and stop.
std::atomic<zelTaskThreadPool*> g_pool{nullptr};

// The process's workers, one group per category. Each startTaskThreads holds one reference,
// each stopTaskThreads gives one back; the last one given back stops the workers and deletes the
// pool. Both run under the start and stop lock.
struct zelTaskThreadPool : zelRefCounted {
    std::unique_ptr<zelTaskGroup> groups[zelTaskCategoryCount];
    zelTaskThreadConfig config;

    ~zelTaskThreadPool() {
        stopWorkers();
        for (auto& group : groups)
            group.reset();
    }

    // Every group is stopped before any is destroyed, so that no task still
    // running can reach a group that is gone.
    void stopWorkers() {
        for (auto& group : groups) {
            if (group)
                group->stopWorkers();
        }
    }

protected:
    void lastReferenceReleased() override {
        stopWorkers();
        g_pool.store(nullptr);
        delete this;
    }
};

// Player instances on different threads may start and stop the pool at the
// same moment; the pool's count must not lose one of them.
// Never destroyed, so that a stop during static destruction still finds it.
zelMutex& startStopLock() {
    static zelMutexObj* const lock = new zelMutexObj();
    return *lock;
}

bool createTaskGroup(zelTaskThreadPool& pool, int category) {
    const zelUInt32 count = pool.config.workerCounts[category];
    if (count == 0)
        return true;
    pool.groups[category].reset(new (std::nothrow) zelTaskGroup());
    zelTaskGroup* group = pool.groups[category].get();
    if (!group)
        return false;
    const int result = group->createWorkers(count, true, pool.config.priorityTypes[category],
                                            pool.config.realTime[category]);
    group->setCategory(category);
    group->setName(taskCategoryName(category));
    return result == zel::taskResult::ok;
}

} // namespace

const char* taskCategoryName(int category) {
    return category >= 0 && category < zelTaskCategoryCount ? categoryNames[category] : "unknown";
}

zelTaskThreadConfig playerTaskThreadConfig() {
    zelTaskThreadConfig config;
    config.workerCounts[zelTaskCategoryDataPlane] = 1;
    config.workerCounts[zelTaskCategoryControlPlane] = 1;
    config.workerCounts[zelTaskCategoryAudio] = 1;
    config.workerCounts[zelTaskCategoryVideo] = 1;
    config.workerCounts[zelTaskCategoryPresentation] = 1;
    config.realTime[zelTaskCategoryPresentation] = true;
    // A sound unit decoded late is a hole the listener hears; decoding one costs a fraction
    // of a millisecond, and the worker waits for each unit's time in between.
    config.realTime[zelTaskCategoryAudio] = true;
    // The streams' commands (a seek's, a pause's) and what their confirms start go to the server
    // and come back through this worker, each on the clock of a command told ahead of its time.
    config.realTime[zelTaskCategoryControlPlane] = true;
    return config;
}

int startTaskThreads(const zelTaskThreadConfig& config) {
    zelMutexGuard guard(startStopLock());
    if (zelTaskThreadPool* pool = g_pool.load()) {
        pool->retain(); // this starter's, given back by its stopTaskThreads
        return zel::taskResult::ok;
    }
    std::unique_ptr<zelTaskThreadPool> pool(new (std::nothrow) zelTaskThreadPool());
    if (!pool)
        return zel::taskResult::outOfMemory;
    pool->config = config;
    for (int category = 0; category < zelTaskCategoryCount; ++category) {
        if (!createTaskGroup(*pool, category))
            return zel::taskResult::outOfMemory; // the groups built so far go with the pool
    }
    pool->retain(); // the first starter's
    g_pool.store(pool.release());
    return zel::taskResult::ok;
}

void stopTaskThreads() {
    zelMutexGuard guard(startStopLock());
    if (zelTaskThreadPool* pool = g_pool.load())
        pool->release();
}

zelTaskGroup* getTaskGroup(int category) {
    zelTaskThreadPool* pool = g_pool.load();
    if (!pool || category < 0 || category >= zelTaskCategoryCount)
        return nullptr;
    zelTaskGroup* group = pool->groups[category].get();
    return group ? group : pool->groups[zelTaskCategoryGeneric].get();
}

bool allTaskThreadsStarted() {
    zelTaskThreadPool* pool = g_pool.load();
    if (!pool)
        return false;
    for (const auto& group : pool->groups) {
        if (group && !group->allRunning())
            return false;
    }
    return true;
}
