/*
 * Checks reading a track sample by sample, and the track atom's lookups behind it, on small movies
 * generated for each test. A movieSpec with its trackSpecs is turned into bytes by buildMovie,
 * written to a temporary folder and opened as a zelM4FFFile; a zelM4FFTrackReader is then made on
 * one track ID. readAll drains a reader into units, which are compared with times worked out by
 * hand and with sampleData. Sample numbers start at 1, while indexes into the vectors start at 0.
 * A seek sets where the next read begins, so several tests read, seek and read again.
 */
#include "MovieBuilder.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFTrackAtom.h"
#include "m4ff/zelM4FFTrackReader.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace m4fftest;

// One sample as the reader delivered it. The times are kept signed to compare directly with signed
// expectations, and data is a copy, so it stays valid after later reads.
struct unit {
    zelUInt32 sample;
    zelInt64 dts;
    zelInt64 cts;
    zelUInt32 size;
    zelUInt32 duration;
    zelUInt32 flags;
    bytes data;
};

// Member order matters: the folder must exist before the path is written into it, and m_ok must be
// initialized before the constructor hands it to the file object. Destruction runs in reverse, so
// the file object goes before the folder that holds its file.
class movieFile {
public:
    explicit movieFile(const movieSpec& movie, const std::string& name = "movie.mp4")
        : m_path(m_folder.write(name, buildMovie(movie))) {
        m_file = std::make_unique<zelM4FFFile>(m_path, zelM4FFFile::openExisting, m_ok);
    }
    bool ok() const { return m_ok; }
    zelM4FFFile& file() { return *m_file; }
    // Lets a test put further files beside the movie.
    const tempFolder& folder() const { return m_folder; }

private:
    tempFolder m_folder;
    std::string m_path;
    bool m_ok = false;
    std::unique_ptr<zelM4FFFile> m_file;
};

// Reads from the reader's current position until a status other than zelM4FFReadOk. The guard
// bounds the loop if a reader never reports an end. lastStatus receives the status of every read,
// so afterwards it holds the one that stopped the loop and tells an ordinary end from a failed
// load.
std::vector<unit> readAll(zelM4FFTrackReader& reader, int* lastStatus = nullptr) {
    std::vector<unit> units;
    for (int guard = 0; guard < 10000; ++guard) {
        const zelUInt8* data = nullptr;
        zelUInt32 size = 0, duration = 0, flags = 0;
        zelUInt64 dts = 0, cts = 0;
        const int status = reader.readNextSample(&data, &size, &dts, &cts, &duration, &flags);
        if (lastStatus)
            *lastStatus = status;
        if (status != zelM4FFReadOk)
            break;
        // The bytes are copied at once because data points into the reader's buffer, which later
        // reads may reuse.
        units.push_back({reader.getLastSampleNumber(), static_cast<zelInt64>(dts),
                         static_cast<zelInt64>(cts), size, duration, flags,
                         bytes(data, data + size)});
    }
    return units;
}

// Sets only the sizes; everything else keeps the defaults of trackSpec. The tests below count on
// those defaults giving samples of 100 units at time scale 1000, track ID 1 and one sample per
// chunk.
trackSpec track(std::size_t samples, zelUInt32 size = 10) {
    trackSpec spec;
    spec.sizes.assign(samples, size);
    return spec;
}

