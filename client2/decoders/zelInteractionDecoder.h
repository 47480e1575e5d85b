#pragma once

#include "client2/decoders/zelStreamDecoder.h"
#include "runtime/zelRef.h"

#include <functional>

class zelScene;

// The decoder of the user-interaction stream (streamType 10, objectTypeIndication 3): each
// 20-byte record the key manager writes (four key values, three flags, one spare byte) picks a
// field replacement command from the command buffer of the scene's enabled InputSensor, sets its
// value and has the session execute it, as a decoded scene command would be.
//
// The InputSensor and its buffer belong to the scene, which the render and window threads change
// under the global scene lock: the decoder reads them under that lock, and posts a frame of its
// own that holds the buffer by reference with the value to set, so that deleting the sensor
// before the command runs leaves the posted command intact.
class zelInteractionDecoder : public zelStreamDecoder {
public:
    static constexpr zelUInt32 recordSize = 20;

    // Where the decoder finds the scene that takes the keys (the session's current scene); null
    // while there is none.
    void setSceneSource(std::function<zelRef<zelScene>()> source) { m_sceneSource = std::move(source); }
    // The engine time of a record, in ms.
    void setClock(std::function<zelInt64()> clock) { m_clock = std::move(clock); }

    int init(zelUInt8) override { return 0; }
    int release() override { return 0; }
    int setDecoderConfig(zelUInt8, const zelUInt8* const*, const zelUInt32*) override { return 0; }
    // 0 always; shorter records are skipped.
    int decode(zelUInt8 layerCount, const zelUInt8* const* units, const zelUInt32* sizes,
               zelUInt8* output, zelUInt32* outputSize, const zelUInt32* layerValues) override;
    void setOptionA(bool) override {}
    void setOptionB(bool) override {}
    int setOutputSize(zelUInt32) override { return 0; }
    zelUInt32 getOutputSize() override { return 0; }
    const char* getName() override { return "Interaction Stream"; }

private:
    void handleRecord(zelScene& scene, const zelUInt8* record, double seconds);

    std::function<zelRef<zelScene>()> m_sceneSource;
    std::function<zelInt64()> m_clock;
    zelUInt8 m_flags[3] = {};
};
