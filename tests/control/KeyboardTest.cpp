/*
 * Checks the translation of key input into the events that observers of a zelKeyboard receive.
 * Input enters either as a Qt key event or as a key-down or key-up message that already carries a
 * virtual key code, and both routes act on the same record of which keys are down. That record
 * decides whether a message becomes an event, so the order of presses and releases matters in
 * these tests. The two free functions that classify Qt keys are tested on their own, without a
 * keyboard object.
 */
#include "control/zelKeyboard.h"

#include "ControlTestApp.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Copies events as they arrive, so a test can check their number, order and contents after the
// calls have returned.
struct Recorder : zelKeyObserver {
    void onKey(const zelKeyEvent& event) override { events.push_back(event); }
    std::vector<zelKeyEvent> events;
};

// Compares all seven fields, so an event that carries the right key but also sets a second field
// by mistake does not match.
bool same(const zelKeyEvent& a, const zelKeyEvent& b) {
    return a.keyPress == b.keyPress && a.keyRelease == b.keyRelease &&
           a.actionKeyPress == b.actionKeyPress && a.actionKeyRelease == b.actionKeyRelease &&
           a.shift == b.shift && a.control == b.control && a.alt == b.alt;
}

// Relies on the default values of zelKeyEvent for the other fields. An event built this way
// matches in same() only if nothing but keyPress was set.
zelKeyEvent pressEvent(int character) {
    zelKeyEvent e;
    e.keyPress = character;
    return e;
}

} // namespace

// The modifiers take part in the mapping, not just the key. Key_0 gives 48 on the main row but 96
// with KeypadModifier, and Key_Minus gives 189 or 109 in the same way. Shifted symbols map back to
// the physical key they are typed with: Key_Exclam gives 49, the code of the digit 1, and
// Key_Colon gives 186, as Key_Semicolon does. A key without a mapping gives 0.
TEST(Keyboard, MapsQtKeysToVirtualKeys) {
    const struct {
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        int vk;
    } cases[] = {
        {Qt::Key_A, Qt::NoModifier, 65},         {Qt::Key_Z, Qt::ShiftModifier, 90},
        {Qt::Key_0, Qt::NoModifier, 48},         {Qt::Key_9, Qt::NoModifier, 57},
        {Qt::Key_0, Qt::KeypadModifier, 96},     {Qt::Key_9, Qt::KeypadModifier, 105},
        {Qt::Key_Asterisk, Qt::KeypadModifier, 106}, {Qt::Key_Plus, Qt::KeypadModifier, 107},
        {Qt::Key_Minus, Qt::KeypadModifier, 109}, {Qt::Key_Period, Qt::KeypadModifier, 110},
        {Qt::Key_Slash, Qt::KeypadModifier, 111}, {Qt::Key_Enter, Qt::KeypadModifier, 13},
        {Qt::Key_F1, Qt::NoModifier, 112},       {Qt::Key_F12, Qt::NoModifier, 123},
        {Qt::Key_Home, Qt::NoModifier, 36},      {Qt::Key_End, Qt::NoModifier, 35},
        {Qt::Key_PageUp, Qt::NoModifier, 33},    {Qt::Key_PageDown, Qt::NoModifier, 34},
        {Qt::Key_Left, Qt::NoModifier, 37},      {Qt::Key_Up, Qt::NoModifier, 38},
        {Qt::Key_Right, Qt::NoModifier, 39},     {Qt::Key_Down, Qt::NoModifier, 40},
        {Qt::Key_Shift, Qt::ShiftModifier, 16},  {Qt::Key_Control, Qt::NoModifier, 17},
        {Qt::Key_Alt, Qt::AltModifier, 18},      {Qt::Key_CapsLock, Qt::NoModifier, 20},
        {Qt::Key_Return, Qt::NoModifier, 13},    {Qt::Key_Escape, Qt::NoModifier, 27},
        {Qt::Key_Space, Qt::NoModifier, 32},     {Qt::Key_Insert, Qt::NoModifier, 45},
        {Qt::Key_Delete, Qt::NoModifier, 46},    {Qt::Key_Semicolon, Qt::NoModifier, 186},
        {Qt::Key_Equal, Qt::NoModifier, 187},    {Qt::Key_Comma, Qt::NoModifier, 188},
        {Qt::Key_Minus, Qt::NoModifier, 189},    {Qt::Key_Period, Qt::NoModifier, 190},
        {Qt::Key_QuoteLeft, Qt::NoModifier, 192}, {Qt::Key_BracketLeft, Qt::NoModifier, 219},
        {Qt::Key_Backslash, Qt::NoModifier, 220}, {Qt::Key_BracketRight, Qt::NoModifier, 221},
        {Qt::Key_Apostrophe, Qt::NoModifier, 222}, {Qt::Key_Exclam, Qt::ShiftModifier, 49},
        {Qt::Key_Colon, Qt::ShiftModifier, 186}, {Qt::Key_unknown, Qt::NoModifier, 0},
    };
    for (const auto& c : cases) {
        // Qt numbers its non-character keys from 0x01000000 up, so a failing key is easier to find
        // in the Qt headers by its hexadecimal value.
        EXPECT_EQ(virtualKeyFor(c.qtKey, c.modifiers), c.vk) << std::hex << c.qtKey;
    }
}

