/*
 * Works out how many seconds to wait before the next RTCP report; it keeps no state, so the caller
 * supplies the group's figures and the random draw.
 */
#include "protocols/rtp/zelRTCPInterval.h"

namespace {
constexpr double minimumInterval = 5.0;
constexpr double senderShare = 0.25;
constexpr double receiverShare = 1 - senderShare;
constexpr double compensation = 2.71828 - 1.5; // e - 3/2
} // namespace

double zelRTCPInterval(const zelRTCPIntervalInput& input, double uniform) {
    const double tmin = input.initial ? minimumInterval / 2 : minimumInterval;
    double members = input.members > 0 ? input.members : 1;
    double bandwidth = input.rtcpBandwidth;
    if (input.senders > 0 && input.senders <= members * senderShare) {
        if (input.weSent) {
            bandwidth *= senderShare;
            members = input.senders;
        } else {
            bandwidth *= receiverShare;
            members -= input.senders;
        }
    }
    // For a receiver among 100 members with 10 senders, 400 octets/s and 120-octet packets, this
    // is 120 * 90 / 300 = 36 s. Zero bandwidth falls to the minimum.
    double t = bandwidth > 0 ? input.averageRtcpSize * members / bandwidth : 0;
    if (t < tmin)
        t = tmin;
    if (uniform < 0)
        uniform = 0;
    if (uniform > 1)
        uniform = 1;
    t *= uniform + 0.5;
    return t / compensation;
}
