/*
 * Passes rendering on to the child streams and sends position and intensity to the driver, for
 * each output voice in the route table.
 */
#include "client2/are/zelARESound.h"

#include "client2/are/zelAREDriver.h"
#include "client2/are/zelARESink.h"

#include <algorithm>

zelUInt32 zelARESound::render(zelUInt64 position, zelUInt32 frames, zelUInt32 voiceCount,
                              const zelUInt32* voiceIds, const zelUInt32* voiceFlags,
                              zelUInt8* const* voiceBuffers) {
    zelUInt32 produced = 0;
    for (zelAREStream* child : getChildren()) {
        const zelUInt32 result =
            child->render(position, frames, voiceCount, voiceIds, voiceFlags, voiceBuffers);
        // Children fill the same window, so the longest counts, not the sum: 300 and 480 frames of
        // 480 give 480.
        produced = std::max(produced, std::min(result, frames));
    }
    return produced;
}

// The values aren't stored: a call made before there is a driver or a route has no later effect.
int zelARESound::setPosition(float x, float y, float z) {
    zelAREDriver* driver = getRoot() != nullptr ? getRoot()->getDriver() : nullptr;
    if (driver == nullptr)
        return 0;
    for (zelUInt32 voice : routeOutputs())
        driver->setVoicePosition(voice, x, y, z);
    return 0;
}

int zelARESound::setIntensity(float value) {
    zelAREDriver* driver = getRoot() != nullptr ? getRoot()->getDriver() : nullptr;
    if (driver == nullptr)
        return 0;
    for (zelUInt32 voice : routeOutputs())
        driver->setVoiceVolume(voice, value);
    return 0;
}
