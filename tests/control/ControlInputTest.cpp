/*
 * Feeds Qt key and mouse events straight into a zelControlInput and compares what comes out with
 * fixed expectations. Key events end either at the observer or as a request to the host; pointer
 * events and cursor requests end in the host's records. Time moves only when a test adds to the
 * host's now, so the 50 ms interval between passed moves can be hit exactly. Inside an interval
 * the latest move is held, and passHeldMove() delivers it at the end unless another event has
 * passed first.
 */
#include "control/zelControlInput.h"

#include "client2/systems/zelEvent.h"
#include "client2/systems/zelKeyEvent.h"

#include "ControlTestApp.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The control window's keys and mouse, from Qt's events to the key observers and the session's
// pointer input, with the host standing for the control: its display state, its clock (10 ms a
// step, as a busy machine need not keep) and what it is asked to do.

namespace {

class RecordingHost : public zelControlInput::Host {
public:
    zelControlKeyRouter::Display state;
    zelInt64 now = 500000;
    int sentFullScreen = 0;
    int postedFullScreen = 0;
    int pipClosed = 0;
    int cursorApplied = 0;
    std::vector<zelEvent> pointer;
    // What the input asked of the host, in order: "event" a pointer event, "cursor" the cursor
    // shown, "later N" the held move asked for after N ms.
    std::vector<std::string> calls;

    zelControlKeyRouter::Display display() const override { return state; }
    // A command is either sent, to act at once, or posted, to act later; the two are counted apart
    // because Alt+X must use the second.
    void fullScreenCommand(bool posted) override { ++(posted ? postedFullScreen : sentFullScreen); }
    void leavePipAndClose() override { ++pipClosed; }
    void pointerEvent(const zelEvent& event) override
    {
        pointer.push_back(event);
        calls.push_back("event");
    }
    void applyCursor() override
    {
        ++cursorApplied;
        calls.push_back("cursor");
    }
    void passHeldMoveLater(int delayMs) override
    {
        calls.push_back("later " + std::to_string(delayMs));
    }
    zelInt64 nowMs() override { return now; }
};

class RecordingObserver : public zelKeyObserver {
public:
    std::vector<zelKeyEvent> events;
    void onKey(const zelKeyEvent& event) override { events.push_back(event); }
};

// autoRepeat marks the events Qt makes up while a key is held down.
QKeyEvent key(QEvent::Type type, int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
              bool autoRepeat = false)
{
    return QKeyEvent(type, qtKey, modifiers, QString(), autoRepeat);
}

QMouseEvent mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The same point serves as local and as global position.
    return QMouseEvent(type, at, at, button, buttons, modifiers);
}

struct Fixture {
    Fixture()
    {
        controlTestApp();
        input.keyboard().addObserver(&observer);
    }
    // input keeps using host and observer, so both are declared ahead of it: they are built first
    // and destroyed last.
    RecordingHost host;
    RecordingObserver observer;
    zelControlInput input{host};
};

} // namespace

TEST(ControlInput, AHeldLetterGivesOnePressAndOneRelease)
{
    Fixture f;
    f.input.key(key(QEvent::KeyPress, Qt::Key_A));
    for (int i = 0; i < 20; ++i) {
        // Qt reports a held key as pairs of release and press marked as repeats. These 20 pairs
        // must vanish, leaving the outer two of 42 events.
        f.input.key(key(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, true));
        f.input.key(key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, true));
    }
    f.input.key(key(QEvent::KeyRelease, Qt::Key_A));
    ASSERT_EQ(f.observer.events.size(), 2u);
    EXPECT_EQ(f.observer.events[0].keyPress, 65);
    // An event fills one of the two fields and leaves the other 0, which is how an observer tells
    // a press from a release.
    EXPECT_EQ(f.observer.events[0].keyRelease, 0);
    EXPECT_EQ(f.observer.events[1].keyPress, 0);
    EXPECT_EQ(f.observer.events[1].keyRelease, 65);
    EXPECT_EQ(f.host.sentFullScreen + f.host.postedFullScreen, 0);
}

TEST(ControlInput, AltAndCapsLockGiveNoKeyEvent)
{
    Fixture f;
    f.input.key(key(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier));
    f.input.key(key(QEvent::KeyRelease, Qt::Key_Alt));
    f.input.key(key(QEvent::KeyPress, Qt::Key_CapsLock));
    f.input.key(key(QEvent::KeyRelease, Qt::Key_CapsLock));
    EXPECT_TRUE(f.observer.events.empty());
    EXPECT_EQ(f.host.sentFullScreen + f.host.postedFullScreen, 0); // windowed: nothing to leave
}

