/*
 * Resamples one channel by convolving a windowed sinc with the stored input. setUp derives the
 * mode, the filter and the zero history, and must succeed before samples are run. run appends
 * input, computes outputs while the right side of the filter is covered, and finally drops history
 * that no later output reaches. Input positions are absolute counts that include the zero history,
 * so m_historyStart moves forward as samples are dropped.
 */
#include "client2/decoders/audio/zelSincResampler.h"

#include "client2/decoders/audio/zelDecodedAudio.h"

#include <cmath>
#include <numeric>

namespace {

constexpr double rolloff = 0.8;
constexpr double kaiserBeta = 16.0;
constexpr int zeroCrossings = 11;
constexpr zelUInt32 maxWing = 10240;
constexpr zelUInt32 interpolatedPhases = 128;
constexpr zelUInt32 maxExactPhases = 511;

// The modified Bessel function of order 0, summed until a term no longer counts.
double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    const double half = x / 2.0;
    for (int k = 1; k < 1000; ++k) {
        term *= (half / k) * (half / k);
        sum += term;
        // The terms shrink once k passes half, so for the arguments used here, at most 16, the
        // loop ends long before 1000.
        if (term < 1e-21 * sum)
            break;
    }
    return sum;
}

} // namespace

bool zelSincResampler::setUp(zelUInt32 inputRate, zelUInt32 outputRate) {
    if (inputRate == 0 || outputRate == 0)
        return false;
    const zelUInt32 g = std::gcd(inputRate, outputRate);
    m_factor = static_cast<double>(outputRate) / inputRate;
    // 44100 to 48000 Hz has divisor 300, giving 147 and 160: exact mode, with 160 phases per input
    // sample and 147 per output.
    m_exact = inputRate / g <= outputRate / g && outputRate / g <= maxExactPhases;
    m_lp = m_exact ? outputRate / g : interpolatedPhases;
    m_inputStep = inputRate / g;
    m_outputStep = m_lp;
    m_wing = static_cast<zelUInt32>((zeroCrossings / 2 + 1) * m_lp + 1);
    if (m_wing > maxWing)
        return false;

    // The right wing of the lowpass: sin(rolloff x) / x under a Kaiser window that ends at a
    // zero crossing, normalised to unit gain at DC.
    const double crossing = m_lp / rolloff;
    // For 160 phases a crossing is 200 entries and the wing 961, so the window ends at 4 * 200 =
    // 800; later entries stay zero.
    const zelUInt32 windowEnd =
        static_cast<zelUInt32>(std::floor(m_wing / crossing) * crossing + 0.5);
    if (windowEnd == 0)
        return false;
    // One entry more than the wing, because tap reads m_filter[i + 1].
    m_filter.assign(m_wing + 1, 0.0);
    m_filter[0] = rolloff;
    const double i0Beta = besselI0(kaiserBeta);
    for (zelUInt32 i = 1; i < windowEnd && i < m_wing; ++i) {
        const double x = M_PI * i / m_lp;
        const double r = static_cast<double>(i) / windowEnd;
        m_filter[i] = std::sin(rolloff * x) / x * besselI0(kaiserBeta * std::sqrt(1.0 - r * r)) /
                      i0Beta;
    }
    // Entries m_lp apart are the weights of whole input samples; counted on both sides, they must
    // sum to 1 to keep a constant signal's level.
    double dc = m_filter[0];
    for (zelUInt32 i = m_lp; i < windowEnd && i < m_wing; i += m_lp)
        dc += 2.0 * m_filter[i];
    for (double& c : m_filter)
        c /= dc;

    // Reach on each side in input samples; when decimating the filter stretches by 1 / factor.
    const double stretch = m_factor < 1.0 ? 1.0 / m_factor : 1.0;
    m_span = static_cast<zelUInt32>(std::ceil(m_wing * stretch / m_lp)) + 1;
    m_history.assign(m_span + 4, 0.0); // zero history before the first input sample
    m_historyStart = 0;
    m_produced = 0;
    return true;
}

zelUInt64 zelSincResampler::baseOf(zelUInt64 outputIndex) const {
    // Output n lies at input time n / factor after the first input sample.
    const zelUInt64 first = m_span + 4;
    // With steps 147 and 160, output 2 gives 294 / 160 = 1, so its base is first + 1; run takes
    // the remainder 134 as the phase.
    if (m_exact)
        return first + outputIndex * m_inputStep / m_outputStep;
    return first + static_cast<zelUInt64>(std::floor(outputIndex / m_factor));
}

bool zelSincResampler::ready(zelUInt64 available, zelUInt64 outputIndex) const {
    // outputAt reads no further than base + m_span, so that sample must already be there.
    return baseOf(outputIndex) + m_span < available;
}

zelUInt32 zelSincResampler::pendingOutputs(zelUInt32 count) const {
    const zelUInt64 available = m_historyStart + m_history.size() + count;
    zelUInt32 n = 0;
    while (ready(available, m_produced + n))
        ++n;
    return n;
}

double zelSincResampler::tap(double index) const {
    if (index < 0 || index >= m_wing)
        return 0.0;
    const zelUInt32 i = static_cast<zelUInt32>(index);
    const double f = index - i;
    return m_filter[i] + f * (m_filter[i + 1] - m_filter[i]);
}

double zelSincResampler::outputAt(zelUInt64 base, double fraction, zelUInt64 phase) const {
    const double* x = m_history.data() - m_historyStart; // absolute indexing
    double sum = 0.0;
    if (m_exact) {
        // The left side runs outwards from the base sample at distances phase, phase + m_lp and so
        // on; the right side starts at m_lp - phase.
        for (zelUInt64 i = 0, j = phase; j < m_wing; ++i, j += m_lp)
            sum += x[base - i] * m_filter[j];
        for (zelUInt64 i = 1, j = m_lp - phase; j < m_wing; ++i, j += m_lp)
            sum += x[base + i] * m_filter[j];
        return sum;
    }
    // When decimating, the filter is stretched over more input samples, which lowers its cutoff,
    // and the sum is scaled to keep the gain.
    const double scale = m_factor < 1.0 ? m_factor : 1.0;
    for (zelUInt32 i = 0; i <= m_span; ++i) {
        sum += x[base - i] * tap((fraction + i) * m_lp * scale);
        if (i >= 1)
            sum += x[base + i] * tap((i - fraction) * m_lp * scale);
    }
    return sum * scale;
}

void zelSincResampler::discardHistory() {
    // Keep what the next output's left wing still reaches.
    const zelUInt64 keepFrom = baseOf(m_produced) - m_span - 1;
    if (keepFrom > m_historyStart) {
        const zelUInt64 drop = std::min<zelUInt64>(keepFrom - m_historyStart, m_history.size());
        m_history.erase(m_history.begin(), m_history.begin() + static_cast<long>(drop));
        m_historyStart += drop;
    }
}

zelUInt32 zelSincResampler::run(const zelInt16* in, zelUInt32 count, zelInt16* out) {
    m_history.insert(m_history.end(), in, in + count);
    const zelUInt64 available = m_historyStart + m_history.size();
    zelUInt32 written = 0;
    while (ready(available, m_produced)) {
        const zelUInt64 base = baseOf(m_produced);
        double fraction = 0.0;
        zelUInt64 phase = 0;
        if (m_exact) {
            phase = (m_produced * m_inputStep) % m_outputStep;
        } else {
            const double t = m_produced / m_factor;
            fraction = t - std::floor(t);
        }
        out[written++] = zel::audio::saturate16(outputAt(base, fraction, phase));
        ++m_produced;
    }
    discardHistory();
    return written;
}
