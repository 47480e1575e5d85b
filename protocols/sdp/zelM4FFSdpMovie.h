/*
 * Adapts an opened MP4 file to the movie interface that SDP generation works with, so that the
 * generator needs none of the MP4 classes. The object holds only a reference to the file and keeps
 * no results between calls. The three profile-level getters share one lookup and differ only in
 * the index they pass.
 */
#pragma once

#include "protocols/sdp/zelSdpMovie.h"

class zelM4FFFile;

// What SDP generation reads of an opened MP4 file.
class zelM4FFSdpMovie : public zelSdpMovie {
public:
    explicit zelM4FFSdpMovie(zelM4FFFile& file) : m_file(file) {}

    std::string getFileName() const override;
    std::vector<zelUInt32> getTrackIds() const override;
    zelUInt32 getClockTrackId() const override;
    std::vector<zelUInt8> getIODBytes() const override;
    zelUInt8 getSceneProfileLevel() const override { return profileLevel(sceneLevel); }
    zelUInt8 getAudioProfileLevel() const override { return profileLevel(audioLevel); }
    zelUInt8 getVisualProfileLevel() const override { return profileLevel(visualLevel); }
    bool getStreamInfo(zelUInt32 trackId, zelSdpStreamInfo& info) const override;
    bool getTrackTiming(zelUInt32 trackId, zelSdpTrackTiming& timing) const override;
    bool readOnlyAccessUnit(zelUInt32 trackId, std::vector<zelUInt8>& unit) const override;
    bool findIODStream(zelUInt8 streamType, zelUInt16& esId) const override;
    bool writeIODWithUrls(const std::vector<std::pair<zelUInt16, std::string>>& urls,
                          std::vector<zelUInt8>& iod) const override;

private:
    // Positions in the IOD's profile-level bytes (OD, scene, audio, visual, graphics).
    enum { sceneLevel = 1, audioLevel = 2, visualLevel = 3 };
    zelUInt8 profileLevel(int index) const;

    // Not owned, so the file must outlive this object. The reference is to a non-const file, which
    // lets the const methods hand its plain pointer to a track reader.
    zelM4FFFile& m_file;
};
