#pragma once

#include "protocols/sdp/zelSdpMedia.h"
#include "protocols/sdp/zelSdpMovie.h"
#include "protocols/sdp/zelSdpSession.h"

#include <memory>
#include <string>

// Pieces of SDP generation from a movie (zelSdpDescription::buildFromMovie).

// Sampling frequency of an AudioSpecificConfig frequency index; 0 for 13 and above.
zelUInt32 samplingFrequencyFromIndex(zelUInt32 index);

struct zelSdpDecoderConfig {
    std::string config; // the decoder-specific information in lower-case hexadecimal
    zelUInt32 samplingRate = 0;
    zelUInt32 channels = 0;
    zelUInt32 objectType = 0;
    bool vbr = false;
};

// The config text of a decoder-specific information payload and, for every
// stream type but visual (4), the values its AudioSpecificConfig gives; bytes
// missing from a short payload read as absent values.
zelSdpDecoderConfig formatDecoderConfig(const std::vector<zelUInt8>& payload, zelUInt8 streamType);

// The media description of one track, or null for a kind of stream that SDP
// does not describe or a track without an ES descriptor at time 0.
std::unique_ptr<zelSdpMedia> buildTrackMedia(const zelSdpMovie& movie, zelUInt32 trackId,
                                             bool withAuHeaders);

// Carries the single access units of the scene and object descriptor streams
// inside the session's IOD as data: URLs; -1 (session unchanged) when the IOD,
// a stream or an access unit does not allow it.
int inlineSceneAndObjectDescriptors(zelSdpSession& session, const zelSdpMovie& movie);
