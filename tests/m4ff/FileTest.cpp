/*
 * Builds small movies in memory, writes each one to a temporary folder and opens it with
 * zelM4FFFile, to check what accepted movies report and what reason refused ones give. A movieSpec
 * describes the movie, buildMovie turns it into bytes, and open() puts these on disk and keeps the
 * folder, the file object and the outcome together. The outcome has to be looked at first: a
 * refused movie still leaves a file object, but the tests ask it only for its error text. Tests of
 * damaged input start from a valid movie and change one thing, so that the refusal can be put down
 * to that change.
 */
#include "MovieBuilder.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFTrackAtom.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using namespace m4fftest;

// Gives every sample the size 10. Tests that depend on the number of samples pass it themselves,
// the others take three.
trackSpec simpleTrack(zelUInt32 id, const char* handler, std::size_t samples = 3) {
    trackSpec track;
    track.id = id;
    track.handler = handler;
    track.sizes.assign(samples, 10);
    return track;
}

// Members are destroyed in reverse order, so the file object goes away before the folder that
// holds its movie.
struct opened {
    tempFolder folder;
    std::unique_ptr<zelM4FFFile> file;
    bool ok = false;
};

// Returns the object even when opening failed, because the caller still needs getError(). The
// constructor of zelM4FFFile writes its outcome into the ok member by reference, so the object is
// created on the heap first and stays where it is when the pointer is returned.
std::unique_ptr<opened> open(const bytes& data) {
    auto result = std::make_unique<opened>();
    const std::string path = result->folder.write("movie.mp4", data);
    result->file = std::make_unique<zelM4FFFile>(path, zelM4FFFile::openExisting, result->ok);
    return result;
}

TEST(File, OpensAMovieAndListsItsTracksInOrder) {
    movieSpec movie;
    // The IDs 3, 1, 2 are out of numeric order on purpose: a list sorted by ID would differ from
    // one in file order.
    movie.tracks = {simpleTrack(3, "sdsm", 1), simpleTrack(1, "vide"), simpleTrack(2, "soun")};
    auto result = open(buildMovie(movie));
    ASSERT_TRUE(result->ok) << result->file->getError();
    zelM4FFFile& file = *result->file;
    // Has to stop the test on failure, because the next check reads three IDs through a bare
    // pointer.
    ASSERT_EQ(file.getTrackCount(), 3u);
    EXPECT_EQ(std::vector<zelUInt32>(file.getTrackIds(), file.getTrackIds() + 3),
              (std::vector<zelUInt32>{3, 1, 2}));
    EXPECT_EQ(file.getTrackList()[1].handlerType, zelM4FFCode("vide"));
    EXPECT_EQ(file.getTimeScale(), 1000u);
    EXPECT_EQ(file.getTrackAtom(2)->getHandlerType(), zelM4FFCode("soun"));
    EXPECT_EQ(file.getTrackAtom(0), file.getTrackAtom(3)) << "track ID 0 asks for the first track";
    EXPECT_EQ(file.getTrackAtom(9), nullptr);
    EXPECT_TRUE(file.findAtom(zelM4FFCode("ftyp")));
    const zelUInt8* first = nullptr;
    const zelUInt8* second = nullptr;
    // Asked for twice: both calls must give the same length and the same address, so a second call
    // does not move the bytes that the first one handed out.
    const zelUInt64 length = file.getIODBytes(&first);
    EXPECT_GT(length, 0u);
    EXPECT_EQ(file.getIODBytes(&second), length);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first[0], 0x02);
}

TEST(File, ChoosesTheClockTrackBySyncReferencesAndHandlerPriority) {
    struct Case {
        const char* what;
        std::vector<trackSpec> tracks;
        zelUInt32 clock;
    };
    // Takes the track by value and returns the changed copy, so that it can wrap simpleTrack()
    // inside the table below.
    auto synced = [](trackSpec track, zelUInt32 reference) {
        track.sync = {reference};
        return track;
    };
    // In the first case the references name tracks 1, 3 and 1; track 3 is the only audio track
    // among them and wins, though a video track is named earlier and more often. In the second
    // case track 2 names itself and beats audio track 1, so a reference counts for more than the
    // handler. In the third, tracks 2 and 3 are both audio and the earlier one is taken.
    const Case cases[] = {
        {"references to an audio and a video track: audio wins",
         {synced(simpleTrack(1, "vide"), 1), synced(simpleTrack(2, "soun"), 3),
          simpleTrack(3, "soun"), synced(simpleTrack(4, "odsm"), 1)},
         3},
        {"a reference to track 0 names the track itself",
         {simpleTrack(1, "soun"), synced(simpleTrack(2, "vide"), 0)},
         2},
        {"without references the first track of the highest priority",
         {simpleTrack(1, "vide"), simpleTrack(2, "soun"), simpleTrack(3, "soun")},
         2},
        {"handlers without a priority: the first track",
         {simpleTrack(5, "abcd"), simpleTrack(6, "efgh")},
         5},
    };
    for (const Case& c : cases) {
        movieSpec movie;
        movie.tracks = c.tracks;
        auto result = open(buildMovie(movie));
        ASSERT_TRUE(result->ok) << c.what << ": " << result->file->getError();
        EXPECT_EQ(result->file->getClockTrackId(), c.clock) << c.what;
    }
}

