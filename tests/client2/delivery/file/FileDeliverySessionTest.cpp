// The MP4 file delivery: the attach's descriptor and streams, channel adds, the paced flow of
// each track's samples with their times, the user commands, and confirms on deletion.

#include "client2/delivery/file/zelFileDeliverySession.h"
#include "client2/delivery/zelDeliveryErrors.h"
#include "client2/delivery/zelDmifRecords.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFTrackReader.h"
#include "runtime/zelMd5.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string dataDir = KEMRO_TEST_DATA_DIR;
const std::string mediaFile = dataDir + "/m4ff/media_video_audio.mp4";

zelInt64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Counts confirms by kind and remembers the thread each came on.
class RecordingObserver : public zelDMIFInstanceObserver {
public:
    int channelAddConfirm(zelDmifChannelAddParams*) override { return note("add"); }
    int channelDeleteConfirm(zelDmifChannelIdArray*) override { return note("delete"); }
    int serviceAttachConfirm(zelDmifAttachParams*) override { return note("attach"); }
    int serviceDetachConfirm(zelDmifDetachParams*) override { return note("detach"); }
    int userCommandConfirm(zelDmifChannelList*) override { return note("command"); }

    bool waitFor(const std::string& kind, int count = 1) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_signal.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return m_counts[kind] >= count; });
    }
    std::thread::id lastThread() {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return m_thread;
    }

private:
    int note(const std::string& kind) {
        const std::lock_guard<std::mutex> guard(m_mutex);
        ++m_counts[kind];
        m_thread = std::this_thread::get_id();
        m_signal.notify_all();
        return 0;
    }
    std::mutex m_mutex;
    std::condition_variable m_signal;
    std::map<std::string, int> m_counts;
    std::thread::id m_thread;
};

// Keeps what a channel is handed: the bytes' MD5, the times and when it came.
class RecordingSink : public zelSlInputSession {
public:
    struct Unit {
        std::string md5;
        zelInt64 dts;
        zelInt64 cts;
        double npt;
        zelInt64 arrived;
        double playStart;
    };
    int onPacket(std::unique_ptr<zelUInt8[]> buffer, zelUInt32 size,
                 const zelDeliveryTimeRecord& time, zelUInt32 errorFlags) override {
        EXPECT_EQ(errorFlags, 0u);
        EXPECT_EQ(time.flags, 0u); // complete units
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_units.push_back({zelMd5Hex(buffer.get(), size), time.decodingTime, time.compositionTime,
                           time.npt, steadyMs(), time.playStart});
        m_signal.notify_all();
        return 0;
    }
    bool waitFor(std::size_t count, int seconds = 30) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_signal.wait_for(lock, std::chrono::seconds(seconds),
                                 [&] { return m_units.size() >= count; });
    }
    std::vector<Unit> units() {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return m_units;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_signal;
    std::vector<Unit> m_units;
};

// One track's samples as ffprobe lists them: "track N type T dts D cts C size S flags F md5 M".
struct ProbedSample {
    zelInt64 dts;
    zelInt64 cts;
    std::string md5;
    bool sync;
};

std::vector<ProbedSample> probedSamples(const std::string& listing, int trackId) {
    std::ifstream in(listing);
    std::vector<ProbedSample> samples;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word, type, md5, flags;
        int track = 0;
        zelInt64 dts = 0, cts = 0;
        words >> word >> track >> word >> type >> word >> dts >> word >> cts;
        if (track != trackId)
            continue;
        while (words >> word) {
            if (word == "md5")
                words >> md5;
            else if (word == "flags")
                words >> flags;
        }
        samples.push_back({dts, cts, md5, !flags.empty() && flags[0] == 'K'});
    }
    return samples;
}

zelUInt32 timeScaleOf(zelUInt32 trackId) {
    bool ok = false;
    zelM4FFFile file(mediaFile, zelM4FFFile::openExisting, ok);
    zelM4FFTrackReader reader(&file, trackId, ok);
    return reader.getMediaTimeScale();
}

struct Attached {
    RecordingObserver observer;
    std::unique_ptr<zelFileDeliverySession> delivery;
    zelDmifAttachParams attach;

    explicit Attached(const std::string& path, zelFileDeliveryOptions options = {}) {
        delivery = std::make_unique<zelFileDeliverySession>(&observer, options);
        attach.url = ("file://" + path).c_str();
        EXPECT_EQ(delivery->serviceAttach(&attach, nullptr, 0), 0);
        EXPECT_TRUE(observer.waitFor("attach"));
    }
};

