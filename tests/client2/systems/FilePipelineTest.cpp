// A whole presentation through the sessions on the file delivery, with the process's decoders,
// the real decode stages and composers: the scene, the objects and their channels, when each
// picture and audio unit is due, the pictures themselves against the visual decoder run on the
// samples directly, and the end of each stream.

#include "AppSessionFixture.h"
#include "PipelineDoubles.h"
#include "RecordingPlayerListener.h"

#include "client2/decoders/bifs/zelBtWriter.h"
#include "client2/decoders/bifs/zelSceneDump.h"
#include "client2/decoders/video/common/zelVisualStreamDecoder.h"
#include "client2/decoders/zelDecoderContext.h"
#include "client2/decoders/zelDecoderFactory.h"
#include "client2/decoders/zelStreamDecoder.h"
#include "client2/delivery/file/zelFileDeliverySession.h"
#include "client2/od/zelBitBuffer.h"
#include "client2/od/zelES_Descriptor.h"
#include "client2/scene/zelScene.h"
#include "client2/systems/zelComposers.h"
#include "client2/systems/zelDecodeStageKinds.h"
#include "client2/systems/zelDeliveryLayerFactory.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelHostListeners.h"
#include "client2/systems/zelMediaPlayerAdapterImpl.h"
#include "client2/systems/zelPipelineFactory.h"
#include "client2/systems/zelStreamObject.h"
#include "client2/systems/zelSyncLayer.h"
#include "client2/systems/zelVideoDecodeStage.h"
#include "m4ff/zelM4FFESDescriptor.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "m4ff/zelM4FFTrackReader.h"
#include "runtime/zelMd5.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

using namespace systemstest;