TEST(TrackReader, EmptyAndSingleSampleTracksEndAtOnce) {
    movieSpec movie;
    movie.tracks = {track(0), track(1)};
    movie.tracks[1].id = 2;
    movieFile file(movie);
    ASSERT_TRUE(file.ok()) << file.file().getError();
    bool ok = false;
    // A track with no samples is still a valid one: the constructor succeeds, and only reading,
    // seeking and searching report that there is nothing. Null is accepted for every output a
    // caller does not want.
    zelM4FFTrackReader empty(&file.file(), 1, ok);
    ASSERT_TRUE(ok) << empty.getError();
    EXPECT_TRUE(empty.isAtEnd());
    EXPECT_EQ(empty.readNextSample(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              zelM4FFEndOfTrack);
    EXPECT_EQ(empty.seek(0, nullptr, nullptr, nullptr), 1);
    zelUInt64 found = 0;
    EXPECT_EQ(empty.findSampleTime(0, 2, &found), 1);

    zelM4FFTrackReader single(&file.file(), 2, ok);
    ASSERT_TRUE(ok);
    zelUInt32 size = 0;
    EXPECT_EQ(single.readNextSample(nullptr, &size, nullptr, nullptr, nullptr, nullptr),
              zelM4FFReadOk);
    EXPECT_EQ(size, 10u);
    // The end is known as soon as the last sample is handed out, without a further read that
    // fails.
    EXPECT_TRUE(single.isAtEnd());
    EXPECT_EQ(single.readNextSample(nullptr, &size, nullptr, nullptr, nullptr, nullptr),
              zelM4FFEndOfTrack);
    // ok is still true from the reader before, so the constructor has to clear it for a track ID
    // the movie lacks.
    zelM4FFTrackReader none(&file.file(), 7, ok);
    EXPECT_FALSE(ok);
    zelM4FFTrackReader zero(&file.file(), 0, ok);
    EXPECT_FALSE(ok);
}

TEST(TrackReader, HandsOutSamplesWithTimesFlagsAndBytes) {
    movieSpec movie;
    trackSpec spec = track(6);
    spec.sizes = {5, 6000, 7, 8, 9000, 10};
    // Two samples of 100 units and then four of 50 give decoding times 0, 100, 200, 250, 300 and
    // 350.
    spec.stts = {{2, 100}, {4, 50}};
    spec.ctts = {{1, 100}, {5, 100}};
    spec.hasStss = true;
    spec.stss = {1, 4};
    // Each row names a first chunk and its samples per chunk: chunks of 2, 3 and 1 samples, 6 in
    // all, so reading has to cross chunk borders at samples 3 and 6.
    spec.stsc = {{1, 2, 1}, {2, 3, 1}, {3, 1, 1}};
    movie.tracks = {spec};
    movieFile file(movie);
    ASSERT_TRUE(file.ok()) << file.file().getError();
    bool ok = false;
    zelM4FFTrackReader reader(&file.file(), 1, ok);
    ASSERT_TRUE(ok) << reader.getError();
    EXPECT_EQ(reader.getMaxSampleSize(), 9000u);
    EXPECT_EQ(reader.getMediaTimeScale(), 1000u);
    const std::vector<unit> units = readAll(reader);
    ASSERT_EQ(units.size(), 6u);
    const zelInt64 dts[] = {0, 100, 200, 250, 300, 350};
    for (std::size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(units[i].sample, i + 1);
        EXPECT_EQ(units[i].dts, dts[i]);
        EXPECT_EQ(units[i].cts, dts[i] + 100);
        EXPECT_EQ(units[i].duration, i < 2 ? 100u : 50u);
        EXPECT_EQ(units[i].size, spec.sizes[i]);
        EXPECT_EQ(units[i].data, sampleData(spec, i));
        // The constant offset of 100 sets the composition flag on every sample; only samples 1 and
        // 4, listed in stss, are sync samples.
        const zelUInt32 expected =
            zelM4FFCompositionDiffers | (i == 0 || i == 3 ? zelUInt32(zelM4FFSyncSample) : 0u);
        EXPECT_EQ(units[i].flags, expected);
    }
    EXPECT_TRUE(reader.isAtEnd());
}

TEST(TrackReader, TracksWithoutSyncTableAreAllSyncAndWithoutOffsetsKeepCtsAtDts) {
    movieSpec movie;
    movie.tracks = {track(4)};
    movieFile file(movie);
    bool ok = false;
    zelM4FFTrackReader reader(&file.file(), 1, ok);
    ASSERT_TRUE(ok);
    for (const unit& u : readAll(reader)) {
        // Comparing the whole flag word also shows that zelM4FFCompositionDiffers stays clear when
        // there is no offset table.
        EXPECT_EQ(u.flags, zelUInt32(zelM4FFSyncSample));
        EXPECT_EQ(u.cts, u.dts);
    }
}

TEST(TrackReader, SignedCompositionOffsetsPutCompositionBeforeDecoding) {
    movieSpec movie;
    trackSpec spec = track(3);
    // I, P, B: the B-frame is shown before the P-frame it follows in decoding order.
    spec.ctts = {{1, 0}, {1, 200}, {1, 0xFFFFFF9C}};
    // Version 1 makes 0xFFFFFF9C mean -100. Sample 3 is decoded at 200 and composed at 100, ahead
    // of sample 2, which is decoded at 100 and composed at 300.
    spec.cttsVersion = 1;
    movie.tracks = {spec};
    movieFile file(movie);
    bool ok = false;
    zelM4FFTrackReader reader(&file.file(), 1, ok);
    ASSERT_TRUE(ok);
    const std::vector<unit> units = readAll(reader);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[1].cts, 300);
    EXPECT_EQ(units[2].dts, 200);
    EXPECT_EQ(units[2].cts, 100);
}