TEST(FileDeliverySession, AnswersTheAttachWithTheFilesDescriptorAndOneStreamPerTrack) {
    Attached a(mediaFile);
    ASSERT_EQ(a.attach.result, 0);
    bool ok = false;
    zelM4FFFile file(mediaFile, zelM4FFFile::openExisting, ok);
    const zelUInt8* iod = nullptr;
    const zelUInt64 length = file.getIODBytes(&iod);
    EXPECT_EQ(a.attach.iod, std::vector<zelUInt8>(iod, iod + length));
    EXPECT_NE(a.observer.lastThread(), std::this_thread::get_id());

    struct Expected {
        zelUInt32 esId;
        zelInt32 kind;
    };
    const Expected expected[] = {{1, zelDmifStreamItem::mp4Bifs},
                                 {2, zelDmifStreamItem::mp4Od},
                                 {3, zelDmifStreamItem::mp4vEs},
                                 {4, zelDmifStreamItem::mpeg4Generic},
                                 {5, zelDmifStreamItem::mpeg4Generic}};
    ASSERT_EQ(a.attach.streams.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(a.attach.streams[i]->esId, expected[i].esId);
        EXPECT_EQ(a.attach.streams[i]->kind, expected[i].kind) << expected[i].esId;
        EXPECT_TRUE(a.attach.streams[i]->config.empty());
    }
    // The audio track (its listing in the track's time scale): 1024-sample frames, and its
    // duration ends with the last one.
    const auto audio = probedSamples(dataDir + "/m4ff/media_video_audio.ffprobe.txt", 4);
    ASSERT_FALSE(audio.empty());
    const double scale = double(timeScaleOf(4));
    EXPECT_GE(a.attach.streams[3]->duration, double(audio.back().dts) / scale);
    EXPECT_LE(a.attach.streams[3]->duration, double(audio.back().dts + 1024) / scale + 0.001);
}

TEST(FileDeliverySession, RefusesFilesItCannotServe) {
    struct Case {
        std::string path;
        zelInt32 result;
    };
    const Case cases[] = {
        {dataDir + "/no-such-file.mp4", zel::delivery::fileNotFound},
        // A file that is there is never "not found", whatever is wrong with it.
        {dataDir + "/m4ff/commands_nodes.ffprobe.txt", zel::delivery::unavailable},
        {dataDir + "/m4ff", zel::delivery::unavailable},
        // The reader refuses a movie without an initial object descriptor.
        {dataDir + "/m4ff/mp4_sp_aac_noiods.mp4", zel::delivery::unavailable},
    };
    for (const Case& c : cases) {
        Attached a(c.path);
        EXPECT_EQ(a.attach.result, c.result) << c.path;
        EXPECT_TRUE(a.attach.iod.empty());
        EXPECT_TRUE(a.attach.streams.empty());
    }
    RecordingObserver observer;
    zelFileDeliverySession delivery(&observer);
    zelDmifAttachParams empty;
    EXPECT_EQ(delivery.serviceAttach(&empty, nullptr, 0), 1);
    EXPECT_EQ(delivery.serviceAttach(nullptr, nullptr, 0), 1);
}

TEST(FileDeliverySession, OpensTheTrackOfEachChannelAndRefusesUnknownEsIds) {
    Attached a(mediaFile);
    zelDmifChannelAddParams add;
    add.entries.resize(3);
    add.entries[0].esId = 3;
    add.entries[1].esId = 9;
    add.entries[2].esId = 4;
    ASSERT_EQ(a.delivery->channelAdd(&add), 0);
    ASSERT_TRUE(a.observer.waitFor("add"));
    EXPECT_EQ(add.entries[0].result, 0);
    EXPECT_EQ(add.entries[0].esIdEcho, 3);
    EXPECT_NE(add.entries[0].stream, nullptr);
    EXPECT_EQ(add.entries[1].result, zel::delivery::esIdNotInSdp);
    EXPECT_EQ(add.entries[1].stream, nullptr);
    EXPECT_EQ(add.entries[2].result, 0);
    EXPECT_NE(add.entries[2].stream, add.entries[0].stream);
    EXPECT_EQ(a.delivery->play(9), 1);
}

