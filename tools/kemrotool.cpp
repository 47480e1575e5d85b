// kemrotool: drives the engine from the command line for developers.

#include "tools/kemrotool.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<kemroCommand>& commands() {
    static std::vector<kemroCommand> list;
    return list;
}

void printHelp(std::FILE* out) {
    std::fprintf(out, "usage: kemrotool COMMAND [ARGUMENTS]\n       kemrotool COMMAND --help\n\n"
                      "commands:\n");
    std::fprintf(out, "  %-10s %-30s %s\n", "help", "", "show this text");
    for (const auto& command : commands())
        std::fprintf(out, "  %-10s %-30s %s\n", command.name, command.usage, command.summary);
}

void printUsage(std::FILE* out, const kemroCommand& command) {
    std::fprintf(out, "usage: kemrotool %s %s\n%s\n", command.name, command.usage, command.summary);
}

bool isHelp(const char* argument) {
    return std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0;
}

// Whether an argument is an option: "-" and a letter, or "--" and more.
bool looksLikeOption(const char* argument) {
    return argument[0] == '-' && (std::isalpha(static_cast<unsigned char>(argument[1])) ||
                                  (argument[1] == '-' && argument[2] != '\0'));
}

// Whether the command takes `option`, and whether a value follows it.
bool takes(const kemroCommand& command, const std::string& option, bool& withValue) {
    std::istringstream words(command.options != nullptr ? command.options : "");
    std::string word;
    while (words >> word) {
        const bool value = !word.empty() && word.back() == '=';
        if (value)
            word.pop_back();
        if (word == option) {
            withValue = value;
            return true;
        }
    }
    return false;
}

enum class Verdict { run, help, unknown };

// Looks at a subcommand's arguments (argv[0] its name) before it runs; `kept` gets the
// arguments it is to see: all but the first "--".
Verdict judge(const kemroCommand& command, int argc, char** argv, std::vector<char*>& kept,
              std::string& unknown) {
    kept.assign(argv, argv + 1);
    bool positional = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (!positional && std::strcmp(argument, "--") == 0) {
            positional = true;
            continue;
        }
        kept.push_back(argv[i]);
        if (positional || !looksLikeOption(argument))
            continue;
        if (isHelp(argument))
            return Verdict::help;
        bool withValue = false;
        if (!takes(command, argument, withValue)) {
            unknown = argument;
            return Verdict::unknown;
        }
        if (withValue && i + 1 < argc)
            kept.push_back(argv[++i]);
    }
    kept.push_back(nullptr);
    return Verdict::run;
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
    if (argc < 2) {
        printHelp(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "help") == 0 || isHelp(argv[1])) {
        printHelp(stdout);
        return 0;
    }
    for (const auto& command : commands()) {
        if (std::strcmp(command.name, argv[1]) != 0)
            continue;
        std::vector<char*> kept;
        std::string unknown;
        switch (judge(command, argc - 1, argv + 1, kept, unknown)) {
        case Verdict::help:
            printUsage(stdout, command);
            return 0;
        case Verdict::unknown:
            std::fprintf(stderr, "kemrotool %s: unknown option \"%s\"\n", command.name,
                         unknown.c_str());
            printUsage(stderr, command);
            return 2;
        case Verdict::run:
            break;
        }
        return command.run(static_cast<int>(kept.size()) - 1, kept.data());
    }
    return failWith("unknown command \"%s\" (see kemrotool help)", argv[1]);
}

// Leaks of system libraries the leak checker cannot see freed: fontconfig keeps a buffer for the
// process, and the desktop bus library (loaded by the audio and window layers on a desktop) keeps
// its connection. Replaces the engine's weak default, which names fontconfig only.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
