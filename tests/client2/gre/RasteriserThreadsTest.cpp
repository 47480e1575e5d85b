// Where Mesa's software renderer rasterises in a program that links the engine: on the thread
// that draws (no rasteriser thread of its own) unless the program's environment gives
// LP_NUM_THREADS, whose number it keeps. Each case runs this test program anew with the
// environment of the case, as the engine makes its choice when the program loads; the program
// draws a frame on a thread of its own (as the render thread does) and tells what it found.

#include "client2/engine/zelWidget.h"
#include "client2/gre/zelD3DRenderingEngine.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr const char* childMark = "KEMRO_RASTERISER_TEST_CHILD";
constexpr const char* childTest = "RasteriserThreads.DrawsAndTells";

// The process's threads that are the software renderer's rasterisers ("llvmpipe-0"...).
int rasteriserThreads() {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind("llvmpipe-", 0) == 0)
            ++count;
    }
    closedir(tasks);
    return count;
}

struct Told {
    bool drawn = false;
    std::string setting;  // LP_NUM_THREADS as the program had it after loading, "unset" if none
    int rasterisers = -1; // while the engine's device is open
};

// Runs this program's DrawsAndTells alone, with LP_NUM_THREADS given (nullptr: not at all).
Told runDrawing(const char* given) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "LP_NUM_THREADS=", 15) != 0)
            variables.emplace_back(*variable);
    }
    variables.push_back(std::string(childMark) + "=1");
    if (given != nullptr)
        variables.push_back(std::string("LP_NUM_THREADS=") + given);
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string filter = std::string("--gtest_filter=") + childTest;
    char program[] = "/proc/self/exe";
    char* argv[] = {program, filter.data(), nullptr};

    Told told;
    int out[2];
    if (pipe(out) != 0)
        return told;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execve(program, argv, envp.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    const size_t line = text.find("RASTERISER ");
    if (line == std::string::npos)
        return told;
    char setting[64] = {};
    int rasterisers = -1;
    if (std::sscanf(text.c_str() + line, "RASTERISER setting=%63s rasterisers=%d", setting,
                    &rasterisers) == 2) {
        told.drawn = true;
        told.setting = setting;
        told.rasterisers = rasterisers;
    }
    return told;
}

} // namespace

// The program run by the cases below: one frame drawn off screen on a thread of its own, then
// one line on standard output. Skips when run otherwise.
TEST(RasteriserThreads, DrawsAndTells) {
    if (std::getenv(childMark) == nullptr)
        GTEST_SKIP() << "run by RasteriserThreads.KeepsTheNumberGivenElseDrawsOnTheRenderThread";
    const char* setting = std::getenv("LP_NUM_THREADS");
    const std::string settingText = setting != nullptr ? setting : "unset";
    bool drawn = false;
    int rasterisers = -1;
    std::thread render([&] {
        zelOffscreenWidget widget{64, 48};
        zelD3DRenderingEngine engine;
        if (!engine.init(&widget, 64, 48, false))
            return;
        engine.setClearColor(0, 0, 0, 1);
        drawn = engine.startScene() && engine.clear(greClearColor | greClearDepth) &&
                engine.finishScene();
        engine.present();
        rasterisers = rasteriserThreads();
    });
    render.join();
    if (!drawn)
        GTEST_SKIP() << "no EGL display for off-screen drawing";
    std::printf("RASTERISER setting=%s rasterisers=%d\n", settingText.c_str(), rasterisers);
    std::fflush(stdout);
}

TEST(RasteriserThreads, KeepsTheNumberGivenElseDrawsOnTheRenderThread) {
    const Told kept = runDrawing("3");
    if (!kept.drawn)
        GTEST_SKIP() << "no EGL display for off-screen drawing";
    EXPECT_EQ(kept.setting, "3");
    if (kept.rasterisers == 0)
        GTEST_SKIP() << "3 rasteriser threads asked for, none started: the GL is not Mesa's "
                        "software renderer";
    EXPECT_EQ(kept.rasterisers, 3);

    const Told chosen = runDrawing(nullptr);
    ASSERT_TRUE(chosen.drawn);
    EXPECT_EQ(chosen.setting, "0");
    EXPECT_EQ(chosen.rasterisers, 0);
}
