// Where a play from a time starts in an MP4 file: at the last sync sample composed at or before
// the time, as ffprobe lists the file's packets (its .ffprobe.txt beside it), so that a decoder
// has the reference picture every later one needs; audio, whose every sample is a sync sample,
// at the sample before the one playing at the time, whose frame the decoder needs to complete
// that one's (the first sample when the time is in it).

#include "server/mediaSvc/uplinkImplMp4File.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using zel::mediaSvc::uplinkImplMp4File;

namespace {

std::string m4ff(const std::string& name) {
    return std::string(KEMRO_TEST_DATA_DIR) + "/m4ff/" + name;
}

// ffprobe's packets of one track: composition time (track time scale), key flag and whether the
// track is a sound track.
struct Packet {
    zelUInt64 cts;
    bool key;
    bool audio;
};

std::vector<Packet> ffprobePackets(const std::string& listing, zelUInt32 track) {
    std::ifstream in(listing);
    std::vector<Packet> packets;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word, type, flags;
        zelUInt32 id = 0;
        long long dts = 0, cts = 0, size = 0;
        if (!(words >> word >> id >> word >> type >> word >> dts >> word >> cts >> word >> size >>
              word >> flags) ||
            id != track)
            continue;
        packets.push_back(
            {static_cast<zelUInt64>(cts), !flags.empty() && flags[0] == 'K', type == "audio"});
    }
    return packets;
}

zel::config::params fileChannel(const std::string& path) {
    zel::config::params configuration;
    configuration.set("/channelType", "mp4file");
    configuration.set("uplink/source/filename", path);
    configuration.set("/downlinks/count", 1);
    configuration.set("downlinks/1/type", "unicast");
    return configuration;
}

TEST(Mp4FileUplink, StartsAPlayAtTheSyncSampleAtOrBeforeTheTimeAndASoundAUnitEarlier) {
    struct Case {
        const char* file;
        zelUInt32 track;
        std::vector<double> seconds;
    };
    const Case cases[] = {
        // MPEG-4 visual at 15 fps with a key frame each second, and AAC.
        {"media_video_audio", 3, {0.0, 0.5, 0.99, 1.0, 1.5, 2.95, 10.0}},
        {"media_video_audio", 4, {0.0, 0.01, 0.03, 0.5, 1.0, 2.0, 3.3}},
        // Advanced simple profile with B-VOPs, decoded out of composition order.
        {"media_asp_video", 60, {0.0, 0.5, 1.1, 2.0, 2.99}},
        {"media_asp_video", 61, {0.7}},
    };
    for (const Case& c : cases) {
        uplinkImplMp4File file{fileChannel(m4ff(std::string(c.file) + ".mp4"))};
        ASSERT_EQ(file.open(), 0) << c.file;
        const std::vector<Packet> packets =
            ffprobePackets(m4ff(std::string(c.file) + ".ffprobe.txt"), c.track);
        ASSERT_FALSE(packets.empty()) << c.file << " " << c.track;
        for (const double seconds : c.seconds) {
            SCOPED_TRACE(std::string(c.file) + " track " + std::to_string(c.track) + " at " +
                         std::to_string(seconds) + " s");
            auto reader = file.createTrackReader(c.track);
            ASSERT_TRUE(reader);
            const zelUInt64 scale = reader->timeScale();
            const zelUInt64 time = static_cast<zelUInt64>(seconds * scale);
            bool any = false;
            zelUInt64 expected = 0;
            zelUInt64 before = 0;
            for (size_t i = 0; i < packets.size(); ++i) {
                const Packet& p = packets[i];
                if (p.key && p.cts <= time && (!any || p.cts > expected)) {
                    expected = p.cts;
                    before = i > 0 && p.audio ? packets[i - 1].cts : p.cts;
                    any = true;
                }
            }
            ASSERT_TRUE(any);
            expected = before;
            zelUInt64 found = 0;
            ASSERT_EQ(reader->findStartTime(time, found), 0);
            EXPECT_EQ(found, expected);
            // A play from the time reads that sample first, a sync point (with B-VOPs the
            // samples after it in decoding order may be composed before it; every sound
            // sample is one).
            zelUInt64 reached = 0;
            ASSERT_EQ(reader->seekToStart(time, reached), 0);
            EXPECT_EQ(reached, expected);
            const zelUInt8* data = nullptr;
            zelUInt32 size = 0, duration = 0, flags = 0;
            zelUInt64 dts = 0, cts = 0;
            ASSERT_EQ(reader->readNextAU(data, size, dts, cts, duration, flags), 0);
            EXPECT_EQ(cts, expected);
            EXPECT_EQ(flags & zel::mediaSvc::unitSyncPoint, zel::mediaSvc::unitSyncPoint);
        }
    }
}

} // namespace
