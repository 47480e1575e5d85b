#pragma once

#include "client2/are/zelAREStream.h"

// A Sound or Sound2D node: its children render straight into the caller's voices; when the sound
// is positional, its voices have output buffers of their own whose position and intensity it sets.
class zelARESound : public zelAREStream {
public:
    zelARESound(zelARESink* root, zelUserInterface* log) : zelAREStream(root, log) {}

    zelUInt32 render(zelUInt64 position, zelUInt32 frames, zelUInt32 voiceCount,
                     const zelUInt32* voiceIds, const zelUInt32* voiceFlags,
                     zelUInt8* const* voiceBuffers) override;

    void setPositional(bool positional) { m_positional = positional; }
    bool isPositional() const { return m_positional; }
    // The driver's position of every output voice of the route table; 0.
    int setPosition(float x, float y, float z);
    int setIntensity(float value);

private:
    bool m_positional = false;
};