// Only the difference between two calls on the same thread means anything. The nanoseconds become
// the fraction: 2 s and 500000000 ns give 2.5.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

TEST(File, AMovieOfEightThousandTracksOpensInTimeLinearInItsSize) {
    // Every track refers to a clock track; the choice among them must not compare all pairs.
    movieSpec movie;
    const zelUInt32 count = 8000;
    for (zelUInt32 id = 1; id <= count; ++id) {
        trackSpec track = simpleTrack(id, id % 3 == 0 ? "soun" : id % 3 == 1 ? "vide" : "odsm", 1);
        // The remainder plus one lies between 1 and 8000, so every reference names a track that
        // exists. 7919 shares no factor with 8000, so no two tracks name the same one. The largest
        // product, about 63 million, fits in 32 bits.
        track.sync = {(id * 7919) % count + 1};
        movie.tracks.push_back(track);
    }
    // The nested descriptor carries track ID 1, which this movie has. An ID without a track would
    // make opening fail, as the refusal cases further down show.
    movie.iod = descriptor(
        0x10, concat({builder().u16((1 << 6) | 0xF).zeros(5), descriptor(0x0E, builder().u32(1))}));
    const bytes data = buildMovie(movie);
    // The thread's own processor time, so that a busy machine does not count against it.
    const double start = threadSeconds();
    auto result = open(data);
    const double seconds = threadSeconds() - start;
    ASSERT_TRUE(result->ok) << result->file->getError();
    EXPECT_EQ(result->file->getTrackCount(), count);
    // The reference of the first track (in file order) that names an audio track.
    zelUInt32 expected = 0;
    // IDs start at 1, so 0 can stand for "none found yet" and ends the loop at the first hit. A
    // reference divisible by 3 names an audio track, because the handler was chosen by the same
    // remainder. Track 1 refers to 7919 + 1 = 7920, which is divisible by 3, so 7920 is the clock
    // expected here.
    for (zelUInt32 id = 1; id <= count && expected == 0; ++id)
        if (movie.tracks[id - 1].sync[0] % 3 == 0)
            expected = movie.tracks[id - 1].sync[0];
    EXPECT_EQ(result->file->getClockTrackId(), expected);
    EXPECT_EQ(result->file->getTrackAtom(4321)->getTrackId(), 4321u);
    // A tenth of a second in a release build, about one under the sanitizers; the choice
    // that compared all pairs took minutes.
    EXPECT_LT(seconds, 20.0);
}

// A movie without tracks still opens. Its clock track ID is then 0, and the descriptor length is 0
// although the movie was built with a descriptor.
TEST(File, AMovieWithoutTracksHasNoClockAndNoInitialDescriptor) {
    movieSpec movie;
    movie.iod = descriptor(0x10, builder().u16(0x4F).zeros(5));
    auto result = open(buildMovie(movie));
    ASSERT_TRUE(result->ok) << result->file->getError();
    EXPECT_EQ(result->file->getTrackCount(), 0u);
    EXPECT_EQ(result->file->getClockTrackId(), 0u);
    const zelUInt8* bytes = nullptr;
    EXPECT_EQ(result->file->getIODBytes(&bytes), 0u);
}

TEST(File, ALastTopLevelAtomOfSizeZeroRunsToTheEnd) {
    movieSpec movie;
    movie.tracks = {simpleTrack(1, "vide")};
    bytes data = buildMovie(movie);
    // A size field of 0 means that the atom reaches to the end of the file. The reader has to work
    // out the real size: 4 bytes of size, 4 of type and 100 of content make 108.
    data = concat({data, builder().u32(0).code("free").zeros(100)});
    auto result = open(data);
    ASSERT_TRUE(result->ok) << result->file->getError();
    EXPECT_EQ(result->file->findAtom(zelM4FFCode("free"))->getTotalSize(), 108u);
}

