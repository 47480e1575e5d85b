#pragma once

#include "runtime/zelTypes.h"

#include <string>
#include <vector>

namespace zel::bifs {

// One access unit of a scene stream and its composition time.
struct zelSceneUnit {
    zelUInt32 timeMs;
    const zelUInt8* data;
    zelUInt32 size;
};

// The outcome of decoding a whole scene stream.
struct zelSceneDumpResult {
    std::string text;
    // Units that ended early (a bad or short stream).
    int badUnits = 0;
    int units = 0;
};

// Decodes a scene stream (its objectTypeIndication, BIFSConfig and units in
// order) and writes it as BT text: the first unit's scene at the top, the
// units after it as "AT <ms> { ... }" blocks, each command written just before
// it runs. With atMs of 0 or more only the scene as it stands after the units
// up to that time is written.
zelSceneDumpResult dumpSceneStream(zelUInt32 objectType, const std::vector<zelUInt8>& config,
                                   const std::vector<zelSceneUnit>& units, zelInt64 atMs = -1);

} // namespace zel::bifs
