// Stream objects from the object descriptors of a real presentation and from hand-made ones:
// which streams a table accepts, the channel-add records, the channels the confirmation makes.

#include "support/PipelineDoubles.h"

#include "client2/delivery/zelDmifRecords.h"
#include "client2/od/zelODBlock.h"
#include "client2/od/zelODCommands.h"
#include "client2/od/zelObjectDescriptor.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelStreamObject.h"
#include "client2/systems/zelSyncLayer.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFTrackAtom.h"
#include "m4ff/zelM4FFTrackReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Runs stream objects through their setup: addEsDescriptors decides which streams enter the table,
// buildChannelRequests asks for their channels, and attachChannels makes a channel for each
// confirmed one. The calls have to come in that order, since each works on what the previous one
// left in the table. Descriptors come either from the MP4 file named here, through
// readPresentation, or from Es rows through descriptorOf. confirmAll plays the delivery side, and
// some tests alter its answer to refuse a stream or connect a delivery stream.
const std::string mp4Path = std::string(KEMRO_TEST_DATA_DIR) + "/m4ff/media_video_audio.mp4";

// The initial object descriptor in the delivery form the MP4 reader hands out, and the object
// descriptors of the first object descriptor access unit.
struct Presentation {
    std::unique_ptr<zelInitialObjectDescriptor> iod;
    std::vector<std::unique_ptr<zelObjectDescriptorBase>> update;
};

// Reads the initial descriptor from the file's own bytes, then takes the object descriptors out of
// the update commands in the first sample of the first "odsm" track. Checks use EXPECT because
// gtest's ASSERT macros need a function returning void, so a failed read carries on and callers
// check what they got.
Presentation readPresentation() {
    Presentation p;
    bool ok = false;
    zelM4FFFile file(mp4Path, zelM4FFFile::openExisting, ok);
    EXPECT_TRUE(ok) << file.getError();
    const zelUInt8* bytes = nullptr;
    const zelUInt64 length = file.getIODBytes(&bytes);
    p.iod = std::make_unique<zelInitialObjectDescriptor>();
    EXPECT_EQ(zel::od::readInitialObjectDescriptor(bytes, static_cast<zelUInt32>(length), *p.iod)
                  .result,
              zel::od::ok);
    for (const auto& track : file.getTrackList()) {
        if (track.handlerType != zelM4FFCode("odsm"))
            continue;
        zelM4FFTrackReader reader(&file, track.trackId, ok);
        const zelUInt8* data = nullptr;
        zelUInt32 size = 0;
        EXPECT_EQ(reader.readNextSample(&data, &size, nullptr, nullptr, nullptr, nullptr),
                  zelM4FFReadOk);
        zelODCommandList commands;
        EXPECT_EQ(zel::od::readCommands(data, size, commands).result, zel::od::ok);
        for (int c = 0; c < commands.getCount(); ++c) {
            // Commands of other kinds give null here, and the loop below then skips them.
            auto* update = dynamic_cast<zelObjectDescriptorUpdate*>(commands.getAt(c));
            while (update && update->objectDescriptors.getCount() > 0) {
                // Removing from the front hands over ownership and shortens the list, which keeps
                // the order and ends the loop.
                std::unique_ptr<zelBaseDescriptor> taken = update->objectDescriptors.removeAt(0);
                // The cast is unchecked, so it relies on the update's list holding nothing but
                // object descriptors.
                p.update.emplace_back(static_cast<zelObjectDescriptorBase*>(taken.release()));
            }
        }
        // Later tracks are left alone, so the result never mixes descriptors from two object
        // descriptor streams.
        break;
    }
    return p;
}

// Grants every request, with entries in request order, so a test can change the answer for the
// first stream through entries[0].
zelDmifChannelAddParams confirmAll(const std::vector<zelChannelRequest>& requests) {
    zelDmifChannelAddParams params;
    for (const zelChannelRequest& request : requests) {
        zelDmifChannelAddEntry entry;
        entry.esId = request.esId;
        entry.esIdEcho = request.esId;
        entry.result = 0;
        params.entries.push_back(entry);
    }
    return params;
}

