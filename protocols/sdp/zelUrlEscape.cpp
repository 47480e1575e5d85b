/*
 * Percent-escapes text for URLs and reverses it, byte by byte, whatever the character encoding.
 * "%" and "+" are themselves escaped, so urlUnescape gives back exactly what urlEscape was given.
 */
#include "protocols/sdp/zelUrlEscape.h"

#include <cstring>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool keptAsIs(char c) {
    // strchr also finds the zero that ends its string, so without the test for 0 a zero byte would
    // pass unescaped.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr("$&,/:;=?@", c));
}

} // namespace

std::string urlEscape(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (keptAsIs(c)) {
            out += c;
        } else {
            // As a signed char, 0xE9 would give a negative index; as a byte it gives "%e9".
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out;
}

std::string urlUnescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Fewer than two characters follow the "%": "ab%4" ends as "ab".
            if (text.size() - i < 3)
                break;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0)
                break;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}
