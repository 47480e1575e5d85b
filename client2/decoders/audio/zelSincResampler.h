#pragma once

#include "runtime/zelTypes.h"

#include <vector>

// Bandlimited interpolation of one channel of 16-bit samples (a Kaiser-windowed sinc lowpass
// with rolloff 0.8 and 11 zero crossings, after J. O. Smith). When the output rate over the
// greatest common divisor of the two rates is at most 511 and the input rate is not the higher,
// the filter table holds exactly that many phases per input sample and every output sample is
// computed on its exact phase; otherwise 128 phases per sample are interpolated linearly. The
// input history and the time carry over from call to call, so blocks join without a seam; the
// first output sample is aligned with the first input sample.
class zelSincResampler {
public:
    // False when the rates cannot be served (0, or a filter beyond 10240 coefficients).
    bool setUp(zelUInt32 inputRate, zelUInt32 outputRate);
    bool exactMode() const { return m_exact; }
    zelUInt32 phases() const { return m_lp; }
    // Output samples that appending `count` input samples makes ready.
    zelUInt32 pendingOutputs(zelUInt32 count) const;
    // Appends the input and writes the outputs that became ready (pendingOutputs(count) of
    // them), saturated to 16 bits; returns their count.
    zelUInt32 run(const zelInt16* in, zelUInt32 count, zelInt16* out);

private:
    double tap(double index) const;
    double outputAt(zelUInt64 base, double fraction, zelUInt64 phase) const;
    // The integer part of the time of the next output, and whether its span is complete.
    bool ready(zelUInt64 available, zelUInt64 outputIndex) const;
    zelUInt64 baseOf(zelUInt64 outputIndex) const;
    void discardHistory();

    bool m_exact = false;
    zelUInt32 m_lp = 0;
    zelUInt32 m_inputStep = 0;  // exact mode: phases per output sample
    zelUInt32 m_outputStep = 0; // exact mode: phases per input sample (m_lp)
    double m_factor = 1.0;      // output rate / input rate
    zelUInt32 m_wing = 0;       // filter coefficients on one side
    zelUInt32 m_span = 0;       // input samples the filter reaches on each side
    std::vector<double> m_filter;
    std::vector<double> m_history;  // input samples from m_historyStart on
    zelUInt64 m_historyStart = 0;   // absolute index of m_history[0] (zero history included)
    zelUInt64 m_produced = 0;       // output samples written so far
};
