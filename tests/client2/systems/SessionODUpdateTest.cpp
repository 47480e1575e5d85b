// Object descriptor updates through a session and the fake delivery: the stream objects of a
// real presentation, their channel adds and confirms, units through the channels, the channel
// deletes of a detach, and descriptors that make no request.

#include "AppSessionFixture.h"
#include "MediaUnits.h"
#include "PipelineDoubles.h"

#include "client2/od/zelODCommands.h"
#include "client2/systems/zelDecodeStageKinds.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelHostListeners.h"
#include "client2/systems/zelStreamObject.h"
#include "client2/systems/zelStreamObjectManager.h"
#include "client2/systems/zelSyncLayer.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFTrackAtom.h"
#include "m4ff/zelM4FFTrackReader.h"

#include <algorithm>
#include <cstring>

using namespace systemstest;

namespace {

const std::string mp4Path = std::string(KEMRO_TEST_DATA_DIR) + "/m4ff/media_video_audio.mp4";

std::vector<zelUInt8> deliveredIod() {
    bool ok = false;
    zelM4FFFile file(mp4Path, zelM4FFFile::openExisting, ok);
    const zelUInt8* bytes = nullptr;
    const zelUInt64 length = file.getIODBytes(&bytes);
    return std::vector<zelUInt8>(bytes, bytes + length);
}

zelObjectDescriptorList firstUpdate() {
    zelObjectDescriptorList list;
    bool ok = false;
    zelM4FFFile file(mp4Path, zelM4FFFile::openExisting, ok);
    for (const auto& track : file.getTrackList()) {
        if (track.handlerType != zelM4FFCode("odsm"))
            continue;
        zelM4FFTrackReader reader(&file, track.trackId, ok);
        const zelUInt8* data = nullptr;
        zelUInt32 size = 0;
        reader.readNextSample(&data, &size, nullptr, nullptr, nullptr, nullptr);
        zelODCommandList commands;
        zel::od::readCommands(data, size, commands);
        for (int c = 0; c < commands.getCount(); ++c) {
            auto* update = dynamic_cast<zelObjectDescriptorUpdate*>(commands.getAt(c));
            while (update && update->objectDescriptors.getCount() > 0)
                list.emplace_back(static_cast<zelObjectDescriptorBase*>(
                    update->objectDescriptors.removeAt(0).release()));
        }
        break;
    }
    return list;
}

std::unique_ptr<zelObjectDescriptor> descriptorOf(zelUInt16 odId, zelUInt16 esId,
                                                  zelUInt32 streamType, bool url = false) {
    auto od = std::make_unique<zelObjectDescriptor>();
    od->objectDescriptorId.setValue(odId);
    if (url) {
        od->urlFlag.setValue(1);
        od->urlString.assign("http://127.0.0.1/other.mp4");
    }
    auto es = std::make_unique<zelES_Descriptor>();
    es->esId.setValue(esId);
    es->decoderConfig.streamType.setValue(streamType);
    es->decoderConfig.objectTypeIndication.setValue(streamType == 5 ? 64 : 32);
    od->esDescriptors.append(std::move(es));
    return od;
}

// Every object descriptor notification, in order: "starting", "removed <id>", "ready".
class RecordingOdListener : public zelOdCommandListener {
public:
    void objectRemoved(const zelOdCommandCall& call) override {
        add("removed " + std::to_string(call.objectDescriptorId));
    }
    void updateStarting(const zelOdCommandCall&) override { add("starting"); }
    void channelsReady(const zelOdCommandCall&) override { add("ready"); }
    std::vector<std::string> take() {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return std::move(m_calls);
    }
    std::size_t count() {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls.size();
    }

private:
    void add(std::string call) {
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

std::vector<std::string> deletedChannels(FakeDelivery& delivery) {
    std::vector<std::string> deleted;
    for (const auto& request : delivery.requests(RequestKind::channelDelete))
        deleted.insert(deleted.end(), request.texts.begin(), request.texts.end());
    return deleted;
}

class SessionODUpdateTest : public AppSessionTest {
protected:
    void SetUp() override {
        AppSessionTest::SetUp();
        Answer attach;
        attach.iod = deliveredIod();
        attach.streams.emplace_back(4, zelDmifStreamItem::mpeg4Generic, 0, 10.0, nullptr, 0);
        delivery->setAnswer(RequestKind::serviceAttach, attach);
    }

    zelRef<zelClientSession> attachPresentation() {
        EXPECT_EQ(session->open("file:///media/media_video_audio.mp4"), 0);
        EXPECT_TRUE(waitUntil([this] {
            zelRef<zelClientSession> child = session->getChildSession();
            // The attach, the initial object descriptor's update and its initial stream control.
            return child && child->getStreamObjects().size() == 1 &&
                   child->getCompletedTaskCount() >= 3;
        }));
        return session->getChildSession();
    }

    // The presentation with the objects of its first update (OD 10 video ES 3, OD 20 audio
    // ES 4, OD 30 image ES 5), and the listener on its session.
    zelRef<zelClientSession> attachWithObjects() {
        session->setPipelineFactory(&factory);
        zelRef<zelClientSession> child = attachPresentation();
        if (!child)
            return child;
        const zelInt32 done = child->getCompletedTaskCount();
        EXPECT_EQ(child->odUpdate(firstUpdate()), 0);
        EXPECT_TRUE(waitUntil([&] {
            return child->getCompletedTaskCount() > done && !child->isControlWorkPending();
        }));
        EXPECT_EQ(child->getStreamObjects().size(), 4u);
        child->addOdCommandListener(&listener);
        return child;
    }

    // Queues the commands as an object-descriptor unit hands them over, and waits until the
    // session ran them.
    void apply(zelClientSession& child, std::vector<std::unique_ptr<zelBaseCommand>> commands,
               zelInt32 tasks) {
        auto list = std::make_unique<zelODCommandList>();
        for (auto& command : commands)
            list->append(std::move(command));
        const zelInt32 done = child.getCompletedTaskCount();
        ASSERT_EQ(child.applyODCommands(std::move(list)), 0);
        // Done when the session's control work is all done, the delivery's confirms included:
        // the count alone may be reached by the confirm of an earlier update.
        ASSERT_TRUE(waitUntil([&] {
            return child.getCompletedTaskCount() >= done + tasks && !child.isControlWorkPending();
        }));
    }

    StubPipelineFactory factory;
    RecordingOdListener listener;
};

std::unique_ptr<zelBaseCommand> objectRemove(std::initializer_list<zelUInt32> ids) {
    auto remove = std::make_unique<zelObjectDescriptorRemove>();
    for (const zelUInt32 id : ids)
        remove->objectDescriptorIds.append(id);
    return remove;
}

std::unique_ptr<zelBaseCommand> streamRemove(zelUInt32 odId, std::initializer_list<zelUInt32> ids) {
    auto remove = std::make_unique<zelES_DescriptorRemove>();
    remove->objectDescriptorId.setValue(odId);
    for (const zelUInt32 id : ids)
        remove->esIds.append(id);
    return remove;
}

TEST_F(SessionODUpdateTest, MakesTheStreamObjectsAndChannelsOfARealPresentation) {
    zelRef<zelClientSession> child = attachPresentation();
    ASSERT_TRUE(child);
    // The initial descriptor: one object with the scene and object descriptor streams.
    auto adds = delivery->requests(RequestKind::channelAdd);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].texts, (std::vector<std::string>{"", ""}));
    zelStreamObject* root = child->findStreamObject(
        static_cast<zelUInt16>(child->getObjectDescriptorId()));
    ASSERT_NE(root, nullptr);
    EXPECT_NE(root->findChannel(1), nullptr);
    EXPECT_NE(root->findChannel(2), nullptr);

