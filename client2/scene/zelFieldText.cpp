/*
 * Converts field values to and from the text of table cells. parseFieldValue strips a trailing
 * remark, splits list cells into items and hands the pieces to strict helpers that accept a token
 * whole or not at all; formatFieldValue goes the other way. Both switch on the type code and cast
 * to the class that belongs to it, so the code must match the object's real class. A field is
 * written only after its whole cell has been read, so a bad item leaves it as it was. Nodes,
 * scripts and buffers cannot be built from text: their cells are accepted only when they describe
 * an empty value.
 */
#include "client2/scene/zelFieldText.h"

#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelMFTypes.h"
#include "client2/scene/zelNode.h"
#include "client2/scene/zelSFNode.h"

#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using zel::text::quote;

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Blank text has no first character to keep; without this exit the substr below would start at
    // npos and throw.
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// "[0 0 0] (one colour)": a remark in parentheses after the value is dropped.
std::string withoutRemark(const std::string& text) {
    const std::string trimmed = trim(text);
    if (!trimmed.empty() && trimmed.back() == ')') {
        // The last " (" counts, so "1 (a) (b)" becomes "1 (a)". Text in quotes ends in a quote,
        // not a parenthesis, and keeps any parentheses inside it.
        const auto open = trimmed.rfind(" (");
        if (open != std::string::npos)
            return trim(trimmed.substr(0, open));
    }
    return trimmed;
}

// The caller passes the value that MAX stands for: FLT_MAX for floats, DBL_MAX for times. The
// result may be overwritten even when the parse fails, so callers pass a local.
bool parseDouble(const std::string& token, double& out, double largest) {
    if (token == "MAX" || token == "+MAX" || token == "inf" || token == "+inf") {
        out = largest;
        return true;
    }
    if (token == "-MAX" || token == "-inf") {
        out = -largest;
        return true;
    }
    // strtod would stop at once on the terminator of an empty token, which the check below would
    // take for a complete number.
    if (token.empty())
        return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // spoil a good number.
    errno = 0;
    out = std::strtod(token.c_str(), &end);
    // The end must be the terminator: "1.5x" stops at the x and is refused.
    return end && *end == '\0' && errno != ERANGE;
}

bool parseFloat(const std::string& token, float& out) {
    double value = 0.0;
    if (!parseDouble(token, value, FLT_MAX))
        return false;
    // 1e39 is a fine double but too large for a float. It is refused here because converting an
    // out-of-range value is undefined.
    if (value > FLT_MAX || value < -FLT_MAX)
        return false;
    out = static_cast<float>(value);
    return true;
}

bool parseInt(const std::string& token, zelInt32& out) {
    if (token.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(token.c_str(), &end, 10);
    // Reading as long long lets the 32-bit limits be checked afterwards: 2147483648 parses but is
    // refused. Base 10 makes "0x10" stop at the x and fail.
    if (!end || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return false;
    out = static_cast<zelInt32>(value);
    return true;
}

bool parseBool(const std::string& token, bool& out) {
    // Upper case only, the same words that formatFieldValue writes.
    if (token == "TRUE" || token == "FALSE") {
        out = token == "TRUE";
        return true;
    }
    return false;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        // Trailing blanks leave start at the end of the text; no empty word is added, so "1 2 "
        // gives two.
        if (i > start)
            out.push_back(text.substr(start, i - start));
    }
    return out;
}

// Needs exactly n numbers, neither fewer nor more. out must have room for n and may be partly
// filled on failure.
bool parseFloats(const std::string& text, float* out, int n) {
    const std::vector<std::string> parts = words(text);
    if (static_cast<int>(parts.size()) != n)
        return false;
    for (int i = 0; i < n; ++i) {
        if (!parseFloat(parts[static_cast<std::size_t>(i)], out[i]))
            return false;
    }
    return true;
}

// "abc" -> abc (true); "" -> no text (true, with hasText false).
bool parseQuoted(const std::string& text, std::string& out, bool& hasText) {
    // The length check keeps a single quote character from serving as both the opening and the
    // closing one.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return false;
    out.clear();
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        // A backslash is dropped and the character after it is taken as it is, so a\"b gives a"b.
        // A backslash directly before the closing quote has nothing to escape and stays.
        if (text[i] == '\\' && i + 2 < text.size())
            ++i;
        out.push_back(text[i]);
    }
    hasText = !out.empty();
    return true;
}

