#include "control/zelControlKeyRouter.h"

#include "control/zelKeyboard.h"

namespace {

bool isLeaveKey(int qtKey) {
    return qtKey == Qt::Key_Escape || qtKey == Qt::Key_Alt || qtKey == Qt::Key_AltGr ||
           qtKey == Qt::Key_Meta || qtKey == Qt::Key_Super_L || qtKey == Qt::Key_Super_R;
}

bool isEnter(int qtKey) {
    return qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter;
}

} // namespace

zelControlKeyRouter::Action zelControlKeyRouter::keyPress(int qtKey,
                                                          Qt::KeyboardModifiers modifiers,
                                                          bool autoRepeat,
                                                          const Display& display) {
    const bool inFullScreen = display.fullScreen && !display.switching;
    // Alt going down again begins another chord: the mark was for the one that left full screen,
    // whose Enter may never have come here (it went to the full-screen window as that went).
    if (qtKey == Qt::Key_Alt && !autoRepeat && !inFullScreen) {
        m_swallow = false;
    }
    if (!isSystemKey(qtKey, modifiers)) {
        if (isLeaveKey(qtKey)) {
            return inFullScreen ? sendFullScreen : nothing;
        }
        return forward;
    }
    if (autoRepeat) {
        return nothing;
    }
    const bool alt = modifiers & Qt::AltModifier;
    if (qtKey == Qt::Key_F4 && alt) {
        return display.pip ? leavePipAndClose : nothing;
    }
    if (isEnter(qtKey) && alt) {
        if (m_swallow) {
            m_swallow = false;
            return nothing;
        }
        return display.switching ? nothing : sendFullScreen;
    }
    if (inFullScreen) {
        m_swallow = true;
        return postFullScreen;
    }
    return nothing;
}

zelControlKeyRouter::Action zelControlKeyRouter::keyRelease(int qtKey,
                                                            Qt::KeyboardModifiers modifiers,
                                                            const Display&) {
    // The chord is over with Alt's release.
    if (qtKey == Qt::Key_Alt) {
        m_swallow = false;
    }
    if (isLeaveKey(qtKey) || isSystemKey(qtKey, modifiers)) {
        return nothing;
    }
    return forward;
}
