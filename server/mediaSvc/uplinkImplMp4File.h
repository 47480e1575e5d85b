#pragma once

#include "server/mediaSvc/uplink.h"

#include <memory>

class zelM4FFFile;

namespace zel::mediaSvc {

// An MP4 file as a channel's source: "uplink/source/filename" names the
// file; the description is the one generated from the movie, and each
// createTrackReader makes a new, independent reader of one track.
class uplinkImplMp4File : public uplink {
public:
    explicit uplinkImplMp4File(const zel::config::params& configuration);
    ~uplinkImplMp4File() override;

    int open() override;
    zelRef<trackReader> createTrackReader(zelUInt32 track) override;
    int describe(zelSdpDescription& description) override;
    int start() override { return 0; }
    int stop() override { return 0; }

    zelM4FFFile* getMovie() const { return m_movie.get(); }

private:
    std::unique_ptr<zelM4FFFile> m_movie;
};

} // namespace zel::mediaSvc