TEST(File, OnlyOpenAndCreateAreModes) {
    // Starts as true so that the refusal must have been written by the constructor. The second
    // constructor then finds false and has to set it back to true.
    bool ok = true;
    zelM4FFFile other("whatever.mp4", 2, ok);
    EXPECT_FALSE(ok);
    zelM4FFFile created("new.mp4", zelM4FFFile::createNew, ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(created.findAtom(zelM4FFCode("moov"))->findChild(zelM4FFCode("mvhd")));
    EXPECT_TRUE(created.findAtom(zelM4FFCode("mdat")));
    EXPECT_GT(created.getCreationTime(), 2082844800u);
}

// Each reason is only a piece of the error text, chosen so that a movie refused for some other
// cause does not pass.
TEST(File, RefusesMoviesItCannotPresentWithAReason) {
    struct Case {
        const char* what;
        movieSpec movie;
        const char* reason;
    };
    std::vector<Case> cases;
    // Every case gets a fresh movie with one video track of four samples and changes only what it
    // is about. The tables below are wrong in relation to these four samples.
    const auto with = [](auto change) {
        movieSpec movie;
        movie.tracks = {simpleTrack(1, "vide", 4)};
        change(movie);
        return movie;
    };
    cases.push_back({"no iods", with([](movieSpec& m) { m.hasIods = false; }), "iods"});
    cases.push_back(
        {"movie time scale 0", with([](movieSpec& m) { m.timeScale = 0; }), "time scale"});
    cases.push_back({"media time scale 0", with([](movieSpec& m) { m.tracks[0].timeScale = 0; }),
                     "time scale"});
    cases.push_back({"depends on another track", with([](movieSpec& m) { m.tracks[0].dpnd = {2}; }),
                     "depends"});
    cases.push_back({"no chunk offsets",
                     with([](movieSpec& m) { m.tracks[0].omitChunkOffsets = true; }), "stco"});
    cases.push_back({"stsc starting at chunk 0", with([](movieSpec& m) {
                         // Chunk numbers count from 1, so a first row starting at chunk 0 names no
                         // chunk.
                         m.tracks[0].stsc = {{0, 1, 1}};
                     }),
                     "chunk 0"});
    cases.push_back({"stsc beyond the chunks", with([](movieSpec& m) {
                         // The first row is in order; the second starts at chunk 7, which four
                         // samples do not reach. The error has to name that chunk.
                         m.tracks[0].stsc = {{1, 2, 1}, {7, 1, 1}};
                     }),
                     "chunk 7"});
    cases.push_back({"stsc rows out of order", with([](movieSpec& m) {
                         m.tracks[0].stsc = {{2, 1, 1}, {1, 1, 1}};
                     }),
                     "stsc"});
    cases.push_back({"sample description 0", with([](movieSpec& m) {
                         m.tracks[0].stsc = {{1, 1, 0}};
                     }),
                     "sample description 0"});
    cases.push_back({"sample description 2 of 1", with([](movieSpec& m) {
                         // A row holds first chunk, samples per chunk and sample description.
                         // Descriptions count from 1 as well, so with a single one both 0 and 2
                         // are out of range.
                         m.tracks[0].stsc = {{1, 1, 2}};
                     }),
                     "sample description 2"});
    cases.push_back({"stts times fewer samples than stsz", with([](movieSpec& m) {
                         // Times three samples of 100 units each, while the size table lists four.
                         m.tracks[0].stts = {{3, 100}};
                     }),
                     "stts"});
    cases.push_back({"chunks hold fewer samples than stsz", with([](movieSpec& m) {
                         // Chunks 1 and 2 hold one sample each, and from chunk 3 on a chunk holds
                         // none. That makes two samples where the size table lists four.
                         m.tracks[0].stsc = {{1, 1, 1}, {3, 0, 1}};
                     }),
                     "chunks hold"});
    cases.push_back({"edit list longer than the movie", with([](movieSpec& m) {
                         // The single edit lasts 500 units of a movie whose duration is set to
                         // 400.
                         m.tracks[0].elst = {{500, 0}};
                         m.durationGiven = true;
                         m.duration = 400;
                     }),
                     "edit list"});
    cases.push_back({"an initial descriptor naming a missing track", with([](movieSpec& m) {
                         // The descriptor names track 9, while the movie has only track 1.
                         m.iod = descriptor(0x10, concat({builder().u16(0x4F).zeros(5),
                                                          descriptor(0x0E, builder().u32(9))}));
                     }),
                     "initial object descriptor"});
    cases.push_back({"ES_ID_Inc shorter than its track ID", with([](movieSpec& m) {
                         // Two bytes stand where the well-formed descriptors carry a track ID of
                         // four.
                         m.iod = descriptor(0x10, concat({builder().u16(0x4F).zeros(5),
                                                          descriptor(0x0E, builder().u16(1))}));
                     }),
                     "descriptor"});
    // The checks inside do not stop the test, so one wrong case does not hide the ones after it.
    for (const Case& c : cases) {
        auto result = open(buildMovie(c.movie));
        EXPECT_FALSE(result->ok) << c.what;
        EXPECT_NE(result->file->getError().find(c.reason), std::string::npos)
            << c.what << ": " << result->file->getError();
    }
}

TEST(File, RefusesAtomsThatClaimMoreThanTheFileHolds) {
    movieSpec movie;
    movie.tracks = {simpleTrack(1, "vide")};
    const bytes good = buildMovie(movie);
    struct Case {
        const char* what;
        bytes data;
    };
    bytes longMoov = good;
    // The movie atom is last: claim 1 GB more than it holds.
    for (std::size_t at = 0; at + 8 <= longMoov.size();) {
        // Atom sizes are stored with the highest byte first, so they are put together by hand,
        // whatever the byte order of the machine.
        const zelUInt32 size = (zelUInt32(longMoov[at]) << 24) |
                               (zelUInt32(longMoov[at + 1]) << 16) |
                               (zelUInt32(longMoov[at + 2]) << 8) | longMoov[at + 3];
        // The second letter is needed because "mdat" begins with "m" too.
        if (longMoov[at + 4] == 'm' && longMoov[at + 5] == 'o') {
            // Adding 2^30 to a small size stays within 32 bits: 600 becomes 1073742424. All four
            // bytes are then written back in the same order.
            const zelUInt32 huge = size + (1u << 30);
            longMoov[at] = static_cast<zelUInt8>(huge >> 24);
            longMoov[at + 1] = static_cast<zelUInt8>(huge >> 16);
            longMoov[at + 2] = static_cast<zelUInt8>(huge >> 8);
            longMoov[at + 3] = static_cast<zelUInt8>(huge);
            break;
        }
        // The size counts the atom's own header, so adding it lands on the size field of the next
        // atom.
        at += size;
    }
    // Cutting 10 bytes off the end shortens the movie atom, which comes last, while its size stays
    // as it was. In the third case the size field 1 announces a 64-bit size after the type, here
    // 2^40 bytes.
    const Case cases[] = {
        {"a movie atom claiming a gigabyte more", longMoov},
        {"a truncated file", bytes(good.begin(), good.end() - 10)},
        {"a 64-bit size beyond the file",
         concat({good, builder().u32(1).code("abcd").u64(1ull << 40)})},
        {"no movie at all", atom("ftyp", builder().code("isom").u32(0))},
    };
    for (const Case& c : cases) {
        auto result = open(c.data);
        EXPECT_FALSE(result->ok) << c.what;
        EXPECT_FALSE(result->file->getError().empty()) << c.what;
    }
}

TEST(File, UsesCo64WhenATrackHasBothChunkOffsetTables) {
    movieSpec movie;
    movie.tracks = {simpleTrack(1, "vide")};
    movie.tracks[0].bothChunkOffsetTables = true;
    const bytes data = buildMovie(movie);
    // The message is printed while the movie is opened, so capturing has to start before that and
    // end right after it.
    testing::internal::CaptureStdout();
    auto result = open(data);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result->ok) << result->file->getError();
    // Compared as a whole, so opening may print nothing else. The message does not make opening
    // fail: the movie is accepted and the 64-bit table is the one in use.
    EXPECT_EQ(out, "ERROR: zelM4FFTrackAtom::initTrackAtom(): Both stco and co64 present\n");
    EXPECT_EQ(
        result->file->getTrackAtom(1)->getRowAtom(zelM4FFTrackAtom::chunkOffsetRow)->getType(),
        zelM4FFCode("co64"));
}

} // namespace
