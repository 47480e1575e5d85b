#pragma once

#include "AppSessionFixture.h"
#include "PipelineDoubles.h"

#include "client2/od/zelObjectDescriptor.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelStreamObject.h"
#include "client2/systems/zelStreamObjectManager.h"

#include <limits>

namespace systemstest {

// An object descriptor with one stream; ocrEsId names the stream whose clock it runs on.
inline std::unique_ptr<zelObjectDescriptor> mediaDescriptor(zelUInt16 odId, zelUInt16 esId,
                                                            zelUInt32 streamType,
                                                            zelUInt32 objectType,
                                                            zelUInt16 ocrEsId = 0) {
    auto od = std::make_unique<zelObjectDescriptor>();
    od->objectDescriptorId.setValue(odId);
    auto es = std::make_unique<zelES_Descriptor>();
    es->esId.setValue(esId);
    es->decoderConfig.streamType.setValue(streamType);
    es->decoderConfig.objectTypeIndication.setValue(objectType);
    if (ocrEsId != 0) {
        es->ocrStreamFlag.setValue(1);
        es->ocrEsId.setValue(ocrEsId);
    }
    od->esDescriptors.append(std::move(es));
    return od;
}

inline std::unique_ptr<zelObjectDescriptor> audioDescriptor(zelUInt16 odId, zelUInt16 esId,
                                                            zelUInt16 ocrEsId = 0) {
    return mediaDescriptor(odId, esId, 5, 0x40, ocrEsId);
}

inline std::unique_ptr<zelObjectDescriptor> visualDescriptor(zelUInt16 odId, zelUInt16 esId,
                                                             zelUInt16 ocrEsId = 0) {
    return mediaDescriptor(odId, esId, 4, 0x20, ocrEsId);
}

inline zelStreamControlRequest controlRequest(zelInt32 odId, zelInt32 command, double start,
                                              double stop = std::numeric_limits<double>::max()) {
    zelStreamControlRequest request(odId);
    request.setCommand(command);
    request.setStartTime(start);
    request.setStopTime(stop);
    return request;
}

// An attached presentation whose stream objects get recording stages and stub composers; the
// user commands go to the fake delivery, which confirms them at once unless told otherwise.
class StreamControlTest : public AppSessionTest {
protected:
    void SetUp() override {
        AppSessionTest::SetUp();
        ASSERT_EQ(session->open("file:///movies/a.mp4"), 0);
        ASSERT_TRUE(waitUntil([this] { return attached(); }));
        child = session->getChildSession();
        // The attach, the initial object descriptor's update and its initial stream control.
        ASSERT_TRUE(waitUntil([this] { return child->getCompletedTaskCount() == 3; }));
        child->setPipelineFactory(&factory);
    }

    void TearDown() override {
        child.reset();
        AppSessionTest::TearDown();
    }

    // Adds the objects and waits until their update and initial stream control have finished.
    void addObjects(zelObjectDescriptorList list) {
        const zelInt32 done = child->getCompletedTaskCount();
        ASSERT_EQ(child->odUpdate(std::move(list)), 0);
        ASSERT_TRUE(waitUntil([&] { return child->getCompletedTaskCount() >= done + 2; }));
    }

    zelEsChannel* channel(zelUInt16 esId) {
        zelEsChannel* found = nullptr;
        child->withStreamObjects([&](zelStreamObjectManager& manager) {
            if (zelStreamObject* object = manager.findObjectOfStream(esId))
                found = object->findChannel(esId);
        });
        return found;
    }

    // Puts the channel into the state as a confirmed request would.
    void force(zelUInt16 esId, zelInt32 state) {
        zelEsChannel* c = channel(esId);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->requestPlayState(state, 0), 0);
        c->confirmPlayState(state, 0);
        ASSERT_EQ(c->playState(), state);
    }

    std::vector<RecordedUserCommand> commandsSince(std::size_t first) {
        const auto all = delivery->userCommands();
        return std::vector<RecordedUserCommand>(all.begin() + static_cast<long>(first), all.end());
    }

    // Runs one request through the control queue until its task has finished (after the
    // confirm of what it sent): the user commands it sent.
    std::vector<RecordedUserCommand> run(const zelStreamControlRequest& request) {
        const std::size_t before = delivery->userCommands().size();
        const zelInt32 done = child->getCompletedTaskCount();
        EXPECT_EQ(child->streamControl(request), 0);
        EXPECT_TRUE(waitUntil([&] { return child->getCompletedTaskCount() > done; }));
        return commandsSince(before);
    }

    FakeDeliverySession* fake() { return delivery->sessions().back(); }

    StubPipelineFactory factory;
    zelRef<zelClientSession> child;
};

} // namespace systemstest