TEST(FileDeliverySession, HandsEverySampleOverWithItsTimesNeverBeforeItsLead) {
    zelFileDeliveryOptions options;
    options.leadMs = 300;
    Attached a(mediaFile, options);
    zelDmifChannelAddParams add;
    add.entries.resize(1);
    add.entries[0].esId = 4;
    ASSERT_EQ(a.delivery->channelAdd(&add), 0);
    ASSERT_TRUE(a.observer.waitFor("add"));
    RecordingSink sink;
    add.entries[0].stream->setSink(&sink);

    auto probed = probedSamples(dataDir + "/m4ff/media_video_audio.ffprobe.txt", 4);
    const zelInt64 scale = timeScaleOf(4);
    for (ProbedSample& sample : probed) {
        sample.dts = sample.dts * 1000 / scale;
        sample.cts = sample.cts * 1000 / scale;
    }
    // The samples of the track's first 1.5 s.
    std::size_t count = 0;
    while (count < probed.size() && probed[count].dts < 1500)
        ++count;
    ASSERT_GT(count, 10u);
    const zelInt64 start = steadyMs();
    ASSERT_EQ(a.delivery->play(4), 0);
    ASSERT_TRUE(sink.waitFor(count));
    EXPECT_EQ(a.delivery->stop(4), 0);
    const auto units = sink.units();
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(units[i].md5, probed[i].md5) << i;
        EXPECT_EQ(units[i].dts, probed[i].dts) << i;
        EXPECT_EQ(units[i].cts, probed[i].cts) << i;
        EXPECT_DOUBLE_EQ(units[i].npt, double(units[i].cts) / 1000.0);
        // Never earlier than the lead before its decoding time (the start is taken before play).
        EXPECT_GE(units[i].arrived, start + units[i].dts - options.leadMs) << i;
        if (i > 0) {
            EXPECT_GT(units[i].dts, units[i - 1].dts);
        }
    }
    EXPECT_EQ(units[0].dts, 0);
}

TEST(FileDeliverySession, FollowsPlayPauseAndStopCommandsAndRefusesOthers) {
    zelFileDeliveryOptions options;
    options.leadMs = 100000; // everything at once: the commands alone decide what flows
    Attached a(mediaFile, options);
    zelDmifChannelAddParams add;
    add.entries.resize(1);
    add.entries[0].esId = 2;
    ASSERT_EQ(a.delivery->channelAdd(&add), 0);
    ASSERT_TRUE(a.observer.waitFor("add"));
    RecordingSink sink;
    add.entries[0].stream->setSink(&sink);

    zelDmifChannelList refused(1, 0, 0, 1);
    refused.at(0)->esId = 2;
    refused.at(0)->setText("SET_PARAMETER");
    EXPECT_EQ(a.delivery->userCommand(&refused), 1);

    // The scene track has one sample: PLAY hands it over, STOP rewinds, PLAY hands it again.
    // Each play flows once it is confirmed: the next command waits for its unit.
    const struct {
        const char* text;
        std::size_t unitsAfter;
    } steps[] = {{"PLAY 0.0", 1}, {"STOP", 1}, {"PLAY", 2}, {"PAUSE", 2}};
    int confirms = 0;
    for (const auto& step : steps) {
        zelDmifChannelList command(1, 0, 0, 1);
        command.at(0)->esId = 2;
        command.at(0)->setText(step.text);
        ASSERT_EQ(a.delivery->userCommand(&command), 0) << step.text;
        ASSERT_TRUE(a.observer.waitFor("command", ++confirms));
        EXPECT_EQ(command.at(0)->result, 0) << step.text;
        ASSERT_TRUE(sink.waitFor(step.unitsAfter)) << step.text;
    }
    EXPECT_EQ(a.delivery->unitsSent(2), 2u);
    EXPECT_TRUE(a.delivery->isAtEnd(2));
    const auto units = sink.units();
    EXPECT_EQ(units[0].md5, units[1].md5);

    zelDmifChannelList unknown(1, 0, 0, 1);
    unknown.at(0)->esId = 7;
    unknown.at(0)->setText("PLAY");
    ASSERT_EQ(a.delivery->userCommand(&unknown), 0);
    ASSERT_TRUE(a.observer.waitFor("command", ++confirms));
    EXPECT_EQ(unknown.at(0)->result, zel::delivery::playPauseFailed);
}