    child->setPipelineFactory(&factory);
    const zelInt32 done = child->getCompletedTaskCount();
    ASSERT_EQ(child->odUpdate(firstUpdate()), 0);
    ASSERT_TRUE(waitUntil([&] { return child->getCompletedTaskCount() > done; }));
    ASSERT_EQ(child->getStreamObjects().size(), 4u);
    adds = delivery->requests(RequestKind::channelAdd);
    ASSERT_EQ(adds.size(), 4u);

    struct Expected {
        zelUInt16 esId;
        zelUInt32 objectType;
    };
    const Expected expected[] = {{3, 32}, {4, 64}, {5, 108}};
    zelEsChannel* audio = nullptr;
    for (const Expected& e : expected) {
        zelEsChannel* channel = nullptr;
        for (zelStreamObject* object : child->getStreamObjects())
            if (zelEsChannel* found = object->findChannel(e.esId))
                channel = found;
        ASSERT_NE(channel, nullptr) << e.esId;
        EXPECT_EQ(channel->objectTypeIndication(), e.objectType);
        if (e.esId == 4)
            audio = channel;
    }
    ASSERT_NE(audio, nullptr);
    // The attach's stream list gave the audio stream its duration.
    EXPECT_DOUBLE_EQ(audio->duration(), 10.0);
    // Video and image run on the audio stream's clock.
    child->withStreamObjects([&](zelStreamObjectManager& manager) {
        for (zelEsChannel* dependent : manager.dependentChannels(4))
            EXPECT_EQ(dependent->clockReference(), audio);
    });

