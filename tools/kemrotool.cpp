// kemrotool: drives the engine from the command line for developers.

#include "tools/kemrotool.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::vector<kemroCommand>& commands() {
    static std::vector<kemroCommand> list;
    return list;
}

void printHelp() {
    std::printf("usage: kemrotool COMMAND [ARGUMENTS]\n\ncommands:\n");
    std::printf("  %-10s %-30s %s\n", "help", "", "show this text");
    for (const auto& command : commands())
        std::printf("  %-10s %-30s %s\n", command.name, command.usage, command.summary);
}

} // namespace

void registerCommand(const kemroCommand& command) {
    commands().push_back(command);
}

int failWith(const char* format, ...) {
    std::fputs("kemrotool: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0) {
        printHelp();
        return argc < 2 ? 1 : 0;
    }
    for (const auto& command : commands()) {
        if (std::strcmp(command.name, argv[1]) == 0)
            return command.run(argc - 1, argv + 1);
    }
    return failWith("unknown command \"%s\" (see kemrotool help)", argv[1]);
}

// Leaks of system libraries the leak checker cannot see freed: fontconfig keeps a buffer for the
// process, and the desktop bus library (loaded by the audio and window layers on a desktop) keeps
// its connection. Replaces the engine's weak default, which names fontconfig only.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
