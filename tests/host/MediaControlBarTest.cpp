/*
 * Drives a real main frame and its media bar against a fake player control and checks both
 * directions between them. Each test builds its own Bar, which opens the frame, shows the media
 * bar and keeps pointers to bar and control. Tests set values in the control, then fire a play
 * state or wait for a timer tick before they read buttons, labels and slider. The other way round,
 * clicks and slider moves are checked through the list of calls that the control keeps.
 */
#include "host/CKemroDialogBar.h"
#include "host/CKemroTerminalView.h"
#include "host/CMainFrame.h"
#include "host/CSplashWnd.h"
#include "host/zelHostIds.h"
#include "tests/host/HostTestApp.h"

#include <QAction>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <memory>

// The media control bar around the fake control: buttons follow the play state, the labels the
// position and duration, the slider seeks; unknown and zero durations leave the slider usable
// again later.

namespace {

using namespace hostTest;

struct Bar {
    Bar()
    {
        // Has to come before the frame is created, so that the player the view gets is the fake
        // one.
        registerFakeControl();
        CSplashWnd::enable(false);
        frame = std::make_unique<CMainFrame>();
        EXPECT_EQ(frame->createFrame(), S_OK);
        frame->show();
        frame->runCommand(zelHost::cmdMediaControl);
        waitUntil([this] { return frame->mediaBar()->isVisible(); });
        control = frame->view()->player().dispatch();
        bar = frame->mediaBar();
    }
    // Runs before the members are destroyed, so the frame is closed while it still exists.
    ~Bar() { frame->close(); }
    void state(LONG now, LONG before) { call(control, "FirePlayState", {zelVariant::fromI4(now), zelVariant::fromI4(before)}); }
    // Stores the value without firing an event, so a test follows it with state() to have the bar
    // take it up.
    void duration(double seconds, bool fails = false)
    {
        call(control, "SetDuration", {zelVariant::fromR8(seconds), zelVariant::fromBool(fails)});
    }
    void position(double seconds) { call(control, "SetPosition", {zelVariant::fromR8(seconds)}); }
    std::string labels() const
    {
        return (bar->positionLabel()->text() + " " + bar->durationLabel()->text()).toStdString();
    }
    // Waits for the position label to change its text. A position that reads the same as the label
    // already does would run into the 5000 ms limit and return false, so tests set one that
    // differs.
    bool tick()
    {
        const QString before = bar->positionLabel()->text();
        // The position timer ticks once a second.
        return waitUntil([&] { return bar->positionLabel()->text() != before; }, 5000);
    }

    std::unique_ptr<CMainFrame> frame;
    IDispatch* control = nullptr;
    CKemroDialogBar* bar = nullptr;
};

} // namespace

TEST(MediaControlBar, ButtonsFollowThePlayStateAndReachTheControl)
{
    Bar b;
    struct Case {
        LONG state;
        bool play, pause, stop;
    };
    b.duration(60);
    const Case cases[] = {{1, false, true, true}, {2, true, false, true}, {3, true, false, false}};
    for (const Case& c : cases) {
        b.state(c.state, 3);
        EXPECT_EQ(b.bar->playButton()->isEnabled(), c.play) << c.state;
        EXPECT_EQ(b.bar->pauseButton()->isEnabled(), c.pause) << c.state;
        EXPECT_EQ(b.bar->stopButton()->isEnabled(), c.stop) << c.state;
    }
    // Drops what was recorded so far, so the final comparison sees the three clicks alone. The
    // fake fires no state when told to play or pause, so the test does it to enable the next
    // button.
    call(b.control, "ClearCalls");
    b.state(2, 1);
    QTest::mouseClick(b.bar->playButton(), Qt::LeftButton);
    b.state(1, 2);
    QTest::mouseClick(b.bar->pauseButton(), Qt::LeftButton);
    QTest::mouseClick(b.bar->stopButton(), Qt::LeftButton);
    EXPECT_EQ(calls(b.control), "Play;Pause;Stop");
}

TEST(MediaControlBar, ShowsPositionAndDurationInWholeSeconds)
{
    Bar b;
    b.duration(125.7);
    b.position(59.9);
    b.state(1, 3);
    ASSERT_TRUE(b.tick());
    EXPECT_EQ(b.labels(), "00:00:59 00:02:05");
    // 59.9 of 125.7 seconds is 47.6 percent, and the fraction is cut off.
    EXPECT_EQ(b.bar->slider()->value(), 47);
    // 90000 seconds are 25 hours; the label counts hours within one day, so it shows 01:00:00.
    b.duration(90000);
    b.state(1, 1);
    b.position(3661);
    ASSERT_TRUE(b.tick());
    EXPECT_EQ(b.labels(), "01:01:01 01:00:00");
}