    // The scene finds each object's composer by its object descriptor id.
    for (zelStreamObject* object : child->getStreamObjects())
        EXPECT_EQ(child->findMediaObject(object->objectDescriptorId()), object->composer());
    EXPECT_EQ(child->findMediaObject(999), nullptr);
    EXPECT_EQ(child->findMediaObject(-1), nullptr);

    // The statistics list the visual and audio channels, not the scene, OD or image ones.
    std::vector<zelChannelStats*> stats;
    session->collectStatistics(stats, 0, 0);
    std::vector<zelUInt16> listed;
    for (const zelChannelStats* channelStats : stats)
        listed.push_back(channelStats->esId());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<zelUInt16>{3, 4}));

    // ADTS frames through the delivery's stream, on the delivery's thread, reach the stage.
    FakeDeliverySession* fake = delivery->sessions().back();
    const auto frames = cutAdtsFrames(readFileBytes(std::string(KEMRO_TEST_DATA_DIR) +
                                                    "/audio/aac_lc_8000_mono.aac"));
    audio->requestPlayState(8, 0);
    audio->confirmPlayState(8, 0);
    fake->runOnThread([&] {
        for (std::size_t i = 0; i < 5; ++i) {
            std::unique_ptr<zelUInt8[]> bytes(new zelUInt8[frames[i].size() + 3]);
            std::memcpy(bytes.get(), frames[i].data(), frames[i].size());
            zelDeliveryTimeRecord time;
            time.decodingTime = time.compositionTime = static_cast<zelInt64>(i) * 128;
            fake->getStream(4)->getSink()->onPacket(
                std::move(bytes), static_cast<zelUInt32>(frames[i].size()), time, 0);
        }
    });
    auto* stage = static_cast<RecordingDecodeStage*>(audio->decodeStage());
    auto units = stage->takeUnits();
    ASSERT_EQ(units.size(), 5u);
    EXPECT_EQ(units[4]->used, frames[4].size());
    EXPECT_EQ(units[4]->decodingTime - units[0]->decodingTime, 512);

    // A detach deletes every object's channels, then detaches the service.
    session->close(false);
    ASSERT_TRUE(waitUntil([&] { return !attached() && session->isFinished(); }));
    const auto deletes = delivery->requests(RequestKind::channelDelete);
    std::vector<std::string> deleted;
    for (const auto& request : deletes)
        deleted.insert(deleted.end(), request.texts.begin(), request.texts.end());
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    ASSERT_EQ(delivery->requests(RequestKind::serviceDetach).size(), 1u);
    EXPECT_GT(delivery->requests(RequestKind::serviceDetach)[0].callId, deletes.back().callId);
}

