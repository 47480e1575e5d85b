/*
 * Turns a parameter tree into lines of text and back. Saving walks the tree's paths and picks a
 * text form by the stored type; loading takes the whole file into memory, checks the header and
 * hands each line to readLine, which splits it, and setFromText, which converts the value and
 * stores it through params::set, so the tree's listeners hear of each parameter read. Loading
 * overwrites equal paths and leaves other parameters as they were, since the tree is not cleared
 * first. Both directions share m_errors, which read and write empty as they begin.
 */
#include "config/marshaller.h"

#include "runtime/zelBoundedFile.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>
#include <system_error>

namespace zel::config {

const char* const iosMarshaller::header = "# Kemro Configuration File v1.0.0.0";

namespace {

const char* const blanks = " \t\n\r\a";

// Blanks inside the text stay: " a b\t" has its first non-blank at 1 and its last at 3, so 3
// characters, "a b", come back. Text of blanks alone gives an empty string.
std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// compare clamps its range to the text's length, so an empty or one-character text is merely
// unequal and needs no length check.
bool isComment(const std::string& trimmed) {
    return trimmed.compare(0, 1, "#") == 0 || trimmed.compare(0, 2, "//") == 0;
}

// The whole text must be one number of T; a leading "+" is taken as the streams take it.
template <typename T> bool parseNumber(const std::string& text, T& value) {
    const char* first = text.data();
    const char* const last = text.data() + text.size();
    // from_chars refuses a leading plus, so it is skipped here. "+-5" and a lone "+" keep theirs
    // and therefore fail.
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-')
        ++first;
    const std::from_chars_result result = std::from_chars(first, last, value);
    // Checking the end pointer refuses "12abc", where from_chars stops after the 2; the error code
    // refuses a number out of range, such as 70000 for a short.
    return result.ec == std::errc() && result.ptr == last && first != last;
}

template <typename T> std::string shortestText(T value) {
    char text[64];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// A path is written only when reading the line gives it back.
bool writablePath(const std::string& path) {
    // A comma would end the path field early, trimming would drop blanks at its ends, and a
    // leading "#" or "//" would make the whole line a comment.
    return !path.empty() && path.find_first_of(",\r\n") == std::string::npos &&
           trim(path) == path && !isComment(path);
}

} // namespace

bool iosMarshaller::write(std::ostream& out, const params& tree) {
    clearErrors();
    out << header << '\n' << std::flush;
    bool good = static_cast<bool>(out);
    for (const std::string& path : tree.getPaths()) {
        if (!writeParam(path, out, tree)) {
            m_errors += "Writing error: Path = " + path + "\n";
            good = false;
        }
    }
    return good && out;
}

bool iosMarshaller::writeParam(const std::string& path, std::ostream& out, const params& tree) {
    if (!writablePath(path))
        return false;
    std::string value;
    // get succeeds only for the exact stored type, so each case reads into a variable of that type
    // before making the text.
    const int type = tree.getType(path);
    switch (type) {
    case params::typeBool: {
        bool v = false;
        tree.get(path, v);
        value = v ? "True" : "False";
        break;
    }
    case params::typeInt8: {
        char v = 0;
        tree.get(path, v);
        // Whether plain char is signed depends on the platform; going through signed char writes
        // the byte 0xC8 as -56 everywhere.
        value = std::to_string(static_cast<int>(static_cast<signed char>(v)));
        break;
    }
    case params::typeUInt8: {
        unsigned char v = 0;
        tree.get(path, v);
        value = std::to_string(static_cast<unsigned>(v));
        break;
    }
    case params::typeInt16: {
        short v = 0;
        tree.get(path, v);
        value = std::to_string(v);
        break;
    }
    case params::typeUInt16: {
        unsigned short v = 0;
        tree.get(path, v);
        value = std::to_string(v);
        break;
    }
    case params::typeInt32: {
        int v = 0;
        tree.get(path, v);
        value = std::to_string(v);
        break;
    }
    case params::typeUInt32: {
        unsigned int v = 0;
        tree.get(path, v);
        value = std::to_string(v);
        break;
    }
    case params::typeFloat32: {
        float v = 0;
        tree.get(path, v);
        value = shortestText(v);
        break;
    }
    case params::typeFloat64: {
        double v = 0;
        tree.get(path, v);
        value = shortestText(v);
        break;
    }
    case params::typeString:
        tree.get(path, value);
        // A line break would end the value early and start a line of its own.
        if (value.find_first_of("\r\n") != std::string::npos)
            return false;
        break;
    default:
        return false;
    }
    // The flush brings a failure of the underlying file into the stream's state now, so write
    // reports it against this path. The state stays failed, so later paths are reported too.
    out << path << ", " << params::typeName(type) << ", " << value << '\n' << std::flush;
    return static_cast<bool>(out);
}

bool iosMarshaller::read(std::istream& in, params& tree) {
    clearErrors();
    if (!in)
        return true;
    bool good = true;
    std::size_t lineNumber = 0;
    std::string line;
    const auto fail = [&] {
        m_errors += "Reading error:\n(" + std::to_string(lineNumber) + "):\t" + line + "\n";
        good = false;
    };
    const auto nextLine = [&] {
        if (!std::getline(in, line))
            return false;
        ++lineNumber;
        // getline cuts at "\n" only; dropping the "\r" lets files with CRLF line ends read the
        // same and keeps it out of the error text.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    };

    if (!nextLine() || trim(line) != header) {
        // With no line at all the counter is still 0; setting it to 1 makes the message name the
        // header's place in either case.
        lineNumber = 1;
        fail();
        return false;
    }
    while (nextLine())
        if (!readLine(line, tree))
            fail();
    return good;
}

bool iosMarshaller::readLine(const std::string& line, params& tree) {
    const std::string text = trim(line);
    if (text.empty() || isComment(text))
        return true;
    // Only the first two commas separate fields, so a value may hold more: "/a, String, x,y" gives
    // the path "/a", the type "String" and the value "x,y".
    const std::size_t firstComma = text.find(',');
    if (firstComma == std::string::npos)
        return false;
    const std::size_t secondComma = text.find(',', firstComma + 1);
    if (secondComma == std::string::npos)
        return false;
    const std::string path = trim(text.substr(0, firstComma));
    const std::string typeName = trim(text.substr(firstComma + 1, secondComma - firstComma - 1));
    if (path.empty() || typeName.empty())
        return false;
    return setFromText(path, typeName, trim(text.substr(secondComma + 1)), tree);
}

bool iosMarshaller::setFromText(const std::string& path, const std::string& typeName,
                                const std::string& valueText, params& tree) {
    switch (params::typeFromName(typeName)) {
    case params::typeBool: {
        // The first word decides, and only the exact "True" stores true; any other text, even
        // none, stores false and does not count as an error.
        const std::string word = valueText.substr(0, valueText.find_first_of(blanks));
        return tree.set(path, word == "True");
    }
    case params::typeInt8: {
        int v = 0; // a decimal integer of which the low 8 bits are kept
        // Masking accepts both spellings of a byte: 200 and -56 each leave 0xC8. A number beyond
        // int still fails in parseNumber.
        return parseNumber(valueText, v) && tree.set(path, static_cast<char>(v & 0xff));
    }
    case params::typeUInt8: {
        unsigned int v = 0;
        // An unsigned parse refuses a minus sign; 300 is accepted and stored as 44.
        return parseNumber(valueText, v) && tree.set(path, static_cast<unsigned char>(v & 0xff));
    }
    case params::typeInt16: {
        short v = 0;
        return parseNumber(valueText, v) && tree.set(path, v);
    }
    case params::typeUInt16: {
        unsigned short v = 0;
        return parseNumber(valueText, v) && tree.set(path, v);
    }
    case params::typeInt32: {
        int v = 0;
        return parseNumber(valueText, v) && tree.set(path, v);
    }
    case params::typeUInt32: {
        unsigned int v = 0;
        return parseNumber(valueText, v) && tree.set(path, v);
    }
    case params::typeFloat32: {
        float v = 0;
        return parseNumber(valueText, v) && tree.set(path, v);
    }
    case params::typeFloat64: {
        double v = 0;
        return parseNumber(valueText, v) && tree.set(path, v);
    }
    case params::typeString:
        return tree.set(path, valueText);
    default: // unknown names, and the 64-bit types the tree never stores
        return false;
    }
}

bool iosFstreamMarshaller::load(const std::string& filePath, params& tree) {
    // A configuration is a few kilobytes; whatever the path names, no more than this is read.
    constexpr std::size_t maxConfigurationBytes = 4 << 20;
    std::string text;
    const zel::boundedRead result = zel::readBoundedFile(filePath, maxConfigurationBytes, text);
    // An empty result goes on to read, where the missing header makes the load fail with a
    // message.
    if (result != zel::boundedRead::ok && result != zel::boundedRead::empty)
        return false;
    std::istringstream in(text);
    return read(in, tree);
}

bool iosFstreamMarshaller::save(const std::string& filePath, const params& tree) {
    // Opening with trunc discards the old contents before the first parameter is written.
    std::ofstream out(filePath, std::ios::out | std::ios::trunc);
    if (!out.is_open())
        return false;
    return write(out, tree);
}

} // namespace zel::config
