/*
 * Keeps a hive as a tree of keys with values and turns it into text and back. Names are matched
 * without regard to ASCII case through a hash index kept beside each vector, so additions must
 * extend both and removals rebuild the index. Reading goes line by line: a key line selects or
 * makes a node, the value lines after it are parsed into that node, and lines that cannot be read
 * are listed while the others still count. The strict parser runs the same reader and accepts only
 * a result with nothing skipped.
 */
#include "platform/registry/zelRegHive.h"

#include <cstdio>
#include <cstring>

const char* const zelRegFileSignature = "kemro-registry 1";

// Only A to Z change, whatever the locale; bytes of other letters, as in UTF-8, stay as they are
// and so remain case-sensitive.
std::string zelRegFold(const std::string& name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// Must fold exactly as zelRegNameHash does: names equal here but hashed differently would not be
// found. Folding byte by byte avoids making two copies.
bool zelRegSameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::uint32_t zelRegNameHash(const std::string& name) {
    std::uint32_t hash = 2166136261u; // FNV-1a over the lowercased bytes
    for (char c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return hash;
}

// Does not look for duplicates, so callers search first. At most half the slots are used, which
// keeps a free one to end every probe: 8 slots take four names, and the fifth, with (4 + 1) * 2 =
// 10 over 8, makes it 16. An empty index grows to 8 first.
void zelRegNameIndex::insert(const std::string& name, size_t position) {
    if ((m_count + 1) * 2 > m_slots.size())
        grow();
    std::uint32_t hash = zelRegNameHash(name);
    // Works as a remainder because grow starts at 8 and doubles, so the size is a power of two.
    size_t mask = m_slots.size() - 1;
    size_t i = hash & mask;
    while (m_slots[i].position != 0)
        i = (i + 1) & mask;
    // Stored plus one, so that 0 can mark a free slot.
    m_slots[i].position = static_cast<std::uint32_t>(position + 1);
    m_slots[i].hash = hash;
    ++m_count;
}

void zelRegNameIndex::grow() {
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(old.empty() ? 8 : old.size() * 2, Slot());
    size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.position == 0)
            continue;
        // The slot keeps its hash, so moving it to its new place needs no names.
        size_t i = slot.hash & mask;
        while (m_slots[i].position != 0)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}

void zelRegNameIndex::clear() {
    m_slots.clear();
    m_count = 0;
}

zelRegNode* zelRegNode::findSubkey(const std::string& name) const {
    size_t at = m_subkeyIndex.find(name, [this](size_t i) -> const std::string& {
        return m_subkeys[i]->m_name;
    });
    return at == zelRegNameIndex::npos ? nullptr : m_subkeys[at].get();
}

// Finds the key or adds it at the end; a key found keeps the spelling it was made with. The nodes
// are held by pointer, so the reference stays good when more subkeys are added and the vector
// moves.
zelRegNode& zelRegNode::subkey(const std::string& name, bool* created) {
    zelRegNode* found = findSubkey(name);
    if (created)
        *created = found == nullptr;
    if (found)
        return *found;
    // The size before the push is the position the new node will have.
    m_subkeyIndex.insert(name, m_subkeys.size());
    m_subkeys.push_back(std::make_unique<zelRegNode>(name));
    return *m_subkeys.back();
}

bool zelRegNode::removeSubkey(const std::string& name) {
    auto nameOf = [this](size_t i) -> const std::string& { return m_subkeys[i]->m_name; };
    size_t at = m_subkeyIndex.find(name, nameOf);
    if (at == zelRegNameIndex::npos)
        return false;
    m_subkeys.erase(m_subkeys.begin() + static_cast<std::ptrdiff_t>(at));
    // Erasing shifts the later positions: with position 1 of four gone, 2 and 3 become 1 and 2,
    // and the index would point past them.
    m_subkeyIndex.rebuild(m_subkeys.size(), nameOf);
    return true;
}

// The result points into the vector itself, so adding or removing a value may invalidate it.
const zelRegValue* zelRegNode::findValue(const std::string& name) const {
    size_t at = m_valueIndex.find(name, [this](size_t i) -> const std::string& {
        return m_values[i].name;
    });
    return at == zelRegNameIndex::npos ? nullptr : &m_values[at];
}

void zelRegNode::setValue(const std::string& name, DWORD type, std::vector<BYTE> data) {
    if (const zelRegValue* found = findValue(name)) {
        // findValue gives a const pointer; its distance from the start yields the element to
        // change. The value keeps its place and its first spelling.
        zelRegValue& value = m_values[static_cast<size_t>(found - m_values.data())];
        value.type = type;
        value.data = std::move(data);
        return;
    }
    m_valueIndex.insert(name, m_values.size());
    m_values.push_back(zelRegValue{name, type, std::move(data)});
}

bool zelRegNode::removeValue(const std::string& name) {
    auto nameOf = [this](size_t i) -> const std::string& { return m_values[i].name; };
    size_t at = m_valueIndex.find(name, nameOf);
    if (at == zelRegNameIndex::npos)
        return false;
    m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(at));
    m_valueIndex.rebuild(m_values.size(), nameOf);
    return true;
}

