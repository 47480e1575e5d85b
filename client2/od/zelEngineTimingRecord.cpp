/*
 * Builds, copies and hands out the record of timing defaults, whose task-pool block is allocated
 * separately. A failed allocation leaves a usable record with a null block, so readers of the
 * block must test for null.
 */
#include "client2/od/zelEngineTimingRecord.h"

#include <algorithm>
#include <new>

namespace {

std::unique_ptr<zelInt32[]> newTaskPoolBlock() {
    // The process-wide record is built during static initialisation, where an escaping exception
    // would end the program; nothrow gives null instead.
    std::unique_ptr<zelInt32[]> block(new (std::nothrow)
                                          zelInt32[2 * zelEngineTimingRecord::taskCategories]);
    if (block) {
        // Entries 0 to 7, the thread counts, become 0; entries 8 to 15, the priority types, become
        // 3.
        std::fill_n(block.get(), zelEngineTimingRecord::taskCategories, 0);
        std::fill_n(block.get() + zelEngineTimingRecord::taskCategories,
                    zelEngineTimingRecord::taskCategories,
                    zelEngineTimingRecord::defaultPriorityType);
    }
    return block;
}

} // namespace

zelEngineTimingRecord::zelEngineTimingRecord() : m_taskPoolBlock(newTaskPoolBlock()) {}

zelEngineTimingRecord::~zelEngineTimingRecord() = default;

zelEngineTimingRecord::zelEngineTimingRecord(const zelEngineTimingRecord& other)
    : videoUnitOffset(other.videoUnitOffset), audioUnitOffset(other.audioUnitOffset),
      visualCompositionOffset(other.visualCompositionOffset),
      audioCompositionOffset(other.audioCompositionOffset),
      stageSchedulingSetting(other.stageSchedulingSetting), deleteRetry(other.deleteRetry),
      picturePullForwardDelay(other.picturePullForwardDelay) {
    if (other.m_taskPoolBlock) {
        // Each record owns its block, so a copy needs a new one.
        m_taskPoolBlock.reset(new (std::nothrow) zelInt32[2 * taskCategories]);
        if (m_taskPoolBlock)
            std::copy_n(other.m_taskPoolBlock.get(), 2 * taskCategories, m_taskPoolBlock.get());
    }
}

zelEngineTimingRecord& zelEngineTimingRecord::operator=(const zelEngineTimingRecord& other) {
    if (this != &other) {
        zelEngineTimingRecord copy(other);
        videoUnitOffset = copy.videoUnitOffset;
        audioUnitOffset = copy.audioUnitOffset;
        visualCompositionOffset = copy.visualCompositionOffset;
        audioCompositionOffset = copy.audioCompositionOffset;
        stageSchedulingSetting = copy.stageSchedulingSetting;
        deleteRetry = copy.deleteRetry;
        picturePullForwardDelay = copy.picturePullForwardDelay;
        // The old block is released here. If the copy got no block, this record ends with null,
        // not with its former values.
        m_taskPoolBlock = std::move(copy.m_taskPoolBlock);
    }
    return *this;
}

const zelEngineTimingRecord& engineTimingRecord() {
    // A local static is built at the first call, even when another file's initialiser calls before
    // this file's own.
    static const zelEngineTimingRecord record;
    return record;
}

namespace {
// Builds the record while the program loads, before any reader can race for it.
[[maybe_unused]] const zelEngineTimingRecord& loadedRecord = engineTimingRecord();
} // namespace
