/*
 * Converts between the numeric codes of an m= line and the words SDP writes for them, and sets up
 * a media description from such codes. An unknown code is not an error: the media type becomes an
 * empty text and the protocol RTP/AVP.
 */
#include "protocols/sdp/zelSdpMedia.h"

const char* sdpMediaTypeText(zelInt32 code) {
    switch (code) {
    case sdpAudio:
        return "audio";
    case sdpVideo:
        return "video";
    case sdpApplication:
        return "application";
    case sdpData:
        return "data";
    case sdpControl:
        return "control";
    default:
        return "";
    }
}

const char* sdpProtocolText(zelInt32 code) {
    switch (code) {
    case sdpUdp:
        return "udp";
    case sdpRtpAvpTcp:
        return "RTP/AVP/TCP";
    case sdpRtpMp4:
        return "RTP/MP4";
    default:
        return "RTP/AVP";
    }
}

zelInt32 sdpMediaTypeCode(const std::string& text) {
    if (text == "audio")
        return sdpAudio;
    if (text == "video")
        return sdpVideo;
    if (text == "application")
        return sdpApplication;
    if (text == "data")
        return sdpData;
    // "control" and unknown words share this result, so it does not prove that the text was
    // "control".
    return sdpControl;
}

zelSdpMedia::zelSdpMedia(zelInt32 mediaTypeCode, zelInt32 protocolCode, zelInt32 formatNumber,
                         zelInt32 portNumber)
    : port(portNumber), format(formatNumber), mediaType(sdpMediaTypeText(mediaTypeCode)),
      protocol(sdpProtocolText(protocolCode)) {}

void zelSdpMedia::setSyncEsId(zelInt32 id) {
    // An id of 0 means no sync source and leaves an earlier one in place.
    if (id != 0) {
        hasSyncSource = 1;
        syncEsId = id;
    }
}
