// MP4 files read over HTTP, through the stream's own read-ahead thread, from a loopback server.

#include "../MovieBuilder.h"

#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFFileInputStream.h"
#include "m4ff/zelM4FFTrackReader.h"
#include "runtime/zelInternet.h"
#include "runtime/zelMd5.h"
#include "tests/runtime/InternetTestPeers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testPeers::httpServer;

const std::string dataDir = std::string(KEMRO_TEST_DATA_DIR) + "/m4ff/";

class HttpStream : public ::testing::Test {
protected:
    void SetUp() override {
        // The third argument overwrites a value already in the environment, and the setting stays
        // for the rest of the process.
        setenv("no_proxy", "*", 1); // the server is on loopback
        // A fatal failure in SetUp keeps gtest from running the test body, so no test builds an
        // url from port 0.
        ASSERT_NE(m_server.port(), 0);
    }

    // gtest makes a new fixture for each test, so the stored files, the stall point and the
    // request list start afresh. The server also outlives the streams and movies that are locals
    // of a test body.
    httpServer m_server;
};

// The position is traced through the calls: 20000 bytes are read and 100 handed out by pointer, an
// absolute seek to 49990 and 10 more bytes reach the end at 50000, a relative seek of -30000 goes
// back to 20000, and 12000 bytes lead to 32000. The last read must then start at 32000, which also
// proves that the refused seek before it moved nothing.
TEST_F(HttpStream, ReadsAheadAcrossBlocksAndSeeksBothWays) {
    const std::string content = testPeers::randomBytes(50000, 7);
    m_server.put("/blob.bin", content);
    bool ok = false;
    zelM4FFFileInputStream stream(m_server.url("/blob.bin"), ok, 32768);
    ASSERT_TRUE(ok);
    EXPECT_EQ(stream.length(), content.size());
    std::string bytes(20000, '\0');
    ASSERT_EQ(stream.readCopy(bytes.data(), bytes.size()), 0u) << "three blocks, two swaps";
    EXPECT_EQ(bytes, content.substr(0, 20000));
    EXPECT_EQ(stream.tell(), 20000u);
    const zelUInt8* pointer = nullptr;
    ASSERT_EQ(stream.readPointer(&pointer, 100), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pointer), 100), content.substr(20000, 100));
    ASSERT_EQ(stream.seek(49990, true), 0u);
    ASSERT_EQ(stream.readCopy(bytes.data(), 10), 0u);
    EXPECT_EQ(bytes.substr(0, 10), content.substr(49990, 10));
    // The end counts as reached once the last byte is handed out; no failing read is needed first.
    // The read of one more byte then fails instead of giving a short count.
    EXPECT_TRUE(stream.isEof());
    EXPECT_EQ(stream.readCopy(bytes.data(), 1), zelM4FFStreamFailure);
    // A relative seek counts from the current position, so landing on 20000 shows that the failed
    // read left the stream at 50000.
    ASSERT_EQ(stream.seek(-30000, false), 0u);
    ASSERT_EQ(stream.readCopy(bytes.data(), 12000), 0u);
    EXPECT_EQ(bytes.substr(0, 12000), content.substr(20000, 12000));
    EXPECT_EQ(stream.seek(50001, true), zelM4FFStreamFailure);
    EXPECT_EQ(stream.seek(stream.tell(), true), 0u) << "a seek to where it stands";
    ASSERT_EQ(stream.readCopy(bytes.data(), 100), 0u);
    EXPECT_EQ(bytes.substr(0, 100), content.substr(32000, 100));
}

// The flag starts as true here, so the false after the first open must have been written by the
// constructor. In the loop each stream is destroyed right after its construction, which puts the
// end of its thread as close to the start as possible; twenty rounds vary the timing.
TEST_F(HttpStream, FailsForMissingFilesAndEndsItsThreadWhenDeletedAtOnce) {
    bool ok = true;
    zelM4FFFileInputStream missing(m_server.url("/none.mp4"), ok, 32768);
    EXPECT_FALSE(ok);
    m_server.put("/small.bin", std::string(100, 'x'));
    for (int i = 0; i < 20; ++i) {
        zelM4FFFileInputStream stream(m_server.url("/small.bin"), ok, 32768);
        EXPECT_TRUE(ok);
    }
}

