#pragma once

#include <string>

// Letters, digits and $ & , / : ; = ? @ stay; every other byte becomes "%"
// and two lower-case hexadecimal digits.
std::string urlEscape(const std::string& text);

// "%" and two hexadecimal digits (either case) become that byte, "+" a blank;
// the text ends, keeping what was decoded, at a "%" without two hexadecimal
// digits after it.
std::string urlUnescape(const std::string& text);
