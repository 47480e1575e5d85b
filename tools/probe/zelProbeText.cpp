/*
 * Turns lines of probe commands into tokens, values and key records, and turns values and status
 * codes back into printable text. The splitter keeps quotes and escapes in its tokens, and the
 * value parser needs them: a leading quote is how it tells text from a number. Escapes are
 * resolved only there, by the same unescape rules that the quoting function writes for, so quoted
 * text reads back to the same bytes. The functions share no state and report bad input by
 * returning false.
 */
#include "tools/probe/zelProbeText.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>

namespace {

// Compares byte by byte through tolower. The casts to unsigned char are required, since passing a
// negative char to the ctype functions is undefined.
bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Resolves the escapes in the text between the quotes. A lone backslash at the end or an unknown
// escape returns false, with out holding what was decoded so far.
bool unescape(const std::string& body, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= body.size())
            return false;
        const char e = body[i];
        switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case '\'': out += '\''; break;
        case 'x': {
            int value = 0;
            std::size_t digits = 0;
            // Takes at most two hex digits, unlike C, so \x414 is the byte 0x41 followed by the
            // character 4.
            while (digits < 2 && i + 1 < body.size() && std::isxdigit(static_cast<unsigned char>(body[i + 1]))) {
                value = value * 16 + std::stoi(std::string(1, body[++i]), nullptr, 16);
                ++digits;
            }
            if (!digits)
                return false;
            out += static_cast<char>(value);
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                int value = e - '0';
                // Up to two more octal digits follow the first: \101 gives 1, 8, then 65, which is
                // A. Three digits can exceed a byte, so the result is masked: \777 is 511 and
                // becomes 255.
                for (int k = 0; k < 2 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7'; ++k)
                    value = value * 8 + (body[++i] - '0');
                out += static_cast<char>(value & 0xFF);
                break;
            }
            return false;
        }
    }
    return true;
}

} // namespace

// Walks the line with two flags, one for being inside a token and one for being inside quotes.
// Quotes may start mid-token, so a"b c"d stays one token. On false, tokens still holds those
// completed before the open quote.
bool zelProbeSplit(const std::string& line, std::vector<std::string>& tokens)
{
    tokens.clear();
    std::string current;
    bool inToken = false;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            current += c;
            if (c == '\\' && i + 1 < line.size())
                current += line[++i];
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (inToken)
                tokens.push_back(current);
            current.clear();
            inToken = false;
            continue;
        }
        inToken = true;
        current += c;
        if (c == '"')
            quoted = true;
    }
    if (quoted)
        return false;
    if (inToken)
        tokens.push_back(current);
    return true;
}

// Tries quoted text, then an integer, then a real number, and falls back to plain text. A number
// counts only if it uses up the whole token, so 12 is an integer, 1.5 a real and 12px text.
bool zelProbeParseValue(const std::string& token, zelVariant& value)
{
    if (!token.empty() && token.front() == '"') {
        std::string text;
        if (token.size() < 2 || token.back() != '"' || !unescape(token.substr(1, token.size() - 2), text))
            return false;
        value = zelVariant::fromText(text);
        return true;
    }
    const char* first = token.data();
    const char* last = token.data() + token.size();
    long long integer = 0;
    auto parsed = std::from_chars(first, last, integer);
    if (!token.empty() && parsed.ec == std::errc() && parsed.ptr == last) {
        if (integer >= std::numeric_limits<LONG>::min() && integer <= std::numeric_limits<LONG>::max())
            value = zelVariant::fromI4(static_cast<LONG>(integer));
        else
            value = zelVariant::fromR8(static_cast<double>(integer));
        return true;
    }
    // Also reached by integers too large for long long, whose integer parse fails with a range
    // error.
    double number = 0;
    auto real = std::from_chars(first, last, number);
    if (!token.empty() && real.ec == std::errc() && real.ptr == last) {
        value = zelVariant::fromR8(number);
        return true;
    }
    value = zelVariant::fromText(token);
    return true;
}

