/*
 * Builds SDP descriptions from movies held in memory and checks the sessions, the media and the
 * written text. The fake movie answers the generator through the zelSdpMovie interface, and its
 * public fields let a test make a single answer fail. Whole-movie tests start from the same four
 * tracks, change a few fields, call buildFromMovie and look at how streams are grouped by clock
 * and where the IOD ends up. Tests of a single stream call buildTrackMedia directly and so skip
 * the grouping. Where the text matters, it is also parsed again and the session counts are
 * compared.
 */
#include "protocols/sdp/zelSdpDescription.h"
#include "protocols/sdp/zelSdpGenerator.h"
#include "protocols/sdp/zelSdpParser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// One track's answers. The two flags fail different lookups: without hasInfo the stream
// information is refused, and without opens only the timing is, so a test can tell a track that
// cannot be described from one whose length is unknown.
struct FakeTrack {
    zelSdpStreamInfo info;
    bool hasInfo = true;
    bool opens = true;
    zelSdpTrackTiming timing;
    // The access units of the track. Only a track holding exactly one can be read by
    // readOnlyAccessUnit, so giving it two is how a test makes a scene impossible to inline.
    std::vector<std::vector<zelUInt8>> units;
};

// A movie held in memory: what the generator reads of an MP4 file.
class FakeMovie : public zelSdpMovie {
public:
    std::string fileName = "/media/clip.mp4";
    // Track ids in the order the generator is given them. Each id here needs an entry in tracks,
    // because findIODStream looks ids up with at(), which throws for a missing key; a test that
    // drops a track must change both.
    std::vector<zelUInt32> order;
    std::map<zelUInt32, FakeTrack> tracks;
    // With 0 no track clocks the movie, so a stream that names no clock of its own has none.
    zelUInt32 clockTrackId = 0;
    std::vector<zelUInt8> iod = {0x02, 0x03, 0x00, 0x4F, 0x01};
    // Set to false, this makes writeIODWithUrls fail, which forces the session that carries the
    // file's own IOD.
    bool iodRewrites = true;

    // Lists a track and fills in defaults: 10000 ticks at 1000 a second, which is the 10.0 second
    // range the tests expect, and one unit of three bytes. The reference stays valid while more
    // tracks are added, since inserting into a std::map moves no element. Callers use it to
    // override the defaults.
    FakeTrack& add(zelUInt32 id, zelUInt8 streamType, zelUInt8 objectType) {
        order.push_back(id);
        FakeTrack& track = tracks[id];
        track.info.streamType = streamType;
        track.info.objectTypeIndication = objectType;
        track.info.mediaTimeScale = 1000;
        track.timing = {10000, 1000, 100};
        track.units = {{1, 2, 3}};
        return track;
    }

    std::string getFileName() const override { return fileName; }
    std::vector<zelUInt32> getTrackIds() const override { return order; }
    zelUInt32 getClockTrackId() const override { return clockTrackId; }
    std::vector<zelUInt8> getIODBytes() const override { return iod; }
    zelUInt8 getSceneProfileLevel() const override { return 0xFE; }
    // 0x29 is 41 in decimal, the profile-level-id expected in the audio fmtp line.
    zelUInt8 getAudioProfileLevel() const override { return 0x29; }
    // Differs from the 245 that one test puts in the video's own configuration, so that test can
    // tell which of the two values was written.
    zelUInt8 getVisualProfileLevel() const override { return 0x01; }
    bool getStreamInfo(zelUInt32 trackId, zelSdpStreamInfo& info) const override {
        const auto it = tracks.find(trackId);
        if (it == tracks.end() || !it->second.hasInfo)
            return false;
        info = it->second.info;
        return true;
    }
    bool getTrackTiming(zelUInt32 trackId, zelSdpTrackTiming& timing) const override {
        const auto it = tracks.find(trackId);
        if (it == tracks.end() || !it->second.opens)
            return false;
        timing = it->second.timing;
        return true;
    }
    // Refuses a track with no unit or with several, and leaves the output untouched then.
    bool readOnlyAccessUnit(zelUInt32 trackId, std::vector<zelUInt8>& unit) const override {
        const auto it = tracks.find(trackId);
        if (it == tracks.end() || it->second.units.size() != 1)
            return false;
        unit = it->second.units[0];
        return true;
    }
    // Finds the first track of the stream type in listing order. The id is narrowed to 16 bits
    // because that is the width of an ES id here.
    bool findIODStream(zelUInt8 streamType, zelUInt16& esId) const override {
        for (const zelUInt32 id : order) {
            if (tracks.at(id).info.streamType == streamType) {
                esId = static_cast<zelUInt16>(id);
                return true;
            }
        }
        return false;
    }
    // The "rewritten" IOD is the file's followed by each URL, so tests can read what went in.
    bool writeIODWithUrls(const std::vector<std::pair<zelUInt16, std::string>>& urls,
                          std::vector<zelUInt8>& out) const override {
        // A refusal leaves the output as the caller passed it.
        if (!iodRewrites)
            return false;
        out = iod;
        for (const auto& [esId, url] : urls) {
            // One byte of the ES id goes ahead of each URL, so a test can check which stream a URL
            // was written for. This works for ids below 256, and the movies here use small ones.
            out.push_back(static_cast<zelUInt8>(esId));
            out.insert(out.end(), url.begin(), url.end());
        }
        return true;
    }
};

