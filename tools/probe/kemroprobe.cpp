// kemroprobe: hosts one control and drives it with commands read from standard input.
//
//   kemroprobe [--show]              run commands (see zelProbeHost.h and the usage text)
//   kemroprobe --register PATH       call the server's DllRegisterServer
//   kemroprobe --unregister PATH     call its DllUnregisterServer
// (RESULT and the HRESULT, a failure to load the server among them; exit 1 on a failure)
//
// On X11 the probe first makes sure the display's server answers a new connection: it exits 3
// when the server keeps silent for KEMROPROBE_DISPLAY_WAIT_MS (60000 by default). A display Qt
// cannot use (no X server there, no Qt plugin for it) is told in one line, with exit 2.

#include "host/zelDisplayCheck.h"
#include "platform/com/zelComCreate.h"
#include "platform/com/zelComTypes.h"
#include "tools/probe/zelProbeDisplay.h"
#include "tools/probe/zelProbeHost.h"
#include "tools/probe/zelProbeText.h"

#include <QApplication>


#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kUsage =
    "usage: kemroprobe [--show] < commands\n"
    "       kemroprobe --register|--unregister PATH\n"
    "commands: create CLSID|ProgID, bag NAME=VALUE..., activate, deactivate, resize W H,\n"
    "          put NAME VALUE, get NAME [ARGS], call NAME [ARGS], key KEY, press TEXT,\n"
    "          click TEXT, label NAME, screen-change,\n"
    "          expect EVENT [ARGS] [within MS], wait MS, release\n";

int registration(const char* path, bool doRegister)
{
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) {
        std::fprintf(stderr, "kemroprobe: no such server: %s\n", path);
        return 1;
    }
    const HRESULT hr = zelComRegisterServerFile(resolved, doRegister);
    std::printf("RESULT %s %s\n", doRegister ? "register" : "unregister", zelProbeHresult(hr).c_str());
    return FAILED(hr) ? 1 : 0;
}

// How long the display may take to answer, and Qt to open it: KEMROPROBE_DISPLAY_WAIT_MS, else
// a minute.
int displayWaitMs()
{
    if (const char* bound = std::getenv("KEMROPROBE_DISPLAY_WAIT_MS"))
        return std::max(1, std::atoi(bound));
    return 60000;
}

// Before Qt connects to the X server (a wait without limit): the server must answer a connection
// within a bound, asked again on new connections while it stays silent. False, with the reason on
// standard error, when it never answered. Other platforms and displays Qt reports on itself.
bool displayAnswers(const char* platform)
{
    const char* wanted = platform ? platform : std::getenv("QT_QPA_PLATFORM");
    if (wanted && *wanted && std::strncmp(wanted, "xcb", 3) != 0)
        return true;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return true;
    const int totalMs = displayWaitMs();
    if (zelProbeWaitForDisplay(display, totalMs) != zelDisplayState::silent)
        return true;
    std::fprintf(stderr, "kemroprobe: the X server of display %s does not answer a new connection "
                         "within %d ms\n", display, totalMs);
    return false;
}

} // namespace

// Under the leak checker: the desktop bus library Qt loads keeps one buffer until the process
// ends, which is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv)
{
    bool show = false;
    const char* platform = nullptr;
    for (int i = 1; i < argc; ++i) {
        if ((!std::strcmp(argv[i], "--register") || !std::strcmp(argv[i], "--unregister")) && i + 1 < argc && argc == 3)
            return registration(argv[i + 1], !std::strcmp(argv[i], "--register"));
        if (!std::strcmp(argv[i], "--show")) {
            show = true;
        } else if (!std::strcmp(argv[i], "--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (argv[i][0] == '-' && std::strcmp(argv[i], "-platform") != 0) {
            std::fputs(kUsage, stderr);
            return 2;
        } else if (!std::strcmp(argv[i], "-platform")) {
            if (i + 1 < argc)
                platform = argv[i + 1];
            ++i; // Qt's own option
        }
    }
    if (!displayAnswers(platform))
        return 3;
    const zelDisplayCheck display = zelCheckDisplay(argc, argv, displayWaitMs());
    if (!display.usable) {
        std::fprintf(stderr, "%s\n", zelDisplayFailureLine("kemroprobe", display).c_str());
        return 2;
    }
    QApplication application(argc, argv);
    int code = 0;
    {
        zelProbeHost host(show);
        host.start();
        application.exec();
        code = host.exitCode();
    }
    return code;
}
