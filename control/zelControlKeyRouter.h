#pragma once

// What the player control's window does with a key before the scene sees it.
//
// keyPress and keyRelease take a Qt key event's key, modifiers and auto-repeat mark and the
// display's state, and say what to do:
// - a press that is no system key (isSystemKey): Escape, the Windows keys and Alt leave full
//   screen (sendFullScreen) when the display is full screen and not switching, and otherwise do
//   nothing; every other key goes to the keyboard (forward);
// - a system key press: repeats do nothing; Alt+F4 in picture-in-picture leaves it and closes
//   the top-level window (leavePipAndClose), outside it nothing; Alt+Enter toggles full screen
//   (sendFullScreen) unless a system key has just left full screen, in which case it only clears
//   that mark; any other system key in full screen leaves it (postFullScreen) and sets the mark,
//   so that pressing Alt in full screen and then Enter leaves once and does not come back; the
//   mark lasts as long as that Alt is held: Alt's release, or Alt pressed again outside full
//   screen, clears it (the Enter of the chord that left may go to the full-screen window as it
//   goes, and never come);
// - a release: Escape, the Windows keys, Alt and system keys do nothing; others go to the keyboard.
// Nothing happens to full screen while the display is switching. Window thread only.

#include <Qt>

class zelControlKeyRouter {
public:
    enum Action { nothing, forward, sendFullScreen, postFullScreen, leavePipAndClose };

    struct Display {
        bool fullScreen = false;
        bool switching = false;
        bool pip = false;
    };

    Action keyPress(int qtKey, Qt::KeyboardModifiers modifiers, bool autoRepeat,
                    const Display& display);
    Action keyRelease(int qtKey, Qt::KeyboardModifiers modifiers, const Display& display);

    bool swallowsNextAltEnter() const { return m_swallow; }

private:
    bool m_swallow = false;
};