// "[a, b]" -> {"a", "b"}; commas inside quotes do not split.
bool splitList(const std::string& text, std::vector<std::string>& out) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']')
        return false;
    const std::string inner = trim(text.substr(1, text.size() - 2));
    out.clear();
    // "[]" means no items; going on would yield one empty item.
    if (inner.empty())
        return true;
    std::string current;
    bool quoted = false;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (c == '"' && (i == 0 || inner[i - 1] != '\\'))
            quoted = !quoted;
        if (c == ',' && !quoted) {
            // Items are trimmed because lists are written with a blank after the comma. Their
            // quotes stay on for parseQuoted, so ["a,b", "c"] gives "a,b" and "c" still quoted.
            out.push_back(trim(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // The last item has no comma after it. "[1,]" therefore ends in an empty item, which the
    // number parsers refuse.
    out.push_back(trim(current));
    return true;
}

// The shortest "%g" text that reads back to the value, without an exponent
// when one of at most the full precision does without.
template <typename T> std::string shortest(T value, int precision) {
    char text[320]; // room for any double "%g" can write
    std::string first;
    // Digits are added until the text reads back exactly. 100 passes at one digit as "1e+02",
    // which is only remembered; at three digits it becomes "100" and is returned. 1e20 needs more
    // digits than a float is given here, so its remembered "1e+20" is used.
    for (int p = 1; p <= precision; ++p) {
        std::snprintf(text, sizeof text, "%.*g", p, static_cast<double>(value));
        // Compared at the width of T: 0.1f reads back from "0.1" as a float, while as a double it
        // would need many more digits.
        const bool exact = sizeof(T) == sizeof(float)
                               ? std::strtof(text, nullptr) == static_cast<float>(value)
                               : std::strtod(text, nullptr) == static_cast<double>(value);
        if (!exact)
            continue;
        if (!std::strchr(text, 'e'))
            return text;
        if (first.empty())
            first = text;
    }
    // NaN ends here, since it equals nothing, itself included.
    if (first.empty()) {
        std::snprintf(text, sizeof text, "%.*g", precision, static_cast<double>(value));
        first = text;
    }
    return first;
}

std::string formatFloat(float value) {
    // The largest float gets the name that parseFloat turns back into FLT_MAX. An infinity is
    // written as "inf", which parseFloat also reads as FLT_MAX.
    if (value == FLT_MAX)
        return "MAX";
    if (value == -FLT_MAX)
        return "-MAX";
    // Nine significant digits are enough to tell any two floats apart; seventeen do the same for
    // doubles.
    return shortest(value, 9);
}

std::string formatDouble(double value) {
    return shortest(value, 17);
}

std::string formatFloats(const float* values, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i)
            out += ' ';
        out += formatFloat(values[i]);
    }
    return out;
}

// A cell holds either quoted text or a bare object number. Text sets id to -1; a number such as 12
// sets id and leaves hasText false.
bool parseUrl(const std::string& text, zelInt32& id, std::string& url, bool& hasText) {
    // Cleared first because parseQuoted returns without touching it when there are no quotes.
    hasText = false;
    if (parseQuoted(text, url, hasText)) {
        id = -1;
        return true;
    }
    return parseInt(text, id);
}

// Callers name List explicitly: a lambda converts to the function pointer only when the parameter
// type is already fixed, not while it is being deduced.
template <typename List>
std::string joinList(const List& list, zelInt32 count,
                     std::string (*element)(const List&, zelInt32)) {
    std::string out = "[";
    for (zelInt32 i = 0; i < count; ++i) {
        if (i)
            out += ", ";
        out += element(list, i);
    }
    return out + "]";
}

bool parseFloatList(zelMFFloat& list, const std::vector<std::string>& items) {
    const int n = list.getComponents();
    // One flat array with n floats per item: for three components, two items take six floats and
    // the second starts at index 3.
    std::vector<float> values(items.size() * static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!parseFloats(items[i], values.data() + i * static_cast<std::size_t>(n), n))
            return false;
    }
    // Old values go only now, when no item can fail any more. The new ones are appended float by
    // float.
    while (list.getFloatCount() > 0)
        list.removeValue(-1);
    for (const float value : values)
        list.storeAppend(value);
    return true;
}

} // namespace

// Escapes quotes and backslashes so that parseQuoted gets the same text back: a"b is written as
// "a\"b". Null and empty text both give a bare pair of quotes.
std::string zel::text::quote(const char* text) {
    std::string out = "\"";
    for (const char* c = text; c && *c; ++c) {
        if (*c == '"' || *c == '\\')
            out += '\\';
        out += *c;
    }
    return out + '"';
}

