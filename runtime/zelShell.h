#pragma once

#include <string>
#include <vector>

// Connections to the desktop: the user's browser, other programs and the per-user folder.
// The functions that report a result return 0 for success and 1 for failure.

// Opens an http, https or ftp URL in the user's browser: the commands of $BROWSER (a list
// separated by ":", where "%s" stands for the URL, which otherwise follows as its own argument),
// then xdg-open. The URL is always one argument of a program started without a shell; URLs of
// other schemes or with control characters are refused. 0 once a browser program was started.
int openUrlInBrowser(const char* url);

// Starts a program with its arguments (the first names the program, looked up in PATH) without
// a shell. With wait set, waits for it to end and stores its exit code (128 plus the signal
// number when a signal ended it) when exitCode is not null.
int runCommand(const std::vector<std::string>& arguments, bool wait, int* exitCode);

// The same for a command line: words separated by blanks; a word in double or single quotes
// may hold blanks. No other shell syntax applies.
int runCommand(const char* commandLine, bool wait, int* exitCode);

// The product's folder "Kemro" in the user's configuration folder ($XDG_CONFIG_HOME, or
// ~/.config), created with its parents when missing. out is unchanged on failure.
int getAppDataFolder(std::string& out);

// Joins two path parts with exactly one separator between them: "/" when either part holds a
// "/", else a back slash; a trailing separator of the other kind on the first part is replaced.
void joinPath(const std::string& first, const std::string& second, std::string& out);

// The words of a command line as runCommand reads them.
std::vector<std::string> splitCommandLine(const std::string& commandLine);
