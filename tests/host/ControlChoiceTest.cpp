#include "host/CKemroLogWindow.h"
#include "host/CKemroTerminalApp.h"
#include "host/CMainFrame.h"
#include "host/CSplashWnd.h"
#include "control/zelPlayerControlIds.h"
#include "host/zelHostIds.h"
#include "platform/registry/zelRegistry.h"
#include "tests/host/HostTestApp.h"

#include <QPlainTextEdit>

#include <fstream>
#include <sstream>
#include <string>

// Which control the program runs: the one beside it, whatever control the store names, with
// the store made to name it and the file it came from in the log window.

namespace {

using namespace hostTest;

std::string registeredControl()
{
    HKEY key = nullptr;
    const std::string name = "CLSID\\" + zelGuidToString(CLSID_MP4Player) + "\\InprocServer32";
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<none>";
    char buffer[4096];
    DWORD size = sizeof buffer;
    const LONG result =
        RegQueryValueEx(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? std::string(buffer) : "<none>";
}

bool mapped(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
            return true;
    return false;
}

} // namespace

TEST(ControlChoice, RunsTheControlBesideTheProgramAndSaysWhichFile)
{
    registerFakeControl();
    CSplashWnd::enable(false);
    // Another build of the program: its own folder, its own control; the store names the first.
    const std::string build = folder() + "/other-build";
    ASSERT_EQ(std::system(("mkdir -p '" + build + "' && cp '" KEMRO_HOST_FAKE_CONTROL "' '" + build +
                           "/libkemroctl.so'")
                              .c_str()),
              0);
    const std::string own = build + "/libkemroctl.so";
    ASSERT_EQ(registeredControl(), KEMRO_HOST_FAKE_CONTROL);
    ASSERT_FALSE(mapped(own));

    auto app = std::make_unique<CKemroTerminalApp>(std::vector<std::string>{}, build + "/kemrohost");
    ASSERT_EQ(app->initInstance(), 0);
    EXPECT_EQ(registeredControl(), own);
    EXPECT_TRUE(mapped(own));
    const std::string logged = app->frame()->logWindow()->edit()->toPlainText().toStdString();
    EXPECT_NE(logged.find("Player control: " + own + "\n"), std::string::npos) << logged;

    // A program without a control beside it runs the registered one.
    app->frame()->close();
    app = std::make_unique<CKemroTerminalApp>(std::vector<std::string>{}, folder() + "/bin/kemrohost");
    ASSERT_EQ(app->initInstance(), 0);
    EXPECT_EQ(registeredControl(), own);
    app->frame()->close();
}