// Alt counts even when another modifier is held with it, while F10 needs no modifier at all.
// Control does not make a system key.
TEST(Keyboard, ASystemKeyIsOneWithAltHeldOrF10) {
    EXPECT_TRUE(isSystemKey(Qt::Key_Return, Qt::AltModifier));
    EXPECT_TRUE(isSystemKey(Qt::Key_F4, Qt::AltModifier | Qt::ShiftModifier));
    EXPECT_TRUE(isSystemKey(Qt::Key_F10, Qt::NoModifier));
    EXPECT_FALSE(isSystemKey(Qt::Key_Return, Qt::ControlModifier));
    EXPECT_FALSE(isSystemKey(Qt::Key_F4, Qt::NoModifier));
}

// The reported number is often not the virtual key code: 13 is reported as 10, 45 as 155 and 186
// as 59. Function and navigation keys use the action fields with numbers of their own, so 115,
// which is F4 when F1 is 112, arrives as action key 4. Shift and control report 1 for a press and
// 2 for a release in their own field.
TEST(Keyboard, TurnsKeyMessagesIntoKeyEvents) {
    const struct {
        int vk;
        zelKeyEvent down;
        zelKeyEvent up;
    } cases[] = {
        {'A', [] { zelKeyEvent e; e.keyPress = 65; return e; }(),
              [] { zelKeyEvent e; e.keyRelease = 65; return e; }()},
        {13, pressEvent(10), [] { zelKeyEvent e; e.keyRelease = 10; return e; }()},
        {45, pressEvent(155), [] { zelKeyEvent e; e.keyRelease = 155; return e; }()},
        {46, pressEvent(127), [] { zelKeyEvent e; e.keyRelease = 127; return e; }()},
        {186, pressEvent(59), [] { zelKeyEvent e; e.keyRelease = 59; return e; }()},
        {221, pressEvent(93), [] { zelKeyEvent e; e.keyRelease = 93; return e; }()},
        {101, pressEvent(101), [] { zelKeyEvent e; e.keyRelease = 101; return e; }()},
        {115, [] { zelKeyEvent e; e.actionKeyPress = 4; return e; }(),
              [] { zelKeyEvent e; e.actionKeyRelease = 4; return e; }()},
        {36, [] { zelKeyEvent e; e.actionKeyPress = 13; return e; }(),
             [] { zelKeyEvent e; e.actionKeyRelease = 13; return e; }()},
        {39, [] { zelKeyEvent e; e.actionKeyPress = 20; return e; }(),
             [] { zelKeyEvent e; e.actionKeyRelease = 20; return e; }()},
        {16, [] { zelKeyEvent e; e.shift = 1; return e; }(),
             [] { zelKeyEvent e; e.shift = 2; return e; }()},
        {17, [] { zelKeyEvent e; e.control = 1; return e; }(),
             [] { zelKeyEvent e; e.control = 2; return e; }()},
    };
    // A new keyboard for each case keeps held keys and observers of one case out of the next.
    for (const auto& c : cases) {
        zelKeyboard keyboard;
        Recorder recorder;
        keyboard.addObserver(&recorder);
        keyboard.translateKeyMessage(zelKeyboard::keyDown, c.vk);
        EXPECT_TRUE(keyboard.isDown(c.vk));
        keyboard.translateKeyMessage(zelKeyboard::keyUp, c.vk);
        EXPECT_FALSE(keyboard.isDown(c.vk));
        // Must stop the test on a wrong count, because the next two lines index both events.
        ASSERT_EQ(recorder.events.size(), 2u) << c.vk;
        EXPECT_TRUE(same(recorder.events[0], c.down)) << c.vk;
        EXPECT_TRUE(same(recorder.events[1], c.up)) << c.vk;
    }
}

