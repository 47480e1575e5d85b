/*
 * Turns Qt key events into virtual-key codes and those into zelKeyEvents for the registered
 * observers. A QKeyEvent enters at translateKeyEvent, virtualKeyFor finds its code, and
 * translateKeyMessage checks it against the flag in m_down, lets mapKey choose the event word and
 * value, and calls the observers. A code can also be given straight to translateKeyMessage, so the
 * flags are kept there and not in the Qt layer. The tables and mapKey hold no state; m_down and
 * m_observers are all that lasts between calls.
 */
#include "control/zelKeyboard.h"

#include <QKeyEvent>

#include <algorithm>

namespace {

struct KeyCode {
    int qtKey;
    int virtualKey;
};

// Several Qt keys may share one code, because Qt names a key by the character it gives. Shift+1
// arrives as Key_Exclam and maps to '1'; if Shift goes up first, the release arrives as Key_1 and
// still clears the same flag.
constexpr KeyCode kKeys[] = {
    {Qt::Key_Backspace, 8},    {Qt::Key_Tab, 9},         {Qt::Key_Backtab, 9},
    {Qt::Key_Return, 13},      {Qt::Key_Enter, 13},      {Qt::Key_Shift, 16},
    {Qt::Key_Control, 17},     {Qt::Key_Alt, 18},        {Qt::Key_AltGr, 18},
    {Qt::Key_Pause, 19},       {Qt::Key_CapsLock, 20},   {Qt::Key_Escape, 27},
    {Qt::Key_Space, 32},       {Qt::Key_PageUp, 33},     {Qt::Key_PageDown, 34},
    {Qt::Key_End, 35},         {Qt::Key_Home, 36},       {Qt::Key_Left, 37},
    {Qt::Key_Up, 38},          {Qt::Key_Right, 39},      {Qt::Key_Down, 40},
    {Qt::Key_Print, 44},       {Qt::Key_Insert, 45},     {Qt::Key_Delete, 46},
    {Qt::Key_Meta, 91},        {Qt::Key_Super_L, 91},    {Qt::Key_Super_R, 92},
    {Qt::Key_Menu, 93},        {Qt::Key_NumLock, 144},   {Qt::Key_ScrollLock, 145},
    // Punctuation and its shifted forms, by their keys on a US layout.
    {Qt::Key_Semicolon, 186},  {Qt::Key_Colon, 186},     {Qt::Key_Equal, 187},
    {Qt::Key_Plus, 187},       {Qt::Key_Comma, 188},     {Qt::Key_Less, 188},
    {Qt::Key_Minus, 189},      {Qt::Key_Underscore, 189}, {Qt::Key_Period, 190},
    {Qt::Key_Greater, 190},    {Qt::Key_Slash, 191},     {Qt::Key_Question, 191},
    {Qt::Key_QuoteLeft, 192},  {Qt::Key_AsciiTilde, 192}, {Qt::Key_BracketLeft, 219},
    {Qt::Key_BraceLeft, 219},  {Qt::Key_Backslash, 220}, {Qt::Key_Bar, 220},
    {Qt::Key_BracketRight, 221}, {Qt::Key_BraceRight, 221}, {Qt::Key_Apostrophe, 222},
    {Qt::Key_QuoteDbl, 222},   {Qt::Key_Exclam, '1'},    {Qt::Key_At, '2'},
    {Qt::Key_NumberSign, '3'}, {Qt::Key_Dollar, '4'},    {Qt::Key_Percent, '5'},
    {Qt::Key_AsciiCircum, '6'}, {Qt::Key_Ampersand, '7'}, {Qt::Key_Asterisk, '8'},
    {Qt::Key_ParenLeft, '9'},  {Qt::Key_ParenRight, '0'},
};

// The numeric pad's keys other than its digits.
constexpr KeyCode kKeypad[] = {
    {Qt::Key_Asterisk, 106}, {Qt::Key_Plus, 107},  {Qt::Key_Minus, 109},
    {Qt::Key_Period, 110},   {Qt::Key_Comma, 108}, {Qt::Key_Slash, 111},
    {Qt::Key_Enter, 13},     {Qt::Key_Return, 13},
};

// The event word a virtual key changes.
enum class Word { none, character, action, shift, control };

// For shift and control the value is unused, as the word alone tells what changed.
struct Mapped {
    Word word = Word::none;
    zelInt32 value = 0;
};

// Works on virtual-key codes only, so the main row's digits (48-57) and the pad's (96-105) stay
// apart. A code that no branch takes gives Word::none, which translateKeyMessage drops.
Mapped mapKey(int vk) {
    // F1 (112) gives action 1 and F12 (123) gives 12; the navigation keys below continue from 13.
    if (vk >= 112 && vk <= 123) {
        return {Word::action, vk - 111};
    }
    switch (vk) {
    case 36: return {Word::action, 13};
    case 35: return {Word::action, 14};
    case 33: return {Word::action, 15};
    case 34: return {Word::action, 16};
    case 38: return {Word::action, 17};
    case 40: return {Word::action, 18};
    case 37: return {Word::action, 19};
    case 39: return {Word::action, 20};
    case 16: return {Word::shift, 0};
    case 17: return {Word::control, 0};
    case 13: return {Word::character, 10};
    case 45: return {Word::character, 155};
    case 46: return {Word::character, 127};
    // The punctuation values from 186 to 221 are the ASCII codes of the unshifted US characters,
    // here 59 for ';'. 192 and 222 keep their own codes.
    case 186: return {Word::character, 59};
    case 187: return {Word::character, 61};
    case 188: return {Word::character, 44};
    case 189: return {Word::character, 45};
    case 190: return {Word::character, 46};
    case 219: return {Word::character, 91};
    case 220: return {Word::character, 92};
    case 221: return {Word::character, 93};
    case 8: case 9: case 27: case 32: case 109: case 111: case 192: case 222:
        return {Word::character, vk};
    default: break;
    }
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z') || (vk >= 96 && vk <= 107)) {
        return {Word::character, vk};
    }
    return {};
}

} // namespace

