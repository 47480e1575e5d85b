#pragma once

#include "runtime/zelTypes.h"

#include <string>
#include <vector>

// The c= line: network type, address type, address (no TTL or count suffix).
struct zelSdpConnection {
    std::string networkType = "IN";
    std::string addressType = "IP4";
    std::string address = "0.0.0.0";
    // An IPv4 multicast address's time to live ("/ttl" after the address); 0 for none.
    zelUInt32 ttl = 0;
};

// The b= line; modifier 1 CT, 2 AS, 0 any other.
struct zelSdpBandwidth {
    static constexpr zelInt32 other = 0;
    static constexpr zelInt32 conferenceTotal = 1;
    static constexpr zelInt32 applicationSpecific = 2;

    zelInt32 value = 0;
    zelInt32 modifier = other;
};

// One a=rtpmap line; channels 0 when not given.
struct zelSdpRtpMap {
    zelUInt8 payloadType = 0;
    std::string encodingName;
    zelUInt32 clockRate = 0;
    zelUInt32 channels = 0;
};

// One a=fmtp line with the MPEG-4 parameters; -1 marks an absent signed
// value, 0 an absent length.
struct zelSdpFmtp {
    zelUInt32 format = 0;
    zelInt32 streamtype = -1;
    zelInt32 profileLevelId = -1;
    std::string mode;
    std::string config; // hexadecimal digits
    zelInt32 profile = -1;
    zelUInt32 constantSize = 0;
    zelUInt32 sizeLength = 0;
    zelUInt32 indexLength = 0;
    zelUInt32 indexDeltaLength = 0;
    zelUInt32 ctsDeltaLength = 0;
    zelUInt32 dtsDeltaLength = 0;
    zelUInt32 auxiliaryDataSizeLength = 0;
};

// Media type and protocol codes of an m= line.
enum zelSdpMediaType : zelInt32 {
    sdpAudio = 0,
    sdpVideo = 1,
    sdpApplication = 2,
    sdpData = 3,
    sdpControl = 4,
};

enum zelSdpProtocol : zelInt32 {
    sdpRtpAvp = 0,
    sdpUdp = 1,
    sdpRtpAvpTcp = 2,
    sdpRtpMp4 = 3,
};

const char* sdpMediaTypeText(zelInt32 code);
const char* sdpProtocolText(zelInt32 code);
// The code of a media type text: "audio" 0, "video" 1, "application" 2, "data" 3, else 4.
zelInt32 sdpMediaTypeCode(const std::string& text);

// One media description (m= line and what follows it).
struct zelSdpMedia {
    zelSdpMedia(zelInt32 mediaTypeCode, zelInt32 protocolCode, zelInt32 format, zelInt32 port);

    zelInt32 port;
    zelInt32 format;
    std::string mediaType;
    std::string protocol;
    std::string info;
    zelSdpConnection connection;
    zelSdpBandwidth bandwidth;
    std::string control;   // empty when there is none
    std::string attribute; // the one free line, "X-" included
    std::vector<zelSdpRtpMap> rtpMaps;
    std::vector<zelSdpFmtp> fmtps;
    // Used while generating from a movie only.
    zelUInt8 isSyncSource = 0;
    zelUInt8 placed = 0;
    zelUInt8 hasSyncSource = 0;
    zelInt32 syncEsId = 0;
    zelInt32 esId = 0;
    double range = -1.0; // seconds; -1.0 when none

    void setRange(double seconds) { range = seconds; }
    double getRange() const { return range; }
    void setSyncEsId(zelInt32 id);
};
