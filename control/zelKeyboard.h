#pragma once

// Keys from the player control's window to the engine's key observers.
//
// virtualKeyFor maps a Qt key (with the keypad modifier telling the numeric pad's keys apart)
// to the classic virtual-key code the key tables below speak; shifted punctuation maps to its
// key on a US layout; 0 for a key without a code. isSystemKey says whether a key press is a
// system key: Alt held, or F10.
//
// zelKeyboard records which keys are down (one flag per virtual-key code) and turns key-down and
// key-up messages into zelKeyEvents for its observers: a key already down (auto-repeat) gives
// nothing, a key up that is not down gives nothing; F1-F12, Home, End, PageUp, PageDown and the
// arrows are action keys 1-20; Shift and Control change their modifier state; letters, digits,
// Return (10), Backspace, Tab, Escape, Space, the numeric pad's digits and operators, Insert
// (155), Delete (127) and the punctuation keys are characters; every other key (Alt, Caps Lock,
// the Windows keys, ...) gives nothing and stays not down. Observers are called with a copy of
// the list, so they may register or unregister while called. translateKeyEvent takes a Qt key
// event, drops Qt's auto-repeat presses and releases, and translates the rest.
// All of it runs on the window thread.

#include "client2/systems/zelKeyManager.h"
#include "runtime/zelTypes.h"

#include <Qt>

#include <array>
#include <vector>

class QKeyEvent;

int virtualKeyFor(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

bool isSystemKey(int qtKey, Qt::KeyboardModifiers modifiers);

class zelKeyboard {
public:
    enum Message { keyDown, keyUp };

    // No duplicates; null is ignored.
    void addObserver(zelKeyObserver* observer);
    void removeObserver(zelKeyObserver* observer);

    void translateKeyMessage(Message message, int virtualKey);
    void translateKeyEvent(const QKeyEvent& event);

    bool isDown(int virtualKey) const;

private:
    std::vector<zelKeyObserver*> m_observers;
    std::array<bool, 256> m_down{};
};
