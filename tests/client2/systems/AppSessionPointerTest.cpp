// Pointer events through the application session: the pointer input sees them, except while
// the session switches between windowed and full-screen mode.

#include "support/AppSessionFixture.h"

#include "client2/systems/zelEvent.h"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace {

using namespace systemstest;

// Counts the events the session hands on.
class CountingPointerInput : public zelPointerInput {
public:
    explicit CountingPointerInput(int& count, std::function<void()> onEvent = nullptr)
        : m_count(count), m_onEvent(std::move(onEvent)) {}
    void enable() override {}
    void disable() override {}
    void releaseGrab() override {}
    void dispatchPointerEvent(const zelEvent&) override {
        ++m_count;
        if (m_onEvent)
            m_onEvent();
    }
    zelInt32 getCursorKind() const override { return 0; }

private:
    int& m_count;
    std::function<void()> m_onEvent;
};

TEST_F(AppSessionTest, WakesThePresenterBeforeAndAfterThePointerInputHasAnEvent) {
    endSession();
    int dispatched = 0;
    int wakesAtDispatch = -1;
    zelAppSessionServices services = bench.services();
    services.createPointerInput = [&](zelClientAppSession&) {
        return std::make_unique<CountingPointerInput>(
            dispatched, [&] { wakesAtDispatch = bench.presenter->wakes.load(); });
    };
    session = zelMakeRef<zelClientAppSession>(services);
    session->setUserInterface(&bench.ui);
    session->setWidget(&bench.widget);
    ASSERT_EQ(session->open("file:///movies/a.mp4"), 0);
    zelEvent event;
    event.setKind(zelEvent::buttonDown);
    event.setDispatch(true);
    const int before = bench.presenter->wakes.load();
    session->pointerEvent(event);
    ASSERT_EQ(dispatched, 1);
    // The frame drawn at the first wake may come before the sensors changed the scene: a
    // presenter that idles would show their change only at its next look.
    EXPECT_EQ(wakesAtDispatch, before + 1);
    EXPECT_EQ(bench.presenter->wakes.load(), before + 2);
}

TEST_F(AppSessionTest, DropsPointerEventsDuringAFullScreenSwitch) {
    endSession();
    int dispatched = 0;
    zelAppSessionServices services = bench.services();
    services.createPointerInput = [&dispatched](zelClientAppSession&) {
        return std::make_unique<CountingPointerInput>(dispatched);
    };
    session = zelMakeRef<zelClientAppSession>(services);
    session->setUserInterface(&bench.ui);
    session->setWidget(&bench.widget);
    ASSERT_EQ(session->open("file:///movies/a.mp4"), 0);

    zelEvent event;
    event.setKind(zelEvent::move);
    event.setDispatch(true);
    session->pointerEvent(event);
    EXPECT_EQ(dispatched, 1);

    int offered = 0;
    bench.presenter->duringModeSwitch = [&] {
        session->pointerEvent(event);
        ++offered;
    };
    session->enterFullScreen(false);
    session->leaveFullScreen(false);
    session->toggleFullScreen();
    bench.presenter->duringModeSwitch = nullptr;
    EXPECT_EQ(offered, 3);
    EXPECT_EQ(dispatched, 1);

    session->pointerEvent(event);
    EXPECT_EQ(dispatched, 2);
}

} // namespace
