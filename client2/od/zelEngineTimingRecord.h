#pragma once

#include "runtime/zelTypes.h"

#include <memory>

// Timing defaults of the media pipeline, in milliseconds, and a block of task-pool parameters.
// One instance lives for the whole process (engineTimingRecord); the application session
// keeps a copy of its own.
class zelEngineTimingRecord {
public:
    static constexpr int taskCategories = 8;
    static constexpr zelInt32 defaultPriorityType = 3;

    zelEngineTimingRecord();
    ~zelEngineTimingRecord();
    zelEngineTimingRecord(const zelEngineTimingRecord& other);
    zelEngineTimingRecord& operator=(const zelEngineTimingRecord& other);

    zelInt32 videoUnitOffset = 0;
    zelInt32 audioUnitOffset = 0;
    zelInt32 visualCompositionOffset = 300;
    zelInt32 audioCompositionOffset = 300;
    zelInt32 stageSchedulingSetting = 5;
    zelInt32 deleteRetry = 25;
    zelInt32 picturePullForwardDelay = 5;

    // Eight thread counts, then eight priority types, one of each per task category; null when
    // the block could not be allocated.
    zelInt32* getTaskPoolBlock() const { return m_taskPoolBlock.get(); }

private:
    std::unique_ptr<zelInt32[]> m_taskPoolBlock;
};

// The process-wide record, built when the program is loaded.
const zelEngineTimingRecord& engineTimingRecord();