TEST(StreamObject, RequestsTheObjectDescriptorAndSceneStreamsOfTheInitialDescriptor) {
    Presentation p = readPresentation();
    ASSERT_TRUE(p.iod);
    StubPipelineFactory factory;
    // The object takes the descriptor over, and p.iod is null from here on.
    zelStreamObject object(nullptr, std::move(p.iod), factory);
    ASSERT_EQ(object.addEsDescriptors(), 0);
    const std::vector<zelChannelRequest> requests = object.buildChannelRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].esId, 1);
    EXPECT_EQ(requests[1].esId, 2);
    for (const auto& request : requests) {
        EXPECT_FALSE(request.upstream);
        EXPECT_EQ(request.url, "");
    }
    // Building the requests moves both entries to requested, which is why the second build below
    // comes back empty.
    EXPECT_EQ(object.entryStates(), (std::vector<zelStreamTableEntry::State>{
                                        zelStreamTableEntry::requested,
                                        zelStreamTableEntry::requested}));
    // A second build finds nothing left to ask for.
    EXPECT_TRUE(object.buildChannelRequests().empty());

    ASSERT_EQ(object.attachChannels(confirmAll(requests)), 0);
    ASSERT_NE(object.findChannel(1), nullptr);
    ASSERT_NE(object.findChannel(2), nullptr);
    EXPECT_EQ(object.findChannel(1)->streamType(), 3);
    EXPECT_EQ(object.findChannel(2)->streamType(), 1);
    // Neither an object descriptor stream nor a scene stream becomes the master, and without a
    // master the object type reads 255.
    EXPECT_EQ(object.masterChannel(), nullptr);
    EXPECT_EQ(object.masterObjectType(), 255u);
    EXPECT_EQ(object.listChannels(), (std::vector<zelInt32>{1, 2}));
}

TEST(StreamObject, MakesOneObjectPerDescriptorOfTheFirstObjectDescriptorUpdate) {
    Presentation p = readPresentation();
    // The loop below indexes expected by position, so a fourth descriptor would read past its
    // three rows.
    ASSERT_EQ(p.update.size(), 3u);
    struct Expected {
        zelUInt16 esId;
        zelInt32 streamType;
        zelUInt32 objectType;
        bool hasComposer;
        zelUInt16 ocrEsId; // 0: its own clock
    };
    // The MP4 reader's delivery form puts the video and the image on the audio stream's clock.
    const Expected expected[] = {{3, 4, 32, true, 4}, {4, 5, 64, true, 0}, {5, 4, 108, true, 4}};
    StubPipelineFactory factory;
    for (std::size_t i = 0; i < p.update.size(); ++i) {
        SCOPED_TRACE(i);
        zelStreamObject object(nullptr, std::move(p.update[i]), factory);
        object.addEsDescriptors();
        const auto requests = object.buildChannelRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].esId, expected[i].esId);
        ASSERT_EQ(object.attachChannels(confirmAll(requests)), 0);
        zelEsChannel* channel = object.findChannel(expected[i].esId);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->streamType(), expected[i].streamType);
        EXPECT_EQ(channel->objectTypeIndication(), expected[i].objectType);
        EXPECT_EQ(channel->composer() != nullptr, expected[i].hasComposer);
        // With a single stream per object, the object's composer has to be that channel's own.
        EXPECT_EQ(object.composer(), channel->composer());
        EXPECT_EQ(channel->usesOtherClock(), expected[i].ocrEsId != 0);
        EXPECT_EQ(channel->ocrEsId(), expected[i].ocrEsId);
        // The image, type 108, has a composer but does not become the master; only the video and
        // audio rows do.
        const bool master = expected[i].objectType == 32 || expected[i].objectType == 64;
        EXPECT_EQ(object.masterChannel() == channel, master);
    }
}

// Unlike the clock reference in the expected rows above, the last column names the stream this one
// is layered on; 0 marks a base stream.
struct Es {
    zelUInt16 esId;
    zelUInt32 streamType;
    zelUInt32 objectType;
    zelUInt16 dependsOn;
};

std::unique_ptr<zelObjectDescriptor> descriptorOf(zelUInt16 odId, const std::vector<Es>& streams) {
    auto od = std::make_unique<zelObjectDescriptor>();
    od->objectDescriptorId.setValue(odId);
    for (const Es& s : streams) {
        auto es = std::make_unique<zelES_Descriptor>();
        es->esId.setValue(s.esId);
        es->decoderConfig.streamType.setValue(s.streamType);
        es->decoderConfig.objectTypeIndication.setValue(s.objectType);
        // The flag and the parent id are set together; a base stream gets neither.
        if (s.dependsOn) {
            es->streamDependenceFlag.setValue(1);
            es->dependsOnEsId.setValue(s.dependsOn);
        }
        od->esDescriptors.append(std::move(es));
    }
    return od;
}

