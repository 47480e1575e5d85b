// Channels of real sessions under the thread checker: the delivery's thread hands units over
// while the control-plane worker changes the channels' play state; a whole presentation plays
// on the file delivery with a renderer, an audio reader and the control worker pausing, seeking
// and stopping its streams.

#include "AppSessionFixture.h"
#include "PipelineDoubles.h"
#include "SLPacketiser.h"

#include "client2/decoders/zelDecoderContext.h"
#include "client2/delivery/file/zelFileDeliverySession.h"
#include "client2/systems/zelDeliveryLayerFactory.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelStreamObject.h"
#include "m4ff/zelM4FFFile.h"
#include "runtime/zelClock.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

using namespace systemstest;

namespace {

const std::string mediaFile = std::string(KEMRO_TEST_DATA_DIR) + "/m4ff/media_video_audio.mp4";
const std::string changingFile = std::string(KEMRO_TEST_DATA_DIR) + "/m4ff/od_esd_update.mp4";

zelInt64 engineNow() {
    zelInt64 now = 0;
    clockNowMs(now);
    return now;
}

// Reads the initial descriptor from the real media file, so that the fake delivery can answer with
// what a file would give. The bytes are copied into a vector because the file object is local and
// ends with the call.
std::vector<zelUInt8> deliveredIod() {
    bool ok = false;
    zelM4FFFile file(mediaFile, zelM4FFFile::openExisting, ok);
    const zelUInt8* bytes = nullptr;
    const zelUInt64 length = file.getIODBytes(&bytes);
    return std::vector<zelUInt8>(bytes, bytes + length);
}

// Every second entry is 8, so a run of even length ends in state 8. The loops below rely on i % 6:
// 200 steps end at 199 % 6 = 1 and 30 steps at 29 % 6 = 5, both of them 8.
const zelInt32 playStateCycle[] = {32, 8, 128, 8, 16, 8};

TEST_F(AppSessionTest, ChannelTakesTheDeliveryThreadsUnitsWhileTheControlWorkerChangesItsState) {
    StubPipelineFactory factory;
    session->setPipelineFactory(&factory);
    Answer attach;
    attach.iod = deliveredIod();
    // The answer has to be in place before open(), which leads to the attach request that it
    // serves.
    delivery->setAnswer(RequestKind::serviceAttach, attach);
    ASSERT_EQ(session->open("file:///media/media_video_audio.mp4"), 0);
    ASSERT_TRUE(waitUntil([this] {
        zelRef<zelClientSession> child = session->getChildSession();
        // There may be no child session yet when the polling starts, so the reference is tested
        // before its stream objects are counted.
        return child && child->getStreamObjects().size() == 1;
    }));
    zelRef<zelClientSession> child = session->getChildSession();
    zelEsChannel* channel = child->getStreamObjects().front()->findChannel(1);
    ASSERT_NE(channel, nullptr);
    FakeDeliverySession* fake = delivery->sessions().back();
    FakeDeliveryStream* stream = fake->getStream(1);
    ASSERT_NE(stream, nullptr);
    // Request and confirmation run as one job here, so the channel is in state 8 before the feeder
    // starts.
    ASSERT_TRUE(runOnControlWorker([channel] {
        channel->requestPlayState(8, engineNow());
        channel->confirmPlayState(8, engineNow());
    }));

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> pushed{0};
    // Taken from the channel's own descriptor, so the packets are laid out as the channel's sync
    // layer expects to read them.
    const zelSLConfig config = zelSLConfig::fromDescriptor(channel->descriptor()->slConfig);
    // The fake's own thread pushes until told to stop; this thread only waits for it.
    std::thread feeder([&] {
        fake->runOnThread([&] {
            SLPacketiser packetiser(config, 5);
            // With at most 16 payload bytes in a packet, a 50-byte unit needs at least four (16 +
            // 16 + 16 + 2), so a state change can fall in the middle of a unit.
            packetiser.setMaxPayload(16);
            std::uint64_t n = 0;
            while (!stop.load()) {
                SLPacketiser::Unit unit;
                // The fill byte is the round number cut to eight bits, so it starts again at 0
                // after 256 rounds.
                unit.bytes.assign(50, static_cast<std::uint8_t>(n));
                unit.hasDts = unit.hasCts = true;
                // Both times advance by 40 a round: round 0 has 0, round 1 has 40, round 2 has 80.
                unit.dts = unit.cts = n * 40;
                for (const auto& packet : packetiser.packetise(unit)) {
                    std::unique_ptr<zelUInt8[]> bytes(new zelUInt8[packet.size() + 3]);
                    std::memcpy(bytes.get(), packet.data(), packet.size());
                    zelDeliveryTimeRecord time;
                    time.flags = 1;
                    // The sink is fetched again for each packet and may be null. The packet is
                    // then dropped and the loop goes on, so the counter still moves and the main
                    // thread is not left waiting.
                    if (zelSlInputSession* sink = stream->getSink())
                        sink->onPacket(std::move(bytes), static_cast<zelUInt32>(packet.size()),
                                       time, 0);
                }
                // Besides the packets, each round hands over a unit whose times travel in the time
                // record instead of being given to the packetiser. The buffer has eight zeroed
                // bytes, of which five are announced.
                std::unique_ptr<zelUInt8[]> whole(new zelUInt8[8]());
                zelDeliveryTimeRecord time;
                time.decodingTime = time.compositionTime = static_cast<zelInt64>(n * 40);
                if (zelSlInputSession* sink = stream->getSink())
                    sink->onPacket(std::move(whole), 5, time, 0);
                // Stored once a round is complete, so the counter tells finished rounds, not
                // packets.
                pushed.store(++n);
            }
        });
    });

    for (int i = 0; i < 200; ++i) {
        // Every change meets units in flight.
        const std::uint64_t seen = pushed.load();
        // Waits until the feeder finishes at least one more round, so a change is not made while
        // delivery stands still.
        while (pushed.load() == seen)
            std::this_thread::yield();
        const zelInt32 code = playStateCycle[i % 6];
        // Request and confirmation go to the worker as two separate jobs, so units can also arrive
        // while the request is still waiting for its confirmation. The results are carried out in
        // locals, and a refusal of either one fails the test.
        bool requested = false;
        bool confirmed = false;
        ASSERT_TRUE(runOnControlWorker(
            [&] { requested = channel->requestPlayState(code, engineNow()) == 0; }));
        ASSERT_TRUE(runOnControlWorker(
            [&] { confirmed = channel->confirmPlayState(code, engineNow()) == 0; }));
        ASSERT_TRUE(requested && confirmed) << i;
    }
    // The flag must be set before the join: the feeder sits in runOnThread() until the pushing
    // loop sees it.
    stop.store(true);
    feeder.join();
    EXPECT_EQ(channel->playState(), 8);
    EXPECT_GT(pushed.load(), 200u);
}

// A presentation on the file delivery with the process's decoders.
class FileSessionTest : public ::testing::Test {
protected:
    // The session maker and the graphics are set up before the session exists, so that open()
    // finds both. The maker replaces the network delivery with one that reads files.
    void SetUp() override {
        zel::decoder::registerDecoderFactoryElements();
        StubGraphicsEngine::failInit.store(false);
        startStubGraphics(true);
        zelISMADeliveryLayerFactory::setSessionMaker(
            [](zelDMIFInstanceObserver* observer, const zelClientDeliveryConfig&) {
                return std::unique_ptr<zelDMIFInstance>(new zelFileDeliverySession(observer));
            });
        session = zelMakeRef<zelClientAppSession>(bench.services());
        session->setUserInterface(&bench.ui);
        session->setWidget(&bench.widget);
    }
    // Takes things down in the reverse direction: the session is closed and has finished before
    // its reference is dropped, and the graphics stop last. The session maker is static state, so
    // it is cleared here or it would carry over into later tests.
    void TearDown() override {
        session->close(true);
        EXPECT_TRUE(waitUntil([this] { return session->isFinished(); }, std::chrono::seconds(20)));
        session.reset();
        zelISMADeliveryLayerFactory::setSessionMaker(nullptr);
        stopGraphics();
    }

