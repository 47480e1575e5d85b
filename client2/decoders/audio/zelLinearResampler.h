#pragma once

#include "runtime/zelTypes.h"

// Linear interpolation of 16-bit frames of one or two channels to 48000 Hz stereo. The position
// between input frames and the last input frame carry over from call to call, so consecutive
// blocks and access units join without a seam. Mono is written to both channels.
class zelLinearResampler {
public:
    // Starts over for inputRate (silence before the first frame).
    void reset(zelUInt32 inputRate);
    // Changes the rate and keeps the position (a stream that switches its rate).
    void setRate(zelUInt32 inputRate);
    bool passesThrough() const { return m_inputRate == 48000; }
    // Output frames that `frames` input frames give from the current position.
    zelUInt32 outputFrames(zelUInt32 frames) const;
    // Writes outputFrames(frames) stereo frames to out and returns their count.
    zelUInt32 run(const zelInt16* in, zelUInt32 frames, zelUInt32 channels, zelInt16* out);

private:
    zelUInt32 m_inputRate = 48000;
    double m_step = 1.0;
    double m_position = 0.0;
    zelInt32 m_previous[2] = {};
};
