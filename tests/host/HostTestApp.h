#pragma once

#include "platform/com/zelComCreate.h"
#include "platform/com/zelDispatch.h"
#include "platform/registry/zelRegProfile.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// The player program's test process: fresh HOME and XDG folders (so a fresh registry store),
// the offscreen Qt platform, one QApplication, and the fake control registered under the
// player control's class, with the association check switched off unless a test turns it on.

namespace hostTest {

inline std::string& folder()
{
    static std::string path;
    return path;
}

inline void freshFolders()
{
    if (!folder().empty())
        return;
    char pattern[] = "/tmp/kemro-host-test-XXXXXX";
    if (!mkdtemp(pattern))
        std::abort();
    folder() = pattern;
    const std::string home = folder() + "/home";
    std::system(("mkdir -p '" + home + "'").c_str());
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder().c_str(), 1);
    std::atexit([] { std::system(("rm -rf '" + folder() + "'").c_str()); });
}

inline QApplication& app()
{
    freshFolders();
    static int argc = 1;
    static char name[] = "test_host";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Kept to the end of the process: destroyed among the exit handlers it would outlive Qt's
    // own statics.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

inline void registerFakeControl(bool checkAssociation = false)
{
    app();
    static bool done = false;
    if (!done) {
        ASSERT_EQ(zelComRegisterServerFile(KEMRO_HOST_FAKE_CONTROL, true), S_OK) << zelComLastError();
        done = true;
    }
    zelRegProfile("Kemro", "Kemro Lumora Player")
        .WriteProfileInt("Settings", "CheckFileAssociation", checkAssociation ? 1 : 0);
}

// Runs the event loop until done() holds or about ten seconds pass (a busy machine is slow,
// never this slow).
inline bool waitUntil(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Calls a member of the control (the fake's test members among them) by name.
inline zelVariant call(IDispatch* control, const std::string& name, std::vector<zelVariant> args = {},
                       WORD flags = DISPATCH_METHOD)
{
    zelVariant result;
    EXPECT_EQ(zelDispatchCall(control, name, flags, std::move(args), &result), S_OK) << name;
    return result;
}

inline std::string calls(IDispatch* control) { return call(control, "Calls", {}, DISPATCH_PROPERTYGET).text(); }

} // namespace hostTest
