/*
 * Checks how a key press or release, together with the display state handed in, becomes one action
 * such as sending or posting a full-screen change, forwarding the key, or nothing. The display is
 * an argument of every call, so the tests play the window's part and pass the windowed state
 * themselves once full screen has been left. What carries over between calls here is the mark that
 * swallows the next Alt+Enter, so the tests of that mark depend on the order of their calls.
 */
#include "control/zelControlKeyRouter.h"

#include <gtest/gtest.h>

namespace {

using Router = zelControlKeyRouter;
// The flags are told apart by position alone, so reordering the fields of Display would still
// compile but change what the rows test.
const Router::Display kWindowed{false, false, false};
const Router::Display kFull{true, false, false};
// Differs from kFull in the second flag only, and that is enough to turn Escape and Alt+Enter from
// sendFullScreen into nothing.
const Router::Display kSwitching{true, true, false};
const Router::Display kPip{false, false, true};

} // namespace

TEST(ControlKeyRouter, DecidesEachPressByKeyAndDisplay) {
    const struct {
        int key;
        // Modifiers can hold more than the chord needs: Enter on the keypad adds KeypadModifier to
        // AltModifier and must still count as Alt+Enter.
        Qt::KeyboardModifiers modifiers;
        // A repeat matters for the toggle but not for plain keys: a held Alt+Enter gives nothing,
        // while a held A is still forwarded.
        bool repeat;
        Router::Display display;
        Router::Action action;
    } cases[] = {
        {Qt::Key_Escape, Qt::NoModifier, false, kFull, Router::sendFullScreen},
        {Qt::Key_Escape, Qt::NoModifier, false, kWindowed, Router::nothing},
        {Qt::Key_Escape, Qt::NoModifier, false, kSwitching, Router::nothing},
        {Qt::Key_Super_L, Qt::NoModifier, false, kFull, Router::sendFullScreen},
        {Qt::Key_Meta, Qt::MetaModifier, false, kFull, Router::sendFullScreen},
        {Qt::Key_A, Qt::NoModifier, false, kFull, Router::forward},
        {Qt::Key_A, Qt::NoModifier, true, kWindowed, Router::forward},
        {Qt::Key_F1, Qt::ControlModifier, false, kWindowed, Router::forward},
        {Qt::Key_Return, Qt::AltModifier, false, kWindowed, Router::sendFullScreen},
        {Qt::Key_Return, Qt::AltModifier, false, kFull, Router::sendFullScreen},
        {Qt::Key_Enter, Qt::AltModifier | Qt::KeypadModifier, false, kFull, Router::sendFullScreen},
        {Qt::Key_Return, Qt::AltModifier, true, kWindowed, Router::nothing},
        {Qt::Key_Return, Qt::AltModifier, false, kSwitching, Router::nothing},
        {Qt::Key_F4, Qt::AltModifier, false, kPip, Router::leavePipAndClose},
        {Qt::Key_F4, Qt::AltModifier, false, kFull, Router::nothing},
        {Qt::Key_F10, Qt::NoModifier, false, kFull, Router::postFullScreen},
        {Qt::Key_F10, Qt::NoModifier, false, kWindowed, Router::nothing},
        {Qt::Key_X, Qt::AltModifier, false, kFull, Router::postFullScreen},
        {Qt::Key_X, Qt::AltModifier, false, kWindowed, Router::nothing},
    };
    for (const auto& c : cases) {
        // A new router for each row keeps a mark from reaching the next one, so rows can be added
        // or reordered freely.
        Router router;
        EXPECT_EQ(router.keyPress(c.key, c.modifiers, c.repeat, c.display), c.action)
            << std::hex << c.key << " " << c.modifiers.toInt();
    }
}

TEST(ControlKeyRouter, AltThenEnterInFullScreenLeavesOnceAndStaysWindowed) {
    Router router;
    // Alt goes down in full screen: full screen is left (posted) and the next Alt+Enter is
    // swallowed.
    EXPECT_EQ(router.keyPress(Qt::Key_Alt, Qt::AltModifier, false, kFull), Router::postFullScreen);
    EXPECT_TRUE(router.swallowsNextAltEnter());
    // The display is windowed by now, so without the mark this press would send the window
    // straight back to full screen.
    EXPECT_EQ(router.keyPress(Qt::Key_Return, Qt::AltModifier, false, kWindowed), Router::nothing);
    // Swallowing one Alt+Enter uses up the mark.
    EXPECT_FALSE(router.swallowsNextAltEnter());
    // The next Alt+Enter toggles again.
    EXPECT_EQ(router.keyPress(Qt::Key_Return, Qt::AltModifier, false, kWindowed),
              Router::sendFullScreen);
}

TEST(ControlKeyRouter, TheMarkOfAnAltThatLeftFullScreenEndsWithThatAlt) {
    // The Enter of the chord that left full screen never came: Alt's release, or Alt pressed
    // again outside full screen, ends the mark, and the next Alt+Enter enters full screen.
    const struct {
        const char* what;
        bool release;
    } cases[] = {{"Alt released", true}, {"Alt pressed again", false}};
    for (const auto& c : cases) {
        Router router;
        EXPECT_EQ(router.keyPress(Qt::Key_Alt, Qt::AltModifier, false, kFull),
                  Router::postFullScreen);
        if (c.release) {
            // The release itself gives no action; its effect shows only in the cleared mark
            // checked below.
            EXPECT_EQ(router.keyRelease(Qt::Key_Alt, Qt::NoModifier, kWindowed), Router::nothing);
        } else {
            // A held Alt's repeats are the same chord.
            EXPECT_EQ(router.keyPress(Qt::Key_Alt, Qt::AltModifier, true, kWindowed),
                      Router::nothing);
            // Asking does not clear the mark, so it can be checked in mid-sequence.
            EXPECT_TRUE(router.swallowsNextAltEnter()) << c.what;
            EXPECT_EQ(router.keyPress(Qt::Key_Alt, Qt::AltModifier, false, kWindowed),
                      Router::nothing);
        }
        EXPECT_FALSE(router.swallowsNextAltEnter()) << c.what;
        EXPECT_EQ(router.keyPress(Qt::Key_Return, Qt::AltModifier, false, kWindowed),
                  Router::sendFullScreen)
            << c.what;
    }
}

TEST(ControlKeyRouter, ReleasesOfLeaveAndSystemKeysStayHere) {
    Router router;
    EXPECT_EQ(router.keyRelease(Qt::Key_Escape, Qt::NoModifier, kFull), Router::nothing);
    EXPECT_EQ(router.keyRelease(Qt::Key_Alt, Qt::NoModifier, kWindowed), Router::nothing);
    EXPECT_EQ(router.keyRelease(Qt::Key_Super_R, Qt::NoModifier, kWindowed), Router::nothing);
    EXPECT_EQ(router.keyRelease(Qt::Key_Return, Qt::AltModifier, kWindowed), Router::nothing);
    EXPECT_EQ(router.keyRelease(Qt::Key_A, Qt::NoModifier, kFull), Router::forward);
    // Shift is forwarded although it is a modifier; Alt and Super releases are not.
    EXPECT_EQ(router.keyRelease(Qt::Key_Shift, Qt::NoModifier, kWindowed), Router::forward);
}