// Object descriptors (1), scene (2), video (3) and audio (4), the video
// clocking both media streams.
FakeMovie fourTrackMovie() {
    // Video and audio both last 10 seconds, 900000 / 90000 and 441000 / 44100, and both end up on
    // clock 3. The audio gets there through its sync reference, the video through the movie's
    // clock track, which is the video itself. That shared clock is what puts them in one session.
    FakeMovie movie;
    movie.add(1, 1, 1);
    movie.add(2, 3, 1).info.decoderSpecificInfo = {0x18, 0x38};
    FakeTrack& video = movie.add(3, 4, 0x20);
    // A visual object sequence start code, 00 00 01 B0, followed by the profile and level byte,
    // here 1.
    video.info.decoderSpecificInfo = {0x00, 0x00, 0x01, 0xB0, 0x01};
    video.info.mediaTimeScale = 90000;
    video.timing = {900000, 90000, 5000};
    FakeTrack& audio = movie.add(4, 5, 0x40);
    audio.info.decoderSpecificInfo = {0x12, 0x08}; // AAC LC, 44100 Hz, mono
    audio.info.mediaTimeScale = 44100;
    audio.info.hasSyncTrackRef = true;
    audio.info.syncTrackId = 3;
    audio.timing = {441000, 44100, 300};
    movie.clockTrackId = 3;
    return movie;
}

std::string text(const zelSdpDescription& description) {
    std::string out;
    description.getText(out);
    return out;
}

// Compares only the number of sessions the parser finds with the number described. The content of
// the sessions is left to the other checks of each test.
bool readsBack(const zelSdpDescription& description) {
    const std::string sdp = text(description);
    zelSdpParser parser;
    return parser.parse(sdp.data(), sdp.size()).size() ==
           static_cast<size_t>(description.getSessionCount());
}

} // namespace

