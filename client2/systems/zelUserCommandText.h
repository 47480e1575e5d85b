#pragma once

#include "runtime/zelTypes.h"

#include <string>
#include <vector>

// The texts of user commands and ServerCommand nodes. Numbers are written and read in the C
// locale's form whatever locale the host gave the process (a host that takes the locale from the
// environment must not turn "2.000000" into "2,000000"), and no outside text is ever used as a
// format.
namespace zel::usercommand {

// "WORD" alone.
std::string text(const char* word);
// "WORD s" with s in six decimals, as "%s %f" writes in the C locale.
std::string text(const char* word, double seconds);
// "WORD s - e", both in six decimals.
std::string text(const char* word, double start, double stop);
// "WORD s" with the shortest decimal text that reads back to the same double ("PLAY 5",
// "PLAY 36000.25").
std::string shortestText(const char* word, double seconds);
// The number after the leading word of "WORD s ..."; false without one.
bool readSeconds(const char* text, double& seconds);
// The play state a text asks for, by its leading word, ignoring case: STOP 16, PAUSE 32,
// PLAY 8, SEEK 128, anything else 1.
zelInt32 playStateOf(const char* text);
// Whether the text's leading word is word, ignoring case.
bool hasWord(const char* text, const char* word);

// One command word of a ServerCommand text and the id after it.
struct ServerCommandPair {
    std::string word;
    zelInt32 id = 0;
};

// A ServerCommand text holds at most this many pairs; the rest is not read.
constexpr std::size_t maxServerCommandPairs = 1024;

// Reads "WORD id" pairs: words end at blanks or tabs, ids at blanks or semicolons (blanks, tabs
// and semicolons between tokens are skipped), a word without an id is dropped. 0; 7 for a text
// without any token or with an id that is not a decimal 32-bit integer.
int parseServerCommand(const char* text, std::vector<ServerCommandPair>& pairs);

} // namespace zel::usercommand