namespace {

const std::string mediaFile = std::string(KEMRO_TEST_DATA_DIR) + "/m4ff/media_video_audio.mp4";
const std::string changingFile = std::string(KEMRO_TEST_DATA_DIR) + "/m4ff/od_esd_update.mp4";
// Its sound is AAC at 48 kHz, the rate of the decoded sound: nothing of it is resampled.
const std::string soundFile = std::string(KEMRO_TEST_DATA_DIR) + "/m4ff/media_asp_video.mp4";

// What a composer presented: when it was due, how late it ran, and the picture's samples or
// the sound.
struct Presented {
    zelInt64 due;
    zelInt64 lateness;
    std::string md5;
    double mediaTime;
    std::vector<zelInt16> sound;
};

class RecordingVisualComposer : public zelVisualComposer {
public:
    using zelVisualComposer::zelVisualComposer;
    std::vector<Presented> presented() const {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return m_presented;
    }

protected:
    void present(std::unique_ptr<zelChannelUnit> unit) override {
        const zelUInt32 header = zel::vdec::pictureHeaderSize;
        const std::string md5 =
            unit->size > header ? zelMd5Hex(unit->buffer.get() + header, unit->size - header) : "";
        {
            const std::lock_guard<std::mutex> guard(m_mutex);
            m_presented.push_back({unit->time, lateness(), md5, unit->mediaTime, {}});
        }
        zelVisualComposer::present(std::move(unit));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Presented> m_presented;
};

class RecordingAudioComposer : public zelAudioComposer {
public:
    using zelAudioComposer::zelAudioComposer;
    std::vector<Presented> presented() const {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return m_presented;
    }

protected:
    void present(std::unique_ptr<zelChannelUnit> unit) override {
        const zelUInt32 header = zelCompositionUnit::audioHeaderSize;
        std::vector<zelInt16> sound((unit->size > header ? unit->size - header : 0) / 2);
        if (!sound.empty())
            std::memcpy(sound.data(), unit->buffer.get() + header, sound.size() * 2);
        {
            // The copy carries the unit's time with the composer's offset.
            const std::lock_guard<std::mutex> guard(m_mutex);
            m_presented.push_back(
                {unit->time + offset(), lateness(), "", unit->mediaTime, std::move(sound)});
        }
        zelAudioComposer::present(std::move(unit));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Presented> m_presented;
};

// The decoding pipeline's stages, with composers that record what they present.
class RecordingPipelineFactory : public zelPipelineFactory {
public:
    ~RecordingPipelineFactory() override {
        for (auto& entry : m_composers)
            m_replaced.push_back(entry.second);
        for (const zelRef<zelComposerBase>& composer : m_replaced)
            composer->ownerGone();
    }
    std::unique_ptr<zelDecodeStage> createDecodeStage(zelEsChannel& channel, zelUInt32 streamType,
                                                      zelUInt32 objectType) override {
        return zelDecodingPipelineFactory().createDecodeStage(channel, streamType, objectType);
    }
    zelRef<zelPipelineComposer> createComposer(zelEsChannel& channel,
                                               zelUInt32 streamType) override {
        zelRef<zelComposerBase> composer;
        if (streamType == 4)
            composer = zelMakeRef<RecordingVisualComposer>(&channel);
        else if (streamType == 5)
            composer = zelMakeRef<RecordingAudioComposer>(&channel);
        if (!composer)
            return nullptr;
        const std::lock_guard<std::mutex> guard(m_mutex);
        // A stream added again gets a composer of its own; the one before is still ours, to
        // read after the channel went.
        zelRef<zelComposerBase>& slot = m_composers[channel.esId()];
        if (slot)
            m_replaced.push_back(slot);
        slot = composer;
        return composer;
    }
    template <typename T> T* composer(zelUInt16 esId) {
        const std::lock_guard<std::mutex> guard(m_mutex);
        const auto at = m_composers.find(esId);
        return at != m_composers.end() ? dynamic_cast<T*>(at->second.get()) : nullptr;
    }

private:
    std::mutex m_mutex;
    std::map<zelUInt16, zelRef<zelComposerBase>> m_composers; // the latest of each ES id
    std::vector<zelRef<zelComposerBase>> m_replaced;
};

// Records each end of stream with the media time it came at.
class EndListener : public zelEsConditionListener {
public:
    void endOfStream(const zelEsEvent& event) override {
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_ends.push_back({event.channel->esId(), event.channel->mediaTime()});
    }
    std::vector<std::pair<zelUInt16, double>> ends() const {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return m_ends;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<zelUInt16, double>> m_ends;
};

// A track's samples with their times in ms.
struct Sample {
    std::vector<zelUInt8> bytes;
    zelInt64 dts;
    zelInt64 cts;
};

std::vector<Sample> readTrack(zelUInt32 trackId, const std::string& path = mediaFile) {
    bool ok = false;
    zelM4FFFile file(path, zelM4FFFile::openExisting, ok);
    zelM4FFTrackReader reader(&file, trackId, ok);
    std::vector<Sample> samples;
    const zelUInt64 scale = reader.getMediaTimeScale();
    for (;;) {
        const zelUInt8* data = nullptr;
        zelUInt32 size = 0;
        zelUInt64 dts = 0, cts = 0;
        if (reader.readNextSample(&data, &size, &dts, &cts, nullptr, nullptr) != zelM4FFReadOk)
            break;
        samples.push_back({std::vector<zelUInt8>(data, data + size),
                           static_cast<zelInt64>(dts * 1000 / scale),
                           static_cast<zelInt64>(cts * 1000 / scale)});
    }
    return samples;
}

// What kemrotool scene writes for the file: the scene track decoded by itself.
std::string sceneDumpOfFile() {
    bool ok = false;
    zelM4FFFile file(mediaFile, zelM4FFFile::openExisting, ok);
    for (const zelM4FFFile::trackEntry& entry : file.getTrackList()) {
        zelM4FFTrackReader reader(&file, entry.trackId, ok);
        const zelM4FFDecoderConfigDescriptor* config = ok ? reader.getDecoderConfigAt(0) : nullptr;
        if (!config || config->getStreamType() != 3)
            continue;
        std::vector<zelUInt8> specific;
        if (const zelM4FFUnknownDescriptor* info = config->getDecSpecificInfo())
            specific.assign(info->getPayload(), info->getPayload() + info->getPayloadLength());
        std::vector<Sample> samples = readTrack(entry.trackId);
        std::vector<zel::bifs::zelSceneUnit> units;
        for (const Sample& s : samples)
            units.push_back({static_cast<zelUInt32>(s.cts), s.bytes.data(),
                             static_cast<zelUInt32>(s.bytes.size())});
        return zel::bifs::dumpSceneStream(config->getObjectTypeIndication(), specific, units).text;
    }
    return "";
}

// The visual decoder the registry makes for the stream, run on the samples by itself: the MD5 of
// the samples of each picture of the stream it writes. It writes each reference picture one
// sample late, a placeholder with the first sample, and holds the last until drained.
std::vector<std::string> picturesDecodedDirectly(const zelDecoderConfigDescriptor& config,
                                                 const std::vector<Sample>& samples) {
    std::unique_ptr<zelStreamDecoder> decoder =
        zel::decoder::factory::instance()->createDecoder(config);
    std::vector<std::string> pictures;
    if (!decoder)
        return pictures;
    decoder->init(1);
    const zelDecoderSpecificInfo* info = config.getDecoderSpecificInfo();
    const zelUInt8* infoBytes = info ? info->data.getBytes() : nullptr;
    const zelUInt32 infoSize = info ? info->data.getCount() : 0;
    if (decoder->setDecoderConfig(1, &infoBytes, &infoSize) != 0)
        return pictures;
    std::vector<zelUInt8> picture(decoder->getOutputSize());
    const zelUInt32 header = zel::vdec::pictureHeaderSize;
    for (const Sample& s : samples) {
        const zelUInt8* data = s.bytes.data();
        const zelUInt32 size = static_cast<zelUInt32>(s.bytes.size());
        const zelUInt32 flags = 0;
        zelUInt32 written = static_cast<zelUInt32>(picture.size());
        const int result = decoder->decode(1, &data, &size, picture.data(), &written, &flags);
        if ((result & zel::vdec::result::noPicture) == 0 && written > header)
            pictures.push_back(zelMd5Hex(picture.data() + header, written - header));
    }
    if (!pictures.empty())
        pictures.erase(pictures.begin());
    zelUInt32 written = static_cast<zelUInt32>(picture.size());
    const int drained = decoder->drain(picture.data(), &written);
    if ((drained & zel::vdec::result::pictureWritten) != 0 && written > header)
        pictures.push_back(zelMd5Hex(picture.data() + header, written - header));
    decoder->release();
    return pictures;
}

// The sound decoder the registry makes for the stream, run on the samples by itself from the
// first: the sound each sample decodes to.
std::vector<std::vector<zelInt16>> soundDecodedDirectly(const zelDecoderConfigDescriptor& config,
                                                        const std::vector<Sample>& samples) {
    std::unique_ptr<zelStreamDecoder> decoder =
        zel::decoder::factory::instance()->createDecoder(config);
    std::vector<std::vector<zelInt16>> sounds;
    if (!decoder)
        return sounds;
    decoder->init(1);
    const zelDecoderSpecificInfo* info = config.getDecoderSpecificInfo();
    const zelUInt8* infoBytes = info ? info->data.getBytes() : nullptr;
    const zelUInt32 infoSize = info ? info->data.getCount() : 0;
    if (decoder->setDecoderConfig(1, &infoBytes, &infoSize) != 0)
        return sounds;
    std::vector<zelUInt8> sound(decoder->getOutputSize());
    const zelUInt32 header = zelCompositionUnit::audioHeaderSize;
    for (const Sample& s : samples) {
        const zelUInt8* data = s.bytes.data();
        const zelUInt32 size = static_cast<zelUInt32>(s.bytes.size());
        const zelUInt32 flags = 0;
        zelUInt32 written = static_cast<zelUInt32>(sound.size());
        if (decoder->decode(1, &data, &size, sound.data(), &written, &flags) != 0)
            written = 0;
        std::vector<zelInt16> decoded((written > header ? written - header : 0) / 2);
        if (!decoded.empty())
            std::memcpy(decoded.data(), sound.data() + header, decoded.size() * 2);
        sounds.push_back(std::move(decoded));
    }
    decoder->release();
    return sounds;
}

// The objects removed, in order.
class RemovalListener : public zelOdCommandListener {
public:
    void objectRemoved(const zelOdCommandCall& call) override {
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_removed.push_back(call.objectDescriptorId);
    }
    void updateStarting(const zelOdCommandCall&) override {}
    void channelsReady(const zelOdCommandCall&) override {}
    std::vector<zelUInt16> removed() {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return m_removed;
    }

private:
    std::mutex m_mutex;
    std::vector<zelUInt16> m_removed;
};

class FilePipelineTest : public ::testing::Test {
protected:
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
        session->setPipelineFactory(&factory);
    }

