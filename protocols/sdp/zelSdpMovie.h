#pragma once

#include "runtime/zelTypes.h"

#include <string>
#include <utility>
#include <vector>

// What SDP generation reads of an opened movie: its tracks, the ES descriptor
// of each at media time 0, its timing and samples, and its initial object
// descriptor. The MP4 reader provides it; tests provide movies of their own.
struct zelSdpStreamInfo {
    zelUInt8 streamType = 0;
    zelUInt8 objectTypeIndication = 0;
    bool ocrStreamFlag = false;
    zelUInt16 ocrEsId = 0;
    // Payload of the decoder-specific information, when the decoder configuration has one.
    bool hasDecoderSpecificInfo = false;
    std::vector<zelUInt8> decoderSpecificInfo;
    // The track named by a "sync" track reference, when there is one.
    bool hasSyncTrackRef = false;
    zelUInt32 syncTrackId = 0;
    zelUInt32 mediaTimeScale = 0;
};

struct zelSdpTrackTiming {
    zelUInt64 duration = 0; // media time units
    zelUInt32 mediaTimeScale = 0;
    zelUInt32 largestSampleSize = 0;
};

class zelSdpMovie {
public:
    virtual ~zelSdpMovie() = default;

    // As given when the movie was opened, folders included.
    virtual std::string getFileName() const = 0;
    // In file order.
    virtual std::vector<zelUInt32> getTrackIds() const = 0;
    // 0 when there is none.
    virtual zelUInt32 getClockTrackId() const = 0;
    // The initial object descriptor in delivery form (tag, size, body).
    virtual std::vector<zelUInt8> getIODBytes() const = 0;
    // Profile-level indications of the file's initial object descriptor.
    virtual zelUInt8 getSceneProfileLevel() const = 0;
    virtual zelUInt8 getAudioProfileLevel() const = 0;
    virtual zelUInt8 getVisualProfileLevel() const = 0;
    // False when the track has no ES descriptor at media time 0.
    virtual bool getStreamInfo(zelUInt32 trackId, zelSdpStreamInfo& info) const = 0;
    // False when no track reader opens on the track.
    virtual bool getTrackTiming(zelUInt32 trackId, zelSdpTrackTiming& timing) const = 0;
    // True with the access unit when the track holds exactly one.
    virtual bool readOnlyAccessUnit(zelUInt32 trackId, std::vector<zelUInt8>& unit) const = 0;
    // The ES id of the first ES descriptor of the initial object descriptor
    // with that stream type; false when there is none or the descriptor does not parse.
    virtual bool findIODStream(zelUInt8 streamType, zelUInt16& esId) const = 0;
    // The initial object descriptor in delivery form with the given ES
    // descriptors in their URL form; false when it cannot be rewritten.
    virtual bool writeIODWithUrls(const std::vector<std::pair<zelUInt16, std::string>>& urls,
                                  std::vector<zelUInt8>& iod) const = 0;
};