TEST(TrackReader, ALeadingSampleComposedBeforeTheStartIsHandedOutFirst) {
    movieSpec movie;
    trackSpec spec = track(4);
    // I, B, B, P in decoding order without an edit list: the I-frame's composition time is
    // -100, before the presentation starts, and it is the only sync sample.
    spec.ctts = {{1, 0xFFFFFF9C}, {2, 0xFFFFFF9C}, {1, 0}};
    spec.cttsVersion = 1;
    spec.hasStss = true;
    spec.stss = {1};
    movie.tracks = {spec};
    movieFile file(movie);
    ASSERT_TRUE(file.ok()) << file.file().getError();
    bool ok = false;
    zelM4FFTrackReader reader(&file.file(), 1, ok);
    ASSERT_TRUE(ok) << reader.getError();
    // The ASSERT inside needs a function returning void and leaves only this lambda when it fails,
    // so the checks after a call still run. With decoding times 0, 100, 200 and 300, the offsets
    // give -100, 0, 100 and 300; the first is raised to 0 and the others stay as they are.
    const auto check = [](const std::vector<unit>& units) {
        ASSERT_EQ(units.size(), 4u);
        EXPECT_EQ(units[0].sample, 1u);
        EXPECT_EQ(units[0].dts, 0);
        EXPECT_EQ(units[0].cts, 0) << "composed at the start, not before it";
        EXPECT_TRUE(units[0].flags & zelM4FFSyncSample);
        EXPECT_EQ(units[1].cts, 0);
        EXPECT_EQ(units[2].cts, 100);
        EXPECT_EQ(units[3].cts, 300);
    };
    check(readAll(reader));
    // A seek to 0 must also return to sample 1. Choosing by composition time alone would start at
    // sample 2, which cannot be decoded without the sync sample before it.
    ASSERT_EQ(reader.seek(0, nullptr, nullptr, nullptr), 0);
    check(readAll(reader));
}