TEST_F(SessionODUpdateTest, GivesChildChannelsTheRealStagesUnlessTheApplicationHasAnotherFactory) {
    struct Case {
        bool stubbed;
    };
    const Case cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        if (c.stubbed)
            session->setPipelineFactory(&factory);
        zelRef<zelClientSession> child = attachPresentation();
        ASSERT_TRUE(child);
        zelStreamObject* root = child->findStreamObject(
            static_cast<zelUInt16>(child->getObjectDescriptorId()));
        ASSERT_NE(root, nullptr);
        for (const zelUInt16 esId : {1, 2}) {
            zelEsChannel* channel = root->findChannel(esId);
            ASSERT_NE(channel, nullptr);
            zelDecodeStage* stage = channel->decodeStage();
            EXPECT_EQ(dynamic_cast<RecordingDecodeStage*>(stage) != nullptr, c.stubbed) << esId;
            EXPECT_EQ(dynamic_cast<zelCommandDecodeStage*>(stage) != nullptr, !c.stubbed) << esId;
        }
        session->close(false);
        ASSERT_TRUE(waitUntil([&] { return !attached() && session->isFinished(); }));
    }
}

TEST_F(SessionODUpdateTest, CountsDescriptorsThatMakeNoRequestAsConfirmed) {
    zelRef<zelClientSession> child = attachPresentation();
    ASSERT_TRUE(child);
    child->setPipelineFactory(&factory);
    zelObjectDescriptorList list;
    list.push_back(descriptorOf(40, 40, 4, true));                    // names its URL only
    list.push_back(descriptorOf(41, 41, 0x20));                       // no known stream type
    list.push_back(descriptorOf(static_cast<zelUInt16>(child->getObjectDescriptorId()), 42, 5));
    zelStreamObject* root =
        child->findStreamObject(static_cast<zelUInt16>(child->getObjectDescriptorId()));
    ASSERT_NE(root, nullptr);
    const zelInt32 done = child->getCompletedTaskCount();
    ASSERT_EQ(child->odUpdate(std::move(list)), 0);
    // Each update is followed by its initial stream control.
    ASSERT_TRUE(waitUntil([&] { return child->getCompletedTaskCount() >= done + 2; }));
    EXPECT_EQ(delivery->requests(RequestKind::channelAdd).size(), 1u);
    // The object whose id came again stays as it was.
    EXPECT_EQ(child->findStreamObject(static_cast<zelUInt16>(child->getObjectDescriptorId())),
              root);
    EXPECT_EQ(root->findChannel(42), nullptr);

    // A refused channel add and one the delivery answers with an error go by too.
    Answer refuse;
    refuse.mode = Answer::Mode::refuse;
    delivery->setAnswer(RequestKind::channelAdd, refuse);
    zelObjectDescriptorList refused;
    refused.push_back(descriptorOf(50, 50, 5));
    ASSERT_EQ(child->odUpdate(std::move(refused)), 0);
    ASSERT_TRUE(waitUntil([&] { return child->getCompletedTaskCount() >= done + 4; }));
    Answer failing;
    failing.error = 3;
    delivery->setAnswer(RequestKind::channelAdd, failing);
    zelObjectDescriptorList failed;
    failed.push_back(descriptorOf(51, 51, 4));
    ASSERT_EQ(child->odUpdate(std::move(failed)), 0);
    ASSERT_TRUE(waitUntil([&] { return child->getCompletedTaskCount() >= done + 6; }));
    EXPECT_EQ(child->findStreamObject(50), nullptr);
    EXPECT_EQ(child->findStreamObject(51), nullptr);
}