// The object descriptor and scene tracks become data URLs inside the IOD, which leaves video and
// audio as the only media and makes a second session unnecessary.
TEST(SdpGenerator, DescribesASmallMovieInOneSessionWithTheSceneInsideTheIod) {
    const FakeMovie movie = fourTrackMovie();
    zelSdpDescription description;
    ASSERT_EQ(description.buildFromMovie(movie, true), 0);
    ASSERT_EQ(description.getSessionCount(), 1);
    const zelSdpSession& session = *description.getSession(0);
    EXPECT_EQ(session.hasControl, 1);
    EXPECT_EQ(session.control, "group1");
    EXPECT_EQ(session.clockEsId, 3u);
    EXPECT_EQ(session.name, "clip.mp4");
    EXPECT_TRUE(session.uri.empty());
    EXPECT_EQ(session.isma.present, 1);
    // Built from iterators rather than a C string, so a zero byte in the IOD does not cut the text
    // short before the URLs.
    const std::string iod(session.iod.begin(), session.iod.end());
    // The leading byte is the ES id the fake writes, and AQID is base64 for the bytes 1, 2, 3 of
    // the track's only unit. The literal is split after the escape because a hexadecimal escape
    // takes in all hex digits that follow, and the d and a of "data" are such digits.
    EXPECT_NE(iod.find("\x02"
                       "data:application/mpeg4-bifs-au;base64,AQID"),
              std::string::npos);
    EXPECT_NE(iod.find("\x01"
                       "data:application/mpeg4-od-au;base64,AQID"),
              std::string::npos);
    ASSERT_EQ(session.media.size(), 2u);
    EXPECT_EQ(session.media[0]->control, "group1/trackid=3");
    EXPECT_EQ(session.media[1]->control, "group1/trackid=4");

    const std::string sdp = text(description);
    // Each entry is searched for on its own, so the order of the entries is not checked, but the
    // lines inside one entry must follow each other exactly. Media come in track order, which is
    // why type 97 is listed before 96.
    const char* const lines[] = {
        "s=clip.mp4\r\n",
        "a=ISMA-compliance:1,1.0,1\r\n",
        "a=control:group1\r\n",
        "m=video 0 RTP/AVP 97\r\ni=MPEG-4 Video stream\r\nc=IN IP4 0.0.0.0\r\n"
        "a=rtpmap:97 MP4V-ES/90000\r\n"
        "a=fmtp:97 streamtype=4; profile-level-id=1; config=000001b001;\r\n"
        "a=control:group1/trackid=3\r\na=mpeg4-esid:3\r\na=range:npt=0-10.000\r\n",
        "m=audio 0 RTP/AVP 96\r\ni=MPEG-4 Audio stream\r\nc=IN IP4 0.0.0.0\r\n"
        "a=rtpmap:96 mpeg4-generic/44100/1\r\n"
        "a=fmtp:96 streamtype=5; profile-level-id=41; mode=AAC-hbr; config=1208; "
        "SizeLength=13; IndexLength=3; IndexDeltaLength=3; Profile=1;\r\n"
        "a=control:group1/trackid=4\r\na=mpeg4-esid:4\r\n",
    };
    for (const char* line : lines)
        EXPECT_NE(sdp.find(line), std::string::npos) << line << "\nin\n" << sdp;
    // An inlined stream must not be offered a second time as a medium of its own.
    EXPECT_EQ(sdp.find("X-MP4OD"), std::string::npos);
    EXPECT_EQ(sdp.find("X-MP4BIFS"), std::string::npos);
    EXPECT_TRUE(readsBack(description)) << sdp;
}

// Each case breaks one condition for inlining, and the outcome is the same for all of them. The
// clocked video and audio stay in group1 without an IOD, and a second session carries the
// unchanged IOD together with the descriptor and scene streams.
TEST(SdpGenerator, FallsBackToASessionWithTheFilesIodWhenInliningCannotBeDone) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, as the lambdas capture nothing and so convert to it.
        void (*change)(FakeMovie&);
    };
    // In the last case 200 bytes become 268 base64 characters, 67 groups of four, and the data
    // prefix comes on top of that.
    const Case cases[] = {
        {"a fifth track", [](FakeMovie& m) { m.add(5, 4, 0x6C); }},
        {"a scene of two access units",
         [](FakeMovie& m) {
             m.tracks[2].units = {{1}, {2}};
         }},
        {"an IOD that does not rewrite", [](FakeMovie& m) { m.iodRewrites = false; }},
        {"an access unit too long for a URL",
         [](FakeMovie& m) { m.tracks[1].units = {std::vector<zelUInt8>(200, 7)}; }},
    };
    for (const Case& c : cases) {
        // A fresh movie for each case, so that one change cannot hide the effect of the next.
        FakeMovie movie = fourTrackMovie();
        c.change(movie);
        zelSdpDescription description;
        description.buildFromMovie(movie, true);
        ASSERT_EQ(description.getSessionCount(), 2) << c.what;
        const zelSdpSession& group = *description.getSession(0);
        // Only one of the two sessions may carry the IOD, and here it is the fallback.
        EXPECT_TRUE(group.iod.empty()) << c.what;
        EXPECT_EQ(group.control, "group1") << c.what;
        ASSERT_EQ(group.media.size(), 2u) << c.what;
        const zelSdpSession& fallback = *description.getSession(1);
        // The fallback has a group number but no control of its own. The number still appears in
        // the control of each of its media, while the text must not contain a control line for
        // group2.
        EXPECT_EQ(fallback.hasControl, 0) << c.what;
        EXPECT_EQ(fallback.groupNumber, 2u) << c.what;
        EXPECT_EQ(fallback.iod, movie.iod) << c.what;
        // At least two rather than exactly two, because the extra track of the first case joins
        // the descriptor and scene streams here.
        ASSERT_GE(fallback.media.size(), 2u) << c.what;
        EXPECT_EQ(fallback.media[0]->control, "group2/trackid=1") << c.what;
        EXPECT_EQ(fallback.media[0]->rtpMaps[0].encodingName, "X-MP4OD") << c.what;
        EXPECT_EQ(fallback.media[1]->control, "group2/trackid=2") << c.what;
        EXPECT_EQ(fallback.media[1]->rtpMaps[0].encodingName, "X-MP4BIFS") << c.what;
        const std::string sdp = text(description);
        EXPECT_EQ(sdp.find("a=control:group2\r\n"), std::string::npos) << c.what;
        EXPECT_TRUE(readsBack(description)) << c.what << "\n" << sdp;
    }
}