void zelRegNode::clear() {
    m_subkeys.clear();
    m_subkeyIndex.clear();
    m_values.clear();
    m_valueIndex.clear();
}

namespace {

// Bytes from 0x80 up pass, so UTF-8 names are allowed. Line breaks are caught here, which matters
// because the file format is made of lines.
bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// What is wrong with a key name, or null when nothing is.
const char* keyNameFault(const char* begin, size_t length) {
    if (length == 0)
        return "empty key name";
    if (length > ZEL_REG_MAX_KEY_NAME)
        return "key name longer than 255 characters";
    for (size_t i = 0; i < length; ++i) {
        if (isControl(static_cast<unsigned char>(begin[i])))
            return "control character in a key name";
    }
    return nullptr;
}

bool isValidKeyName(const char* begin, size_t length) {
    return keyNameFault(begin, length) == nullptr;
}

const char hexDigits[] = "0123456789abcdef";

// Keeps any bytes on one line: a quote or backslash gets a backslash before it, and a control byte
// such as 10 becomes \x0a. parseQuoted undoes both.
void appendQuoted(const char* data, size_t size, std::string& out) {
    out += '"';
    for (size_t i = 0; i < size; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (isControl(c)) {
            out += "\\x";
            out += hexDigits[c >> 4];
            out += hexDigits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void appendValue(const zelRegValue& value, std::string& out) {
    // The unnamed value is written as a bare @, which cannot be mistaken for a name because names
    // are quoted.
    if (value.name.empty())
        out += '@';
    else
        appendQuoted(value.name.data(), value.name.size(), out);
    out += '=';
    if (value.type == REG_SZ) {
        out += "sz:";
        // Leaves out one closing zero, which parseValueLine adds again: the three bytes of "ab"
        // with its zero are written as "ab".
        size_t size = value.data.size();
        if (size > 0 && value.data[size - 1] == 0)
            --size;
        appendQuoted(reinterpret_cast<const char*>(value.data.data()), size, out);
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        DWORD number;
        // Copied because the bytes need not be aligned for a DWORD. The number 255 is written as
        // dword:000000ff.
        std::memcpy(&number, value.data.data(), 4);
        char text[16];
        std::snprintf(text, sizeof text, "dword:%08x", number);
        out += text;
    } else {
        out += "hex:";
        for (size_t i = 0; i < value.data.size(); ++i) {
            if (i > 0)
                out += ',';
            out += hexDigits[value.data[i] >> 4];
            out += hexDigits[value.data[i] & 15];
        }
    }
    out += '\n';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads a quoted text at *pos of line; advances past the closing quote.
bool parseQuoted(const char* line, size_t length, size_t& pos, std::string& out) {
    if (pos >= length || line[pos] != '"')
        return false;
    ++pos;
    while (pos < length) {
        char c = line[pos++];
        if (c == '"')
            return true;
        // appendQuoted escapes control bytes, so a raw one is refused.
        if (isControl(static_cast<unsigned char>(c)))
            return false;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= length)
            return false;
        char escaped = line[pos++];
        if (escaped == '\\' || escaped == '"') {
            out += escaped;
        } else if (escaped == 'x' && pos + 2 <= length && hexValue(line[pos]) >= 0 &&
                   hexValue(line[pos + 1]) >= 0) {
            // The two digits make one byte: 0 and a give 0 * 16 + 10 = 10.
            out += static_cast<char>(hexValue(line[pos]) * 16 + hexValue(line[pos + 1]));
            pos += 2;
        } else {
            return false;
        }
    }
    // The line ended before the closing quote; out may hold part of the text.
    return false;
}

// The key is changed only in the last step, so a line that fails leaves it as it was. The line
// must not be empty, since its first character is read at once.
bool parseValueLine(const char* line, size_t length, zelRegNode& key, std::string& error) {
    size_t pos = 0;
    std::string name;
    if (line[0] == '@') {
        pos = 1;
    } else if (!parseQuoted(line, length, pos, name) || name.empty()) {
        error = "bad value name";
        return false;
    }
    if (name.size() > ZEL_REG_MAX_VALUE_NAME) {
        error = "value name too long";
        return false;
    }
    if (pos >= length || line[pos] != '=') {
        error = "missing '='";
        return false;
    }
    ++pos;
    const char* rest = line + pos;
    size_t restLength = length - pos;
    std::vector<BYTE> data;
    DWORD type;
    if (restLength >= 3 && std::memcmp(rest, "sz:", 3) == 0) {
        type = REG_SZ;
        size_t at = 3;
        std::string text;
        // After the closing quote nothing more may follow.
        if (!parseQuoted(rest, restLength, at, text) || at != restLength) {
            error = "bad text";
            return false;
        }
        data.assign(text.begin(), text.end());
        data.push_back(0);
    } else if (restLength == 14 && std::memcmp(rest, "dword:", 6) == 0) {
        type = REG_DWORD;
        DWORD number = 0;
        for (size_t i = 6; i < 14; ++i) {
            int digit = hexValue(rest[i]);
            if (digit < 0) {
                error = "bad dword";
                return false;
            }
            number = number * 16 + static_cast<DWORD>(digit);
        }
        data.resize(4);
        std::memcpy(data.data(), &number, 4);
    } else if (restLength >= 4 && std::memcmp(rest, "hex:", 4) == 0) {
        type = REG_BINARY;
        size_t at = 4;
        while (at < restLength) {
            // A comma is required before each byte but the first, so a comma at the end fails for
            // want of digits. With nothing after the prefix the value is empty binary data.
            if (!data.empty()) {
                if (rest[at] != ',') {
                    error = "bad hex";
                    return false;
                }
                ++at;
            }
            if (at + 2 > restLength || hexValue(rest[at]) < 0 || hexValue(rest[at + 1]) < 0) {
                error = "bad hex";
                return false;
            }
            data.push_back(static_cast<BYTE>(hexValue(rest[at]) * 16 + hexValue(rest[at + 1])));
            at += 2;
        }
    } else {
        // A type name is quoted in the message only when its colon comes within the first 17
        // characters, which keeps the message short.
        const size_t colon = std::string(rest, restLength).find(':');
        error = colon == std::string::npos || colon > 16
                    ? std::string("unknown value type")
                    : "unknown value type \"" + std::string(rest, colon) + "\"";
        return false;
    }
    // The type is known by now and a dword has its four bytes, so only the size limit can fail
    // here.
    if (!zelRegIsValidValue(type, data.size())) {
        error = "value too large";
        return false;
    }
    key.setValue(name, type, std::move(data));
    return true;
}

} // namespace

bool zelRegSplitPath(const char* path, std::vector<std::string>& components) {
    if (!path)
        return true;
    const char* p = path;
    while (*p) {
        while (*p == '\\')
            ++p;
        const char* begin = p;
        while (*p && *p != '\\')
            ++p;
        if (p == begin)
            break;
        if (!isValidKeyName(begin, static_cast<size_t>(p - begin)) ||
            components.size() >= ZEL_REG_MAX_DEPTH)
            return false;
        components.emplace_back(begin, p);
    }
    return true;
}

void zelRegFormatValue(const zelRegValue& value, std::string& out) {
    appendValue(value, out);
}

// A dword must have exactly four bytes; text and binary data may have any size up to the limit,
// including none.
bool zelRegIsValidValue(DWORD type, size_t size) {
    if (size > ZEL_REG_MAX_VALUE_SIZE)
        return false;
    if (type == REG_DWORD)
        return size == 4;
    return type == REG_SZ || type == REG_BINARY;
}

// Writes no signature line, which zelRegReadHive demands as the first. A key's values come before
// its subkeys because the reader gives a value to the latest key line. Subkeys get their line even
// when they hold nothing, so empty keys survive.
void zelRegFormatTree(const zelRegNode& node, const std::string& keyPath, bool withRootLine,
                      std::string& out) {
    if (withRootLine || node.valueCount() > 0) {
        out += '[';
        out += keyPath;
        out += "]\n";
    }
    for (size_t i = 0; i < node.valueCount(); ++i)
        appendValue(node.valueAt(i), out);
    for (size_t i = 0; i < node.subkeyCount(); ++i) {
        const zelRegNode& child = node.subkeyAt(i);
        zelRegFormatTree(child, keyPath + '\\' + child.name(), true, out);
    }
}

// Empties the tree first, so its old content is gone even when the text turns out unreadable. A
// damaged result still holds what could be read.
zelRegReadResult zelRegReadHive(const char* text, size_t size, const std::string& rootName,
                                zelRegNode& root, std::vector<zelRegSkippedLine>& skipped) {
    root.clear();
    skipped.clear();
    if (size > ZEL_REG_MAX_FILE_SIZE) {
        skipped.push_back({0, "file too large"});
        return zelRegReadResult::unreadable;
    }
    const std::string rootFolded = zelRegFold(rootName);
    zelRegNode* current = nullptr;
    // A key line that could not be read: the values under it are left out with it.
    size_t lostKeyLine = 0;
    size_t lostValues = 0;
    // Adds the number of lost values to the entry of their key line, so a bad key line with three
    // values under it makes one entry and not four. Runs at each new key line and once at the end,
    // for the last key.
    auto closeLostKey = [&] {
        if (lostKeyLine != 0 && lostValues > 0) {
            for (zelRegSkippedLine& entry : skipped) {
                if (entry.line == lostKeyLine)
                    entry.why += " (its " + std::to_string(lostValues) +
                                 (lostValues == 1 ? " value is" : " values are") +
                                 " left out with it)";
            }
        }
        lostKeyLine = 0;
        lostValues = 0;
    };
    size_t lineNumber = 0;
    size_t pos = 0;
    while (pos < size) {
        const char* line = text + pos;
        const void* newline = std::memchr(line, '\n', size - pos);
        size_t length = newline ? static_cast<size_t>(static_cast<const char*>(newline) - line)
                                : size - pos;
        // The last line may lack its line feed; then there is nothing more to step over.
        pos += length + (newline ? 1 : 0);
        ++lineNumber;
        // Lines may end in carriage return and line feed, as editors of other systems write.
        if (length > 0 && line[length - 1] == '\r')
            --length;
        auto skip = [&](const std::string& why) { skipped.push_back({lineNumber, why}); };
        if (lineNumber == 1) {
            // The lengths are compared first, so memcmp stays within both texts.
            if (length != std::strlen(zelRegFileSignature) ||
                std::memcmp(line, zelRegFileSignature, length) != 0) {
                root.clear();
                skipped.assign(1, {1, "not a registry file"});
                return zelRegReadResult::unreadable;
            }
            continue;
        }
        if (length == 0)
            continue;
        if (line[0] == '[') {
            closeLostKey();
            // Cleared before the checks, so that values under a bad key line cannot land in the
            // key before it.
            current = nullptr;
            if (line[length - 1] != ']' || length < 2) {
                skip("bad key line");
                lostKeyLine = lineNumber;
                continue;
            }
            const char* path = line + 1;
            size_t pathLength = length - 2;
            size_t rootEnd = 0;
            while (rootEnd < pathLength && path[rootEnd] != '\\')
                ++rootEnd;
            if (zelRegFold(std::string(path, rootEnd)) != rootFolded) {
                skip("key outside this hive");
                lostKeyLine = lineNumber;
                continue;
            }
            // The whole path is checked before a key is made, so that a bad line adds nothing.
            std::vector<std::pair<size_t, size_t>> names;
            const char* fault = nullptr;
            size_t at = rootEnd;
            while (at < pathLength && !fault) {
                // For [HKCU\A\B] the root ends at 4 and the names are at 5 and 7, one character
                // each. Unlike in zelRegSplitPath, a doubled or closing backslash is a fault here,
                // as it leaves an empty name.
                ++at; // the separator
                size_t begin = at;
                while (at < pathLength && path[at] != '\\')
                    ++at;
                fault = keyNameFault(path + begin, at - begin);
                if (!fault && names.size() >= ZEL_REG_MAX_DEPTH)
                    fault = "key path deeper than 512 names";
                names.emplace_back(begin, at - begin);
            }
            if (fault) {
                skip(fault);
                lostKeyLine = lineNumber;
                continue;
            }
            // With no names the line stands for the root. A key listed twice continues in the same
            // node, where a later value of the same name replaces the earlier one.
            zelRegNode* node = &root;
            for (const auto& name : names)
                node = &node->subkey(std::string(path + name.first, name.second));
            current = node;
            continue;
        }
        if (line[0] != '"' && line[0] != '@') {
            skip("unknown line");
            continue;
        }
        if (!current) {
            // Values under a bad key line are only counted; one before the first key line gets an
            // entry of its own.
            if (lostKeyLine != 0)
                ++lostValues;
            else
                skip("value outside a key");
            continue;
        }
        std::string what;
        if (!parseValueLine(line, length, *current, what))
            skip(what);
    }
    closeLostKey();
    // Reached only for a text of size 0, as anything longer counts at least one line.
    if (lineNumber == 0) {
        skipped.push_back({0, "empty file"});
        return zelRegReadResult::unreadable;
    }
    return skipped.empty() ? zelRegReadResult::whole : zelRegReadResult::damaged;
}

bool zelRegParseHive(const char* text, size_t size, const std::string& rootName, zelRegNode& root,
                     std::string& error) {
    std::vector<zelRegSkippedLine> skipped;
    if (zelRegReadHive(text, size, rootName, root, skipped) == zelRegReadResult::whole)
        return true;
    const zelRegSkippedLine& first = skipped.front();
    error = first.line == 0 ? first.why : "line " + std::to_string(first.line) + ": " + first.why;
    return false;
}