    void TearDown() override {
        session->close(true);
        EXPECT_TRUE(waitUntil([this] { return session->isFinished(); }));
        session.reset();
        zelISMADeliveryLayerFactory::setSessionMaker(nullptr);
        stopGraphics();
    }

    std::vector<zelEsChannel*> channels(zelClientSession& child) {
        std::vector<zelEsChannel*> all;
        for (zelStreamObject* object : child.getStreamObjects())
            for (zelEsChannel* channel : object->channels())
                all.push_back(channel);
        return all;
    }

    // The session's stream control plays the objects of each object descriptor update from the
    // control worker as their channels become ready, a channel on another stream's clock
    // through the play of its clock stream (or on its own, from where that stream stands, when
    // it came after that stream started). This notes the channels seen playing, on the control
    // worker, where object descriptor commands end channels too. Runs until the condition holds
    // or the time is up.
    bool playUntil(zelClientSession& child, const std::function<bool()>& condition,
                   std::chrono::milliseconds limit) {
        auto* delivery = dynamic_cast<zelFileDeliverySession*>(child.getDeliverySession());
        if (!delivery)
            return false;
        return waitUntil(
            [&] {
                runOnControlWorker([&] {
                    for (zelStreamObject* object : child.getStreamObjects()) {
                        for (zelEsChannel* channel : object->channels()) {
                            channel->addConditionListener(&ends); // kept once
                            if (channel->playState() == zelEsChannel::playing)
                                seen.insert(channel->esId());
                        }
                    }
                });
                return condition();
            },
            limit);
    }

    zelEsChannel* channel(zelClientSession& child, zelUInt16 esId) {
        for (zelEsChannel* c : channels(child))
            if (c->esId() == esId)
                return c;
        return nullptr;
    }