    // Declared before the session, which is given pointers to its user interface and widget, so
    // the bench is destroyed after it.
    SessionBench bench;
    zelRef<zelClientAppSession> session;
};

TEST_F(FileSessionTest, PlaysWithARendererAnAudioReaderAndTheControlWorkerChangingPlayStates) {
    ASSERT_EQ(session->open(("file://" + mediaFile).c_str()), 0);
    // open() can return 0 before the child session is there, hence the wait.
    ASSERT_TRUE(waitUntil([this] { return static_cast<bool>(session->getChildSession()); },
                          std::chrono::seconds(10)));
    zelRef<zelClientSession> child = session->getChildSession();
    // A failed cast gives null, so this also checks that the session maker from SetUp() was used.
    auto* files = dynamic_cast<zelFileDeliverySession*>(child->getDeliverySession());
    ASSERT_NE(files, nullptr);

    // The session's stream control plays the channels; until both play, on the control worker.
    zelEsChannel* video = nullptr;
    zelEsChannel* audio = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            // EXPECT rather than ASSERT, because a fatal assertion returns without a value and
            // this lambda must return a bool.
            EXPECT_TRUE(runOnControlWorker([&] {
                for (zelStreamObject* object : child->getStreamObjects())
                    for (zelEsChannel* channel : object->channels()) {
                        // A channel that is not playing yet is passed over until a later poll.
                        // Pointers found earlier are kept, so the two channels need not be seen
                        // playing in the same poll.
                        if (channel->playState() != zelEsChannel::playing)
                            continue;
                        if (channel->esId() == 3)
                            video = channel;
                        if (channel->esId() == 4)
                            audio = channel;
                    }
            }));
            return video && audio;
        },
        std::chrono::seconds(20)));

    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::atomic<int> reads{0};
    std::thread renderer([&] {
        while (!stop.load()) {
            // The composer is asked for on each pass, and a pass without one is skipped.
            if (zelPipelineComposer* composer = video->composer()) {
                composer->lockCurrent(1);
                composer->unlockCurrent(1);
            }
            // Counts passes of the loop, with or without a picture, so the check at the end shows
            // that this thread ran.
            ++frames;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::thread reader([&] {
        while (!stop.load()) {
            if (zelPipelineComposer* composer = audio->composer()) {
                // A read is counted when the lock succeeds, but the unlock follows in either case.
                if (composer->lockCurrent(7))
                    ++reads;
                composer->unlockCurrent(7);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    for (int i = 0; i < 30; ++i) {
        const zelInt32 code = playStateCycle[i % 6];
        for (zelEsChannel* channel : {video, audio}) {
            // A refused request is passed over without a confirmation and does not fail the test,
            // unlike in the test above, since the session's own stream control works on these
            // channels too.
            ASSERT_TRUE(runOnControlWorker([channel, code] {
                if (channel->requestPlayState(code, engineNow()) == 0)
                    channel->confirmPlayState(code, engineNow());
            }));
        }
        // Thirty steps of at least 20 ms give the two readers some 600 ms across five full cycles.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop.store(true);
    renderer.join();
    reader.join();
    EXPECT_GT(frames.load(), 0);
}

// The composers of one kind of stream, each held (counted) while a reader thread may use it.
class HeldComposers {
public:
    // Goes through replace() so that the last references are also let go outside the lock.
    ~HeldComposers() { replace({}); }
    void replace(std::vector<zelRef<zelPipelineComposer>> composers) {
        {
            const std::lock_guard<std::mutex> guard(m_mutex);
            // After the swap the parameter holds the old composers. They are released when it is
            // destroyed, after the guard's block has ended, so a composer's destruction does not
            // run under m_mutex.
            m_composers.swap(composers);
        }
    }
    // Reads the current unit of each, as a renderer or the audio engine does.
    int readAll(zelUInt32 readerId) {
        // Held for the whole pass, so replace() cannot take a composer away between its
        // lockCurrent() and unlockCurrent().
        const std::lock_guard<std::mutex> guard(m_mutex);
        int read = 0;
        for (const zelRef<zelPipelineComposer>& composer : m_composers) {
            if (composer->lockCurrent(readerId))
                ++read;
            composer->unlockCurrent(readerId);
        }
        return read;
    }

private:
    std::mutex m_mutex;
    // These references keep a composer alive for the readers after a command has ended its
    // channel.
    std::vector<zelRef<zelPipelineComposer>> m_composers;
};

TEST_F(FileSessionTest, ReadsTheComposersOfObjectsThatComeAndGoByObjectDescriptorCommands) {
    ASSERT_EQ(session->open(("file://" + changingFile).c_str()), 0);
    ASSERT_TRUE(waitUntil([this] { return static_cast<bool>(session->getChildSession()); },
                          std::chrono::seconds(10)));
    zelRef<zelClientSession> child = session->getChildSession();
    auto* files = dynamic_cast<zelFileDeliverySession*>(child->getDeliverySession());
    ASSERT_NE(files, nullptr);

    HeldComposers pictures;
    HeldComposers sound;
    std::atomic<bool> stop{false};
    // The threads start while both holders are empty; readAll() then has nothing to lock and
    // returns 0.
    std::thread renderer([&] {
        while (!stop.load()) {
            pictures.readAll(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::thread reader([&] {
        while (!stop.load()) {
            sound.readAll(7);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // On the control worker, where the commands end channels: hand the readers the composers
    // there are now (the session plays the channels, those that came late too).
    std::set<zelUInt16> left;
    // Bounds the polling. If the expected streams are not reached in time, the loop ends and the
    // comparison after it fails with the ids last seen.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(runOnControlWorker([&] {
            std::vector<zelRef<zelPipelineComposer>> visual;
            std::vector<zelRef<zelPipelineComposer>> audio;
            // Cleared on each poll, so the set describes the channels of this moment and ids that
            // have gone do not linger.
            left.clear();
            for (zelStreamObject* object : child->getStreamObjects())
                for (zelEsChannel* channel : object->channels()) {
                    // The id is noted before the composer is looked at, so channels without a
                    // composer count as well.
                    left.insert(channel->esId());
                    if (zelPipelineComposer* composer = channel->composer())
                        (channel->streamType() == 5 ? audio : visual).emplace_back(composer);
                }
            // Handed over while still on the control worker, so the readers' references are taken
            // before a later command there can end these channels.
            pictures.replace(std::move(visual));
            sound.replace(std::move(audio));
        }));
        // The last commands come at 3 s: the scene, the descriptors and the last image stay.
        if (files->isAtEnd(2) && left == std::set<zelUInt16>{1, 2, 8})
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop.store(true);
    renderer.join();
    reader.join();
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(left, (std::set<zelUInt16>{1, 2, 8}));
}

} // namespace