// Every stream of the file runs on the audio track's clock (ES 4). The session commands the
// scene and object descriptor streams by themselves and the others through their clock stream.
TEST(FileDeliverySession, PlaysAndStopsTheChannelsOnAClockWithTheirClockStream) {
    zelFileDeliveryOptions options;
    options.leadMs = 100000; // everything at once: the commands alone decide what flows
    Attached a(mediaFile, options);
    const zelUInt16 esIds[] = {1, 2, 3, 4, 5};
    zelDmifChannelAddParams add;
    for (const zelUInt16 esId : esIds) {
        add.entries.emplace_back();
        add.entries.back().esId = esId;
    }
    ASSERT_EQ(a.delivery->channelAdd(&add), 0);
    ASSERT_TRUE(a.observer.waitFor("add"));
    std::map<zelUInt16, RecordingSink> sinks;
    for (const zelDmifChannelAddEntry& entry : add.entries) {
        ASSERT_NE(entry.stream, nullptr) << entry.esId;
        entry.stream->setSink(&sinks[entry.esId]);
    }

    struct Step {
        std::vector<std::pair<zelUInt16, const char*>> command;
        std::map<zelUInt16, zelUInt64> units; // sent by each channel once the step is done
    };
    const Step steps[] = {
        // A stream on the clock alone plays by itself.
        {{{1, "PLAY 0"}, {2, "PLAY 0"}}, {{1, 1}, {2, 1}, {3, 0}, {4, 0}, {5, 0}}},
        // The clock stream starts those on its clock; the ones that play already go on.
        {{{4, "PLAY 0"}}, {{1, 1}, {2, 1}, {3, 45}, {4, 174}, {5, 1}}},
        // Stopped together, then played together from the start.
        {{{4, "STOP"}}, {{1, 1}, {2, 1}, {3, 45}, {4, 174}, {5, 1}}},
        {{{4, "PLAY 0"}}, {{1, 2}, {2, 2}, {3, 90}, {4, 348}, {5, 2}}},
    };
    int confirms = 0;
    for (const Step& step : steps) {
        const std::string what = step.command.front().second;
        zelDmifChannelList command(confirms, 0, 0, static_cast<zelInt32>(step.command.size()));
        for (std::size_t i = 0; i < step.command.size(); ++i) {
            command.entries[i].esId = step.command[i].first;
            command.entries[i].setText(step.command[i].second);
        }
        ASSERT_EQ(a.delivery->userCommand(&command), 0) << what;
        ASSERT_TRUE(a.observer.waitFor("command", ++confirms)) << what;
        for (const zelDmifChannelInfo& entry : command.entries)
            EXPECT_EQ(entry.result, 0) << what;
        for (const auto& expected : step.units)
            ASSERT_TRUE(sinks[expected.first].waitFor(expected.second)) << what;
        // Nothing more comes: everything due was handed over at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const auto& expected : step.units)
            EXPECT_EQ(a.delivery->unitsSent(expected.first), expected.second)
                << what << " ES " << expected.first;
    }
    for (const zelDmifChannelAddEntry& entry : add.entries)
        entry.stream->setSink(nullptr);
}

