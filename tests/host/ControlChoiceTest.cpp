#include "host/CKemroLogWindow.h"
#include "host/CKemroTerminalApp.h"
#include "host/CMainFrame.h"
#include "host/CSplashWnd.h"
#include "control/zelPlayerControlIds.h"
#include "host/zelHostIds.h"
#include "platform/registry/zelRegistry.h"
#include "tests/host/HostTestApp.h"

#include <QPlainTextEdit>

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

// Which control the program runs: the one beside it rather than another build's the store names,
// with the store made to name it and the file it came from in the log window; a stand-in
// registered for the class is left as it is.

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

// A copy of the fake control under the control's file name in a folder of its own, registered
// by its own DllRegisterServer when asked.
std::string controlIn(const std::string& name, bool registerIt)
{
    const std::string build = folder() + "/" + name;
    const std::string file = build + "/libkemroctl.so";
    EXPECT_EQ(std::system(("mkdir -p '" + build + "' && cp '" KEMRO_HOST_FAKE_CONTROL "' '" + file + "'").c_str()), 0);
    if (registerIt) {
        void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << dlerror();
        auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
        EXPECT_EQ(registerServer ? registerServer() : E_FAIL, S_OK);
    }
    return file;
}

std::string startFrom(const std::string& programFolder)
{
    CKemroTerminalApp app(std::vector<std::string>{}, programFolder + "/kemrohost");
    EXPECT_EQ(app.initInstance(), 0);
    const std::string logged =
        app.frame() ? app.frame()->logWindow()->edit()->toPlainText().toStdString() : "";
    if (app.frame())
        app.frame()->close();
    return logged;
}

TEST(ControlChoice, RunsTheControlBesideTheProgramRatherThanAnotherBuildsAndSaysWhichFile)
{
    registerFakeControl();
    CSplashWnd::enable(false);
    // The first build registered its control; another build of the program has its own.
    const std::string first = controlIn("first-build", true);
    const std::string own = controlIn("other-build", false);
    ASSERT_EQ(registeredControl(), first);
    ASSERT_FALSE(mapped(own));

    const std::string logged = startFrom(folder() + "/other-build");
    EXPECT_EQ(registeredControl(), own);
    EXPECT_TRUE(mapped(own));
    EXPECT_NE(logged.find("Player control: " + own + "\n"), std::string::npos) << logged;

    // A build moved away: the store names a file that is gone.
    const std::string moved = controlIn("moved-build", true);
    ASSERT_EQ(registeredControl(), moved);
    ASSERT_EQ(std::remove(moved.c_str()), 0);
    startFrom(folder() + "/other-build");
    EXPECT_EQ(registeredControl(), own);

    // Without a control beside it, the program runs the registered one.
    startFrom(folder() + "/bin");
    EXPECT_EQ(registeredControl(), own);
}

TEST(ControlChoice, LeavesAStandInRegisteredForTheClassAsItIs)
{
    registerFakeControl();
    CSplashWnd::enable(false);
    const std::string beside = controlIn("build", false);
    const std::string logged = startFrom(folder() + "/build");
    EXPECT_EQ(registeredControl(), KEMRO_HOST_FAKE_CONTROL);
    EXPECT_FALSE(mapped(beside));
    EXPECT_NE(logged.find(std::string("Player control: ") + KEMRO_HOST_FAKE_CONTROL + "\n"),
              std::string::npos)
        << logged;
}