TEST(TrackReader, FollowsTheEditListAcrossSegments) {
    struct Case {
        const char* what;
        // Each edit is a duration in movie time units and a start in media time units; a start of
        // -1 marks an empty edit.
        std::vector<std::pair<zelUInt64, zelInt64>> edits;
        zelUInt32 movieScale;
        std::vector<std::pair<zelUInt32, zelInt64>> expected; // sample, DTS
    };
    // Media: 6 samples of 100 units at time scale 1000.
    const Case cases[] = {
        {"a leading empty edit delays every sample",
         {{30, -1}, {60, 0}},
         100,
         {{1, 300}, {2, 400}, {3, 500}, {4, 600}, {5, 700}, {6, 800}}},
        {"three edits replay the start of the media",
         {{10, 0}, {20, 0}, {30, 0}},
         100,
         {{1, 0}, {2, 100}, {1, 100}, {2, 200}, {3, 300}, {1, 300}, {2, 400}, {3, 500}, {4, 600}}},
        {"an edit into the middle of the media", {{30, 250}}, 100, {{4, 50}, {5, 150}, {6, 250}}},
    };
    for (const Case& c : cases) {
        movieSpec movie;
        movie.timeScale = c.movieScale;
        movie.durationGiven = true;
        // The movie lasts as long as its edits together, empty ones included.
        for (const auto& edit : c.edits)
            movie.duration += edit.first;
        trackSpec spec = track(6);
        spec.elst = c.edits;
        movie.tracks = {spec};
        movieFile file(movie);
        ASSERT_TRUE(file.ok()) << c.what << ": " << file.file().getError();
        bool ok = false;
        zelM4FFTrackReader reader(&file.file(), 1, ok);
        ASSERT_TRUE(ok) << c.what;
        const std::vector<unit> units = readAll(reader);
        ASSERT_EQ(units.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(units[i].sample, c.expected[i].first) << c.what << " unit " << i;
            EXPECT_EQ(units[i].dts, c.expected[i].second) << c.what << " unit " << i;
            // A replayed edit returns the same samples again, so the bytes are looked up by sample
            // number and not by position in the list.
            EXPECT_EQ(units[i].data, sampleData(spec, units[i].sample - 1)) << c.what;
        }
    }
}

TEST(TrackAtom, BuildsSegmentsFromEditsScaledIntoMediaTime) {
    movieSpec movie;
    movie.timeScale = 10;
    movie.durationGiven = true;
    movie.duration = 60;
    trackSpec spec = track(30);
    spec.timeScale = 30;
    spec.stts = {{30, 10}};
    // The empty edit of 10 at scale 10 lasts one second, 30 media units. It yields no segment of
    // its own and only moves the start of the next one to 30, which keeps its edit number 2. The
    // 50 of the second edit become 150 media units.
    spec.elst = {{10, -1}, {50, 0}};
    movie.tracks = {spec};
    movieFile file(movie);
    ASSERT_TRUE(file.ok()) << file.file().getError();
    const auto& segments = file.file().getTrackAtom(1)->getEditSegments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].editNumber, 2u);
    EXPECT_EQ(segments[0].start, 30u);
    EXPECT_EQ(segments[0].duration, 150u);
    EXPECT_EQ(segments[0].first.sample, 1u);
    // Samples last 10 units, so the one at 150 is sample 16.
    EXPECT_EQ(segments[0].lastSample, 16u) << "the first sample at or after the segment's end";
}

