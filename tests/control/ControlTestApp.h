#pragma once

#include <QApplication>

#include <cstdlib>

// One QApplication for the whole test program, made on first use and never destroyed. Unless the
// environment names a platform it runs on Qt's offscreen one, which needs no X server.
inline QApplication* controlTestApp() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return existing;
    }
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    static int argc = 1;
    static char name[] = "test_control";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process: destroying it among the exit handlers would run after Qt's
    // own statics are gone.
    static QApplication* app = new QApplication(argc, argv);
    return app;
}