std::string zelProbeQuote(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                char escaped[8];
                // Always writes three octal digits, the most that unescape reads, so a digit that
                // follows is not absorbed: byte 1 before a 7 becomes \0017. Bytes from 0x80 up are
                // copied unchanged, which keeps UTF-8 intact.
                std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned char>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string zelProbeFormat(const VARIANT& value)
{
    switch (value.vt) {
    case VT_EMPTY: return "";
    case VT_I4: return std::to_string(value.lVal);
    case VT_UI4: return std::to_string(value.ulVal);
    case VT_R8: return zelFormatDouble(value.dblVal);
    case VT_BOOL: return value.boolVal ? "-1" : "0";
    // The length comes from the BSTR itself, so text with embedded nulls is not cut short.
    case VT_BSTR: return zelProbeQuote(zelBstrToUtf8(value.bstrVal, SysStringLen(value.bstrVal)));
    case VT_DISPATCH:
    case VT_UNKNOWN: return "<object>";
    case VT_ERROR: return "<missing>";
    default: return "<type " + std::to_string(value.vt) + ">";
    }
}

// Strips modifiers from the left, then looks up what remains as a named key, a function key, and
// last a single letter or digit. A key code of 0 means not found yet, and on false the record may
// be partly filled.
bool zelProbeParseKey(const std::string& name, zelKeyMessage& key)
{
    key = {WM_KEYDOWN, 0, 0, false};
    std::string rest = name;
    for (;;) {
        const std::size_t plus = rest.find('+');
        // A plus sign in last place is not a separator. Ctrl++ therefore leaves + as the key,
        // which has no entry; that key is written Plus.
        if (plus == std::string::npos || plus + 1 == rest.size())
            break;
        const std::string modifier = rest.substr(0, plus);
        if (equalsIgnoringCase(modifier, "Shift"))
            key.modifiers |= ZEL_KEY_SHIFT;
        else if (equalsIgnoringCase(modifier, "Ctrl") || equalsIgnoringCase(modifier, "Control"))
            key.modifiers |= ZEL_KEY_CONTROL;
        else if (equalsIgnoringCase(modifier, "Alt"))
            key.modifiers |= ZEL_KEY_ALT;
        else
            return false;
        rest = rest.substr(plus + 1);
    }
    struct Named {
        const char* name;
        UINT code;
    };
    static const Named named[] = {
        {"Return", 0x0D}, {"Enter", 0x0D}, {"Escape", 0x1B}, {"Esc", 0x1B}, {"Space", 0x20},
        {"Tab", 0x09}, {"Backspace", 0x08}, {"Left", 0x25}, {"Up", 0x26}, {"Right", 0x27},
        {"Down", 0x28}, {"Delete", 0x2E}, {"Home", 0x24}, {"End", 0x23}, {"PageUp", 0x21},
        {"PageDown", 0x22}, {"Plus", 0xBB}, {"Minus", 0xBD},
    };
    for (const Named& entry : named)
        if (equalsIgnoringCase(rest, entry.name))
            key.key = entry.code;
    // Needs two characters, so a bare F falls through to the letter case. F5 gives 0x70 + 4 =
    // 0x74, while F0 and F13 match nothing.
    if (!key.key && rest.size() >= 2 && (rest[0] == 'F' || rest[0] == 'f')) {
        int number = 0;
        auto parsed = std::from_chars(rest.data() + 1, rest.data() + rest.size(), number);
        if (parsed.ec == std::errc() && parsed.ptr == rest.data() + rest.size() && number >= 1 && number <= 12)
            key.key = 0x70 + static_cast<UINT>(number - 1);
    }
    // Virtual-key codes of letters and digits equal their uppercase ASCII codes, so both a and A
    // give 0x41.
    if (!key.key && rest.size() == 1 && std::isalnum(static_cast<unsigned char>(rest[0])))
        key.key = static_cast<UINT>(std::toupper(static_cast<unsigned char>(rest[0])));
    if (!key.key)
        return false;
    // Windows reports a key pressed with Alt held as a system key message, not as WM_KEYDOWN.
    if (key.modifiers & ZEL_KEY_ALT)
        key.message = WM_SYSKEYDOWN;
    return true;
}

std::string zelProbeHresult(HRESULT hr)
{
    char text[16];
    // HRESULT is signed and %X expects an unsigned value, hence the cast; failure codes have the
    // top bit set and are negative.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}
