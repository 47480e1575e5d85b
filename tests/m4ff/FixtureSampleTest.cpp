// Every MP4 file of the test data read sample by sample against what ffprobe reports of it.

#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFTrackReader.h"
#include "runtime/zelMd5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Ends in a slash, so file names can be appended as they are.
const std::string dataDir = std::string(KEMRO_TEST_DATA_DIR) + "/m4ff/";

// One line of a reference file. The times are signed because ffprobe can report a decoding time
// below zero.
struct packet {
    std::string type;
    zelInt64 dts = 0;
    zelInt64 cts = 0;
    zelUInt32 size = 0;
    std::string flags;
    std::string md5;
};

// One sample as zelM4FFTrackReader hands it out, with signed times so that they compare directly
// with those of a packet.
struct sample {
    zelUInt32 number;
    zelInt64 dts;
    zelInt64 cts;
    zelUInt32 size;
    bool sync;
    std::string md5;
};

// The reference files decide which movies are tested: "a.ffprobe.txt" yields "a", and the test
// then opens "a.mp4". A folder that cannot be opened yields an empty list, which the test catches
// by its minimum count.
std::vector<std::string> referenceNames() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(dataDir.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            const std::string suffix = ".ffprobe.txt";
            // The length is compared first, so the subtraction cannot wrap around for names
            // shorter than the suffix.
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(name.substr(0, name.size() - suffix.size()));
        }
        closedir(dir);
    }
    // readdir() promises no order; sorting makes every run go through the movies in the same one.
    std::sort(names.begin(), names.end());
    return names;
}

// Packets by track ID, those ffprobe marks as discarded by the edit list left out.
std::map<zelUInt32, std::vector<packet>> readReference(const std::string& name) {
    std::map<zelUInt32, std::vector<packet>> tracks;
    std::ifstream in(dataDir + name + ".ffprobe.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        zelUInt32 track = 0;
        packet p;
        // Keys and values alternate on a line, so the fields may come in any order and a missing
        // one keeps its default.
        while (fields >> key) {
            if (key == "track")
                fields >> track;
            else if (key == "type")
                fields >> p.type;
            else if (key == "dts")
                fields >> p.dts;
            else if (key == "cts")
                fields >> p.cts;
            else if (key == "size")
                fields >> p.size;
            else if (key == "flags")
                fields >> p.flags;
            else if (key == "md5")
                fields >> p.md5;
        }
        // Tested before the map is indexed, so a track whose packets are all discarded gets no
        // entry. The test then expects no samples from it.
        if (p.flags.find('D') == std::string::npos)
            tracks[track].push_back(p);
    }
    return tracks;
}

// An empty error means that the track was read to its end. After a failure the samples read so far
// are returned along with the error.
std::vector<sample> readSamples(zelM4FFFile& file, zelUInt32 trackId, std::string& error) {
    std::vector<sample> samples;
    bool ok = false;
    zelM4FFTrackReader reader(&file, trackId, ok);
    if (!ok) {
        error = reader.getError();
        return samples;
    }
    // The checksums are compared with those of ffprobe, which knows nothing of this conversion, so
    // it is switched off before the first sample is read.
    reader.setObjectDescriptorConversion(false);
    while (!reader.isAtEnd()) {
        const zelUInt8* data = nullptr;
        zelUInt32 size = 0, duration = 0, flags = 0;
        zelUInt64 dts = 0, cts = 0;
        const int status = reader.readNextSample(&data, &size, &dts, &cts, &duration, &flags);
        // Running out of samples during a read ends the loop like isAtEnd() does and is no error.
        if (status == zelM4FFEndOfTrack)
            break;
        if (status != zelM4FFReadOk) {
            error = "read status " + std::to_string(status);
            break;
        }
        // The checksum is taken at once, so the data pointer is not needed after the next read.
        // The sample number has to be asked for after the read it belongs to.
        samples.push_back({reader.getLastSampleNumber(), static_cast<zelInt64>(dts),
                           static_cast<zelInt64>(cts), size, (flags & zelM4FFSyncSample) != 0,
                           zelMd5Hex(data, size)});
    }
    return samples;
}

TEST(FixtureSamples, EveryTrackHandsOutWhatFfprobeReports) {
    const std::vector<std::string> names = referenceNames();
    // Without a minimum, a missing or empty folder would let the loop below pass without testing
    // anything.
    ASSERT_GE(names.size(), 30u) << "test data missing in " << dataDir;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        bool ok = false;
        zelM4FFFile file(dataDir + name + ".mp4", zelM4FFFile::openExisting, ok);
        if (name == "mp4_sp_aac_noiods") {
            // Without an initial object descriptor the movie cannot be presented.
            EXPECT_FALSE(ok);
            EXPECT_NE(file.getError().find("iods"), std::string::npos) << file.getError();
            continue;
        }
        ASSERT_TRUE(ok) << file.getError();
        const auto reference = readReference(name);
        // Looks for tracks that only the reference has. The loop after it covers the tracks of the
        // file, including those without a reference.
        for (const auto& track : reference)
            EXPECT_TRUE(file.getTrackAtom(track.first)) << "track " << track.first;
        for (const zelM4FFFile::trackEntry& entry : file.getTrackList()) {
            SCOPED_TRACE("track " + std::to_string(entry.trackId));
            std::string error;
            const std::vector<sample> ours = readSamples(file, entry.trackId, error);
            EXPECT_EQ(error, "");
            const auto found = reference.find(entry.trackId);
            const std::vector<packet> none;
            // Both branches name existing vectors of the same type, so nothing is copied and the
            // reference stays valid for the loop.
            const std::vector<packet>& theirs = found == reference.end() ? none : found->second;
            // Has to stop the test, because the loop below indexes both lists with the same
            // number.
            ASSERT_EQ(ours.size(), theirs.size());
            // ffprobe moves the decoding times of a track with negative composition offsets
            // back by the largest of them, so that no decoding time follows its composition.
            zelInt64 shift = 0;
            // Samples with decoding and composition times 0/0, 10/4 and 20/30 differ by 0, 6 and
            // -10, so the shift is 6 and ffprobe's first decoding time of -6 matches our 0.
            // Starting from 0 leaves tracks without negative offsets unshifted.
            for (const sample& s : ours)
                shift = std::max(shift, s.dts - s.cts);
            for (std::size_t i = 0; i < ours.size(); ++i) {
                SCOPED_TRACE("sample " + std::to_string(ours[i].number));
                EXPECT_EQ(ours[i].size, theirs[i].size);
                EXPECT_EQ(ours[i].dts, theirs[i].dts + shift);
                EXPECT_EQ(ours[i].cts, theirs[i].cts);
                EXPECT_EQ(ours[i].md5, theirs[i].md5);
                // ffprobe flags every packet of a stream it cannot decode as a key frame,
                // whatever "stss" says; for audio and video its flag follows "stss".
                if (theirs[i].type == "audio" || theirs[i].type == "video") {
                    // Only the first character of the flags tells a key frame. Empty flags give a
                    // zero character there and count as no key frame.
                    EXPECT_EQ(ours[i].sync, theirs[i].flags[0] == 'K');
                }
            }
        }
    }
}

} // namespace