// The observer is added twice on purpose: if it were stored twice, the single press and release
// would be recorded as four events instead of two.
TEST(Keyboard, AHeldLetterGivesOnePressAndOneRelease) {
    controlTestApp();
    zelKeyboard keyboard;
    Recorder recorder;
    keyboard.addObserver(&recorder);
    keyboard.addObserver(&recorder); // no duplicates
    // As the window receives a held key: a press, then pairs of auto-repeat release and press,
    // then the real release.
    keyboard.translateKeyEvent(QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
    for (int i = 0; i < 10; ++i) {
        keyboard.translateKeyEvent(
            QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a", true));
        // If the auto-repeat release before it had marked the key as up, this press would count as
        // a new one and add an event in each round.
        keyboard.translateKeyEvent(
            QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a", true));
        // A repeat that arrives as a plain key-down message.
        keyboard.translateKeyMessage(zelKeyboard::keyDown, 'A');
    }
    // Without the auto-repeat flag this is the real release, and it must still get through after
    // ten ignored ones.
    keyboard.translateKeyEvent(QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a"));
    keyboard.translateKeyMessage(zelKeyboard::keyUp, 'A'); // not down: nothing
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0].keyPress, 65);
    EXPECT_EQ(recorder.events[1].keyRelease, 65);
}

// Having a virtual key code is not enough to be reported: Alt maps to 18, Caps Lock to 20 and the
// keypad period to 110, yet none of them produces an event.
TEST(Keyboard, AltCapsLockAndUnmappedKeysGiveNothing) {
    controlTestApp();
    zelKeyboard keyboard;
    Recorder recorder;
    keyboard.addObserver(&recorder);
    // The modifiers are spelled out as Qt::KeyboardModifiers because the elements of the braced
    // list must all have the same pair type. A bare Qt::AltModifier would give a different one.
    for (const auto& [key, modifiers] :
         {std::pair{Qt::Key_Alt, Qt::KeyboardModifiers(Qt::AltModifier)},
          std::pair{Qt::Key_CapsLock, Qt::KeyboardModifiers()},
          std::pair{Qt::Key_Period, Qt::KeyboardModifiers(Qt::KeypadModifier)},
          std::pair{Qt::Key_Super_L, Qt::KeyboardModifiers()},
          std::pair{Qt::Key_unknown, Qt::KeyboardModifiers()}}) {
        keyboard.translateKeyEvent(QKeyEvent(QEvent::KeyPress, key, modifiers));
        keyboard.translateKeyEvent(QKeyEvent(QEvent::KeyRelease, key, modifiers));
        EXPECT_FALSE(keyboard.isDown(virtualKeyFor(key, modifiers)));
    }
    // Codes that name no key, including one above 255 and a negative one, must be dropped without
    // an event.
    keyboard.translateKeyMessage(zelKeyboard::keyDown, 0);
    keyboard.translateKeyMessage(zelKeyboard::keyDown, 300);
    keyboard.translateKeyMessage(zelKeyboard::keyDown, -5);
    EXPECT_TRUE(recorder.events.empty());
}

// The leaver is registered first, so it removes itself before the recorder's turn in the same
// notification. A plain walk over the changing list could then skip the recorder, which would end
// up with one event instead of two.
TEST(Keyboard, ObserversMayLeaveWhileCalled) {
    zelKeyboard keyboard;
    struct Leaver : zelKeyObserver {
        zelKeyboard* keyboard = nullptr;
        int calls = 0;
        void onKey(const zelKeyEvent&) override {
            ++calls;
            keyboard->removeObserver(this);
        }
    } leaver;
    leaver.keyboard = &keyboard;
    Recorder recorder;
    keyboard.addObserver(&leaver);
    keyboard.addObserver(&recorder);
    keyboard.translateKeyMessage(zelKeyboard::keyDown, 'B');
    keyboard.translateKeyMessage(zelKeyboard::keyUp, 'B');
    EXPECT_EQ(leaver.calls, 1);
    EXPECT_EQ(recorder.events.size(), 2u);
    keyboard.removeObserver(&recorder);
    // B was released above, so this is a new press and not a repeat. The unchanged count therefore
    // shows that the recorder was really removed.
    keyboard.translateKeyMessage(zelKeyboard::keyDown, 'B');
    EXPECT_EQ(recorder.events.size(), 2u);
}
