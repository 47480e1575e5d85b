#pragma once

#include <set>
#include <string>
#include <vector>

// BT scene text read into a tree that two writers of the same scene agree on:
// fields sorted by name, routes as a set, comments and object
// descriptor commands dropped; numbers compare within a tolerance and script
// texts by their tokens.
namespace bt {

struct Element {
    enum class Kind { atom, string, node, use, field, list, buffer, command, routes, at };
    Kind kind = Kind::atom;
    std::string text;
    std::vector<Element> children;
    // A command buffer that the writer could not print matches any buffer.
    bool wildcard = false;
};

struct Document {
    std::vector<Element> items;
    // Node type names met anywhere in the text.
    std::set<std::string> nodeTypes;
    std::string error;
};

Document parse(const std::string& text);

// Empty when the two documents say the same; otherwise where they part.
std::string compare(const Document& expected, const Document& actual);

// The tokens of a script text without blanks, braces and semicolons, strings
// unquoted (writers differ in those only).
std::vector<std::string> scriptTokens(const std::string& source);

} // namespace bt