bool zel::text::parseFieldValue(zelField& field, const char* cell) {
    // A null cell states no value: the field keeps what it has and the call succeeds.
    if (!cell)
        return true;
    const std::string text = withoutRemark(cell);
    const zelUInt8 code = field.getTypeCode();
    std::vector<std::string> items;
    // List codes are split here once, so the list cases below start from ready items, and a cell
    // without brackets fails before any of them runs.
    if (code >= zel::fieldType::MFNode && code < zel::fieldType::node) {
        if (!splitList(text, items))
            return false;
    }
    switch (code) {
    case zel::fieldType::SFNode:
        // No node can be made from text, so this only confirms that the holder is empty.
        return text == "NULL" && static_cast<zelSFNode&>(field).getNode() == nullptr;
    case zel::fieldType::SFBool: {
        bool value = false;
        if (!parseBool(text, value))
            return false;
        static_cast<zelSFBool&>(field).storeValue(value);
        return true;
    }
    case zel::fieldType::SFInt32: {
        zelInt32 value = 0;
        if (!parseInt(text, value))
            return false;
        static_cast<zelSFInt32&>(field).storeValue(value);
        return true;
    }
    case zel::fieldType::SFFloat: {
        float value = 0.0f;
        if (!parseFloat(text, value))
            return false;
        static_cast<zelSFFloat&>(field).storeValue(value);
        return true;
    }
    case zel::fieldType::SFTime: {
        double value = 0.0;
        if (!parseDouble(text, value, DBL_MAX))
            return false;
        static_cast<zelSFTime&>(field).storeValue(value);
        return true;
    }
    case zel::fieldType::SFVec2f:
    case zel::fieldType::SFVec3f:
    case zel::fieldType::SFColor:
    case zel::fieldType::SFRotation: {
        // Number of floats by type; colours share the three-float path with SFVec3f.
        const int n = code == zel::fieldType::SFVec2f      ? 2
                      : code == zel::fieldType::SFRotation ? 4
                                                           : 3;
        float values[4];
        if (!parseFloats(text, values, n))
            return false;
        if (n == 2)
            static_cast<zelSFVec2f&>(field).storeArray(values);
        else if (n == 4)
            static_cast<zelSFRotation&>(field).storeArray(values);
        else
            static_cast<zelSFVec3f&>(field).storeArray(values);
        return true;
    }
    case zel::fieldType::SFString: {
        std::string value;
        bool hasText = false;
        if (!parseQuoted(text, value, hasText))
            return false;
        // Empty quotes store a null text rather than an empty string; the url and string list
        // cases keep to the same rule.
        static_cast<zelSFString&>(field).setText(hasText ? value.c_str() : nullptr);
        return true;
    }
    case zel::fieldType::SFUrl: {
        zelInt32 id = -1;
        std::string url;
        bool hasText = false;
        if (!parseUrl(text, id, url, hasText))
            return false;
        static_cast<zelSFUrl&>(field).storeValue(id, hasText ? url.c_str() : nullptr);
        return true;
    }
    case zel::fieldType::SFBuffer:
        // Only the cell is looked at, not the field's content, unlike the command buffer below,
        // which must also hold no frame.
        return text == "empty" || text == "[]" || text == "\"\"";
    case zel::fieldType::SFCommandBuffer:
        return (text == "empty" || text == "NULL") &&
               static_cast<zelSFCommandBuffer&>(field).getFrame() == nullptr;
    case zel::fieldType::SFImage: {
        // Width, height and components, in the order formatFieldValue writes them.
        zelInt32 size[3] = {0, 0, 0};
        const std::vector<std::string> parts = words(text);
        if (parts.size() != 3)
            return false;
        for (int i = 0; i < 3; ++i) {
            if (!parseInt(parts[static_cast<std::size_t>(i)], size[i]))
                return false;
        }
        // A default image has no pixels.
        if (size[0] * size[1] * size[2] != 0)
            return false;
        static_cast<zelSFImage&>(field).storeSize(size[0], size[1], size[2]);
        return true;
    }
    case zel::fieldType::SFScript:
        return text.empty() || text == "\"\"";
    case zel::fieldType::MFNode:
    case zel::fieldType::MFScript:
        // An empty list in the cell must meet an empty list in the field; nothing is stored or
        // removed.
        return items.empty() && static_cast<zelMFType&>(field).getCount() == 0;
    case zel::fieldType::MFBool: {
        auto& list = static_cast<zelMFBool&>(field);
        // A scratch list takes the values first, so a bad word in the third item leaves the first
        // two out of the field as well.
        zelMFBool parsed;
        for (const std::string& item : items) {
            bool value = false;
            if (!parseBool(item, value))
                return false;
            parsed.storeAppend(value ? 1 : 0);
        }
        while (list.getCount() > 0)
            list.removeValue(-1);
        for (zelInt32 i = 0; i < parsed.getCount(); ++i)
            list.storeAppend(parsed.getValue(i));
        return true;
    }
    case zel::fieldType::MFInt32: {
        auto& list = static_cast<zelMFInt32&>(field);
        std::vector<zelInt32> values;
        for (const std::string& item : items) {
            zelInt32 value = 0;
            if (!parseInt(item, value))
                return false;
            values.push_back(value);
        }
        while (list.getCount() > 0)
            list.removeValue(-1);
        for (const zelInt32 value : values)
            list.storeAppend(value);
        return true;
    }
    case zel::fieldType::MFTime: {
        auto& list = static_cast<zelMFTime&>(field);
        std::vector<double> values;
        for (const std::string& item : items) {
            double value = 0.0;
            // MAX in a time list means the largest double, not the largest float.
            if (!parseDouble(item, value, DBL_MAX))
                return false;
            values.push_back(value);
        }
        while (list.getCount() > 0)
            list.removeValue(-1);
        for (const double value : values)
            list.storeAppend(value);
        return true;
    }
    case zel::fieldType::MFFloat:
    case zel::fieldType::MFVec2f:
    case zel::fieldType::MFVec3f:
    case zel::fieldType::MFColor:
    case zel::fieldType::MFRotation:
        // These types are handled as one float list class; getComponents tells how many numbers
        // make up an item.
        return parseFloatList(static_cast<zelMFFloat&>(field), items);
    case zel::fieldType::MFString: {
        auto& list = static_cast<zelMFString&>(field);
        // Holds the new elements until the list takes them over; on a bad item they are freed with
        // the vector.
        std::vector<std::unique_ptr<zelSFString>> values;
        for (const std::string& item : items) {
            std::string value;
            bool hasText = false;
            if (!parseQuoted(item, value, hasText))
                return false;
            values.push_back(std::make_unique<zelSFString>(hasText ? value.c_str() : nullptr));
        }
        while (list.getCount() > 0)
            list.removeValue(-1);
        for (auto& value : values)
            list.storeAppend(std::move(value));
        return true;
    }
    case zel::fieldType::MFUrl: {
        auto& list = static_cast<zelMFUrl&>(field);
        std::vector<std::unique_ptr<zelSFUrl>> values;
        for (const std::string& item : items) {
            zelInt32 id = -1;
            std::string url;
            bool hasText = false;
            if (!parseUrl(item, id, url, hasText))
                return false;
            auto element = std::make_unique<zelSFUrl>();
            // A number leaves the text null, while quoted text comes with id -1, so an element is
            // given one or the other.
            element->storeValue(id, hasText ? url.c_str() : nullptr);
            values.push_back(std::move(element));
        }
        while (list.getCount() > 0)
            list.removeValue(-1);
        for (auto& value : values)
            list.storeAppend(std::move(value));
        return true;
    }
    default:
        // Also reached for a field that is itself a node: formatFieldValue can name one, but a
        // name cannot be read back into it.
        return false;
    }
}

