#pragma once

// Tells its owner once per change of the display: a screen's size or depth changing, a screen
// coming or going. Qt reports one change of the display as several signals (each screen's
// geometry, a screen added); those of one pass of the event loop make one call. Window thread
// only; the call comes from the event loop, never from inside the signal.

#include <QObject>

#include <functional>

class QScreen;

class zelDisplayWatcher {
public:
    explicit zelDisplayWatcher(std::function<void()> changed);
    ~zelDisplayWatcher();
    zelDisplayWatcher(const zelDisplayWatcher&) = delete;
    zelDisplayWatcher& operator=(const zelDisplayWatcher&) = delete;

private:
    void watch(QScreen* screen);
    void changed();

    std::function<void()> m_changed;
    QObject m_context; // the connections end with it
    bool m_pending = false;
};
