// Pointer events through the application session: the pointer input sees them, except while
// the session switches between windowed and full-screen mode.

#include "support/AppSessionFixture.h"

#include "client2/systems/zelEvent.h"

#include <gtest/gtest.h>

namespace {

using namespace systemstest;

// Counts the events the session hands on.
class CountingPointerInput : public zelPointerInput {
public:
    explicit CountingPointerInput(int& count) : m_count(count) {}
    void enable() override {}
    void disable() override {}
    void releaseGrab() override {}
    void dispatchPointerEvent(const zelEvent&) override { ++m_count; }
    zelInt32 getCursorKind() const override { return 0; }

private:
    int& m_count;
};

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
