#include "server/mediaSvc/uplinkImplMp4File.h"

#include "m4ff/zelM4FFFile.h"
#include "protocols/sdp/zelM4FFSdpMovie.h"
#include "protocols/sdp/zelSdpDescription.h"
#include "server/mediaSvc/trackReaderImplMp4File.h"

#include <new>
#include <unistd.h>

namespace zel::mediaSvc {

uplinkImplMp4File::uplinkImplMp4File(const zel::config::params& configuration)
    : uplink(configuration) {}

uplinkImplMp4File::~uplinkImplMp4File() = default;

int uplinkImplMp4File::open() {
    std::string name;
    // The file links store the name under this key, without a leading "/".
    configuration().get("uplink/source/filename", name);
    if (name.empty() || ::access(name.c_str(), R_OK) != 0)
        return 1;
    bool ok = false;
    auto movie = std::make_unique<zelM4FFFile>(name, zelM4FFFile::openExisting, ok);
    if (!ok) {
        // The file is there (the manager admits only regular files), but not as a movie this
        // server sends: an MP4 without an initial object descriptor, say.
        setError(movie->getError());
        return unreadable;
    }
    m_movie = std::move(movie);
    return 0;
}

zelRef<trackReader> uplinkImplMp4File::createTrackReader(zelUInt32 track) {
    return zelRef<trackReader>(new (std::nothrow) trackReaderImplMp4File(this, track));
}

int uplinkImplMp4File::describe(zelSdpDescription& description) {
    if (!m_movie)
        return 1;
    zelM4FFSdpMovie movie(*m_movie);
    return description.buildFromMovie(movie, true) == 0 ? 0 : 1;
}

} // namespace zel::mediaSvc