int virtualKeyFor(int qtKey, Qt::KeyboardModifiers modifiers) {
    // Must come before the general lookups, since Qt gives a pad key the same key code as its main
    // counterpart: 5 on the pad becomes 96 + 5 = 101, without the modifier 53. Pad keys not listed
    // in kKeypad, such as Home, fall through to kKeys.
    if (modifiers & Qt::KeypadModifier) {
        if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
            return 96 + (qtKey - Qt::Key_0);
        }
        for (const KeyCode& k : kKeypad) {
            if (k.qtKey == qtKey) {
                return k.virtualKey;
            }
        }
    }
    if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)) {
        return qtKey; // the same codes
    }
    // F5 gives 116. F13 to F24 get codes 124 to 135 here, but mapKey has no event for them.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) {
        return 112 + (qtKey - Qt::Key_F1);
    }
    for (const KeyCode& k : kKeys) {
        if (k.qtKey == qtKey) {
            return k.virtualKey;
        }
    }
    return 0;
}

bool isSystemKey(int qtKey, Qt::KeyboardModifiers modifiers) {
    return (modifiers & Qt::AltModifier) || qtKey == Qt::Key_F10;
}

void zelKeyboard::addObserver(zelKeyObserver* observer) {
    // A second entry for the same observer would make it receive each event twice.
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) ==
                        m_observers.end()) {
        m_observers.push_back(observer);
    }
}

void zelKeyboard::removeObserver(zelKeyObserver* observer) {
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer),
                      m_observers.end());
}

bool zelKeyboard::isDown(int virtualKey) const {
    // The range check comes first, so a code outside the table reads as not down.
    return virtualKey >= 0 && virtualKey < 256 && m_down[static_cast<std::size_t>(virtualKey)];
}

void zelKeyboard::translateKeyMessage(Message message, int virtualKey) {
    // Drops the 0 that virtualKeyFor returns for an unknown key, and keeps the index within
    // m_down.
    if (virtualKey <= 0 || virtualKey >= 256) {
        return;
    }
    const auto index = static_cast<std::size_t>(virtualKey);
    const bool down = message == keyDown;
    if (m_down[index] == down) {
        return; // auto-repeat, or a release of a key not down
    }
    const Mapped mapped = mapKey(virtualKey);
    // Returns before the flag is set, so m_down holds only keys that observers can hear about.
    if (mapped.word == Word::none) {
        return;
    }
    // Set before the observers are called, so isDown already gives the new state inside onKey.
    // Keys with one code share one flag, as Return and the pad's Enter do with 13.
    m_down[index] = down;
    zelKeyEvent event;
    switch (mapped.word) {
    // The conditional picks the field to assign. Home going down is code 36, action 13, and so
    // sets actionKeyPress to 13.
    case Word::character: (down ? event.keyPress : event.keyRelease) = mapped.value; break;
    case Word::action: (down ? event.actionKeyPress : event.actionKeyRelease) = mapped.value; break;
    case Word::shift: event.shift = down ? zelKeyEvent::pressed : zelKeyEvent::released; break;
    case Word::control: event.control = down ? zelKeyEvent::pressed : zelKeyEvent::released; break;
    case Word::none: break;
    }
    // An observer that another one removes during this loop is still in the copy and still gets
    // the event, so it must stay alive until the loop ends.
    const std::vector<zelKeyObserver*> observers = m_observers;
    for (zelKeyObserver* observer : observers) {
        observer->onKey(event);
    }
}

void zelKeyboard::translateKeyEvent(const QKeyEvent& event) {
    // Qt can report a held key as repeated release and press pairs. The release would clear the
    // flag and the press set it again, so m_down alone could not hide the repeat.
    if (event.isAutoRepeat()) {
        return;
    }
    // QKeyEvent also carries other types, such as ShortcutOverride, which would otherwise be taken
    // as a key up below.
    if (event.type() != QEvent::KeyPress && event.type() != QEvent::KeyRelease) {
        return;
    }
    translateKeyMessage(event.type() == QEvent::KeyPress ? keyDown : keyUp,
                        virtualKeyFor(event.key(), event.modifiers()));
}