// Runs the work on a thread of its own; wait_for tells when it ended. The thread is joined once
// its work has ended, so that what it holds for itself (the TLS library's per-thread state among
// it) is gone before the process ends; a thread that hangs is left behind, so that its test fails
// instead of hanging too.
class detachedRun {
public:
    // The promise is shared with the thread because a detached thread may finish after this object
    // is gone and still has to set it. The work must not throw: an exception that leaves a
    // thread's function ends the process.
    explicit detachedRun(std::function<void()> work) {
        auto done = std::make_shared<std::promise<void>>();
        m_ended = done->get_future();
        m_thread = std::thread([done, work = std::move(work)] {
            work();
            done->set_value();
        });
    }
    detachedRun(const detachedRun&) = delete;
    detachedRun& operator=(const detachedRun&) = delete;
    // The zero wait just asks whether the work has ended. If so, the join waits for no more than
    // the thread's last steps. Otherwise the thread must be detached, since destroying a
    // std::thread that is still joinable calls std::terminate.
    ~detachedRun() {
        if (m_ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            m_thread.join();
        else
            m_thread.detach();
    }

    // Waiting does not consume the result, so a test can first expect a timeout, to show that the
    // work is blocked, and later ask again for the end.
    template <class Duration>
    std::future_status wait_for(Duration limit) const {
        return m_ended.wait_for(limit);
    }

private:
    // A future that comes from a promise does not block in its destructor, unlike one from
    // std::async, so a hanging thread cannot hold up the test here.
    std::future<void> m_ended;
    std::thread m_thread;
};

// The reader thread held just after it woke for a fill request, until the test lets it go.
std::atomic<int> heldReader{0}; // 0 not yet woken, 1 held, 2 let go

// The exchange succeeds for the one caller that finds 0, so the first wake is held and later ones,
// which find 1 or 2, return at once. The hold gives up after ten seconds, so a test that ends
// early cannot leave the reader stuck in here.
void holdFirstWake() {
    int expected = 0;
    if (!heldReader.compare_exchange_strong(expected, 1))
        return;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heldReader == 1 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(HttpStream, AStreamClosedWhileItsReaderWakesForAFillEndsItsThread) {
    m_server.put("/blob.bin", testPeers::randomBytes(50000, 3));
    // The reset comes before the hook is installed. When the tests are repeated in one process,
    // the value is still 2 from the round before, and the exchange in the hook would then hold
    // nobody.
    heldReader = 0;
    struct hookInstalled {
        hookInstalled() { zelM4FFFileInputStream::setReaderWakeHook(holdFirstWake); }
        // The held reader is let go before the hook is taken out. As this object is declared
        // before the stream, an early return destroys the stream first, and the time limit in the
        // hook then bounds the wait.
        ~hookInstalled() {
            heldReader = 2;
            zelM4FFFileInputStream::setReaderWakeHook(nullptr);
        }
    } hook;
    bool ok = false;
    auto stream = std::make_unique<zelM4FFFileInputStream>(m_server.url("/blob.bin"), ok, 32768);
    ASSERT_TRUE(ok);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heldReader != 1 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(heldReader, 1) << "the reader thread woke for its first fill";
    // The close signals its stop while the reader is between its wake-up and its next step.
    zelM4FFFileInputStream* closing = stream.release();
    const detachedRun closed([closing] { delete closing; });
    // The deleting thread gets 200 ms to reach its stop signal while the reader is still held.
    // Letting the reader go sooner could put the signal after the reader's next step and miss the
    // case this test is for.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    heldReader = 2;
    EXPECT_EQ(closed.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the close still waits for the reader thread";
}

// Turns each sample into one line of track id, decoding time, composition time, flags and MD5 of
// its bytes, so that two reads of a movie compare as lists of strings. A read that fails adds one
// "status" line and ends that track, and the next track is still read. The duration is not asked
// for and so not compared.
std::vector<std::string> unitsOf(zelM4FFFile& file) {
    std::vector<std::string> units;
    for (const zelM4FFFile::trackEntry& entry : file.getTrackList()) {
        bool ok = false;
        zelM4FFTrackReader reader(&file, entry.trackId, ok);
        EXPECT_TRUE(ok) << reader.getError();
        while (ok && !reader.isAtEnd()) {
            const zelUInt8* data = nullptr;
            zelUInt32 size = 0, flags = 0;
            zelUInt64 dts = 0, cts = 0;
            const int status = reader.readNextSample(&data, &size, &dts, &cts, nullptr, &flags);
            if (status != zelM4FFReadOk) {
                units.push_back("status " + std::to_string(status));
                break;
            }
            // The data is hashed before the next sample is read, so nothing here depends on how
            // long the reader keeps its pointer valid.
            units.push_back(std::to_string(entry.trackId) + " " + std::to_string(dts) + " " +
                            std::to_string(cts) + " " + std::to_string(flags) + " " +
                            zelMd5Hex(data, size));
        }
    }
    return units;
}

TEST_F(HttpStream, AnHttpMovieHandsOutTheSameSamplesAsTheFileOnDisk) {
    for (const char* name : {"media_video_audio.mp4", "mp4_sp_aac_iods.mp4",
                             "media_asp_video.hinted.mp4", "edit_empty_leading.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = dataDir + name;
        m_server.put(std::string("/movies/") + name, testPeers::fileContents(path));
        bool ok = false;
        zelM4FFFile local(path, zelM4FFFile::openExisting, ok);
        ASSERT_TRUE(ok) << local.getError();
        zelM4FFFile remote(m_server.url(std::string("/movies/") + name), zelM4FFFile::openExisting,
                           ok);
        ASSERT_TRUE(ok) << remote.getError();
        EXPECT_EQ(remote.getTrackCount(), local.getTrackCount());
        const zelUInt8* localIod = nullptr;
        const zelUInt8* remoteIod = nullptr;
        const zelUInt64 length = local.getIODBytes(&localIod);
        // The lengths must agree before the bytes are compared, because the local length is also
        // used to read from the remote pointer.
        ASSERT_EQ(remote.getIODBytes(&remoteIod), length);
        EXPECT_EQ(std::string(remoteIod, remoteIod + length),
                  std::string(localIod, localIod + length));
        const std::vector<std::string> expected = unitsOf(local);
        // Two empty lists would be equal too, so the local file has to give at least one line for
        // the comparison to mean something.
        EXPECT_GT(expected.size(), 0u);
        EXPECT_EQ(unitsOf(remote), expected);
    }
}

} // namespace

namespace {

// Network waits short enough for a test; the defaults come back at its end.
class shortTimeouts {
public:
    // The timeouts are global to the process. The tests declare this object first, so it is
    // destroyed last and the defaults return after the streams and movies of the test are gone.
    shortTimeouts(zelUInt32 connectMs, zelUInt32 stallMs) {
        zelInternetTimeouts timeouts;
        timeouts.connectMs = connectMs;
        timeouts.stallMs = stallMs;
        setInternetTimeouts(timeouts);
    }
    ~shortTimeouts() { setInternetTimeouts({}); }
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One track of 60 samples of 2000 bytes each, one sample per chunk, "moov" after the samples.
m4fftest::bytes sixtySampleMovie() {
    m4fftest::movieSpec movie;
    m4fftest::trackSpec track;
    track.sizes.assign(60, 2000);
    movie.tracks = {track};
    return m4fftest::buildMovie(movie);
}

// Two limits are at work: 30 s tells a hang from a slow failure, and 4 s is the real bound on the
// stall time. The start is taken before the thread is made, so the measured time covers the
// connection as well.
TEST_F(HttpStream, AServerThatNeverAnswersFailsTheOpenWithinTheStallTime) {
    const shortTimeouts timeouts(1000, 400);
    testPeers::silentServer silent;
    ASSERT_NE(silent.port(), 0);
    const auto start = std::chrono::steady_clock::now();
    const detachedRun opened([&silent] {
        bool ok = true;
        zelM4FFFile file(silent.url("/movie.mp4"), zelM4FFFile::openExisting, ok);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(file.getError().empty());
    });
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the open still waits";
    EXPECT_GE(silent.accepted(), 1u) << "the connection was made";
    // 0.4 s of silence is allowed; ten times that bounds a wait that ignores it.
    EXPECT_LT(secondsSince(start), 4.0);
}

TEST_F(HttpStream, AServerThatStopsInTheMiddleOfTheSamplesFailsTheReadAndLosesNothing) {
    const shortTimeouts timeouts(1000, 400);
    const m4fftest::bytes movie = sixtySampleMovie();
    const m4fftest::tempFolder folder;
    const std::string path = folder.write("movie.mp4", movie);
    m_server.put("/movie.mp4", testPeers::fileContents(path));
    bool ok = false;
    zelM4FFFile local(path, zelM4FFFile::openExisting, ok);
    ASSERT_TRUE(ok) << local.getError();
    const std::vector<std::string> expected = unitsOf(local);
    ASSERT_EQ(expected.size(), 60u);

    // The open has to come before the stall is set: "moov" lies after the samples, so reading it
    // means reading past the cut.
    zelM4FFFile remote(m_server.url("/movie.mp4"), zelM4FFFile::openExisting, ok);
    ASSERT_TRUE(ok) << remote.getError();
    // From now on every body that passes the 30th sample hangs there.
    const long long cut = 24 + 8 + 29 * 2000 + 1000; // after "ftyp" and the "mdat" header
    m_server.stallAt(cut);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> got;
    // The list is filled on the other thread and looked at after the wait reports ready; the
    // promise set at the end of the work makes the writes visible here.
    const detachedRun read([&remote, &got] { got = unitsOf(remote); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the read still waits";
    EXPECT_LT(secondsSince(start), 8.0) << "a few stalls of 0.4 s at most";
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "status " + std::to_string(zelM4FFNothingLoaded))
        << "the chunk did not load";
    // The last line is the failure, not a sample. Without it the list should hold the 29 whole
    // samples and match the start of the local list.
    got.pop_back();
    EXPECT_EQ(got.size(), 29u) << "every sample before the cut, none past it";
    EXPECT_EQ(got, std::vector<std::string>(expected.begin(), expected.begin() + got.size()))
        << "every sample handed out is whole";

    // A value of -1 lifts the stall. The second pass makes a new track reader on the same open
    // movie, so it shows that the failure did no lasting harm to the movie object.
    m_server.stallAt(-1);
    std::vector<std::string> again = unitsOf(remote);
    EXPECT_EQ(again, expected) << "the same file reads whole once the server sends again";
}

TEST_F(HttpStream, AReadOfAServerThatStopsSendingFailsWithinTheStallTimeSayingWhere) {
    const shortTimeouts timeouts(1000, 400);
    const std::string content = testPeers::randomBytes(100000, 9);
    m_server.put("/blob.bin", content);
    m_server.stallAt(30000);
    bool ok = false;
    zelM4FFFileInputStream stream(m_server.url("/blob.bin"), ok, 32768);
    ASSERT_TRUE(ok);
    std::string bytes(20000, '\0');
    ASSERT_EQ(stream.readCopy(bytes.data(), bytes.size()), 0u);
    EXPECT_EQ(bytes, content.substr(0, 20000));
    const auto start = std::chrono::steady_clock::now();
    // This read wants bytes 20000 to 39999, and the server stops at 30000, so the first half can
    // arrive and the call must still fail as a whole.
    EXPECT_EQ(stream.readCopy(bytes.data(), bytes.size()), zelM4FFStreamFailure);
    // 0.4 s without a byte gives up; ten times that bounds a wait that ignores it.
    EXPECT_LT(secondsSince(start), 4.0);
    // The text names three positions: where the server stopped, where the failed read began and
    // the length of the file. The stall time of 400 ms appears in it as 1 s.
    EXPECT_EQ(stream.getReadError(),
              "stopped sending at byte 30000 while it played (nothing more came for 1 s; its "
              "bytes from 20000 on, of 100000, could not be read)");
    EXPECT_TRUE(zelM4FFFileInputStream::remoteReadsPending())
        << "a player holds its end a moment after a read gave up";
    EXPECT_EQ(stream.tell(), 20000u) << "the failed read did not move the position";

    m_server.stallAt(-1);
    ASSERT_EQ(stream.readCopy(bytes.data(), bytes.size()), 0u)
        << "the read goes on once the server sends again";
    EXPECT_EQ(bytes, content.substr(20000, 20000));
}

// What a read of a cancelled stream fails with, whatever its server does.
const char* const cancelledText = "was let go of while it played (its reads were cancelled)";

TEST_F(HttpStream, ACancelEndsAReadThatWaitsForAStalledServerAndEveryReadAfterIt) {
    // A minute without a byte before a read gives up on its own.
    const shortTimeouts timeouts(1000, 60000);
    const std::string content = testPeers::randomBytes(100000, 13);
    m_server.put("/blob.bin", content);
    m_server.stallAt(30000);
    bool ok = false;
    zelM4FFFileInputStream stream(m_server.url("/blob.bin"), ok, 32768);
    ASSERT_TRUE(ok);
    std::string bytes(20000, '\0');
    ASSERT_EQ(stream.readCopy(bytes.data(), bytes.size()), 0u);
    // Starts as 0, the value of a successful read, so the failure checked later must come from the
    // call itself.
    zelUInt64 result = 0;
    const detachedRun read(
        [&stream, &bytes, &result] { result = stream.readCopy(bytes.data(), bytes.size()); });
    // The timeout proves that the read is blocked at the moment of the cancel; a read that had
    // already ended would make the rest of the test meaningless.
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the read waits for the bytes past 30000";
    stream.cancel(); // from another thread than the read's
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the read still waits";
    EXPECT_EQ(result, zelM4FFStreamFailure);
    EXPECT_EQ(stream.getReadError(), cancelledText) << "the cancel ended it, not the stall";
    EXPECT_EQ(stream.tell(), 20000u) << "the failed read did not move the position";

    m_server.stallAt(-1);
    EXPECT_EQ(stream.readCopy(bytes.data(), bytes.size()), zelM4FFStreamFailure)
        << "a cancelled stream reads no more, though its server sends again";
    EXPECT_EQ(stream.getReadError(), cancelledText);
}

TEST_F(HttpStream, ACancelledTrackReaderStopsWaitingForItsServerAndOpensNoMoreFiles) {
    const shortTimeouts timeouts(1000, 60000);
    const m4fftest::tempFolder folder;
    m_server.put("/movie.mp4",
                 testPeers::fileContents(folder.write("movie.mp4", sixtySampleMovie())));
    bool ok = false;
    zelM4FFFile remote(m_server.url("/movie.mp4"), zelM4FFFile::openExisting, ok);
    ASSERT_TRUE(ok) << remote.getError();
    m_server.stallAt(24 + 8 + 29 * 2000 + 1000); // in the 30th sample
    zelM4FFTrackReader reader(&remote, 1, ok);
    ASSERT_TRUE(ok) << reader.getError();
    // The counter is atomic because the test polls it while the thread still reads. The status can
    // be a plain int, as it is looked at after the wait reports ready.
    std::atomic<int> samples{0};
    int status = zelM4FFReadOk;
    const detachedRun read([&reader, &samples, &status] {
        const zelUInt8* data = nullptr;
        zelUInt32 size = 0, duration = 0, flags = 0;
        zelUInt64 dts = 0, cts = 0;
        while ((status = reader.readNextSample(&data, &size, &dts, &cts, &duration, &flags)) ==
               zelM4FFReadOk)
            ++samples;
    });
    // Once its file is open, the reader reads up to the stall and waits there.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The cancel must wait for the first sample, which shows that the reader has its file open. A
    // cancel before that is the separate case at the end of this test.
    while (samples < 1 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(samples, 1);
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the read waits before the 30th sample";
    reader.cancel();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the read still waits";
    EXPECT_EQ(status, zelM4FFNothingLoaded);
    EXPECT_LT(samples, 30);
    // A stall gives the same status as a cancel, so the text is what tells the two apart.
    EXPECT_EQ(reader.getReadError(), cancelledText) << "the cancel ended it, not the stall";

    // A reader cancelled before its first sample opens no file of its own.
    m_server.stallAt(-1);
    zelM4FFTrackReader cancelled(&remote, 1, ok);
    ASSERT_TRUE(ok);
    cancelled.cancel();
    // The requests are counted after the reader is constructed and cancelled, so any new one could
    // come from the sample read alone.
    const std::size_t requests = m_server.requests().size();
    const zelUInt8* data = nullptr;
    zelUInt32 size = 0, duration = 0, flags = 0;
    zelUInt64 dts = 0, cts = 0;
    EXPECT_EQ(cancelled.readNextSample(&data, &size, &dts, &cts, &duration, &flags),
              zelM4FFNothingLoaded);
    EXPECT_EQ(m_server.requests().size(), requests);
}

TEST_F(HttpStream, AStreamClosesAtOnceWhileItsReaderWaitsForAStalledServer) {
    const shortTimeouts timeouts(1000, 20000);
    const std::string content = testPeers::randomBytes(100000, 5);
    m_server.put("/blob.bin", content);
    m_server.stallAt(30000);
    bool ok = false;
    auto stream = std::make_unique<zelM4FFFileInputStream>(m_server.url("/blob.bin"), ok, 32768);
    ASSERT_TRUE(ok);
    std::string bytes(20000, '\0');
    ASSERT_EQ(stream->readCopy(bytes.data(), bytes.size()), 0u);
    EXPECT_EQ(bytes, content.substr(0, 20000));
    // The reader thread now waits for bytes past 30000 that do not come for 20 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    zelM4FFFileInputStream* closing = stream.release();
    const detachedRun closed([closing] { delete closing; });
    // The limit of 60 s lies above the stall time of 20 s on purpose: a close that sits out the
    // stall still ends here and is then caught by the 5 s check, with its time measured.
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_LT(secondsSince(start), 5.0) << "the close cancels the wait rather than sit it out";
}

} // namespace

namespace {

// Two tracks whose chunks of one sample alternate, as a muxer interleaves audio and video.
m4fftest::bytes interleavedMovie(int samples) {
    m4fftest::movieSpec movie;
    m4fftest::trackSpec video;
    video.sizes.assign(static_cast<std::size_t>(samples), 1500);
    m4fftest::trackSpec audio;
    audio.id = 2;
    audio.handler = "soun";
    audio.sizes.assign(static_cast<std::size_t>(samples), 300);
    movie.tracks = {video, audio};
    movie.interleave = true;
    return m4fftest::buildMovie(movie);
}

// With 2000 samples per track, a request for every skipped chunk would make about 4000 of them.
// The count is taken after the open, so the requests for the movie's tables are left out, and
// reading the local file adds none.
TEST_F(HttpStream, ATrackReadOverHttpSkipsTheOtherTracksChunksWithoutNewRequests) {
    const m4fftest::tempFolder folder;
    const std::string path = folder.write("movie.mp4", interleavedMovie(2000));
    m_server.put("/movie.mp4", testPeers::fileContents(path));
    bool ok = false;
    zelM4FFFile local(path, zelM4FFFile::openExisting, ok);
    ASSERT_TRUE(ok) << local.getError();
    zelM4FFFile remote(m_server.url("/movie.mp4"), zelM4FFFile::openExisting, ok);
    ASSERT_TRUE(ok) << remote.getError();
    const std::size_t afterOpen = m_server.requests().size();
    EXPECT_EQ(unitsOf(remote), unitsOf(local));
    // Each track's reader opens its file once and reads its chunks in order; none of them is a
    // real seek, however many chunks of the other track lie between.
    EXPECT_LE(m_server.requests().size() - afterOpen, 2u * 2u);
}

// Each step reads 100 bytes, so the next distance counts from there. From 200 to 200000 is 199800
// bytes ahead and stays on the transfer, while from 61100 to 900000 is 838900 ahead and opens a
// new one. The first step reuses the transfer that the open started.
TEST_F(HttpStream, OnlyARealSeekOpensANewTransfer) {
    const std::string content = testPeers::randomBytes(1 << 20, 11);
    m_server.put("/blob.bin", content);
    bool ok = false;
    zelM4FFFileInputStream stream(m_server.url("/blob.bin"), ok, 32768);
    ASSERT_TRUE(ok);
    std::string bytes(100, '\0');
    struct Step {
        zelUInt64 to;
        bool newTransfer;
    };
    // Forward skips stay on the transfer; going back, or far ahead, is a seek.
    const Step steps[] = {{0, false},      {500, false},   {9000, false},  {70000, false},
                          {60000, true},   {61000, false}, {900000, true}, {100, true},
                          {200000, false}, {200100, false}};
    std::size_t requests = m_server.requests().size();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.to);
        ASSERT_EQ(stream.seek(static_cast<zelInt64>(step.to), true), 0u);
        ASSERT_EQ(stream.readCopy(bytes.data(), bytes.size()), 0u);
        EXPECT_EQ(bytes, content.substr(step.to, bytes.size()));
        const std::size_t now = m_server.requests().size();
        EXPECT_EQ(now - requests, step.newTransfer ? 1u : 0u);
        // The count becomes the base for the next step, so an extra request is reported at the
        // step that caused it.
        requests = now;
    }
}

} // namespace
