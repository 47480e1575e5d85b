/*
 * Allocates length-prefixed UTF-16 strings and converts between them and UTF-8. An allocated
 * string is one malloc block of 4 length bytes, the text and a NUL, and callers hold a pointer to
 * the text, so freeing and measuring step back 4 bytes. Both conversion directions go through code
 * points and put U+FFFD in place of malformed input instead of failing.
 */
#include "platform/com/zelBstr.h"

#include <cstdlib>
#include <cstring>

namespace {

// Needs a non-null pointer made by SysAllocStringLen, as the prefix is read from just before the
// text. memcpy avoids reading it through a pointer of another type.
std::uint32_t storedBytes(BSTR text)
{
    std::uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<const char*>(text) - 4, 4);
    return bytes;
}

// Expects c to be at most 0x10FFFF and no surrogate, which zelBstrToUtf8 ensures. U+20AC, for
// example, becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    // Keeps prefix, text and NUL together within 32 bits: the largest length, 2147483644, needs
    // 4294967294 bytes.
    if (length > (0xFFFFFFFFu - 6) / 2)
        return nullptr;
    const std::uint32_t bytes = length * 2;
    char* block = static_cast<char*>(std::malloc(4 + std::size_t{bytes} + 2));
    if (!block)
        return nullptr;
    std::memcpy(block, &bytes, 4);
    BSTR result = reinterpret_cast<BSTR>(block + 4);
    // A null text gives a zeroed string of the requested length for the caller to fill. Given text
    // is copied by count, so embedded NULs survive.
    if (text)
        std::memcpy(result, text, bytes);
    else
        std::memset(result, 0, bytes);
    result[length] = 0;
    return result;
}

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text)
        return nullptr;
    UINT length = 0;
    while (text[length])
        ++length;
    return SysAllocStringLen(text, length);
}

void SysFreeString(BSTR text)
{
    if (text)
        std::free(reinterpret_cast<char*>(text) - 4);
}

UINT SysStringLen(BSTR text) { return text ? storedBytes(text) / 2 : 0; }

std::u16string zelUtf8ToUtf16(const std::string& text)
{
    std::u16string out;
    // Enough for the whole result, since no input byte yields more than one UTF-16 unit; four
    // bytes become at most two.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        char32_t c = 0xFFFD;
        std::size_t extra = 0;
        // Smallest code point that needs this many bytes. It exposes overlong forms such as C0 80,
        // which would otherwise decode to 0.
        char32_t minimum = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
            minimum = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
            minimum = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
            minimum = 0x10000;
        } else {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k <= extra; ++k) {
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80)
                break;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        if (k <= extra) {
            out += u'\uFFFD';
            // k counts the lead byte and the valid continuation bytes, so decoding resumes at the
            // byte that broke the sequence: E2 82 41 gives U+FFFD and then "A".
            i += k;
            continue;
        }
        i += extra + 1;
        if ((extra && c < minimum) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string zelBstrToUtf8(BSTR text, UINT length)
{
    std::string out;
    if (!text)
        return out;
    out.reserve(length);
    for (UINT i = 0; i < length; ++i) {
        char32_t c = text[i];
        // The bound check comes before text[i + 1] is read, so a high surrogate in last place
        // counts as unpaired and becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::string zelBstrToUtf8(const OLECHAR* text)
{
    if (!text)
        return std::string();
    UINT length = 0;
    while (text[length])
        ++length;
    return zelBstrToUtf8(const_cast<BSTR>(text), length);
}

std::string zelUtf16ToUtf8(const std::u16string& text)
{
    // The cast only satisfies the parameter type: the callee neither writes the text nor looks for
    // a length prefix.
    return zelBstrToUtf8(const_cast<BSTR>(text.data()), static_cast<UINT>(text.size()));
}

// The caller owns the result and frees it with SysFreeString. An empty text gives an allocated
// empty string; null means the allocation failed.
BSTR zelBstrFromUtf8(const std::string& text)
{
    const std::u16string wide = zelUtf8ToUtf16(text);
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}