TEST(MediaControlBar, AnUnknownDurationDisablesSeekingUntilADurationIsKnownAgain)
{
    Bar b;
    b.duration(-1);
    b.position(5);
    b.state(1, 3);
    ASSERT_TRUE(b.tick());
    EXPECT_EQ(b.labels(), "00:00:05 00:00:00");
    EXPECT_FALSE(b.bar->slider()->isEnabled());
    EXPECT_EQ(b.bar->slider()->maximum(), 0);
    b.frame->runCommand(zelHost::cmdRepeat);
    EXPECT_FALSE(b.frame->action(zelHost::cmdRepeat)->isEnabled());
    EXPECT_EQ(calls(b.control).find("AutoRewind"), std::string::npos);

    // A later duration of 60 s: the slider has its range back and seeks again.
    b.duration(60);
    b.position(10);
    b.state(1, 2);
    EXPECT_TRUE(b.bar->slider()->isEnabled());
    EXPECT_EQ(b.bar->slider()->maximum(), 100);
    ASSERT_TRUE(b.tick());
    EXPECT_EQ(b.bar->slider()->value(), 16);
    call(b.control, "ClearCalls");
    // While the slider is held, position 50 shows as 30 of 60 seconds in the label. After the
    // release the record must hold exactly one seek.
    b.bar->slider()->setSliderDown(true);
    b.bar->slider()->setSliderPosition(50);
    EXPECT_EQ(b.labels().substr(0, 8), "00:00:30");
    b.bar->slider()->setSliderDown(false);
    EXPECT_EQ(calls(b.control), "MediaPosition=30");
}

TEST(MediaControlBar, AZeroDurationWhilePlayingLeavesTheSliderInPlace)
{
    Bar b;
    b.duration(0);
    b.position(12);
    b.state(1, 3);
    ASSERT_TRUE(b.tick());
    EXPECT_EQ(b.bar->slider()->value(), 0);
    EXPECT_EQ(b.labels(), "00:00:12 00:00:00");
}

TEST(MediaControlBar, ASecondStoppedStateKeepsLabelsAndSlider)
{
    Bar b;
    b.duration(60);
    b.position(30);
    b.state(1, 3);
    ASSERT_TRUE(b.tick());
    b.state(3, 1);
    EXPECT_EQ(b.labels(), "00:00:00 00:01:00");
    // Gives slider and label values that the first stop did not leave, so a reset by the second
    // one would show.
    b.bar->slider()->setValue(40);
    b.bar->updateTimeLabels(24);
    b.state(3, 3);
    EXPECT_EQ(b.labels(), "00:00:24 00:01:00");
    EXPECT_EQ(b.bar->slider()->value(), 40);
}

TEST(MediaControlBar, APresentationThatIsNoPlainMediaKeepsOnlyPlay)
{
    Bar b;
    b.duration(60);
    call(b.control, "SetFileType", {zelVariant::fromBool(false)});
    b.position(30);
    b.state(1, 3);
    ASSERT_TRUE(waitUntil([&] { return !b.bar->pauseButton()->isEnabled(); }, 5000));
    EXPECT_FALSE(b.bar->stopButton()->isEnabled());
    EXPECT_FALSE(b.bar->positionLabel()->isEnabled());
    EXPECT_FALSE(b.bar->slider()->isEnabled());
    EXPECT_EQ(b.labels(), "00:00:00 00:00:00");
    b.state(2, 1);
    EXPECT_TRUE(b.bar->playButton()->isEnabled());
}

TEST(MediaControlBar, ANewSourceResetsTheBar)
{
    Bar b;
    b.duration(60);
    b.state(1, 3);
    // The checks follow without a wait, so the reset has to be finished when this call returns.
    call(b.control, "FireSrcChange", {zelVariant::fromText("/a.mp4"), zelVariant::fromText(""), zelVariant::fromText("")});
    EXPECT_FALSE(b.bar->playButton()->isEnabled());
    EXPECT_FALSE(b.bar->slider()->isEnabled());
    EXPECT_FALSE(b.bar->positionTimerActive());
    EXPECT_EQ(b.labels(), "00:00:00 00:00:00");
}

TEST(MediaControlBar, KeepsTheLabelsAtTheRightEdgeAndStretchesTheSlider)
{
    Bar b;
    for (int width : {700, 900, 500}) {
        b.frame->resize(width, b.frame->height());
        ASSERT_TRUE(waitUntil([&] { return b.bar->width() == width; }));
        // QRect::right() is one less than the true edge, hence the + 1: at width 700 the label
        // ends at 697, three pixels from the bar's edge.
        EXPECT_EQ(b.bar->positionLabel()->geometry().right() + 1, width - 3);
        EXPECT_EQ(b.bar->durationLabel()->x(), b.bar->positionLabel()->x());
        EXPECT_EQ(b.bar->slider()->geometry().right() + 1, b.bar->positionLabel()->x());
    }
}