TEST(SdpGenerator, GivesTheIodToTheFirstSessionWhenNoStreamIsLeftForTheFallback) {
    FakeMovie movie = fourTrackMovie();
    // The listing and the map are cut down together, so that no listed id is left without a track.
    movie.order = {3, 4}; // video and audio only: no scene to inline
    movie.tracks.erase(1);
    movie.tracks.erase(2);
    zelSdpDescription description;
    description.buildFromMovie(movie, true);
    // Both streams belong to group1, so a fallback would have no media. No such session is made,
    // and the IOD, unchanged because nothing was inlined, goes to the first session instead.
    ASSERT_EQ(description.getSessionCount(), 1);
    EXPECT_EQ(description.getSession(0)->control, "group1");
    EXPECT_EQ(description.getSession(0)->iod, movie.iod);
    EXPECT_EQ(description.getMediaCount(0), 2);
    EXPECT_TRUE(readsBack(description));
}

TEST(SdpGenerator, PutsEverythingInOneFallbackSessionWhenNoStreamClocksAnother) {
    FakeMovie movie = fourTrackMovie();
    // Takes away each source of a usable clock: the movie names none, the audio loses its sync
    // reference, and the video points to a stream that does not exist. No group can form, so all
    // four tracks land in the fallback.
    movie.clockTrackId = 0;
    movie.tracks[4].info.hasSyncTrackRef = false;
    movie.tracks[3].info.ocrStreamFlag = true;
    movie.tracks[3].info.ocrEsId = 99; // names no track of the movie
    zelSdpDescription description;
    description.buildFromMovie(movie, true);
    ASSERT_EQ(description.getSessionCount(), 1);
    const zelSdpSession& session = *description.getSession(0);
    EXPECT_EQ(session.hasControl, 0);
    // Numbering starts at 1 for the first session made, whether it is a clock group or the
    // fallback. Compare the fallback numbered 2 when group1 comes before it.
    EXPECT_EQ(session.groupNumber, 1u);
    EXPECT_EQ(session.iod, movie.iod);
    ASSERT_EQ(session.media.size(), 4u);
    EXPECT_EQ(session.media[3]->control, "group1/trackid=4");
    EXPECT_TRUE(readsBack(description));
}

