// SDP generated from the MP4 files of the test data, as the in-process server
// answers DESCRIBE with it.

#include "m4ff/zelM4FFBufferInputStream.h"
#include "m4ff/zelM4FFESDescriptor.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "protocols/sdp/zelM4FFSdpMovie.h"
#include "protocols/sdp/zelSdpDescription.h"
#include "protocols/sdp/zelSdpParser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace {
const std::string dataDir = KEMRO_TEST_DATA_DIR;

// Binary mode keeps the line ends as they are on disk. A file that cannot be opened gives an empty
// string, which the caller notices as an empty session list.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

TEST(SdpFromMp4, EveryPresentationReadsBackWithItsIod) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir + "/m4ff")) {
        if (entry.path().extension() != ".mp4")
            continue;
        const std::string name = entry.path().filename().string();
        bool ok = false;
        zelM4FFFile file(entry.path().string(), zelM4FFFile::openExisting, ok);
        // This fixture is expected to fail on opening, so it is left out of the count.
        if (name == "mp4_sp_aac_noiods.mp4") {
            EXPECT_FALSE(ok) << "the reader opens no movie without an initial object descriptor";
            continue;
        }
        ASSERT_TRUE(ok) << name;
        ++count;
        const zelM4FFSdpMovie movie(file);
        zelSdpDescription description;
        // Zero means success here, and likewise for getIOD below.
        ASSERT_EQ(description.buildFromMovie(movie, true), 0) << name;
        ASSERT_GE(description.getSessionCount(), 1) << name;
        std::string text;
        description.getText(text);
        zelSdpParser parser;
        const zelSdpSessionList reread = parser.parse(text.data(), text.size());
        ASSERT_EQ(reread.size(), static_cast<size_t>(description.getSessionCount())) << name << "\n"
                                                                                     << text;

        // The IOD reaches the client whole: it reads as an initial object descriptor.
        const zelUInt8* iodBytes = nullptr;
        zelUInt32 iodLength = 0;
        zelSdpDescription received;
        // The text is parsed a second time because the description takes the list over, while
        // reread is still needed for the checks further down.
        received.setSessions(parser.parse(text.data(), text.size()));
        ASSERT_EQ(received.getIOD(iodBytes, iodLength), 0) << name;
        zelM4FFBufferInputStream input(iodBytes, iodLength);
        EXPECT_TRUE(zelM4FFInitialObjectDescriptor::readDeliveryForm(input, iodLength, ok)) << name;
        EXPECT_TRUE(ok) << name;
        for (const auto& session : reread) {
            EXPECT_EQ(session->name, name);
            for (const auto& media : session->media) {
                EXPECT_EQ(media->rtpMaps.size(), 1u) << name;
                // Searching backwards from position 0 can match only at the start, so this tests
                // for a prefix.
                EXPECT_EQ(media->control.rfind("group", 0), 0u) << name;
            }
        }
    }
    // A fixed count keeps the test from passing on an empty or half-filled directory. It has to
    // change whenever an .mp4 that opens is added or removed.
    EXPECT_EQ(count, 37); // the scenes, a plain and the hinted files of the test data
}

namespace {

// Collects stream ids from the media sections and from the IOD of each session. Being a set, it
// ignores order and repeats, so two descriptions may list the same streams differently and still
// compare equal.
std::set<int> esIdsOf(const zelSdpSessionList& sessions) {
    std::set<int> ids;
    for (const auto& session : sessions) {
        for (const auto& media : session->media)
            ids.insert(media->esId);
        // Streams carried inside the IOD count too.
        if (session->iod.empty())
            continue;
        zelM4FFBufferInputStream input(session->iod.data(), session->iod.size());
        bool ok = false;
        const auto iod =
            zelM4FFInitialObjectDescriptor::readDeliveryForm(input, session->iod.size(), ok);
        // An IOD that cannot be read adds nothing, and the ids of its session's media sections
        // still count.
        if (!ok)
            continue;
        for (const auto& reference : iod->getESReferences()) {
            // The references can be of several types, so the cast filters out the ones that are
            // not such proxies. Of these, a descriptor counts only if its URL flag is set.
            const auto* es = dynamic_cast<const zelM4FFES_DescriptorProxy*>(reference.get());
            if (es && es->getWrapped().getURLFlag())
                ids.insert(es->getESID());
        }
    }
    return ids;
}

} // namespace

// The hinted files of the fixture set came with the SDP their hinting tool made for them.
TEST(SdpFromMp4, NamesTheStreamsThatTheHintedFilesSdpNames) {
    // Each name stands for a pair, NAME.hinted.mp4 and NAME.sdp.
    for (const char* name : {"media_asp_video", "media_png_3d", "media_video_audio"}) {
        bool ok = false;
        zelM4FFFile file(dataDir + "/m4ff/" + name + ".hinted.mp4", zelM4FFFile::openExisting, ok);
        ASSERT_TRUE(ok) << name;
        zelM4FFSdpMovie movie(file);
        zelSdpDescription description;
        description.buildFromMovie(movie, true);
        std::string text;
        description.getText(text);
        zelSdpParser strict;
        const zelSdpSessionList ours = strict.parse(text.data(), text.size());
        // The result of buildFromMovie is not looked at above, so a build that yields no sessions
        // is caught here.
        ASSERT_FALSE(ours.empty()) << text;
        const std::string theirsText = readFile(dataDir + "/sdp/" + name + ".sdp");
        zelSdpParser tolerant;
        // The fixture text comes from another writer and is parsed tolerantly, while our own must
        // pass the parser's default mode.
        tolerant.setTolerant(true);
        const zelSdpSessionList theirs = tolerant.parse(theirsText.data(), theirsText.size());
        ASSERT_FALSE(theirs.empty()) << name;
        // Only the ids are compared, as the two writers may differ in wording and order.
        EXPECT_EQ(esIdsOf(ours), esIdsOf(theirs)) << name << "\n" << text;
    }
}