// The video track of the file has a sync sample each second (15 pictures).
TEST(FileDeliverySession, StartsAPlayFromATimeAtTheLastSyncSampleUpToItAndHandsTheTimeOn) {
    const auto probed = probedSamples(dataDir + "/m4ff/media_video_audio.ffprobe.txt", 3);
    const zelInt64 scale = timeScaleOf(3);
    const struct Case {
        const char* name;
        // The command: the video track alone, or with the audio track whose clock it runs on
        // (played from where it stands) in the same command.
        bool withClock;
        double from;
        zelInt64 syncCts; // ms
    } cases[] = {
        {"between sync samples", false, 1.5, 1000},
        {"at a sync sample", false, 2.0, 2000},
        {"before the first second", false, 0.3, 0},
        {"inside the play of its clock", true, 1.5, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zelFileDeliveryOptions options;
        options.leadMs = 100000; // everything at once
        Attached a(mediaFile, options);
        zelDmifChannelAddParams add;
        add.entries.resize(2);
        add.entries[0].esId = 3;
        add.entries[1].esId = 4;
        ASSERT_EQ(a.delivery->channelAdd(&add), 0);
        ASSERT_TRUE(a.observer.waitFor("add"));
        RecordingSink video;
        RecordingSink audio;
        add.entries[0].stream->setSink(&video);
        add.entries[1].stream->setSink(&audio);

        const std::string from = "PLAY " + std::to_string(c.from);
        zelDmifChannelList command(1, 0, 0, c.withClock ? 2 : 1);
        command.entries[0].esId = 3;
        command.entries[0].setText(from.c_str());
        if (c.withClock) {
            command.entries[0].esId = 4;
            command.entries[0].setText("PLAY");
            command.entries[1].esId = 3;
            command.entries[1].setText(from.c_str());
        }
        ASSERT_EQ(a.delivery->userCommand(&command), 0);
        ASSERT_TRUE(a.observer.waitFor("command"));

        std::size_t first = 0;
        while (first < probed.size() && probed[first].cts * 1000 / scale != c.syncCts)
            ++first;
        ASSERT_LT(first, probed.size());
        ASSERT_TRUE(probed[first].sync);
        const std::size_t count = probed.size() - first;
        ASSERT_TRUE(video.waitFor(count));
        const auto units = video.units();
        ASSERT_EQ(units.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(units[i].md5, probed[first + i].md5) << i;
            EXPECT_EQ(units[i].cts, probed[first + i].cts * 1000 / scale) << i;
            EXPECT_EQ(units[i].playStart, c.from) << i;
        }
        if (c.withClock) {
            // The clock's track goes from where it stood, at its start.
            ASSERT_TRUE(audio.waitFor(1));
            EXPECT_EQ(audio.units()[0].cts, 0);
        }
        for (const zelDmifChannelAddEntry& entry : add.entries)
            entry.stream->setSink(nullptr);
    }
}

// An AAC frame's sound is completed by the frame before it: a sound played from a time starts
// with the unit before the one playing at the time, which the decoder decodes unheard.
TEST(FileDeliverySession, StartsASoundFromATimeAUnitBeforeTheOnePlayingThen) {
    const auto probed = probedSamples(dataDir + "/m4ff/media_video_audio.ffprobe.txt", 4);
    const zelInt64 scale = timeScaleOf(4);
    ASSERT_EQ(scale, 44100);
    const struct Case {
        double from;
        std::size_t first; // the index of the first unit handed over
    } cases[] = {
        {2.0, 85}, // 2.0 s is in unit 86 (88064-89088)
        {1.0, 42}, // in unit 43
        {0.03, 0}, // in the second unit
        {0.02, 0}, // in the first unit: nothing before it
        {0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " s");
        zelFileDeliveryOptions options;
        options.leadMs = 100000; // everything at once
        Attached a(mediaFile, options);
        zelDmifChannelAddParams add;
        add.entries.resize(1);
        add.entries[0].esId = 4;
        ASSERT_EQ(a.delivery->channelAdd(&add), 0);
        ASSERT_TRUE(a.observer.waitFor("add"));
        RecordingSink audio;
        add.entries[0].stream->setSink(&audio);
        const std::string from = "PLAY " + std::to_string(c.from);
        zelDmifChannelList command(1, 0, 0, 1);
        command.entries[0].esId = 4;
        command.entries[0].setText(from.c_str());
        ASSERT_EQ(a.delivery->userCommand(&command), 0);
        ASSERT_TRUE(a.observer.waitFor("command"));

        const std::size_t count = probed.size() - c.first;
        ASSERT_TRUE(audio.waitFor(count));
        const auto units = audio.units();
        ASSERT_EQ(units.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(units[i].md5, probed[c.first + i].md5) << i;
            EXPECT_EQ(units[i].cts, probed[c.first + i].cts * 1000 / scale) << i;
            EXPECT_EQ(units[i].playStart, c.from) << i;
        }
        add.entries[0].stream->setSink(nullptr);
    }
}

TEST(FileDeliverySession, HoldsAPausedChannelAndGoesOnFromWhereItStood) {
    zelFileDeliveryOptions options;
    options.leadMs = 0;
    Attached a(mediaFile, options);
    zelDmifChannelAddParams add;
    add.entries.resize(1);
    add.entries[0].esId = 4;
    ASSERT_EQ(a.delivery->channelAdd(&add), 0);
    ASSERT_TRUE(a.observer.waitFor("add"));
    RecordingSink sink;
    add.entries[0].stream->setSink(&sink);
    ASSERT_EQ(a.delivery->play(4), 0);
    ASSERT_TRUE(sink.waitFor(3));
    ASSERT_EQ(a.delivery->pause(4), 0);
    const zelUInt64 held = a.delivery->unitsSent(4);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // At most the unit in hand when the pause came.
    EXPECT_LE(a.delivery->unitsSent(4), held + 1);
    const std::size_t before = sink.units().size();
    ASSERT_EQ(a.delivery->play(4), 0);
    ASSERT_TRUE(sink.waitFor(before + 3));
    const auto units = sink.units();
    for (std::size_t i = 1; i < units.size(); ++i)
        EXPECT_GT(units[i].dts, units[i - 1].dts) << "no unit twice, none left out";
}

TEST(FileDeliverySession, ConfirmsEveryRequestOnceEvenWhenDeletedWithThemOutstanding) {
    RecordingObserver observer;
    zelDmifAttachParams attach;
    std::vector<std::unique_ptr<zelDmifChannelList>> commands;
    {
        zelFileDeliverySession delivery(&observer);
        attach.url = ("file://" + mediaFile).c_str();
        ASSERT_EQ(delivery.serviceAttach(&attach, nullptr, 0), 0);
        for (int i = 0; i < 50; ++i) {
            commands.push_back(std::make_unique<zelDmifChannelList>(i, 0, 0, 1));
            commands.back()->at(0)->esId = 4;
            commands.back()->at(0)->setText("PAUSE");
            ASSERT_EQ(delivery.userCommand(commands.back().get()), 0);
        }
    }
    EXPECT_TRUE(observer.waitFor("attach", 1));
    EXPECT_TRUE(observer.waitFor("command", 50));
}

TEST(FileDeliverySession, NeverCallsASinkAgainOnceItWasCleared) {
    zelFileDeliveryOptions options;
    options.leadMs = 100000;
    Attached a(mediaFile, options);
    zelDmifChannelAddParams add;
    add.entries.resize(1);
    add.entries[0].esId = 4;
    ASSERT_EQ(a.delivery->channelAdd(&add), 0);
    ASSERT_TRUE(a.observer.waitFor("add"));
    RecordingSink sink;
    add.entries[0].stream->setSink(&sink);
    ASSERT_EQ(a.delivery->play(4, 0.0), 0);
    ASSERT_TRUE(sink.waitFor(2));
    add.entries[0].stream->setSink(nullptr);
    const std::size_t seen = sink.units().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sink.units().size(), seen);
}

} // namespace

