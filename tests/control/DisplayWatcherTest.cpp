#include "control/zelDisplayWatcher.h"

#include "ControlTestApp.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

// A change of the display reaches the owner once, from the event loop, however many of the
// screens' signals it brings. The offscreen platform cannot change its screen's size, so the
// screen's own signal is raised as Qt raises it after a mode change.

TEST(DisplayWatcher, CallsOncePerChangeOfTheDisplay)
{
    controlTestApp();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    int calls = 0;
    {
        zelDisplayWatcher watcher([&calls] { ++calls; });
        emit screen->geometryChanged(QRect(0, 0, 1024, 768));
        emit screen->geometryChanged(QRect(0, 0, 1024, 768));
        EXPECT_EQ(calls, 0); // not from inside the signal
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, 1);
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, 1);
        emit screen->geometryChanged(screen->geometry());
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, 2);
        emit screen->geometryChanged(screen->geometry());
    }
    // Gone with its owner: a change pending then calls nobody.
    QCoreApplication::processEvents();
    emit screen->geometryChanged(screen->geometry());
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 2);
}