TEST(TrackReader, GivesItsSampleBufferBackOnlyOnceEverySampleLoadedIsHandedOut) {
    // Chunks of 2, 3 and 1 samples, a second edit replaying the start up to sample 4: a release
    // after every read must neither lose a sample loaded and not yet handed out nor change any
    // unit, however much a load takes.
    movieSpec movie;
    movie.timeScale = 1000;
    movie.durationGiven = true;
    trackSpec spec = track(6);
    spec.sizes = {5, 600, 7, 8, 900, 10};
    spec.stsc = {{1, 2, 1}, {2, 3, 1}, {3, 1, 1}};
    // The first edit covers all 6 samples. The second ends at 300, where sample 4 starts, and so
    // adds samples 1 to 4: 10 units in total.
    spec.elst = {{600, 0}, {300, 0}};
    movie.duration = 900;
    movie.tracks = {spec};
    movieFile file(movie);
    ASSERT_TRUE(file.ok()) << file.file().getError();
    bool ok = false;
    zelM4FFTrackReader kept(&file.file(), 1, ok);
    ASSERT_TRUE(ok) << kept.getError();
    // A reader that never releases its buffer supplies the reference for all the cases.
    const std::vector<unit> expected = readAll(kept);
    ASSERT_EQ(expected.size(), 10u);

    struct Case {
        zelUInt32 loadLimit;
        std::vector<std::size_t> emptiedAfter; // the units (1-based) after which none is left
    };
    const Case cases[] = {
        // Each load takes every sample up to the edit's end (they fit the buffer).
        {0, {6, 10}},
        // One sample a load, beyond the first none: each is the last loaded.
        {1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        // 610 bytes: samples 1-2 (the first of a load always fits), 3-4, 5, 6, 1-2, 3-4.
        {610, {2, 4, 5, 6, 8, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loadLimit);
        zelM4FFTrackReader reader(&file.file(), 1, ok);
        ASSERT_TRUE(ok);
        reader.setLoadLimit(c.loadLimit);
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass);
            std::vector<unit> units;
            // readAll will not do here because the release has to come between two reads.
            for (int guard = 0; guard < 100; ++guard) {
                const zelUInt8* data = nullptr;
                zelUInt32 size = 0, duration = 0, flags = 0;
                zelUInt64 dts = 0, cts = 0;
                if (reader.readNextSample(&data, &size, &dts, &cts, &duration, &flags) !=
                    zelM4FFReadOk)
                    break;
                EXPECT_TRUE(reader.holdsSampleBuffer());
                // The copy has to come before the release, after which data may point to storage
                // given back.
                units.push_back({reader.getLastSampleNumber(), static_cast<zelInt64>(dts),
                                 static_cast<zelInt64>(cts), size, duration, flags,
                                 bytes(data, data + size)});
                reader.releaseSampleBuffer();
                const bool emptied = std::find(c.emptiedAfter.begin(), c.emptiedAfter.end(),
                                               units.size()) != c.emptiedAfter.end();
                // A release while loaded samples are still waiting must leave the buffer in place;
                // it takes effect only after the last of them.
                EXPECT_EQ(reader.holdsSampleBuffer(), !emptied) << "after unit " << units.size();
            }
            ASSERT_EQ(units.size(), expected.size());
            for (std::size_t i = 0; i < units.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(units[i].sample, expected[i].sample);
                EXPECT_EQ(units[i].dts, expected[i].dts);
                EXPECT_EQ(units[i].cts, expected[i].cts);
                EXPECT_EQ(units[i].data, expected[i].data);
            }
            // The second pass reads from a seek, into the storage taken again.
            zelUInt32 sample = 0;
            zelUInt64 dts = 0;
            zelInt64 offset = 0;
            ASSERT_EQ(reader.seek(0, &sample, &dts, &offset), 0);
        }
    }
}

TEST(TrackReader, SeeksWithinTheMovieAndNotPastIt) {
    movieSpec movie;
    movie.tracks = {track(10)};
    movieFile file(movie);
    bool ok = false;
    zelM4FFTrackReader reader(&file.file(), 1, ok);
    ASSERT_TRUE(ok);
    // Ten samples of 100 units.
    EXPECT_EQ(reader.getTrackDuration(), 1000u);
    zelUInt32 sample = 0;
    zelUInt64 dts = 0;
    zelInt64 offset = 0;
    ASSERT_EQ(reader.seek(450, &sample, &dts, &offset), 0);
    EXPECT_EQ(sample, 6u) << "the first sample at or after the time";
    EXPECT_EQ(dts, 500u);
    // Reading goes on from the sample the seek found, so samples 6 to 10 remain.
    const std::vector<unit> rest = readAll(reader);
    ASSERT_EQ(rest.size(), 5u);
    EXPECT_EQ(rest[0].data, sampleData(movie.tracks[0], 5));
    EXPECT_EQ(reader.seek(1000, &sample, &dts, &offset), 0) << "exactly the movie's duration";
    // One unit past the duration fails and leaves the reader at its end; the seek to 0 that
    // follows makes it usable again.
    EXPECT_EQ(reader.seek(1001, &sample, &dts, &offset), 1);
    EXPECT_TRUE(reader.isAtEnd());
    ASSERT_EQ(reader.seek(0, &sample, &dts, &offset), 0);
    EXPECT_EQ(readAll(reader).size(), 10u);
    zelUInt64 found = 0;
    // Mode 2 looks backward and mode 1 forward: from 340 they find the samples at 300 and 400.
    ASSERT_EQ(reader.findSampleTime(340, 2, &found), 0);
    EXPECT_EQ(found, 300u);
    ASSERT_EQ(reader.findSampleTime(340, 1, &found), 0);
    EXPECT_EQ(found, 400u);
}

