// The manager's indexes and clock references over stream objects with real channels.

#include "support/PipelineDoubles.h"

#include "client2/delivery/zelDmifRecords.h"
#include "client2/od/zelObjectDescriptor.h"
#include "client2/systems/zelStreamObject.h"
#include "client2/systems/zelStreamObjectManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Checks how a stream object manager files objects under descriptor id, stream id, object type and
// clock stream, and how it points channels at the channel whose clock they follow. Tests that need
// objects build them with objectOf, which turns Es rows into a descriptor and by default confirms
// the channels through attachAll. The manager gets raw pointers while the tests keep ownership, so
// an object has to leave through removeObject before it is freed if the manager is still to be
// used. Locals are destroyed in reverse order, so the remaining objects go before the manager
// does.
struct Es {
    zelUInt16 esId;
    zelUInt32 streamType;
    zelUInt32 objectType;
    zelUInt16 ocrEsId; // 0: its own clock
};

// Confirms every channel the object asks for.
void attachAll(zelStreamObject& object) {
    zelDmifChannelAddParams confirm;
    for (const auto& request : object.buildChannelRequests()) {
        zelDmifChannelAddEntry entry;
        entry.esId = request.esId;
        // Zero means the delivery granted the channel; a nonzero result would leave the stream
        // without one.
        entry.result = 0;
        confirm.entries.push_back(entry);
    }
    object.attachChannels(confirm);
}

// A stream object for one descriptor, with every stream's channel confirmed and set up unless
// attach is false.
std::unique_ptr<zelStreamObject> objectOf(zelUInt16 odId, const std::vector<Es>& streams,
                                          StubPipelineFactory& factory, bool attach = true) {
    auto od = std::make_unique<zelObjectDescriptor>();
    od->objectDescriptorId.setValue(odId);
    for (const Es& s : streams) {
        auto es = std::make_unique<zelES_Descriptor>();
        es->esId.setValue(s.esId);
        es->decoderConfig.streamType.setValue(s.streamType);
        es->decoderConfig.objectTypeIndication.setValue(s.objectType);
        // Zero leaves the clock flag unset, so no row can name stream 0 as its clock.
        if (s.ocrEsId) {
            es->ocrStreamFlag.setValue(1);
            es->ocrEsId.setValue(s.ocrEsId);
        }
        od->esDescriptors.append(std::move(es));
    }
    // The object takes over the descriptor but only refers to the factory, which each test
    // therefore declares first.
    auto object = std::make_unique<zelStreamObject>(nullptr, std::move(od), factory);
    object->addEsDescriptors();
    // Returning before any request is built keeps the entries unrequested, so a later attachAll
    // still gets them all.
    if (!attach)
        return object;
    attachAll(*object);
    return object;
}

TEST(StreamObjectManager, ResolvesEveryDependentWhenTheClockStreamArrivesLast) {
    StubPipelineFactory factory;
    zelStreamObjectManager manager;
    auto video = objectOf(10, {{3, 4, 32, 4}}, factory);
    auto image = objectOf(30, {{5, 4, 108, 4}}, factory);
    auto audio = objectOf(20, {{4, 5, 64, 0}}, factory);
    manager.addObject(video.get());
    manager.addObject(image.get());
    // Stream 4 is not indexed yet, so the reference stays null until its object is added.
    EXPECT_EQ(video->findChannel(3)->clockReference(), nullptr);
    EXPECT_EQ(image->findChannel(5)->clockReference(), nullptr);
    manager.addObject(audio.get());
    EXPECT_EQ(video->findChannel(3)->clockReference(), audio->findChannel(4));
    EXPECT_EQ(image->findChannel(5)->clockReference(), audio->findChannel(4));
    EXPECT_EQ(manager.dependentChannels(4).size(), 2u);
    // A stream added after its clock stream finds it at once.
    auto late = objectOf(40, {{6, 5, 64, 4}}, factory);
    manager.addObject(late.get());
    EXPECT_EQ(late->findChannel(6)->clockReference(), audio->findChannel(4));
}

TEST(StreamObjectManager, ChangesNothingForAnObjectWhoseIdIsThere) {
    StubPipelineFactory factory;
    zelStreamObjectManager manager;
    auto first = objectOf(10, {{3, 4, 32, 0}}, factory);
    // Same descriptor id as the first object, but its own stream id and object type, so a partly
    // filed duplicate would show in the checks below.
    auto second = objectOf(10, {{7, 5, 64, 0}}, factory);
    manager.addObject(first.get());
    manager.addObject(second.get());
    EXPECT_EQ(manager.findObject(10), first.get());
    EXPECT_EQ(manager.findObjectOfStream(7), nullptr);
    EXPECT_EQ(manager.mediaObjects().size(), 1u);
}