TEST_F(SessionODUpdateTest, KeepsTheObjectsOfAnUpdateSentAgainFiledAndPlaying) {
    // After a seek the object descriptor stream sends its access unit again.
    zelRef<zelClientSession> child = attachWithObjects();
    ASSERT_TRUE(child);
    auto filed = [&] {
        std::vector<zelStreamObject*> objects;
        for (const zelUInt16 id : {10, 20, 30})
            objects.push_back(child->findStreamObject(id));
        return objects;
    };
    const std::vector<zelStreamObject*> before = filed();
    for (zelStreamObject* object : before)
        ASSERT_NE(object, nullptr);
    ASSERT_NE(child->findMediaObject(10), nullptr);
    const std::size_t adds = delivery->requests(RequestKind::channelAdd).size();
    const std::size_t commands = delivery->userCommands().size();
    zelEsChannel* video = child->findStreamObject(10)->findChannel(3);
    ASSERT_NE(video, nullptr);
    const zelInt32 state = video->playState();

    const zelInt32 done = child->getCompletedTaskCount();
    ASSERT_EQ(child->odUpdate(firstUpdate()), 0);
    ASSERT_TRUE(waitUntil([&] { return child->getCompletedTaskCount() >= done + 2; }));
    EXPECT_EQ(filed(), before);
    EXPECT_EQ(child->getStreamObjects().size(), 4u);
    // The scene still finds the picture, and nothing was asked of the delivery again.
    EXPECT_NE(child->findMediaObject(10), nullptr);
    EXPECT_EQ(delivery->requests(RequestKind::channelAdd).size(), adds);
    EXPECT_EQ(delivery->userCommands().size(), commands);
    EXPECT_EQ(child->findStreamObject(10)->findChannel(3), video);
    EXPECT_EQ(video->playState(), state);
}

TEST_F(SessionODUpdateTest, RemovesObjectsWithTheirChannelsBeforeTheDeliveryDeletesThem) {
    zelRef<zelClientSession> child = attachWithObjects();
    ASSERT_TRUE(child);
    zelEsChannel* video = child->findStreamObject(10)->findChannel(3);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->clockReference(), child->findStreamObject(20)->findChannel(4));
    std::vector<std::unique_ptr<zelBaseCommand>> commands;
    commands.push_back(objectRemove({20, 99})); // the audio object and an unknown id
    apply(*child, std::move(commands), 1);
    // The video stream ran on the audio stream's clock, which is gone (read under the lock the
    // session changes it under).
    child->withStreamObjects(
        [&](zelStreamObjectManager&) { EXPECT_EQ(video->clockReference(), nullptr); });
    EXPECT_EQ(child->findStreamObject(20), nullptr);
    EXPECT_EQ(child->getStreamObjects().size(), 3u);
    EXPECT_NE(child->findStreamObject(10), nullptr);
    child->withStreamObjects([](zelStreamObjectManager& manager) {
        EXPECT_EQ(manager.findObjectOfStream(4), nullptr);
        EXPECT_NE(manager.findObjectOfStream(3), nullptr);
        // Nothing names the freed object.
        for (const auto& entry : manager.clockDependents())
            EXPECT_NE(entry.second.second, nullptr);
    });
    EXPECT_EQ(deletedChannels(*delivery), (std::vector<std::string>{"4"}));
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"starting", "removed 20", "ready"}));

    // Ids the session does not know change nothing, and the queue goes on.
    commands.clear();
    commands.push_back(objectRemove({77}));
    apply(*child, std::move(commands), 1);
    EXPECT_EQ(child->getStreamObjects().size(), 3u);
    EXPECT_EQ(deletedChannels(*delivery).size(), 1u);
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"starting", "ready"}));
}

