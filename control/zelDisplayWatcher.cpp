/*
 * Folds Qt's screen signals into single calls of a callback. Each signal ends in changed(), which
 * arms a zero-delay timer unless one is pending, so three signals in a row give one call.
 */
#include "control/zelDisplayWatcher.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

zelDisplayWatcher::zelDisplayWatcher(std::function<void()> changed) : m_changed(std::move(changed))
{
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    QObject::connect(qApp, &QGuiApplication::screenAdded, &m_context, [this](QScreen* screen) {
        // The constructor's loop saw just the screens present then.
        watch(screen);
        this->changed();
    });
    QObject::connect(qApp, &QGuiApplication::screenRemoved, &m_context,
                     [this](QScreen*) { this->changed(); });
}

zelDisplayWatcher::~zelDisplayWatcher() = default;

void zelDisplayWatcher::watch(QScreen* screen)
{
    QObject::connect(screen, &QScreen::geometryChanged, &m_context, [this] { changed(); });
}

void zelDisplayWatcher::changed()
{
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, &m_context, [this] {
        // Cleared before the callback, so a change during it arms another call.
        m_pending = false;
        m_changed();
    });
}