TEST(ControlInput, KeysSwitchFullScreenByTheDisplayState)
{
    struct Case {
        const char* what;
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        zelControlKeyRouter::Display display;
        int sent;
        int posted;
        int pipClosed;
    };
    // The flags are full screen, switching and picture-in-picture, in that order.
    const zelControlKeyRouter::Display windowed{false, false, false};
    const zelControlKeyRouter::Display full{true, false, false};
    const zelControlKeyRouter::Display switching{true, true, false};
    const zelControlKeyRouter::Display pip{false, false, true};
    const Case cases[] = {
        {"Alt+Enter windowed enters", Qt::Key_Return, Qt::AltModifier, windowed, 1, 0, 0},
        {"Alt+Enter in full screen leaves", Qt::Key_Return, Qt::AltModifier, full, 1, 0, 0},
        {"Alt+Enter while switching", Qt::Key_Return, Qt::AltModifier, switching, 0, 0, 0},
        {"Escape in full screen leaves", Qt::Key_Escape, Qt::NoModifier, full, 1, 0, 0},
        {"Escape windowed", Qt::Key_Escape, Qt::NoModifier, windowed, 0, 0, 0},
        {"Escape while switching", Qt::Key_Escape, Qt::NoModifier, switching, 0, 0, 0},
        {"Alt+X in full screen leaves later", Qt::Key_X, Qt::AltModifier, full, 0, 1, 0},
        {"Alt+F4 in picture-in-picture", Qt::Key_F4, Qt::AltModifier, pip, 0, 0, 1},
        {"Alt+F4 windowed", Qt::Key_F4, Qt::AltModifier, windowed, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.host.state = c.display;
        f.input.key(key(QEvent::KeyPress, c.qtKey, c.modifiers));
        // The release goes in too, so that a command given on both edges would count 2 and fail.
        f.input.key(key(QEvent::KeyRelease, c.qtKey, c.modifiers));
        EXPECT_EQ(f.host.sentFullScreen, c.sent) << c.what;
        EXPECT_EQ(f.host.postedFullScreen, c.posted) << c.what;
        EXPECT_EQ(f.host.pipClosed, c.pipClosed) << c.what;
        // No observer event is allowed in any row, even where the key causes no command, such as
        // Escape in a window.
        EXPECT_TRUE(f.observer.events.empty()) << c.what;
    }
}

TEST(ControlInput, MovesEvery10msReachThePointerAboutEveryFifthAndPressesAlways)
{
    Fixture f;
    int presses = 0;
    for (int i = 0; i < 100; ++i) {
        f.host.now += 10;
        f.input.mouse(mouse(QEvent::MouseMove, QPointF(i, 2 * i), Qt::NoButton, Qt::NoButton));
        // True for i = 4, 13, ... 94, which is 11 times, so 22 button events fall between the
        // moves.
        if (i % 9 == 4) {
            f.input.mouse(mouse(QEvent::MouseButtonPress, QPointF(i, 2 * i), Qt::LeftButton,
                                Qt::LeftButton));
            f.input.mouse(mouse(QEvent::MouseButtonRelease, QPointF(i, 2 * i), Qt::LeftButton,
                                Qt::NoButton));
            presses += 2;
        }
    }
    int moves = 0;
    int buttons = 0;
    for (const zelEvent& event : f.host.pointer) {
        EXPECT_TRUE(event.isDispatch());
        (event.getKind() == zelEvent::move ? moves : buttons) += 1;
    }
    // 100 moves 10 ms apart span about 1000 ms, and one move in 50 ms gives about 20; the bounds
    // allow for where the interval starts.
    EXPECT_GE(moves, 18);
    EXPECT_LE(moves, 21);
    EXPECT_EQ(buttons, presses);
    // The pointer input's cursor is shown again after every move, passed or dropped, and press.
    EXPECT_EQ(f.host.cursorApplied, 100 + presses);
}

TEST(ControlInput, TheLastMoveBeforeAStopReachesThePointerInputAndItsCursorIsShown)
{
    Fixture f;
    // Call the time of the first move T: it passes at once. The move at T+10 is held and asks for
    // a call in 50 - 10 = 40 ms. The move at T+20 replaces it without asking again.
    f.host.now += 100;
    f.input.mouse(mouse(QEvent::MouseMove, QPointF(1, 1), Qt::NoButton, Qt::NoButton));
    f.host.now += 10;
    f.input.mouse(mouse(QEvent::MouseMove, QPointF(2, 2), Qt::NoButton, Qt::NoButton));
    f.host.now += 10;
    f.input.mouse(mouse(QEvent::MouseMove, QPointF(3, 3), Qt::NoButton, Qt::NoButton));
    // The pointer stops at (3,3): the first move passed, the next two were dropped and the last
    // is held, asked for once at the end of the interval.
    EXPECT_EQ(f.host.calls,
              (std::vector<std::string>{"event", "cursor", "cursor", "later 40", "cursor"}));
    ASSERT_TRUE(f.input.holdsMove());
    // Called early, it asks again for the rest.
    f.host.now += 20;
    // Now T+40, 10 ms before the interval ends: nothing is passed and the rest of the wait is
    // asked for.
    f.input.passHeldMove();
    EXPECT_EQ(f.host.calls.back(), "later 10");
    EXPECT_EQ(f.host.pointer.size(), 1u);
    f.host.now += 10;
    f.host.calls.clear();
    f.input.passHeldMove();
    EXPECT_EQ(f.host.calls, (std::vector<std::string>{"event", "cursor"}));
    ASSERT_EQ(f.host.pointer.size(), 2u);
    zelInt32 position[2] = {0, 0};
    f.host.pointer[1].getPosition(position);
    // The held move carries the latest point, (3,3), and not the (2,2) that caused the request.
    EXPECT_EQ(position[0], 3);
    EXPECT_EQ(position[1], 3);
    EXPECT_FALSE(f.input.holdsMove());
    // Once passed, a second call passes nothing.
    f.input.passHeldMove();
    EXPECT_EQ(f.host.pointer.size(), 2u);
}

TEST(ControlInput, AMoveHeldBackIsDroppedWhenAnotherEventPassesFirst)
{
    struct Case {
        const char* what;
        QEvent::Type type;
        Qt::MouseButton button;
        Qt::MouseButtons buttons;
        zelInt64 after; // ms after the held move
    };
    // A press or release passes at 10 + 5 = 15 ms, inside the interval, because buttons do not
    // wait. The last row is at 10 + 45 = 55 ms, past the 50, so that move passes by itself. Either
    // way the held (2,2) is out of date.
    const Case cases[] = {
        {"a press", QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, 5},
        {"a release", QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, 5},
        {"a move past the interval", QEvent::MouseMove, Qt::NoButton, Qt::NoButton, 45},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.host.now += 100;
        f.input.mouse(mouse(QEvent::MouseMove, QPointF(1, 1), Qt::NoButton, Qt::NoButton));
        f.host.now += 10;
        f.input.mouse(mouse(QEvent::MouseMove, QPointF(2, 2), Qt::NoButton, Qt::NoButton));
        ASSERT_TRUE(f.input.holdsMove()) << c.what;
        f.host.now += c.after;
        f.input.mouse(mouse(c.type, QPointF(7, 7), c.button, c.buttons));
        EXPECT_FALSE(f.input.holdsMove()) << c.what;
        // Far enough past the interval that a move still held would be delivered by the call
        // below, giving three pointer events and not two.
        f.host.now += 100;
        f.input.passHeldMove();
        ASSERT_EQ(f.host.pointer.size(), 2u) << c.what;
        zelInt32 position[2] = {0, 0};
        f.host.pointer[1].getPosition(position);
        EXPECT_EQ(position[0], 7) << c.what;
        EXPECT_EQ(f.host.calls.back(), "cursor") << c.what;
    }
}

TEST(ControlInput, ACtrlDragHasControlAndTheButtonDown)
{
    Fixture f;
    f.input.mouse(mouse(QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton,
                        Qt::LeftButton, Qt::ControlModifier));
    // Without this step the move could fall inside the interval and be held.
    f.host.now += 100;
    // In a Qt move event button() is NoButton; the button held during a drag appears only in
    // buttons().
    f.input.mouse(mouse(QEvent::MouseMove, QPointF(30, 40), Qt::NoButton, Qt::LeftButton,
                        Qt::ControlModifier));
    ASSERT_EQ(f.host.pointer.size(), 2u);
    const zelEvent& drag = f.host.pointer[1];
    EXPECT_EQ(drag.getKind(), zelEvent::move);
    EXPECT_TRUE(drag.isControl());
    EXPECT_TRUE(drag.isButtonDown());
    EXPECT_FALSE(drag.isShift());
    zelInt32 position[2] = {0, 0};
    drag.getPosition(position);
    EXPECT_EQ(position[0], 30);
    EXPECT_EQ(position[1], 40);
}

TEST(ControlInput, TheMouseWaitsWhileTheDisplaySwitches)
{
    Fixture f;
    f.host.state.switching = true;
    f.host.now += 100;
    f.input.mouse(mouse(QEvent::MouseMove, QPointF(1, 1), Qt::NoButton, Qt::NoButton));
    f.input.mouse(mouse(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton));
    EXPECT_TRUE(f.host.pointer.empty());
    f.host.state.switching = false;
    f.input.mouse(mouse(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton));
    // One and not three: the move and press made during the switch were dropped, not kept for
    // later.
    EXPECT_EQ(f.host.pointer.size(), 1u);
}