// Plain values come out in the form parseFieldValue reads. Node names, byte counts and "frame"
// only describe the content and are refused there.
std::string zel::text::formatFieldValue(const zelField& field) {
    const zelUInt8 code = field.getTypeCode();
    switch (code) {
    case zel::fieldType::SFNode: {
        const zelNode* node = static_cast<const zelSFNode&>(field).getNode();
        return node ? node->getNodeTypeName() : "NULL";
    }
    case zel::fieldType::SFBool:
        return static_cast<const zelSFBool&>(field).getValue() ? "TRUE" : "FALSE";
    case zel::fieldType::SFInt32:
        return std::to_string(static_cast<const zelSFInt32&>(field).getValue());
    case zel::fieldType::SFFloat:
        return formatFloat(static_cast<const zelSFFloat&>(field).getValue());
    case zel::fieldType::SFTime:
        return formatDouble(static_cast<const zelSFTime&>(field).getValue());
    case zel::fieldType::SFVec2f:
        return formatFloats(static_cast<const zelSFVec2f&>(field).getValue(), 2);
    case zel::fieldType::SFVec3f:
    case zel::fieldType::SFColor:
        return formatFloats(static_cast<const zelSFVec3f&>(field).getValue(), 3);
    case zel::fieldType::SFRotation:
        return formatFloats(static_cast<const zelSFRotation&>(field).getValue(), 4);
    case zel::fieldType::SFString:
        return quote(static_cast<const zelSFString&>(field).getText());
    case zel::fieldType::SFUrl: {
        const auto& url = static_cast<const zelSFUrl&>(field);
        const char* text = url.getUrl().getText();
        // Text wins over the number. Without text, id 12 gives 12, and a negative id gives empty
        // quotes, which read back as id -1 and no text.
        if ((text && *text) || url.getObjectId() < 0)
            return quote(text);
        return std::to_string(url.getObjectId());
    }
    case zel::fieldType::SFBuffer:
        // An empty buffer gives a word the parser accepts; one of five bytes gives "5 bytes",
        // which it does not.
        return static_cast<const zelSFBuffer&>(field).getSize() == 0
                   ? "empty"
                   : std::to_string(static_cast<const zelSFBuffer&>(field).getSize()) + " bytes";
    case zel::fieldType::SFCommandBuffer:
        return static_cast<const zelSFCommandBuffer&>(field).getFrame() ? "frame" : "empty";
    case zel::fieldType::SFImage: {
        const auto& image = static_cast<const zelSFImage&>(field);
        return std::to_string(image.getWidth()) + " " + std::to_string(image.getHeight()) + " " +
               std::to_string(image.getComponents());
    }
    case zel::fieldType::SFScript:
        return "\"\"";
    case zel::fieldType::MFNode: {
        const auto& list = static_cast<const zelMFNode&>(field);
        return joinList<zelMFNode>(list, list.getCount(), [](const zelMFNode& l, zelInt32 i) {
            const zelNode* node = l.getNode(i);
            // An empty place is written as NULL rather than left out, so the items keep their
            // positions.
            return std::string(node ? node->getNodeTypeName() : "NULL");
        });
    }
    case zel::fieldType::MFBool: {
        const auto& list = static_cast<const zelMFBool&>(field);
        return joinList<zelMFBool>(list, list.getCount(), [](const zelMFBool& l, zelInt32 i) {
            return std::string(l.getValue(i) ? "TRUE" : "FALSE");
        });
    }
    case zel::fieldType::MFInt32: {
        const auto& list = static_cast<const zelMFInt32&>(field);
        return joinList<zelMFInt32>(list, list.getCount(), [](const zelMFInt32& l, zelInt32 i) {
            return std::to_string(l.getValue(i));
        });
    }
    case zel::fieldType::MFTime: {
        const auto& list = static_cast<const zelMFTime&>(field);
        return joinList<zelMFTime>(list, list.getCount(), [](const zelMFTime& l, zelInt32 i) {
            return formatDouble(l.getValue(i));
        });
    }
    case zel::fieldType::MFFloat:
    case zel::fieldType::MFVec2f:
    case zel::fieldType::MFVec3f:
    case zel::fieldType::MFColor:
    case zel::fieldType::MFRotation: {
        const auto& list = static_cast<const zelMFFloat&>(field);
        std::string out = "[";
        const int n = list.getComponents();
        for (zelInt32 i = 0; i < list.getCount(); ++i) {
            if (i)
                out += ", ";
            // Blanks separate the numbers within an element and commas separate the elements, so
            // two SFVec2f-sized ones look like [0 1, 2 3].
            out += formatFloats(list.getElement(i), n);
        }
        return out + "]";
    }
    case zel::fieldType::MFString: {
        const auto& list = static_cast<const zelMFString&>(field);
        return joinList<zelMFString>(list, list.getCount(), [](const zelMFString& l, zelInt32 i) {
            return quote(l.getText(i));
        });
    }
    case zel::fieldType::MFUrl: {
        const auto& list = static_cast<const zelMFUrl&>(field);
        return joinList<zelMFUrl>(list, list.getCount(), [](const zelMFUrl& l, zelInt32 i) {
            const zelSFUrl* url = l.getElement(i);
            // Each element goes through the SFUrl case above; a missing one looks like a url with
            // neither text nor number.
            return url ? formatFieldValue(*url) : std::string("\"\"");
        });
    }
    case zel::fieldType::MFScript:
        // The dots show that scripts are present without listing them, and the parser does not
        // take them for an empty list.
        return "[" + std::string(static_cast<const zelMFType&>(field).getCount() ? "..." : "") +
               "]";
    case zel::fieldType::node:
        return static_cast<const zelNode&>(field).getNodeTypeName();
    default:
        return "?";
    }
}