TEST(TrackAtom, LooksUpSamplesChunksAndSyncEntries) {
    movieSpec movie;
    trackSpec spec = track(12);
    // Chunks 1 and 2 hold 3 samples each and chunks 3 to 5 hold 2 each, so sample 7 opens chunk 3
    // and sample 12 closes chunk 5.
    spec.stsc = {{1, 3, 1}, {3, 2, 1}};
    spec.hasStss = true;
    spec.stss = {1, 5, 9};
    trackSpec three = track(3);
    three.id = 2;
    three.stts = {{3, 10}};
    three.mediaDurationGiven = true;
    three.mediaDuration = 30;
    movie.tracks = {spec, three};
    movieFile file(movie);
    ASSERT_TRUE(file.ok()) << file.file().getError();
    const zelM4FFTrackAtom& chunks = *file.file().getTrackAtom(1);
    zelM4FFChunkCursor cursor;
    EXPECT_EQ(chunks.sampleToChunk(7, cursor), 3u);
    // The row index starts at 0, while the chunk within the run and the sample within the chunk
    // start at 1.
    EXPECT_EQ(cursor.stscRow, 1u);
    EXPECT_EQ(cursor.chunkInRun, 1u);
    EXPECT_EQ(cursor.sampleInChunk, 1u);
    EXPECT_EQ(chunks.sampleToChunk(12, cursor), 5u);
    EXPECT_EQ(cursor.sampleInChunk, 2u);
    // Chunk 0 stands for "no such sample", both past the last sample and for number 0.
    EXPECT_EQ(chunks.sampleToChunk(13, cursor), 0u);
    EXPECT_EQ(chunks.sampleToChunk(0, cursor), 0u);
    // Gives the 1-based position of the first sync entry at or after the sample: 5 is the second
    // entry for sample 2. For sample 10 there is none, and the result is one more than the 3
    // entries.
    EXPECT_EQ(chunks.syncSampleIndex(2), 2u);
    EXPECT_EQ(chunks.syncSampleIndex(10), 4u);

    const zelM4FFTrackAtom& times = *file.file().getTrackAtom(2);
    // Samples start at 0, 10 and 20. From 14, mode 2 gives 10 and mode 1 gives 20; on an exact
    // start both give that start.
    EXPECT_EQ(times.findSampleByTime(14, 2), 10u);
    EXPECT_EQ(times.findSampleByTime(14, 1), 20u);
    EXPECT_EQ(times.findSampleByTime(20, 2), 20u);
    EXPECT_EQ(times.findSampleByTime(20, 1), 20u);
    EXPECT_EQ(times.locateSample(0).sample, 1u);
    EXPECT_EQ(times.locateSample(500).sample, 3u) << "past the last sample: the last sample";
    // Time 11 falls inside sample 2, but locateSample goes forward to the next start, 20.
    EXPECT_EQ(times.locateSample(11).sample, 3u);
    EXPECT_EQ(times.locateSample(11).dts, 20u);
}

