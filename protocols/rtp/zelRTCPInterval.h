#pragma once

// The RTCP transmission interval of RFC 3550 6.3.1 and appendix A.7, in
// seconds: the members' share of the RTCP bandwidth (senders get a quarter of
// it while they are fewer than a quarter of the members), at least 5 s (2.5 s
// before the first report), scaled by a random factor of 0.5 to 1.5 and divided
// by e - 3/2 to make up for timer reconsideration.
struct zelRTCPIntervalInput {
    int members = 1;
    int senders = 0;
    double rtcpBandwidth = 0; // octets per second for RTCP (5 % of the session's)
    bool weSent = false;
    double averageRtcpSize = 0; // octets, UDP and IP headers included
    bool initial = true;
};

// `uniform` is a draw in 0..1 (the hooks' generator).
double zelRTCPInterval(const zelRTCPIntervalInput& input, double uniform);