TEST(SdpGenerator, ChoosesTheAudioModeByObjectTypeAndLargestUnit) {
    struct Case {
        std::vector<zelUInt8> config;
        zelUInt32 largest;
        bool withAuHeaders;
        const char* mode;
        zelUInt32 sizeLength, indexLength, indexDeltaLength, constantSize;
    };
    // The AAC mode turns on whether the largest unit fits a 6-bit size field: 63 is the highest
    // value it holds, so 64 needs the mode with 13 bits. The mode does not depend on the headers;
    // without them it is kept and the lengths become 0. The two CELP configurations differ only in
    // their last bit, the vbr flag, and the constant rate mode states the unit size, 20, in place
    // of the lengths, but only when headers are asked for.
    const Case cases[] = {
        {{0x12, 0x08}, 63, true, "AAC-lbr", 6, 2, 2, 0},
        {{0x12, 0x08}, 64, true, "AAC-hbr", 13, 3, 3, 0},
        {{0x12, 0x08}, 64, false, "AAC-hbr", 0, 0, 0, 0},
        {{0x41, 0x89}, 20, true, "CELP-vbr", 6, 2, 2, 0}, // object type 8, vbr bit set
        {{0x41, 0x88}, 20, true, "CELP-cbr", 0, 0, 0, 20},
        {{0x41, 0x88}, 20, false, "CELP-cbr", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        FakeMovie movie;
        FakeTrack& audio = movie.add(1, 5, 0x40);
        audio.info.decoderSpecificInfo = c.config;
        audio.timing.largestSampleSize = c.largest;
        const auto media = buildTrackMedia(movie, 1, c.withAuHeaders);
        // Stops the test here on a null result, before the pointer is read.
        ASSERT_NE(media, nullptr);
        ASSERT_EQ(media->fmtps.size(), 1u);
        const zelSdpFmtp& fmtp = media->fmtps[0];
        EXPECT_EQ(fmtp.mode, c.mode) << c.largest;
        EXPECT_EQ(fmtp.sizeLength, c.sizeLength) << c.mode;
        EXPECT_EQ(fmtp.indexLength, c.indexLength) << c.mode;
        EXPECT_EQ(fmtp.indexDeltaLength, c.indexDeltaLength) << c.mode;
        EXPECT_EQ(fmtp.constantSize, c.constantSize) << c.mode;
        EXPECT_EQ(fmtp.profile, 1) << c.mode;
    }
}

TEST(SdpGenerator, DescribesEachKindOfStreamByItsRow) {
    struct Case {
        zelUInt8 streamType;
        zelUInt8 objectType;
        const char* mediaType;
        const char* protocol;
        zelInt32 payloadType;
        const char* encodingName;
        bool hasFmtp;
    };
    // The payload type alone does not identify a kind of stream, as several rows share 125. The
    // row for object type 0x6C is the one without an fmtp.
    const Case cases[] = {
        {1, 1, "application", "RTP/MP4", 124, "X-MP4OD", true},
        {2, 1, "application", "RTP/MP4", 125, "X-MP4CLKREF", true},
        {3, 1, "application", "RTP/MP4", 123, "X-MP4BIFS", true},
        {4, 0x20, "video", "RTP/AVP", 97, "MP4V-ES", true},
        {4, 0x6C, "application", "RTP/AVP", 20, "X-MP4JPEG", false},
        {4, 0x6D, "video", "RTP/MP4", 120, "X-MP4PNG", true},
        {5, 0x40, "audio", "RTP/AVP", 96, "mpeg4-generic", true},
        {6, 1, "application", "RTP/MP4", 125, "X-MPEG7", true},
        {7, 1, "application", "RTP/AVP", 121, "X-MP4IPMP", true},
        {8, 1, "application", "RTP/AVP", 122, "X-MP4OCI", true},
        {9, 1, "application", "RTP/MP4", 125, "X-MPEGJ", true},
        {10, 1, "application", "RTP/MP4", 125, "X-MP4INPUTSENSOR", true},
    };
    for (const Case& c : cases) {
        FakeMovie movie;
        movie.add(7, c.streamType, c.objectType);
        const auto media = buildTrackMedia(movie, 7, true);
        ASSERT_NE(media, nullptr) << c.encodingName;
        EXPECT_EQ(media->mediaType, c.mediaType) << c.encodingName;
        EXPECT_EQ(media->protocol, c.protocol) << c.encodingName;
        EXPECT_EQ(media->format, c.payloadType) << c.encodingName;
        ASSERT_EQ(media->rtpMaps.size(), 1u);
        EXPECT_EQ(media->rtpMaps[0].encodingName, c.encodingName);
        EXPECT_EQ(media->rtpMaps[0].payloadType, c.payloadType);
        EXPECT_EQ(media->fmtps.size(), c.hasFmtp ? 1u : 0u) << c.encodingName;
        if (c.hasFmtp) {
            EXPECT_EQ(media->fmtps[0].streamtype, c.streamType);
        }
        // The track id is used as the ES id.
        EXPECT_EQ(media->esId, 7);
        EXPECT_DOUBLE_EQ(media->range, 10.0);
    }

    // A track without stream information, or of a kind that has no row, gives no medium at all.
    // Missing timing is milder: a duration of 0 or a track that does not open still gives a
    // medium, with range -1 for an unknown length.
    FakeMovie other;
    other.add(1, 4, 0x6A); // MPEG-1 video
    other.add(2, 11, 1);   // no row for stream type 11
    other.add(3, 5, 0x40).hasInfo = false;
    other.add(4, 4, 0x20).timing.duration = 0;
    other.add(5, 4, 0x20).opens = false;
    EXPECT_EQ(buildTrackMedia(other, 1, true), nullptr);
    EXPECT_EQ(buildTrackMedia(other, 2, true), nullptr);
    EXPECT_EQ(buildTrackMedia(other, 3, true), nullptr);
    EXPECT_EQ(buildTrackMedia(other, 4, true)->range, -1.0);
    EXPECT_EQ(buildTrackMedia(other, 5, true)->range, -1.0);
}

// The steps build on one track, each adding a source that outranks the one before. The movie's
// clock gives 9, the sync reference then gives 8, and the OCR stream gives 7. The ids name no
// track of this movie, so building a single medium does not depend on the clock track being there.
TEST(SdpGenerator, TakesTheClockFromOcrThenSyncReferenceThenTheMovie) {
    FakeMovie movie;
    movie.clockTrackId = 9;
    FakeTrack& track = movie.add(1, 4, 0x20);
    EXPECT_EQ(buildTrackMedia(movie, 1, true)->syncEsId, 9);
    track.info.hasSyncTrackRef = true;
    track.info.syncTrackId = 8;
    EXPECT_EQ(buildTrackMedia(movie, 1, true)->syncEsId, 8);
    track.info.ocrStreamFlag = true;
    track.info.ocrEsId = 7;
    EXPECT_EQ(buildTrackMedia(movie, 1, true)->syncEsId, 7);
    track.info.ocrEsId = 0; // a flag without an id does not count
    EXPECT_EQ(buildTrackMedia(movie, 1, true)->syncEsId, 8);
    // Scene streams have no clock.
    movie.add(2, 3, 1);
    // The movie's clock track is still 9 here, so the stream type alone decides this.
    EXPECT_EQ(buildTrackMedia(movie, 2, true)->hasSyncSource, 0);
}

TEST(SdpGenerator, ReadsAudioSpecificConfigs) {
    struct Case {
        std::vector<zelUInt8> payload;
        zelUInt8 streamType;
        const char* config;
        zelUInt32 objectType, samplingRate, channels;
        bool vbr;
    };
    // The fields are read from the top bit down: 5 bits of object type, 4 of frequency index, 4 of
    // channels. 0x12 0x10 is 00010 0100 0010 and so type 2, index 4 for 44100 Hz, 2 channels.
    // Index 15 means the rate itself follows in 24 bits, which gives 250 in the escape case, with
    // the channels after it. When those bits are missing the type is kept and the rest is 0. A
    // single byte yields no fields at all.
    const Case cases[] = {
        {{0x12, 0x10}, 5, "1210", 2, 44100, 2, false},
        {{0x11, 0x90}, 5, "1190", 2, 48000, 2, false},
        {{0x13, 0x88}, 5, "1388", 2, 22050, 1, false},
        {{0x17, 0x80, 0x00, 0x7D, 0x08}, 5, "1780007d08", 2, 250, 1, false}, // escape index 15
        {{0x17, 0x80}, 5, "1780", 2, 0, 0, false},                           // cut short
        {{0x41, 0x89}, 5, "4189", 8, 48000, 1, true},
        {{0x12}, 5, "12", 0, 0, 0, false},
        {{0x12, 0x10}, 4, "1210", 0, 0, 0, false}, // visual configs are not audio
        {{}, 5, "", 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        // The hexadecimal text is made for each payload, even where the audio fields stay 0
        // because the stream is not audio or the bytes are too few.
        const zelSdpDecoderConfig decoded = formatDecoderConfig(c.payload, c.streamType);
        EXPECT_EQ(decoded.config, c.config);
        EXPECT_EQ(decoded.objectType, c.objectType) << c.config;
        EXPECT_EQ(decoded.samplingRate, c.samplingRate) << c.config;
        EXPECT_EQ(decoded.channels, c.channels) << c.config;
        EXPECT_EQ(decoded.vbr, c.vbr) << c.config;
    }
    EXPECT_EQ(samplingFrequencyFromIndex(0), 96000u);
    EXPECT_EQ(samplingFrequencyFromIndex(12), 7350u);
    // The table ends at index 12, and an index past it gives 0.
    EXPECT_EQ(samplingFrequencyFromIndex(13), 0u);
}

TEST(SdpGenerator, NamesTheSessionsLengthAndTheVideosOwnProfile) {
    FakeMovie movie = fourTrackMovie();
    // The byte after the start code is 0xF5, 245 in decimal. It takes precedence over the visual
    // level 1 the movie reports.
    movie.tracks[3].info.decoderSpecificInfo = {0x00, 0x00, 0x01, 0xB0, 0xF5,
                                                0x00, 0x00, 0x01, 0xB5};
    zelSdpDescription description;
    ASSERT_EQ(description.buildFromMovie(movie, true), 0);
    ASSERT_EQ(description.getSessionCount(), 1);
    EXPECT_DOUBLE_EQ(description.getSession(0)->range, 10.0);
    const std::string sdp = text(description);
    EXPECT_NE(sdp.find("a=control:group1\r\na=range:npt=0-10.000\r\n"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=fmtp:97 streamtype=4; profile-level-id=245;"), std::string::npos)
        << sdp;
}

TEST(SdpGenerator, GivesEachStreamOfAKindItsOwnDynamicPayloadType) {
    struct Case {
        const char* name;
        std::vector<std::pair<zelUInt32, zelUInt8>> extra; // track id, object type
        std::vector<std::pair<zelInt32, zelInt32>> expected; // ES id, payload type
    };
    // Types 96 and 97 are taken by the first sound and the first video, so the next streams get 98
    // and then 99. They are handed out in track order and not by kind: in the last case the second
    // sound, track 5, comes before the third video, track 6.
    const Case cases[] = {
        {"one of each kind keeps its type", {}, {{3, 97}, {4, 96}}},
        {"a second video takes the lowest free type", {{5, 0x20}}, {{3, 97}, {4, 96}, {5, 98}}},
        {"a second sound and a third video", {{5, 0x40}, {6, 0x20}},
         {{3, 97}, {4, 96}, {5, 98}, {6, 99}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMovie movie = fourTrackMovie();
        for (const auto& [id, objectType] : c.extra) {
            FakeTrack& track = movie.add(id, objectType == 0x40 ? 5 : 4, objectType);
            track.info.decoderSpecificInfo = objectType == 0x40
                                                 ? std::vector<zelUInt8>{0x11, 0x90}
                                                 : std::vector<zelUInt8>{0x00, 0x00, 0x01, 0xB0, 0x03};
            track.info.mediaTimeScale = objectType == 0x40 ? 48000 : 25000;
            track.timing = {50000, 25000, 100};
        }
        zelSdpDescription description;
        ASSERT_EQ(description.buildFromMovie(movie, true), 0);
        const std::string sdp = text(description);
        for (const auto& [esId, type] : c.expected) {
            EXPECT_EQ(description.getPayloadTypeOf(esId), type) << "es " << esId << "\n" << sdp;
            int s = 0;
            int m = 0;
            // Looks up the session and medium by ES id, so the check does not depend on which
            // session the extra tracks were put in.
            ASSERT_EQ(description.findEsId(esId, s, m), 0);
            const zelSdpMedia& media = *description.getMedia(s, m);
            // The m= line, the rtpmap and the fmtp all name the stream's own type.
            EXPECT_EQ(media.format, type);
            ASSERT_EQ(media.rtpMaps.size(), 1u);
            EXPECT_EQ(media.rtpMaps[0].payloadType, type);
            ASSERT_EQ(media.fmtps.size(), 1u);
            EXPECT_EQ(static_cast<zelInt32>(media.fmtps[0].format), type);
            // The trailing space keeps a type from matching the beginning of a longer number.
            EXPECT_NE(sdp.find("a=rtpmap:" + std::to_string(type) + " "), std::string::npos);
            EXPECT_NE(sdp.find("a=fmtp:" + std::to_string(type) + " "), std::string::npos);
        }
        // An ES id that no medium has gives -1, which cannot be mistaken for a payload type.
        EXPECT_EQ(description.getPayloadTypeOf(77), -1);
        EXPECT_TRUE(readsBack(description));
    }
}

TEST(SdpGenerator, JoinsEverySessionIntoOneDescriptionForAnAnswer) {
    struct Case {
        const char* name;
        void (*change)(FakeMovie&);
        int sessionsBefore;
        std::vector<std::string> controls; // of the joined media, in order
        bool inlinedIod;                   // the IOD carries the scene (else the file's own)
    };
    // In the second case the audio names itself as its clock, which gives it a group of its own,
    // while the scene can still be inlined because there are still four tracks. In the third the
    // fifth track prevents inlining, so the joined session must take the IOD from the fallback.
    const Case cases[] = {
        {"one session stays as it is", [](FakeMovie&) {}, 1,
         {"group1/trackid=3", "group1/trackid=4"}, true},
        {"two clocks",
         [](FakeMovie& m) {
             m.tracks[4].info.ocrStreamFlag = true;
             m.tracks[4].info.ocrEsId = 4;
         },
         2, {"group1/trackid=3", "group2/trackid=4"}, true},
        {"a fallback with the scene", [](FakeMovie& m) { m.add(5, 4, 0x6C); }, 2,
         {"group1/trackid=3", "group1/trackid=4", "group2/trackid=1", "group2/trackid=2",
          "group2/trackid=5"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMovie movie = fourTrackMovie();
        c.change(movie);
        zelSdpDescription description;
        ASSERT_EQ(description.buildFromMovie(movie, true), 0);
        ASSERT_EQ(description.getSessionCount(), c.sessionsBefore) << text(description);
        std::vector<zelInt32> types;
        // Recorded before the join and compared afterwards. An id without a medium records -1, so
        // a stream that appeared only through joining would be noticed too.
        for (const zelInt32 esId : {1, 2, 3, 4, 5})
            types.push_back(description.getPayloadTypeOf(esId));
        description.joinSessions();
        ASSERT_EQ(description.getSessionCount(), 1);
        const zelSdpSession& joined = *description.getSession(0);
        const std::string sdp = text(description);
        // The first and the last match being at the same position means there is no second version
        // line, and so no second description in the text.
        EXPECT_EQ(sdp.find("v=0"), sdp.rfind("v=0")) << sdp;
        ASSERT_EQ(joined.media.size(), c.controls.size()) << sdp;
        // Media keep the control of the group they came from, so streams of different groups stay
        // distinct after the join.
        for (std::size_t m = 0; m < c.controls.size(); ++m)
            EXPECT_EQ(joined.media[m]->control, c.controls[m]);
        // The aggregate is the whole presentation once streams of several groups are in it.
        EXPECT_EQ(joined.hasControl, 1);
        EXPECT_EQ(joined.control, c.sessionsBefore > 1 ? "*" : "group1");
        const std::string iod(joined.iod.begin(), joined.iod.end());
        EXPECT_EQ(iod.find("data:application/mpeg4-bifs-au") != std::string::npos, c.inlinedIod);
        EXPECT_FALSE(joined.iod.empty());
        // The streams of these movies all last 10 seconds, so the range is the same whichever
        // session it comes from.
        EXPECT_DOUBLE_EQ(joined.range, 10.0);
        // Every stream keeps the payload type it had.
        for (const zelInt32 esId : {1, 2, 3, 4, 5})
            EXPECT_EQ(description.getPayloadTypeOf(esId), types[esId - 1]) << esId;
        EXPECT_TRUE(readsBack(description)) << sdp;
    }
}
