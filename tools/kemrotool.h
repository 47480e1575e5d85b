#pragma once

// Subcommands of the developer program. Each lives in its own source file and
// registers itself with a static kemroCommandRegistrar.
//
// The program checks a subcommand's arguments before it runs: -h or --help prints its usage on
// standard output (exit 0, nothing run); an option it does not take prints its usage on standard
// error (exit 2). An argument that starts with "-" and a letter is an option; "-" alone, a
// negative number and every argument after "--" (which the subcommand does not see) are not.
struct kemroCommand {
    const char* name;
    const char* usage;                 // arguments, e.g. "FILE.mp4"
    const char* summary;               // one line for `kemrotool help`
    int (*run)(int argc, char** argv); // argv[0] is the subcommand's name
    // The options it takes, separated by blanks, each followed by "=" when the next argument is
    // its value: "--seconds= --window".
    const char* options = "";
};

void registerCommand(const kemroCommand& command);

// Reports a bad input: one line on standard error, exit code 1.
int failWith(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct kemroCommandRegistrar {
    explicit kemroCommandRegistrar(const kemroCommand& command) { registerCommand(command); }
};

// Animates a TimeSensor -> PositionInterpolator -> Transform scene built in code, one line per
// tick of stepMs up to endMs; 0 on success.
int animateDemoScene(long long stepMs, long long endMs);
