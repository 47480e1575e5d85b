/*
 * Converts blocks to 48000 Hz by walking a fractional position between the previous and the
 * current input frame. run writes outputs while the position is below 1, then subtracts 1 and
 * moves to the next input frame; outputFrames walks a copy of the position to predict that count.
 */
#include "client2/decoders/audio/zelLinearResampler.h"

void zelLinearResampler::reset(zelUInt32 inputRate) {
    setRate(inputRate);
    m_position = 0.0;
    m_previous[0] = m_previous[1] = 0;
}

void zelLinearResampler::setRate(zelUInt32 inputRate) {
    m_inputRate = inputRate;
    m_step = static_cast<double>(inputRate) / 48000.0;
}

zelUInt32 zelLinearResampler::outputFrames(zelUInt32 frames) const {
    if (passesThrough())
        return frames;
    zelUInt32 count = 0;
    double position = m_position;
    for (zelUInt32 i = 0; i < frames; ++i) {
        // At 24000 Hz the step is 0.5, so a frame gives two outputs. The additions match those in
        // run, so rounding cannot make the counts differ.
        while (position < 1.0) {
            ++count;
            position += m_step;
        }
        position -= 1.0;
    }
    return count;
}

zelUInt32 zelLinearResampler::run(const zelInt16* in, zelUInt32 frames, zelUInt32 channels,
                                  zelInt16* out) {
    const zelUInt32 stride = channels;
    const zelUInt32 right = channels >= 2 ? 1 : 0; // mono feeds both channels
    if (passesThrough()) {
        for (zelUInt32 i = 0; i < frames; ++i) {
            out[2 * i] = in[i * stride];
            out[2 * i + 1] = in[i * stride + right];
        }
        // Remembered so that a later setRate to another rate interpolates from the last frame
        // copied.
        if (frames) {
            m_previous[0] = in[(frames - 1) * stride];
            m_previous[1] = in[(frames - 1) * stride + right];
        }
        return frames;
    }
    zelUInt32 written = 0;
    for (zelUInt32 i = 0; i < frames; ++i) {
        const zelInt32 current[2] = {in[i * stride], in[i * stride + right]};
        while (m_position < 1.0) {
            for (int c = 0; c < 2; ++c) {
                // At position 0 this is the previous frame alone, so the first output after reset
                // is silence.
                const double value =
                    m_previous[c] * (1.0 - m_position) + current[c] * m_position;
                out[2 * written + c] = static_cast<zelInt16>(value); // towards zero
            }
            ++written;
            m_position += m_step;
        }
        m_position -= 1.0;
        m_previous[0] = current[0];
        m_previous[1] = current[1];
    }
    return written;
}
