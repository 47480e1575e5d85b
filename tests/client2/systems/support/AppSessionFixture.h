#pragma once

#include "FakeDelivery.h"
#include "RecordingHost.h"

#include "client2/od/zelODBlock.h"
#include "client2/od/zelObjectDescriptor.h"
#include "client2/systems/zelClientAppSession.h"
#include "client2/systems/zelRootScene.h"

#include <gtest/gtest.h>

namespace systemstest {

// The bytes of an initial object descriptor with that id and no streams.
inline std::vector<zelUInt8> iodBytes(zelUInt32 objectDescriptorId) {
    zelInitialObjectDescriptor iod;
    iod.objectDescriptorId.setValue(objectDescriptorId);
    iod.reserved.setValue(0x0F);
    std::vector<zelUInt8> bytes;
    zel::od::writeBlock(iod, bytes);
    return bytes;
}

// An application session among recording doubles, a stub graphics engine and the fake delivery.
class AppSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        StubGraphicsEngine::failInit.store(false);
        startStubGraphics(true);
        delivery = FakeDelivery::install();
        Answer attach;
        attach.iod = iodBytes(5);
        delivery->setAnswer(RequestKind::serviceAttach, attach);
        makeSession();
    }

    void TearDown() override {
        endSession();
        FakeDelivery::uninstall();
        stopGraphics();
    }

    void makeSession() {
        session = zelMakeRef<zelClientAppSession>(bench.services());
        session->setUserInterface(&bench.ui);
        session->setWidget(&bench.widget);
        session->addSvcSessionCtlListener(&listener);
    }

    // The way the host ends a session: a final close, then waiting until it has finished.
    void endSession() {
        if (!session)
            return;
        session->close(true);
        EXPECT_TRUE(waitUntil([this] { return session->isFinished(); }));
        session.reset();
    }

    bool attached() { return static_cast<bool>(session->getChildSession()); }

    zelInt32 rootObjectId() {
        lockSceneGraph(-1);
        const zelInt32 id = getRootInlineObjectId(session->getRootInline());
        unlockSceneGraph();
        return id;
    }

    SessionBench bench;
    RecordingServiceListener listener;
    std::shared_ptr<FakeDelivery> delivery;
    zelRef<zelClientAppSession> session;
};

} // namespace systemstest