TEST(StreamObject, AcceptsStreamsByTheTableRules) {
    struct Case {
        const char* name;
        std::vector<Es> streams;
        // Stream ids in the order they are requested, compared as a whole, so a wrong order fails
        // as well.
        std::vector<zelUInt16> accepted;
    };
    // A refusal also ends the walk. In the first case 11 is a second audio stream, so 12 is never
    // taken although no video came before it; in the second, 20 names the absent parent 99, and
    // the valid audio stream 21 is lost with it. In the last case 52 is refused although its
    // object type differs from that of 50, because the limit goes by stream type, 4 for both.
    const Case cases[] = {
        {"two audio streams keep the first and stop insertion",
         {{10, 5, 64, 0}, {11, 5, 64, 0}, {12, 4, 32, 0}},
         {10}},
        {"a dependent stream without its parent is refused", {{20, 4, 32, 99}, {21, 5, 64, 0}}, {}},
        {"a dependent stream after its parent is a layer above it",
         {{30, 4, 32, 0}, {31, 4, 32, 30}, {32, 4, 32, 31}},
         {30, 31, 32}},
        {"object descriptor streams are always taken", {{40, 1, 1, 0}, {41, 1, 1, 0}}, {40, 41}},
        {"one base stream per type", {{50, 4, 32, 0}, {51, 5, 64, 0}, {52, 4, 108, 0}}, {50, 51}},
    };
    StubPipelineFactory factory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zelStreamObject object(nullptr, descriptorOf(1, c.streams), factory);
        // Some rows are meant to be refused, so the outcome is read from the requests and not from
        // the return value.
        object.addEsDescriptors();
        std::vector<zelUInt16> requested;
        for (const auto& request : object.buildChannelRequests())
            requested.push_back(request.esId);
        EXPECT_EQ(requested, c.accepted);
    }
}

TEST(StreamObject, GivesADependentStreamAChannelWithoutStageOrComposer) {
    StubPipelineFactory factory;
    zelStreamObject object(nullptr, descriptorOf(1, {{30, 4, 32, 0}, {31, 4, 32, 30}}), factory);
    object.addEsDescriptors();
    ASSERT_EQ(object.attachChannels(confirmAll(object.buildChannelRequests())), 0);
    zelEsChannel* layer = object.findChannel(31);
    ASSERT_NE(layer, nullptr);
    // The layer gets a channel but no decode stage or composer of its own; it only records its
    // parent, and the base stream 30 stays the master.
    EXPECT_EQ(layer->decodeStage(), nullptr);
    EXPECT_EQ(layer->composer(), nullptr);
    EXPECT_EQ(layer->dependsOn(), 30);
    EXPECT_EQ(object.masterChannel(), object.findChannel(30));
}

TEST(StreamObject, LeavesAStreamTheDeliveryRefusedWithoutAChannel) {
    StubPipelineFactory factory;
    zelStreamObject object(nullptr, descriptorOf(1, {{3, 4, 32, 0}, {4, 5, 64, 0}}), factory);
    object.addEsDescriptors();
    zelDmifChannelAddParams confirm = confirmAll(object.buildChannelRequests());
    // Entry 0 answers for stream 3. Refusing it is not an error of the whole call, which still
    // returns 0 and makes the channel for stream 4.
    confirm.entries[0].result = 7;
    ASSERT_EQ(object.attachChannels(confirm), 0);
    EXPECT_EQ(object.findChannel(3), nullptr);
    EXPECT_NE(object.findChannel(4), nullptr);
}

TEST(StreamObject, ConnectsTheDeliveryStreamToTheChannelsSyncLayerAndBackOnDeletion) {
    StubPipelineFactory factory;
    // Declared outside the inner block so that it outlives the object, which lets the sink be
    // checked after the object is gone.
    zelDeliveryStream stream;
    {
        zelStreamObject object(nullptr, descriptorOf(1, {{3, 4, 32, 0}}), factory);
        object.addEsDescriptors();
        zelDmifChannelAddParams confirm = confirmAll(object.buildChannelRequests());
        confirm.entries[0].stream = &stream;
        ASSERT_EQ(object.attachChannels(confirm), 0);
        EXPECT_EQ(stream.getSink(), object.findChannel(3)->syncLayer());
    }
    // The sync layer died with the object, so a sink left in place would dangle and the next
    // delivery would go to freed memory.
    EXPECT_EQ(stream.getSink(), nullptr);
}

} // namespace