    SessionBench bench;
    RecordingPipelineFactory factory;
    // Members: the session may still call them until it has finished, after the test body.
    EndListener ends;
    RemovalListener removals;
    std::set<zelUInt16> seen; // the ES ids of every channel seen playing
    zelRef<zelClientAppSession> session;
};

TEST_F(FilePipelineTest, PlaysThePresentationThroughItsStagesAndComposersAtTheirTimes) {
    ASSERT_EQ(session->open(("file://" + mediaFile).c_str()), 0);
    ASSERT_TRUE(waitUntil([this] { return static_cast<bool>(session->getChildSession()); },
                          std::chrono::seconds(10)));
    zelRef<zelClientSession> child = session->getChildSession();

    const std::vector<Sample> video = readTrack(3);
    const std::vector<Sample> audio = readTrack(4);
    const std::vector<Sample> image = readTrack(5);
    ASSERT_EQ(video.size(), 45u); // as ffprobe lists them
    ASSERT_EQ(audio.size(), 174u);

    // Until the audio stream ended and the last picture was presented.
    ASSERT_TRUE(playUntil(
        *child,
        [&] {
            auto* pictures = factory.composer<RecordingVisualComposer>(3);
            auto* sound = factory.composer<RecordingAudioComposer>(4);
            return pictures && sound && pictures->presented().size() >= video.size() &&
                   sound->presented().size() >= audio.size();
        },
        std::chrono::seconds(30)));

    // The session's stream control played every channel, the scene's and object descriptors'
    // by themselves and the others with the audio stream, whose clock they run on: each
    // sample of the file went to its channel once.
    auto* delivery = dynamic_cast<zelFileDeliverySession*>(child->getDeliverySession());
    ASSERT_NE(delivery, nullptr);
    const std::pair<zelUInt16, std::size_t> sent[] = {
        {1, 1}, {2, 1}, {3, video.size()}, {4, audio.size()}, {5, image.size()}};
    for (const auto& expected : sent)
        EXPECT_EQ(delivery->unitsSent(expected.first), expected.second) << expected.first;
    EXPECT_EQ(seen, (std::set<zelUInt16>{1, 2, 3, 4, 5}));

    // The objects of the first object descriptor update and their stage kinds.
    struct Expected {
        zelUInt16 esId;
        bool video, audio, image;
    };
    const Expected expected[] = {
        {3, true, false, false}, {4, false, true, false}, {5, false, false, true}};
    for (const Expected& e : expected) {
        zelEsChannel* c = channel(*child, e.esId);
        ASSERT_NE(c, nullptr) << e.esId;
        EXPECT_EQ(dynamic_cast<zelVideoDecodeStage*>(c->decodeStage()) != nullptr, e.video);
        EXPECT_EQ(dynamic_cast<zelAudioDecodeStage*>(c->decodeStage()) != nullptr, e.audio);
        EXPECT_EQ(dynamic_cast<zelImageDecodeStage*>(c->decodeStage()) != nullptr, e.image);
    }

    // The scene the session built is the one the scene track decodes to by itself.
    {
        const zelRef<zelScene> scene = child->getSceneRef();
        ASSERT_TRUE(scene);
        std::string written;
        lockSceneGraph(-1);
        zel::bifs::zelBtWriter(written, scene.get()).writeScene(*scene);
        unlockSceneGraph();
        // The dump ends the scene with an empty line, which the scene itself does not have.
        std::string dumped = sceneDumpOfFile();
        while (!dumped.empty() && dumped.back() == '\n' && dumped.size() > written.size())
            dumped.pop_back();
        EXPECT_EQ(written, dumped);
    }

    // Each picture was due at its channel's time base + a composition time of the track +
    // 300 ms, and none ran early; the pictures are the decoder's own, in its order.
    zelEsChannel* videoChannel = channel(*child, 3);
    const zelInt64 videoBase = videoChannel->syncLayer()->timeBase();
    std::set<zelInt64> videoTimes;
    for (const Sample& s : video)
        videoTimes.insert(videoBase + s.cts + 300);
    const auto pictures = factory.composer<RecordingVisualComposer>(3)->presented();
    EXPECT_EQ(pictures.size(), video.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(videoTimes.count(pictures[i].due), 1u) << i << " due " << pictures[i].due;
        EXPECT_GE(pictures[i].lateness, 0) << i;
        if (i > 0) {
            EXPECT_GE(pictures[i].due, pictures[i - 1].due) << i;
        }
    }
    std::vector<std::string> shown;
    for (const Presented& p : pictures)
        shown.push_back(p.md5);
    EXPECT_EQ(shown, picturesDecodedDirectly(videoChannel->descriptor()->decoderConfig, video));

    // Audio units carry their composition time + 300 ms.
    zelEsChannel* audioChannel = channel(*child, 4);
    const zelInt64 audioBase = audioChannel->syncLayer()->timeBase();
    const auto sound = factory.composer<RecordingAudioComposer>(4)->presented();
    ASSERT_EQ(sound.size(), audio.size());
    for (std::size_t i = 0; i < sound.size(); ++i)
        EXPECT_EQ(sound[i].due, audioBase + audio[i].cts + 300) << i;

    // The JPEG becomes current at its composition time + 400 ms.
    ASSERT_EQ(image.size(), 1u);
    const auto still = factory.composer<RecordingVisualComposer>(5)->presented();
    ASSERT_EQ(still.size(), 1u);
    EXPECT_EQ(still[0].due, channel(*child, 5)->syncLayer()->timeBase() + image[0].cts + 400);
    EXPECT_GE(still[0].lateness, 0);

    // Each stream that ends does so once, within 0.1 s of its duration.
    const auto ended = ends.ends();
    std::map<zelUInt16, int> count;
    for (const auto& end : ended) {
        ++count[end.first];
        zelEsChannel* c = channel(*child, end.first);
        ASSERT_NE(c, nullptr);
        EXPECT_GE(end.second, c->duration() - 0.1 - 1e-9) << end.first;
    }
    EXPECT_EQ(count[4], 1);
    for (const auto& entry : count)
        EXPECT_EQ(entry.second, 1) << entry.first;
}

// The player control pauses the presentation for a second, then plays it on: the pictures
// queued at the pause wait it out, and every picture after it is due later by the pause's
// length, still in composition time order and never early.
TEST_F(FilePipelineTest, MovesThePicturesByTheLengthOfAPlayersPause) {
    ASSERT_EQ(session->open(("file://" + mediaFile).c_str()), 0);
    ASSERT_TRUE(waitUntil([this] { return static_cast<bool>(session->getChildSession()); },
                          std::chrono::seconds(10)));
    zelRef<zelClientSession> child = session->getChildSession();
    RecordingPlayerListener listener;
    auto adapter = std::make_unique<zelMediaPlayerAdapterImpl>(child.get());
    adapter->addConditionListener(&listener);
    adapter->addStateListener(&listener);
    const auto has = [&listener](const std::string& call) {
        const auto calls = listener.calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    };
    const auto pictures = [this] {
        auto* composer = factory.composer<RecordingVisualComposer>(3);
        return composer ? composer->presented() : std::vector<Presented>{};
    };
    const std::vector<Sample> video = readTrack(3);

    ASSERT_TRUE(playUntil(
        *child, [&] { return pictures().size() >= 10; }, std::chrono::seconds(30)));
    // The adapter came with the child; when the objects' update came before it, it chooses now.
    if (adapter->choice().mainEsId == 0)
        adapter->channelsReady({0, child.get(), 0});
    ASSERT_EQ(adapter->choice().mainEsId, 4u); // the audio stream, whose clock the video runs on
    ASSERT_EQ(adapter->pause(), 0);
    ASSERT_TRUE(waitUntil([&] { return has("onPaused 2"); }, std::chrono::seconds(10)));
    const std::size_t atPause = pictures().size();
    const zelInt32 queued = factory.composer<RecordingVisualComposer>(3)->queuedCount();
    EXPECT_GT(queued, 0) << "pictures wait in the composer's queue";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Only the picture whose task was already on its way when the pause came.
    const std::size_t atPlay = pictures().size();
    EXPECT_LE(atPlay, atPause + 1);
    ASSERT_EQ(adapter->play(), 0);
    ASSERT_TRUE(waitUntil([&] { return has("onPlaying 1"); }, std::chrono::seconds(10)));
    ASSERT_TRUE(playUntil(
        *child, [&] { return pictures().size() >= video.size(); }, std::chrono::seconds(30)));

    // Each picture is due at a time base + its composition time + 300 ms: the first time base
    // before the pause, one later by at least the pause's second after it.
    const auto shown = pictures();
    ASSERT_EQ(shown.size(), video.size());
    const auto baseOf = [](const Presented& p) {
        return p.due - std::llround(p.mediaTime * 1000.0) - 300;
    };
    const zelInt64 before = baseOf(shown.front());
    const zelInt64 after = baseOf(shown.back());
    EXPECT_GE(after - before, 1000);
    EXPECT_LT(after - before, 10000);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(baseOf(shown[i]), i < atPlay ? before : after) << i;
        EXPECT_GE(shown[i].lateness, 0) << i;
        if (i > 0) {
            EXPECT_GE(shown[i].mediaTime, shown[i - 1].mediaTime) << i;
        }
    }
    adapter.reset();
}

// The player control seeks to a time between the video's sync samples (one each second): the
// delivery starts at the sync sample before it, the decode stage decodes the pictures up to the
// time without showing them, and the first picture shown after the seek is the one of the time,
// as the visual decoder run on the samples makes it.
TEST_F(FilePipelineTest, ShowsThePictureOfASeeksTimeFirst) {
    ASSERT_EQ(session->open(("file://" + mediaFile).c_str()), 0);
    ASSERT_TRUE(waitUntil([this] { return static_cast<bool>(session->getChildSession()); },
                          std::chrono::seconds(10)));
    zelRef<zelClientSession> child = session->getChildSession();
    RecordingPlayerListener listener;
    auto adapter = std::make_unique<zelMediaPlayerAdapterImpl>(child.get());
    adapter->addStateListener(&listener);
    const auto pictures = [this] {
        auto* composer = factory.composer<RecordingVisualComposer>(3);
        return composer ? composer->presented() : std::vector<Presented>{};
    };
    const std::vector<Sample> video = readTrack(3);

    ASSERT_TRUE(playUntil(
        *child, [&] { return pictures().size() >= 3; }, std::chrono::seconds(30)));
    if (adapter->choice().mainEsId == 0)
        adapter->channelsReady({0, child.get(), 0});
    ASSERT_EQ(adapter->choice().mainEsId, 4u); // the audio stream, whose clock the video runs on
    const double seekTo = 1.6;
    ASSERT_EQ(adapter->seek(seekTo), 0);
    // Pictures from before the seek end before the first sync sample at 1 s.
    const auto fromSeek = [&] {
        std::vector<Presented> after;
        for (const Presented& p : pictures())
            if (p.mediaTime >= 1.0 - 1e-6)
                after.push_back(p);
        return after;
    };
    ASSERT_TRUE(playUntil(
        *child, [&] { return fromSeek().size() >= 3; }, std::chrono::seconds(30)));

    // The first picture of the new play is the one of the time, decoded from the sync sample
    // before it (the samples come in composition order: the sample of a time is its picture's
    // index). Those after it may meet a decode mode that a busy machine lowered.
    const std::vector<std::string> direct =
        picturesDecodedDirectly(channel(*child, 3)->descriptor()->decoderConfig, video);
    ASSERT_EQ(direct.size(), video.size());
    const Presented first = fromSeek().front();
    EXPECT_NEAR(first.mediaTime, seekTo, 1e-3);
    std::size_t index = 0;
    while (index < video.size() && video[index].cts != std::llround(first.mediaTime * 1000.0))
        ++index;
    ASSERT_LT(index, video.size()) << first.mediaTime;
    EXPECT_EQ(first.md5, direct[index]) << first.mediaTime;
    adapter.reset();
}

// The player control seeks into the sound: the delivery starts a unit before the one playing at
// the time, the decode stage decodes that one unheard, and the first sound after the seek is the
// unit playing at the time, sample for sample as a decoder that decoded the track from its first
// unit makes it (an AAC frame's sound is completed by the frame before it: a decoder that still
// holds the frame of another place makes another sound).
TEST_F(FilePipelineTest, SoundsASeeksTimeAsTheTrackDecodedFromItsStartDoes) {
    ASSERT_EQ(session->open(("file://" + soundFile).c_str()), 0);
    ASSERT_TRUE(waitUntil([this] { return static_cast<bool>(session->getChildSession()); },
                          std::chrono::seconds(10)));
    zelRef<zelClientSession> child = session->getChildSession();
    RecordingPlayerListener listener;
    auto adapter = std::make_unique<zelMediaPlayerAdapterImpl>(child.get());
    adapter->addStateListener(&listener);
    const zelUInt16 soundEsId = 61;
    const auto sounds = [this] {
        auto* composer = factory.composer<RecordingAudioComposer>(soundEsId);
        return composer ? composer->presented() : std::vector<Presented>{};
    };
    const std::vector<Sample> audio = readTrack(soundEsId, soundFile);
    ASSERT_GT(audio.size(), 100u);

    ASSERT_TRUE(playUntil(
        *child, [&] { return sounds().size() >= 3; }, std::chrono::seconds(30)));
    if (adapter->choice().mainEsId == 0)
        adapter->channelsReady({0, child.get(), 0});
    ASSERT_EQ(adapter->choice().mainEsId, soundEsId);
    // In unit 93 (1.984-2.005 s): the delivery starts with unit 92.
    const double seekTo = 2.0;
    const double unitSeconds = 1024 / 48000.0;
    const std::size_t index = static_cast<std::size_t>(seekTo / unitSeconds);
    ASSERT_EQ(index, 93u);
    ASSERT_EQ(adapter->seek(seekTo), 0);
    // The sound before the seek is of the presentation's first second.
    const auto fromSeek = [&] {
        std::vector<Presented> after;
        for (const Presented& p : sounds())
            if (p.mediaTime >= 1.5)
                after.push_back(p);
        return after;
    };
    ASSERT_TRUE(playUntil(
        *child, [&] { return fromSeek().size() >= 4; }, std::chrono::seconds(30)));

    const std::vector<std::vector<zelInt16>> direct =
        soundDecodedDirectly(channel(*child, soundEsId)->descriptor()->decoderConfig, audio);
    ASSERT_EQ(direct.size(), audio.size());
    const std::vector<Presented> heard = fromSeek();
    EXPECT_NEAR(heard.front().mediaTime, index * unitSeconds, 1e-3);
    // The same sound but for a step of the last bit here and there: the difference has a
    // millionth of the sound's energy at most (here 0.5 millionths). A decoder that still held
    // the frame of another place made the first unit's differ by about half (-2.6 dB).
    for (std::size_t i = 0; i < 4; ++i) {
        const std::vector<zelInt16>& expected = direct[index + i];
        ASSERT_EQ(heard[i].sound.size(), expected.size()) << "unit " << index + i;
        double difference = 0.0;
        double energy = 0.0;
        for (std::size_t n = 0; n < expected.size(); ++n) {
            difference += std::pow(double(heard[i].sound[n]) - double(expected[n]), 2.0);
            energy += std::pow(double(expected[n]), 2.0);
        }
        ASSERT_GT(energy, 0.0) << "unit " << index + i;
        EXPECT_LT(difference / energy, 1e-6)
            << "unit " << index + i << " at " << heard[i].mediaTime << " s";
    }
    adapter.reset();
}

// The player control pauses the presentation; meanwhile an ES descriptor update takes the video
// stream out of its object and puts it in again, on the clock of the paused audio stream. When
// the player plays on, the stream plays with its clock: from where the clock was paused (not
// from its start), its pictures those the visual decoder makes of the samples, and on the
// clock's time line, which the pause moved on.
TEST_F(FilePipelineTest, PlaysAStreamThatCameWhileItsClockWasPausedFromWhereTheClockStood) {
    ASSERT_EQ(session->open(("file://" + mediaFile).c_str()), 0);
    ASSERT_TRUE(waitUntil([this] { return static_cast<bool>(session->getChildSession()); },
                          std::chrono::seconds(10)));
    zelRef<zelClientSession> child = session->getChildSession();
    RecordingPlayerListener listener;
    auto adapter = std::make_unique<zelMediaPlayerAdapterImpl>(child.get());
    adapter->addStateListener(&listener);
    const auto has = [&listener](const std::string& call) {
        const auto calls = listener.calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    };
    const auto pictures = [this] {
        auto* composer = factory.composer<RecordingVisualComposer>(3);
        return composer ? composer->presented() : std::vector<Presented>{};
    };
    const std::vector<Sample> video = readTrack(3);

    ASSERT_TRUE(playUntil(
        *child, [&] { return pictures().size() >= 5; }, std::chrono::seconds(30)));
    if (adapter->choice().mainEsId == 0)
        adapter->channelsReady({0, child.get(), 0});
    ASSERT_EQ(adapter->choice().mainEsId, 4u);
    ASSERT_EQ(adapter->pause(), 0);
    ASSERT_TRUE(waitUntil([&] { return has("onPaused 2"); }, std::chrono::seconds(10)));
    auto* before = factory.composer<RecordingVisualComposer>(3);

    // The video stream's descriptor, copied through its bytes.
    zelUInt16 objectId = 0;
    auto copy = std::make_unique<zelES_Descriptor>();
    ASSERT_TRUE(runOnControlWorker([&] {
        zelEsChannel* c = channel(*child, 3);
        ASSERT_NE(c, nullptr);
        for (zelStreamObject* object : child->getStreamObjects())
            if (object->findChannel(3) == c)
                objectId = object->objectDescriptorId();
        auto* original = const_cast<zelES_Descriptor*>(c->descriptor());
        zelBitBuffer measure = zelBitBuffer::measuring();
        ASSERT_EQ(original->serialize(measure, 0), 0);
        zelBitBuffer written;
        ASSERT_EQ(written.allocate(measure.getPosition()), 0);
        ASSERT_EQ(original->serialize(written, 0), 0);
        zelBitBuffer read;
        ASSERT_EQ(read.setData(written.getData(), written.getSize()), 0);
        ASSERT_EQ(copy->serialize(read, zel::od::reading), 0);
    }));
    ASSERT_NE(objectId, 0);
    zelInt32 done = child->getCompletedTaskCount();
    ASSERT_EQ(child->esDescriptorRemove(objectId, {3}), 0);
    ASSERT_TRUE(waitUntil([&] { return child->getCompletedTaskCount() > done; }));
    done = child->getCompletedTaskCount();
    zelESDescriptorList added;
    added.push_back(std::move(copy));
    ASSERT_EQ(child->esDescriptorUpdate(objectId, std::move(added)), 0);
    ASSERT_TRUE(waitUntil([&] { return child->getCompletedTaskCount() >= done + 2; }));
    ASSERT_TRUE(waitUntil([&] { return factory.composer<RecordingVisualComposer>(3) != before; }));
    // Long enough that a line the pause did not move would be far off.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto shownBefore = before->presented();
    ASSERT_FALSE(shownBefore.empty());

    ASSERT_EQ(adapter->play(), 0);
    ASSERT_TRUE(waitUntil([&] { return has("onPlaying 1"); }, std::chrono::seconds(10)));
    ASSERT_TRUE(playUntil(
        *child, [&] { return pictures().size() >= 10; }, std::chrono::seconds(30)));
    const auto joined = pictures();
    const auto sound = factory.composer<RecordingAudioComposer>(4)->presented();

    // From where the clock was paused: at or after the last picture shown before the pause.
    EXPECT_GE(joined.front().mediaTime, shownBefore.back().mediaTime - 1e-6);
    EXPECT_GT(joined.front().mediaTime, 0.0);
    // Its first picture is the one of its time (those after it may meet a decode mode that a
    // busy machine lowered).
    const std::vector<std::string> direct =
        picturesDecodedDirectly(channel(*child, 3)->descriptor()->decoderConfig, video);
    ASSERT_EQ(direct.size(), video.size());
    std::size_t index = 0;
    while (index < video.size() &&
           video[index].cts != std::llround(joined.front().mediaTime * 1000.0))
        ++index;
    ASSERT_LT(index, video.size()) << joined.front().mediaTime;
    EXPECT_EQ(joined.front().md5, direct[index]) << joined.front().mediaTime;

    // On the audio's line after the pause: both carry their composition time + 300 ms.
    const auto lineOf = [](const Presented& p) {
        return p.due - std::llround(p.mediaTime * 1000.0);
    };
    ASSERT_FALSE(sound.empty());
    const zelInt64 audioLine = lineOf(sound.back());
    EXPECT_GE(audioLine - lineOf(sound.front()), 1000); // the pause moved it
    for (const Presented& p : joined)
        EXPECT_NEAR(static_cast<double>(lineOf(p)), static_cast<double>(audioLine), 100.0)
            << p.mediaTime;
    adapter.reset();
}

TEST_F(FilePipelineTest, FollowsTheObjectDescriptorCommandsOfAPresentationAsItPlays) {
    ASSERT_EQ(session->open(("file://" + changingFile).c_str()), 0);
    ASSERT_TRUE(waitUntil([this] { return static_cast<bool>(session->getChildSession()); },
                          std::chrono::seconds(10)));
    zelRef<zelClientSession> child = session->getChildSession();
    child->addOdCommandListener(&removals);

    // 0 s: objects 10 (ES 3), 20 (ES 4) and 30 (ES 5); 1 s: ES 6 added to object 20, which
    // refuses a second audio stream; 1.5 s: object 40 (ES 7); 2 s: ES 4 removed; 2.5 s: object
    // 30 removed, object 50 (ES 8) and a URL-only object 60 added; 3 s: objects 10 and 40
    // removed, ES 6 removed from 20.
    const std::vector<zelUInt16> removed = {30, 10, 40};
    ASSERT_TRUE(playUntil(
        *child, [&] { return removals.removed().size() >= 3; }, std::chrono::seconds(30)));
    EXPECT_EQ(removals.removed(), removed);
    std::set<zelUInt16> left;
    bool objectStays = false;
    // The last command's task ends once its channel deletes were confirmed.
    ASSERT_TRUE(waitUntil(
        [&] {
            left.clear();
            runOnControlWorker([&] {
                for (zelEsChannel* c : channels(*child))
                    left.insert(c->esId());
                objectStays = child->findStreamObject(20) != nullptr;
            });
            return left == std::set<zelUInt16>{1, 2, 8};
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(objectStays); // without streams now, but not removed
    // Object 40 came after the audio stream, whose clock its stream runs on, started: the
    // session played it from where the audio stood. Object 50 came after the audio stream went:
    // its stream, on no clock now, played as the scene asked for its object.
    EXPECT_EQ(seen, (std::set<zelUInt16>{1, 2, 3, 4, 5, 7, 8}));

    // On the clock's time line: a picture of either video stream is due at the same engine time
    // for the same media time (the streams' own arrivals set nothing apart; a play of the late
    // stream from its start would put it 1.5 s behind). Its pictures come from where the clock
    // stood (about 1.5 s), not from the start of its stream.
    auto* early = factory.composer<RecordingVisualComposer>(3);
    auto* late = factory.composer<RecordingVisualComposer>(7);
    ASSERT_NE(early, nullptr);
    ASSERT_NE(late, nullptr);
    const std::vector<Presented> first = early->presented();
    const std::vector<Presented> joined = late->presented();
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(joined.empty());
    const auto lineOf = [](const Presented& p) {
        return p.due - static_cast<zelInt64>(p.mediaTime * 1000.0 + 0.5);
    };
    EXPECT_GE(joined.front().mediaTime, 1.0);
    for (const Presented& p : joined)
        EXPECT_NEAR(static_cast<double>(lineOf(p)), static_cast<double>(lineOf(first.front())),
                    250.0)
            << p.mediaTime;
}

} // namespace
