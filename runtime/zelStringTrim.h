#pragma once

#include <string>

// Remove the leading or trailing characters for which isspace() holds; true
// when at least one was removed.
bool trimLeft(std::string& text);
bool trimRight(std::string& text);
