/*
 * Trims in place by counting the whitespace at one end and erasing it in a single step.
 */
#include "runtime/zelStringTrim.h"

#include <cctype>

namespace {

bool isSpace(char character) {
    // isspace() is undefined for negative values other than EOF, which a signed char could
    // produce.
    return std::isspace(static_cast<unsigned char>(character)) != 0;
}

} // namespace

bool trimLeft(std::string& text) {
    std::size_t count = 0;
    while (count < text.size() && isSpace(text[count]))
        ++count;
    text.erase(0, count);
    return count > 0;
}

bool trimRight(std::string& text) {
    std::size_t keep = text.size();
    while (keep > 0 && isSpace(text[keep - 1]))
        --keep;
    const bool removed = keep < text.size();
    text.erase(keep);
    return removed;
}
