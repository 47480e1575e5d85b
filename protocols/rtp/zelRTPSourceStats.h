#pragma once

#include "runtime/zelTypes.h"

// What a receiver keeps of one source (RFC 3550 appendix A.1, A.3 and A.8):
// the extended highest sequence number with its cycle count, the packets
// expected and received, and the interarrival jitter. A source is valid once
// two packets in sequence have arrived; a jump beyond the dropout limit is
// taken as a restart only when the next packet confirms it.
class zelRTPSourceStats {
public:
    static constexpr zelUInt32 maxDropout = 3000;
    static constexpr zelUInt32 maxMisorder = 100;
    static constexpr zelUInt32 minSequential = 2;

    explicit zelRTPSourceStats(zelUInt16 firstSequence);

    // A.1 update_seq: false when the packet is not to be counted (on
    // probation, or a bad jump still unconfirmed).
    bool update(zelUInt16 sequence);
    // A.8: the transit time of a packet in RTP units (arrival - time stamp).
    void updateJitter(zelUInt32 arrivalRtp, zelUInt32 timestamp);

    zelUInt32 extendedHighest() const { return m_cycles + m_maxSequence; }
    zelUInt32 expected() const { return extendedHighest() - m_baseSequence + 1; }
    zelUInt32 received() const { return m_received; }
    // Expected minus received, clamped to the 24-bit signed field of a report.
    zelInt32 cumulativeLost() const;
    zelUInt32 jitter() const { return m_jitter >> 4; }
    bool isValid() const { return m_probation == 0; }

    // A.3: the fraction lost since the last call, in 1/256, and the counters
    // moved on for the next interval.
    zelUInt8 takeFractionLost();

private:
    void init(zelUInt16 sequence);

    zelUInt16 m_maxSequence = 0;
    zelUInt32 m_cycles = 0; // shifted count of sequence number cycles
    zelUInt32 m_baseSequence = 0;
    zelUInt32 m_badSequence = 0;
    zelUInt32 m_probation = 0;
    zelUInt32 m_received = 0;
    zelUInt32 m_expectedPrior = 0;
    zelUInt32 m_receivedPrior = 0;
    zelUInt32 m_jitter = 0; // scaled by 16 as A.8 keeps it
    zelInt64 m_lastTransit = 0;
    bool m_haveTransit = false;
};
