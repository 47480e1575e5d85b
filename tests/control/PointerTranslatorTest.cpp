/*
 * Checks how the pointer translator turns mouse input into zelEvent records, and when it refuses
 * to. Two tests feed plain Input values with a made-up clock, so the limit on moves is checked
 * without waiting. The other two build Qt mouse events and read the result back from the event. A
 * refused input makes translate() return false and leaves the event unmarked for dispatch.
 */
#include "control/zelPointerTranslator.h"

#include "ControlTestApp.h"

#include <QMouseEvent>

#include <gtest/gtest.h>

namespace {

QMouseEvent mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
                  Qt::KeyboardModifiers modifiers) {
    return QMouseEvent(type, at, at, button, buttons, modifiers);
}

} // namespace

// Moves come 10 ms apart, so 20 of 100 passing means one per 50 ms: i = 0, 5, 10 up to 95. A limit
// of 40 ms would pass 25, one of 60 ms 17.
TEST(PointerTranslator, PassesAboutEveryFifthMoveAt10msAndEveryPress) {
    zelPointerTranslator translator;
    int moves = 0;
    int presses = 0;
    const zelInt64 start = 100000;
    for (int i = 0; i < 100; ++i) {
        const zelInt64 now = start + 10 * i;
        zelEvent event;
        zelPointerTranslator::Input move;
        move.x = i;
        move.y = 2 * i;
        if (translator.translate(move, now, &event)) {
            ++moves;
            EXPECT_TRUE(event.isDispatch());
            EXPECT_EQ(event.getTime(), now);
        } else {
            EXPECT_FALSE(event.isDispatch());
        }
        // True for i = 3, 10, 17 up to 94, which is 14 times; odd and even i alternate, so presses
        // and releases take turns.
        if (i % 7 == 3) {
            zelPointerTranslator::Input press;
            press.kind = (i % 2) ? zelEvent::buttonDown : zelEvent::buttonUp;
            zelEvent pressed;
            if (translator.translate(press, now + 1, &pressed)) {
                ++presses;
            }
        }
    }
    EXPECT_EQ(moves, 20);
    EXPECT_EQ(presses, 14);
}

TEST(PointerTranslator, PressesDoNotMoveTheLastMoveTime) {
    zelPointerTranslator translator;
    zelEvent event;
    zelPointerTranslator::Input move;
    ASSERT_TRUE(translator.translate(move, 1000, &event));
    zelPointerTranslator::Input press;
    press.kind = zelEvent::buttonDown;
    ASSERT_TRUE(translator.translate(press, 1040, &event));
    EXPECT_EQ(translator.lastMoveTime(), 1000);
    // This is 10 ms after the press but 50 ms after the last move: it passes because the limit
    // counts from 1000, not from 1040.
    EXPECT_TRUE(translator.translate(move, 1050, &event));
}

TEST(PointerTranslator, TestsEachModifierBitOnItsOwn) {
    controlTestApp();
    // The second row sets both modifiers, so comparing for equality with one of them would fail
    // there. The release row names the left button but holds none, so the down flag has to come
    // from the buttons held.
    const struct {
        QEvent::Type type;
        Qt::MouseButton button;
        Qt::MouseButtons buttons;
        Qt::KeyboardModifiers modifiers;
        zelEvent::Kind kind;
        bool control, shift, down;
    } cases[] = {
        {QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, Qt::ControlModifier, zelEvent::move,
         true, false, true},
        {QEvent::MouseMove, Qt::NoButton, Qt::LeftButton,
         Qt::ControlModifier | Qt::ShiftModifier, zelEvent::move, true, true, true},
        {QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier,
         zelEvent::buttonDown, false, true, true},
        {QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, Qt::ControlModifier,
         zelEvent::buttonUp, true, false, false},
        {QEvent::MouseMove, Qt::NoButton, Qt::NoButton, Qt::NoModifier, zelEvent::move, false,
         false, false},
    };
    zelInt64 now = 5000;
    for (const auto& c : cases) {
        // A new translator for each row keeps the move limit out of these cases.
        zelPointerTranslator translator;
        zelEvent event;
        ASSERT_TRUE(translator.translate(mouse(c.type, QPointF(12, 34), c.button, c.buttons,
                                               c.modifiers),
                                         now += 100, &event));
        EXPECT_EQ(event.getKind(), c.kind);
        EXPECT_EQ(event.isControl(), c.control);
        EXPECT_EQ(event.isShift(), c.shift);
        EXPECT_EQ(event.isButtonDown(), c.down);
        zelInt32 position[2];
        event.getPosition(position);
        EXPECT_EQ(position[0], 12);
        EXPECT_EQ(position[1], 34);
    }
}

TEST(PointerTranslator, IgnoresOtherButtons) {
    controlTestApp();
    zelPointerTranslator translator;
    zelEvent event;
    EXPECT_FALSE(translator.translate(mouse(QEvent::MouseButtonPress, QPointF(1, 1),
                                            Qt::RightButton, Qt::RightButton, Qt::NoModifier),
                                      1000, &event));
    EXPECT_FALSE(event.isDispatch());
}
