/*
 * Tracks one RTP source from the sequence numbers and time stamps of its packets. update() decides
 * whether a packet counts: a new source first passes through probation, and after that the forward
 * distance from the highest number seen sorts packets into in order, jumped or late. The counters
 * it moves feed expected(), cumulativeLost() and takeFractionLost(). updateJitter() keeps state of
 * its own, which init() leaves alone.
 */
#include "protocols/rtp/zelRTPSourceStats.h"

namespace {
constexpr zelUInt32 sequenceMod = 1u << 16;
}

// The highest number starts one below firstSequence so that the first packet itself is in
// sequence. With 100, update(100) returns false and update(101) ends probation and counts from
// 101.
zelRTPSourceStats::zelRTPSourceStats(zelUInt16 firstSequence) {
    init(firstSequence);
    m_maxSequence = static_cast<zelUInt16>(firstSequence - 1);
    m_probation = minSequential;
}

// Leaves m_received at 0, so the caller has to count the packet that caused the restart.
void zelRTPSourceStats::init(zelUInt16 sequence) {
    m_baseSequence = sequence;
    m_maxSequence = sequence;
    m_badSequence = sequenceMod + 1; // so that sequence == badSequence is false
    m_cycles = 0;
    m_received = 0;
    m_receivedPrior = 0;
    m_expectedPrior = 0;
}

bool zelRTPSourceStats::update(zelUInt16 sequence) {
    // The subtraction wraps at 16 bits: from 65534 to 1 is 3 forward, and a packet one behind
    // gives 65535.
    const zelUInt16 delta = static_cast<zelUInt16>(sequence - m_maxSequence);
    if (m_probation) {
        // Packets must arrive in sequence while the source is on probation.
        if (sequence == static_cast<zelUInt16>(m_maxSequence + 1)) {
            --m_probation;
            m_maxSequence = sequence;
            if (m_probation == 0) {
                init(sequence);
                ++m_received;
                return true;
            }
        } else {
            // The packet that breaks the run becomes the first of a new one, so one more in
            // sequence is enough.
            m_probation = minSequential - 1;
            m_maxSequence = sequence;
        }
        return false;
    }
    if (delta < maxDropout) {
        // In order, with a permissible gap.
        if (sequence < m_maxSequence)
            m_cycles += sequenceMod;
        m_maxSequence = sequence;
    } else if (delta <= sequenceMod - maxMisorder) {
        // A very large jump: a restart when the next packet follows it.
        if (sequence == m_badSequence) {
            init(sequence);
        } else {
            m_badSequence = (static_cast<zelUInt32>(sequence) + 1) & (sequenceMod - 1);
            return false;
        }
    }
    // Otherwise a duplicate or a reordered packet: counted, the highest kept.
    ++m_received;
    return true;
}

void zelRTPSourceStats::updateJitter(zelUInt32 arrivalRtp, zelUInt32 timestamp) {
    const zelInt64 transit = static_cast<zelInt32>(arrivalRtp - timestamp);
    // The first packet has no earlier transit to compare with. Later, m_jitter 160 and |d| 26 give
    // 160 + 26 - 10 = 176, which jitter() returns as 11.
    if (m_haveTransit) {
        zelInt64 d = transit - m_lastTransit;
        if (d < 0)
            d = -d;
        // J += (|D| - J) / 16, kept scaled by 16 (A.8).
        m_jitter = static_cast<zelUInt32>(static_cast<zelInt64>(m_jitter) + d -
                                          ((static_cast<zelInt64>(m_jitter) + 8) >> 4));
    }
    m_lastTransit = transit;
    m_haveTransit = true;
}

zelInt32 zelRTPSourceStats::cumulativeLost() const {
    const zelInt64 lost = static_cast<zelInt64>(expected()) - m_received;
    if (lost > 0x7fffff)
        return 0x7fffff;
    if (lost < -0x800000)
        return -0x800000;
    return static_cast<zelInt32>(lost);
}

zelUInt8 zelRTPSourceStats::takeFractionLost() {
    const zelUInt32 expectedNow = expected();
    // Both prior counters move on even when the result is 0. With 100 expected and 75 received in
    // the interval, (25 << 8) / 100 gives 64.
    const zelUInt32 expectedInterval = expectedNow - m_expectedPrior;
    m_expectedPrior = expectedNow;
    const zelUInt32 receivedInterval = m_received - m_receivedPrior;
    m_receivedPrior = m_received;
    const zelInt64 lostInterval = static_cast<zelInt64>(expectedInterval) - receivedInterval;
    if (expectedInterval == 0 || lostInterval <= 0)
        return 0;
    return static_cast<zelUInt8>((lostInterval << 8) / expectedInterval);
}