TEST(StreamObjectManager, ForgetsEveryEntryThatNamesARemovedObject) {
    StubPipelineFactory factory;
    zelStreamObjectManager manager;
    auto audio = objectOf(20, {{4, 5, 64, 0}}, factory);
    auto video = objectOf(10, {{3, 4, 32, 4}}, factory);
    auto otherVideo = objectOf(11, {{8, 4, 32, 4}}, factory);
    manager.addObject(audio.get());
    manager.addObject(video.get());
    manager.addObject(otherVideo.get());
    // Both videos share object type 32 and clock stream 4, so removal has to pick out one object's
    // entry and not drop the whole key.
    ASSERT_EQ(manager.mediaObjects().count(32), 2u);
    ASSERT_EQ(manager.clockDependents().count(4), 2u);

    manager.removeObject(video.get());
    video.reset(); // freed: nothing may name it any more
    EXPECT_EQ(manager.findObject(10), nullptr);
    EXPECT_EQ(manager.findObjectOfStream(3), nullptr);
    EXPECT_EQ(manager.mediaObjects().count(32), 1u);
    EXPECT_EQ(manager.mediaObjects().find(32)->second, otherVideo.get());
    ASSERT_EQ(manager.clockDependents().count(4), 1u);
    // The entry's key is the clock stream id, and the second half of its value is the dependent
    // object.
    EXPECT_EQ(manager.clockDependents().find(4)->second.second, otherVideo.get());
    // Walking the dependents touches only live objects.
    for (zelEsChannel* channel : manager.dependentChannels(4))
        EXPECT_EQ(channel, otherVideo->findChannel(8));

    // Removing the clock stream's object drops the entries under its streams' ids.
    manager.removeObject(audio.get());
    // The other video still names stream 4 as its clock, yet its entry goes too; the video itself
    // stays indexed.
    EXPECT_TRUE(manager.clockDependents().empty());
    EXPECT_EQ(manager.objects().size(), 1u);
}

TEST(StreamObjectManager, RefilesAnObjectWhoseChannelsCameWithoutItLeavingTheIndex) {
    StubPipelineFactory factory;
    zelStreamObjectManager manager;
    auto audio = objectOf(20, {{4, 5, 64, 0}}, factory);
    auto video = objectOf(10, {{3, 4, 32, 4}}, factory, false);
    manager.addObject(audio.get());
    manager.addObject(video.get());
    // The object is indexed by now, but without channels it has no composer and no object type to
    // be filed under.
    EXPECT_EQ(manager.findComposer(10), nullptr);
    EXPECT_EQ(manager.mediaObjects().count(32), 0u);

    attachAll(*video);
    // Attaching channels does not update the manager, so this call adds the composer, media type
    // and clock entries that addObject could not.
    manager.refileObject(video.get());
    EXPECT_EQ(manager.findObject(10), video.get());
    EXPECT_NE(manager.findComposer(10), nullptr);
    EXPECT_EQ(manager.findComposer(10), video->composer());
    EXPECT_EQ(manager.mediaObjects().count(32), 1u);
    EXPECT_EQ(manager.clockDependents().count(4), 1u);
    EXPECT_EQ(video->findChannel(3)->clockReference(), audio->findChannel(4));
    // Refiled again, nothing doubles.
    manager.refileObject(video.get());
    EXPECT_EQ(manager.mediaObjects().count(32), 1u);
    EXPECT_EQ(manager.clockDependents().count(4), 1u);
    // An object not in the index is filed as addObject would.
    auto image = objectOf(30, {{5, 4, 108, 4}}, factory);
    manager.refileObject(image.get());
    EXPECT_EQ(manager.findObject(30), image.get());
    // Stream 5 joins stream 3 under clock stream 4, which makes two.
    EXPECT_EQ(manager.clockDependents().count(4), 2u);
}

TEST(StreamObjectManager, KeepsChannelInformationUntilCleared) {
    zelStreamObjectManager manager;
    zelEsChannelInfo info;
    info.duration = 12.5;
    manager.setChannelInfo(3, info);
    ASSERT_NE(manager.channelInfo(3), nullptr);
    EXPECT_DOUBLE_EQ(manager.channelInfo(3)->duration, 12.5);
    // An id that was never set gives null, not an empty record.
    EXPECT_EQ(manager.channelInfo(4), nullptr);
    manager.clear();
    EXPECT_EQ(manager.channelInfo(3), nullptr);
}

} // namespace