TEST(TrackAtom, LocatesTheSmallestCompositionTimeAfterReorderedSamples) {
    // Decoding order I P B B P B B with composition offsets as encoders write them.
    movieSpec movie;
    trackSpec spec = track(7);
    spec.stts = {{7, 10}};
    spec.ctts = {{1, 10}, {1, 40}, {2, 0}, {1, 40}, {2, 0}};
    movie.tracks = {spec};
    movieFile file(movie);
    ASSERT_TRUE(file.ok()) << file.file().getError();
    const zelM4FFTrackAtom& reordered = *file.file().getTrackAtom(1);
    // Composition times: 10, 50, 20, 30, 80, 50, 60.
    struct Case {
        zelUInt64 time;
        zelUInt32 sample;
    };
    // The search has to look past the first sample that is late enough: for time 11, sample 2 at
    // 50 qualifies first, yet sample 3 at 20 is closer. For time 31 the smallest match is 50,
    // shared by samples 2 and 6, and the later one is expected. Time 90 is after every sample and
    // gives the last one.
    const Case cases[] = {{0, 1},  {10, 1}, {11, 3}, {25, 4}, {31, 6},
                          {50, 6}, {55, 7}, {61, 7}, {90, 7}};
    for (const Case& c : cases)
        EXPECT_EQ(reordered.locateSample(c.time).sample, c.sample) << c.time;
}

TEST(TrackReader, LoadsLargeConstantSizeSamplesOneAtATime) {
    movieSpec movie;
    trackSpec spec = track(5, 10000);
    spec.constantSize = true;
    // All five samples share one chunk, so a sample's place follows from the constant size: sample
    // 3 begins 20000 bytes into the chunk.
    spec.stsc = {{1, 5, 1}};
    movie.tracks = {spec};
    movieFile file(movie);
    bool ok = false;
    zelM4FFTrackReader reader(&file.file(), 1, ok);
    ASSERT_TRUE(ok) << reader.getError();
    const std::vector<unit> units = readAll(reader);
    ASSERT_EQ(units.size(), 5u);
    for (std::size_t i = 0; i < units.size(); ++i)
        EXPECT_EQ(units[i].data, sampleData(spec, i));
}

TEST(TrackReader, ReadsDataFilesNamedRelativeToTheMovie) {
    movieSpec movie;
    trackSpec spec = track(3);
    spec.drefEntries = {fullAtom("url ", 0, 0, builder().text("media.dat").u8(0)),
                        fullAtom("url ", 0, 0, builder().text("./media.dat").u8(0))};
    // The index counts from 1 and selects the entry with the leading "./", which must lead to the
    // same file as the plain name.
    spec.dataReferenceIndex = 2;
    movie.tracks = {spec};
    const bytes whole = buildMovie(movie);
    movieFile file(movie);
    // The data file holds the same bytes as the movie, so that the chunk offsets fit it.
    file.folder().write("media.dat", whole);
    bool ok = false;
    zelM4FFTrackReader reader(&file.file(), 1, ok);
    ASSERT_TRUE(ok) << reader.getError();
    const std::vector<unit> units = readAll(reader);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[2].data, sampleData(spec, 2));
}

TEST(TrackReader, RefusesDataReferencesOutsideTheMoviesFolder) {
    struct Case {
        bytes entry;
        zelUInt16 index;
        const char* reason;
    };
    // The first four names are refused for their form and missing.dat only when it is opened. A
    // urn entry is a kind the reader does not follow. The last two entries have flag 1, data in
    // the movie file itself, but with a single entry the indexes 0 and 2 both lie outside the
    // list.
    const Case cases[] = {
        {fullAtom("url ", 0, 0, builder().text("../secret").u8(0)), 1, "relative"},
        {fullAtom("url ", 0, 0, builder().text("/etc/passwd").u8(0)), 1, "relative"},
        {fullAtom("url ", 0, 0, builder().text("a\\..\\b").u8(0)), 1, "relative"},
        {fullAtom("url ", 0, 0, builder().text("http://host/x").u8(0)), 1, "relative"},
        {fullAtom("url ", 0, 0, builder().text("missing.dat").u8(0)), 1, "cannot open"},
        {fullAtom("urn ", 0, 0, builder().text("urn:x").u8(0).u8(0)), 1, "cannot be followed"},
        {fullAtom("url ", 0, 1, {}), 0, "data reference 0"},
        {fullAtom("url ", 0, 1, {}), 2, "data reference 2"},
    };
    for (const Case& c : cases) {
        movieSpec movie;
        trackSpec spec = track(2);
        spec.drefEntries = {c.entry};
        spec.dataReferenceIndex = c.index;
        movie.tracks = {spec};
        movieFile file(movie);
        // The movie itself opens; the data reference is judged only when a reader is made for the
        // track.
        ASSERT_TRUE(file.ok()) << file.file().getError();
        // Starts as true so that the check fails unless the constructor clears it.
        bool ok = true;
        zelM4FFTrackReader reader(&file.file(), 1, ok);
        EXPECT_FALSE(ok) << c.reason;
        EXPECT_NE(reader.getError().find(c.reason), std::string::npos) << reader.getError();
    }
}

