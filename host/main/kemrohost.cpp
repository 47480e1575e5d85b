// kemrohost: the stand-alone player. It hosts the player control and plays the file or URL
// given on its command line.

#include "host/CKemroTerminalApp.h"
#include "host/zelDisplayCheck.h"
#include "host/zelHostExit.h"

#include <QApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string programPath(const char* argv0)
{
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0)
        return std::string(buffer, static_cast<std::size_t>(n));
    return argv0 ? argv0 : "kemrohost";
}

// How long Qt may take to open the display before the program gives up on it.
constexpr int displayWaitMs = 60000;

// Qt ends the process when it finds no display; say so in one line first.
bool haveDisplay()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0 &&
        std::strncmp(platform, "wayland", 7) != 0)
        return true;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (display && *display) || (wayland && *wayland);
}

} // namespace

// Under the leak checker: the desktop bus and font libraries Qt loads keep buffers until the
// process ends, which are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }

int main(int argc, char** argv)
{
    if (!haveDisplay()) {
        std::fprintf(stderr, "kemrohost: no display (DISPLAY is not set)\n");
        return 2;
    }
    // A display that is named but cannot be used (no X server there, no Qt plugin for it) would
    // end the program in Qt, with a core dump: one line instead.
    const zelDisplayCheck display = zelCheckDisplay(argc, argv, displayWaitMs);
    if (!display.usable) {
        std::fprintf(stderr, "%s\n", zelDisplayFailureLine("kemrohost", display).c_str());
        return 2;
    }
    // The control is loaded while the program has one thread, before QApplication starts Qt's:
    // the engine inside it writes the environment as it loads.
    const std::string program = programPath(argv[0]);
    CKemroTerminalApp::loadControl(program);
    zelHostExit::awaitQtBusThreadAtExit();
    std::vector<std::string> args(argv + 1, argv + argc);
    QApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("Kemro Lumora Player"));
    CKemroTerminalApp app(args, program);
    if (const int code = app.initInstance())
        return code;
    return application.exec();
}