namespace {

// Holds the delivery inside its first unit until the test lets it go.
class HoldingSink : public zelSlInputSession {
public:
    int onPacket(std::unique_ptr<zelUInt8[]>, zelUInt32, const zelDeliveryTimeRecord&,
                 zelUInt32) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_calls;
        m_inside = true;
        m_signal.notify_all();
        m_signal.wait(lock, [&] { return m_released; });
        m_inside = false;
        return 0;
    }
    bool waitInside() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_signal.wait_for(lock, std::chrono::seconds(30), [&] { return m_inside; });
    }
    void release() {
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_released = true;
        m_signal.notify_all();
    }
    int calls() {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_signal;
    bool m_inside = false;
    bool m_released = false;
    int m_calls = 0;
};

// A channel clears its sink through the stream's sink link, the stream's own setter or the link
// it kept (the stream may be gone by then); either way the clear waits out a unit being handed
// over, so the sink can go as soon as it returns.
TEST(FileDeliverySession, ClearingTheSinkEitherWayWaitsOutAUnitBeingHandedOver) {
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "through the sink link" : "through the stream");
        zelFileDeliveryOptions options;
        options.leadMs = 100000;
        Attached a(mediaFile, options);
        zelDmifChannelAddParams add;
        add.entries.resize(1);
        add.entries[0].esId = 4;
        ASSERT_EQ(a.delivery->channelAdd(&add), 0);
        ASSERT_TRUE(a.observer.waitFor("add"));
        zelDeliveryStream* stream = add.entries[0].stream;
        HoldingSink sink;
        stream->setSink(&sink);
        ASSERT_EQ(a.delivery->play(4, 0.0), 0);
        ASSERT_TRUE(sink.waitInside());

        std::atomic<bool> cleared{false};
        const zelRef<zelDeliverySinkLink> link = stream->sinkLink();
        std::thread clearing([&] {
            if (throughLink)
                link->setSink(nullptr);
            else
                stream->setSink(nullptr);
            cleared = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(cleared.load()) << "the clear returned while the sink was still called";
        sink.release();
        clearing.join();
        EXPECT_TRUE(cleared.load());
        // Units handed over between the release and the clear came before it; none after.
        const int atClear = sink.calls();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(sink.calls(), atClear);
    }
}

} // namespace