TEST(TrackReader, ResolvesOnlyPlainRelativeNames) {
    struct Case {
        const char* movie;
        const char* location;
        const char* path; // null: refused
    };
    // The result joins the movie's folder and the location with a forward slash, dropping a
    // leading "./". A backslash separates folders in the movie's path but is refused in the
    // location. Only a whole ".." component is refused, so "..media" passes while "sub/.." does
    // not. A movie path without a folder part is refused as well.
    const Case cases[] = {
        {"dir/movie.mp4", "media.dat", "dir/media.dat"},
        {"dir/movie.mp4", "./sub/media.dat", "dir/sub/media.dat"},
        {"dir\\movie.mp4", "media.dat", "dir/media.dat"},
        {"dir/movie.mp4", "..media", "dir/..media"},
        {"movie.mp4", "media.dat", nullptr},
        {"dir/movie.mp4", "", nullptr},
        {"dir/movie.mp4", "../media.dat", nullptr},
        {"dir/movie.mp4", "sub/../../media.dat", nullptr},
        {"dir/movie.mp4", "sub/..", nullptr},
        {"dir/movie.mp4", "/abs/media.dat", nullptr},
        {"dir/movie.mp4", "sub\\media.dat", nullptr},
        {"dir/movie.mp4", "ftp://host/media.dat", nullptr},
    };
    for (const Case& c : cases) {
        bool ok = false;
        const std::string path = zelM4FFTrackReader::resolveDataPath(c.movie, c.location, ok);
        EXPECT_EQ(ok, c.path != nullptr) << c.location;
        // A refused case has a null path, which must not be compared with a std::string.
        if (c.path) {
            EXPECT_EQ(path, c.path);
        }
    }
}

TEST(TrackReader, ReportsChunksOutsideTheFileAsNothingLoaded) {
    movieSpec movie;
    trackSpec spec = track(3);
    movie.tracks = {spec};
    bytes data = buildMovie(movie);
    // Point the last chunk past the end of the file.
    const char code[] = "stco";
    std::size_t at = 0;
    // Searches the raw bytes for the type code and keeps the last match, the position of the code
    // itself and not of the atom's size field before it.
    for (std::size_t i = 0; i + 4 <= data.size(); ++i) {
        if (std::equal(code, code + 4, data.begin() + static_cast<std::ptrdiff_t>(i)))
            at = i;
    }
    // Skips the type code, version and flags, the count and two 32-bit offsets to reach the third
    // one. Offsets are stored with the high byte first, so 0x7F there moves the chunk to
    // 0x7F000000 or beyond, far past the end of this small file.
    const std::size_t last = at + 4 + 4 + 4 + 2 * 4;
    data[last] = 0x7F;
    tempFolder folder;
    bool ok = false;
    zelM4FFFile file(folder.write("movie.mp4", data), zelM4FFFile::openExisting, ok);
    // Opening still succeeds, as does making the reader; the bad offset shows only when its chunk
    // is loaded.
    ASSERT_TRUE(ok) << file.getError();
    zelM4FFTrackReader reader(&file, 1, ok);
    ASSERT_TRUE(ok);
    int status = 0;
    // The two samples in intact chunks are still handed out. The final status differs from
    // zelM4FFEndOfTrack, so a caller can tell missing data from a finished track.
    EXPECT_EQ(readAll(reader, &status).size(), 2u);
    EXPECT_EQ(status, zelM4FFNothingLoaded);
}

} // namespace
