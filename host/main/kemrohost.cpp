// kemrohost: the stand-alone player. It hosts the player control and plays the file or URL
// given on its command line.

#include "host/CKemroTerminalApp.h"

#include <QApplication>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// Qt's D-Bus connection thread. Qt starts it as soon as the first window is built, bus or no
// bus (its accessibility bridge and the menu bar's global-menu probe both look for the session
// bus), and ends it only among the exit's clean-ups, whose wait returns once the thread has left
// its event loop: the thread then still takes down its thread-specific data (its event loop's
// context among it) while the exit goes on. A leak check at the exit that meets it half-way
// cannot read what only that thread still points to, and reports it as lost.
constexpr char qtBusThreadName[] = "QDBusConnection"; // the name as the kernel keeps it

bool qtBusThreadRunning()
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
        if (FILE* comm = std::fopen(path.c_str(), "r")) {
            char name[32] = {};
            if (std::fgets(name, sizeof name, comm))
                found = std::strncmp(name, qtBusThreadName, sizeof qtBusThreadName - 1) == 0;
            std::fclose(comm);
        }
        if (found)
            break;
    }
    ::closedir(tasks);
    return found;
}

// Registered before Qt exists, so it runs after Qt's own clean-ups and before the checks that
// come last at an exit (the leak checker's among them): the exit goes on once the thread has
// gone, or after 5 s.
void awaitQtBusThreadEnd()
{
    const timespec step{0, 1000000};
    for (int i = 0; i < 5000 && qtBusThreadRunning(); ++i)
        ::nanosleep(&step, nullptr);
}

} // namespace

// Under the leak checker: the desktop bus and font libraries Qt loads keep buffers until the
// process ends, which are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }

int main(int argc, char** argv)
{
    std::atexit(awaitQtBusThreadEnd);
    if (!haveDisplay()) {
        std::fprintf(stderr, "kemrohost: no display (DISPLAY is not set)\n");
        return 2;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    QApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("Kemro Lumora Player"));
    CKemroTerminalApp app(args, programPath(argv[0]));
    if (const int code = app.initInstance())
        return code;
    return application.exec();
}
