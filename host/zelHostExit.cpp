/*
 * Delays the process's exit until a named thread has gone, by polling the thread names the kernel
 * lists under /proc/self/task. The exit handler registered here runs that wait for Qt's bus
 * thread.
 */
#include "host/zelHostExit.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace zelHostExit {

namespace {

// The longest thread name the kernel keeps.
constexpr std::size_t threadNameLimit = 15;

bool threadRunning(const char* name)
{
    // The kernel cuts names to this length, so a longer wanted name must be cut too or it would
    // never match.
    const std::string wanted = std::string(name).substr(0, threadNameLimit);
    DIR* tasks = ::opendir("/proc/self/task");
    // An unreadable list counts as "not running", which ends the wait.
    if (!tasks)
        return false;
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(tasks);
        if (!entry)
            break;
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
        FILE* comm = std::fopen(path.c_str(), "r");
        if (!comm)
            continue; // the thread went meanwhile
        char text[32] = {};
        if (std::fgets(text, sizeof text, comm)) {
            text[std::strcspn(text, "\n")] = '\0';
            found = wanted == text;
        }
        std::fclose(comm);
    }
    ::closedir(tasks);
    return found;
}

void awaitQtBusThread()
{
    awaitThreadGone(qtBusThreadName, 5000);
}

} // namespace

bool awaitThreadGone(const char* name, int maxMs)
{
    // One step is 1 ms, so the count of sleeps stands for milliseconds; with maxMs 0 there is one
    // look and no sleep.
    const timespec step{0, 1000000};
    for (int waited = 0; threadRunning(name); ++waited) {
        if (waited >= maxMs)
            return false;
        ::nanosleep(&step, nullptr);
    }
    return true;
}

void awaitQtBusThreadAtExit()
{
    std::atexit(awaitQtBusThread);
}

} // namespace zelHostExit
