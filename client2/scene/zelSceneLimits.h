#pragma once

#include "runtime/zelTypes.h"

namespace zel::config {
class params;
}

// Why a scene refuses to grow (zelScene::getLimitResult); the numbers are fixed.
namespace zel::sceneResult {
constexpr int ok = 0;
constexpr int tooManyNodes = 30001;  // the scene holds more nodes than its cap
constexpr int tooMuchMemory = 30002; // its nodes and lists take more bytes than its cap
} // namespace zel::sceneResult

// What one scene may hold. A few hundred kilobytes of valid BIFS can ask for
// millions of nodes or list entries; a scene stops growing past these caps and
// says why, so one stream cannot take the player's memory.
//
// The configuration gives them under scene/maxNodes and scene/maxMemoryMB
// (UInt32 or Int32); a missing or non-positive value keeps the default.
struct zelSceneLimits {
    static constexpr zelInt64 defaultMaxNodes = 2'000'000;
    static constexpr zelInt64 defaultMaxBytes = zelInt64{1} << 30;

    zelInt64 maxNodes = defaultMaxNodes;
    // Estimated: a fixed cost per node and field, plus the arrays of its lists.
    zelInt64 maxBytes = defaultMaxBytes;

    static zelSceneLimits fromConfiguration(const zel::config::params& configuration);
};