TEST_F(SessionODUpdateTest, RemovesAndAddsStreamsOfAnObject) {
    zelRef<zelClientSession> child = attachWithObjects();
    ASSERT_TRUE(child);
    zelStreamObject* video = child->findStreamObject(10);
    ASSERT_NE(video, nullptr);

    // An audio stream added to the video object: a channel add for it, and its channel.
    auto es = std::make_unique<zelES_Descriptor>();
    es->esId.setValue(6);
    es->decoderConfig.streamType.setValue(5);
    es->decoderConfig.objectTypeIndication.setValue(64);
    auto update = std::make_unique<zelES_DescriptorUpdate>();
    update->objectDescriptorId.setValue(10);
    update->esDescriptors.append(std::move(es));
    std::vector<std::unique_ptr<zelBaseCommand>> commands;
    commands.push_back(std::move(update));
    const std::size_t adds = delivery->requests(RequestKind::channelAdd).size();
    apply(*child, std::move(commands), 1);
    // The update is done when its channels are ready, after the delivery confirmed the add.
    EXPECT_TRUE(waitUntil([&] { return listener.count() >= 2; }));
    const auto requests = delivery->requests(RequestKind::channelAdd);
    ASSERT_EQ(requests.size(), adds + 1);
    EXPECT_EQ(requests.back().texts, (std::vector<std::string>{""}));
    ASSERT_NE(video->findChannel(6), nullptr);
    EXPECT_NE(video->findChannel(3), nullptr);
    child->withStreamObjects([&](zelStreamObjectManager& manager) {
        EXPECT_EQ(manager.findObjectOfStream(6), video);
    });
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"starting", "ready"}));

    // The video stream removed again: its channel goes, the object stays with the audio one.
    commands.clear();
    commands.push_back(streamRemove(10, {3}));
    commands.push_back(streamRemove(55, {9})); // an object the session does not have
    apply(*child, std::move(commands), 2);
    EXPECT_EQ(video->findChannel(3), nullptr);
    EXPECT_NE(video->findChannel(6), nullptr);
    EXPECT_EQ(video->masterChannel(), video->findChannel(6));
    child->withStreamObjects([&](zelStreamObjectManager& manager) {
        EXPECT_EQ(manager.findObjectOfStream(3), nullptr);
        EXPECT_EQ(manager.findObject(10), video);
    });
    EXPECT_EQ(deletedChannels(*delivery), (std::vector<std::string>{"3"}));
    // Each command's notifications come with its own task, which may end after the other's.
    EXPECT_TRUE(waitUntil([&] { return listener.count() >= 4; }));
    EXPECT_EQ(listener.take(),
              (std::vector<std::string>{"starting", "ready", "starting", "ready"}));
}

TEST_F(SessionODUpdateTest, GoesOnWhenTheDeliveryRefusesAChannelDelete) {
    zelRef<zelClientSession> child = attachWithObjects();
    ASSERT_TRUE(child);
    Answer refuse;
    refuse.mode = Answer::Mode::refuse;
    delivery->setAnswer(RequestKind::channelDelete, refuse);
    std::vector<std::unique_ptr<zelBaseCommand>> commands;
    commands.push_back(objectRemove({30}));
    commands.push_back(objectRemove({20}));
    apply(*child, std::move(commands), 2);
    // A refused delete's confirm is a task of its own, which may count before the second remove.
    EXPECT_TRUE(waitUntil([&] { return deletedChannels(*delivery).size() >= 2; }));
    EXPECT_EQ(child->getStreamObjects().size(), 2u);
    EXPECT_EQ(deletedChannels(*delivery), (std::vector<std::string>{"5", "4"}));
}

} // namespace

namespace {

TEST_F(SessionODUpdateTest, KeepsTheRecordsOfADetachsDeletesUntilTheDeliveryHasConfirmedThemAll) {
    zelRef<zelClientSession> child = attachWithObjects();
    ASSERT_TRUE(child);
    Answer held;
    held.mode = Answer::Mode::onRelease;
    delivery->setAnswer(RequestKind::channelDelete, held);
    // A detach sends one delete per stream object and waits for them all.
    session->close(false);
    FakeDeliverySession* fake = delivery->sessions().back();
    // A request is held before it is recorded.
    ASSERT_TRUE(waitUntil([&] {
        return fake->heldCount() >= 2 &&
               delivery->requests(RequestKind::channelDelete).size() >= 2;
    }));
    const std::size_t deletes = delivery->requests(RequestKind::channelDelete).size();
    ASSERT_GE(deletes, 2u);
    // The application session ends with them outstanding (its host lets go of it while the
    // presentation closes): the delivery's end confirms each, the first of them on a dying
    // session, and every later one still reads its own record.
    session.reset();
    const auto live = delivery->sessions();
    EXPECT_EQ(std::find(live.begin(), live.end(), fake), live.end());
    EXPECT_TRUE(delivery->requests(RequestKind::serviceDetach).empty());
}

} // namespace
