// `kemrotool reg dump [KEY] | get KEY NAME | set KEY NAME sz|dword|binary VALUE |
// delete KEY [NAME]`: reads and changes the user's registry store. KEY starts with its root
// (HKCU, HKCR, HKLM or their long names), e.g. HKCU\Software\Kemro; NAME @ (or an empty
// argument) is the key's default value. A dump prints each key as "[HKCU\Path]" followed by its
// values, in the order the store enumerates them; get prints the value's line of the dump.
// Warnings of the store go to standard error, one line each, as "kemrotool: warning: ...".

#include "platform/registry/zelRegHive.h"
#include "platform/registry/zelRegKey.h"
#include "platform/registry/zelRegistryStore.h"
#include "tools/kemrotool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const usage =
    "usage: kemrotool reg dump [KEY] | get KEY NAME | set KEY NAME sz|dword|binary VALUE | "
    "delete KEY [NAME]";

const char* valueNameOf(const char* argument) {
    return std::strcmp(argument, "@") == 0 ? "" : argument;
}

const char* reason(LONG status) {
    switch (status) {
    case ERROR_FILE_NOT_FOUND:
        return "not found";
    case ERROR_ACCESS_DENIED:
        return "access denied";
    case ERROR_INVALID_PARAMETER:
        return "invalid name or value";
    case ERROR_WRITE_FAULT:
        return "the store cannot be written";
    default:
        return "failed";
    }
}

bool splitKey(const char* argument, HKEY& root, std::string& path) {
    return zelRegistryStore::splitRootPath(argument, root, path);
}

int dump(int argc, char** argv) {
    if (argc > 3)
        return failWith("%s", usage);
    std::string out;
    if (argc == 3) {
        LONG status = zelRegistryStore::process().dump(argv[2], out);
        if (status == ERROR_INVALID_PARAMETER)
            return failWith("%s: unknown root or bad key name", argv[2]);
        if (status != ERROR_SUCCESS)
            return failWith("%s: %s", argv[2], reason(status));
    } else {
        for (const char* root : {"HKCR", "HKCU", "HKLM"}) {
            if (LONG status = zelRegistryStore::process().dump(root, out))
                return failWith("%s: %s", root, reason(status));
        }
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}

int get(int argc, char** argv) {
    if (argc != 4)
        return failWith("%s", usage);
    HKEY root;
    std::string path;
    if (!splitKey(argv[2], root, path))
        return failWith("%s: unknown root", argv[2]);
    zelRegKey key;
    if (LONG status = key.open(root, path.c_str(), KEY_QUERY_VALUE))
        return failWith("%s: %s", argv[2], reason(status));
    zelRegValue value;
    value.name = valueNameOf(argv[3]);
    // Printed with the spelling the store keeps.
    std::vector<std::string> names;
    if (key.valueNames(names) == ERROR_SUCCESS) {
        for (const std::string& stored : names) {
            if (zelRegSameName(stored, value.name))
                value.name = stored;
        }
    }
    DWORD type = REG_NONE;
    if (LONG status = RegQueryValueEx(key.handle(), value.name.c_str(), nullptr, &type, nullptr,
                                      nullptr))
        return failWith("%s: value \"%s\": %s", argv[2], argv[3], reason(status));
    if (LONG status = key.getBinary(value.name.c_str(), value.data))
        return failWith("%s: value \"%s\": %s", argv[2], argv[3], reason(status));
    value.type = type;
    std::string line;
    zelRegFormatValue(value, line);
    std::fputs(line.c_str(), stdout);
    return 0;
}

bool parseDword(const char* text, DWORD& out) {
    if (!*text || *text == '-' || *text == '+' || *text == ' ')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long number = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || number > 0xFFFFFFFFull)
        return false;
    out = static_cast<DWORD>(number);
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Bytes as the dump writes them: two hex digits each, separated by commas ("" is no byte).
bool parseBytes(const char* text, std::vector<BYTE>& out) {
    size_t length = std::strlen(text);
    for (size_t at = 0; at < length;) {
        if (!out.empty()) {
            if (text[at] != ',')
                return false;
            ++at;
        }
        if (at + 2 > length || hexDigit(text[at]) < 0 || hexDigit(text[at + 1]) < 0)
            return false;
        out.push_back(static_cast<BYTE>(hexDigit(text[at]) * 16 + hexDigit(text[at + 1])));
        at += 2;
    }
    return true;
}

int set(int argc, char** argv) {
    if (argc != 6)
        return failWith("%s", usage);
    HKEY root;
    std::string path;
    if (!splitKey(argv[2], root, path))
        return failWith("%s: unknown root", argv[2]);
    const char* name = valueNameOf(argv[3]);
    const std::string type = argv[4];
    const char* text = argv[5];
    DWORD number = 0;
    std::vector<BYTE> bytes;
    if (type == "dword" && !parseDword(text, number))
        return failWith("\"%s\" is not a number from 0 to 4294967295", text);
    if (type == "binary" && !parseBytes(text, bytes))
        return failWith("\"%s\" is not a list of hex bytes such as 01,ff", text);
    if (type != "sz" && type != "dword" && type != "binary")
        return failWith("unknown type \"%s\" (sz, dword or binary)", type.c_str());
    zelRegKey key;
    if (LONG status = key.create(root, path.c_str(), KEY_SET_VALUE))
        return failWith("%s: %s", argv[2], reason(status));
    LONG status = type == "sz"      ? key.setString(name, text)
                  : type == "dword" ? key.setDword(name, number)
                                    : key.setBinary(name, bytes);
    if (status != ERROR_SUCCESS)
        return failWith("%s: value \"%s\": %s", argv[2], argv[3], reason(status));
    return 0;
}

int remove(int argc, char** argv) {
    if (argc != 3 && argc != 4)
        return failWith("%s", usage);
    HKEY root;
    std::string path;
    if (!splitKey(argv[2], root, path))
        return failWith("%s: unknown root", argv[2]);
    if (argc == 3) {
        if (path.find_first_not_of('\\') == std::string::npos)
            return failWith("%s: a root cannot be deleted", argv[2]);
        if (LONG status = RegDeleteTree(root, path.c_str()))
            return failWith("%s: %s", argv[2], reason(status));
        return 0;
    }
    zelRegKey key;
    if (LONG status = key.open(root, path.c_str(), KEY_SET_VALUE))
        return failWith("%s: %s", argv[2], reason(status));
    if (LONG status = key.deleteValue(valueNameOf(argv[3])))
        return failWith("%s: value \"%s\": %s", argv[2], argv[3], reason(status));
    return 0;
}

int runReg(int argc, char** argv) {
    if (argc < 2)
        return failWith("%s", usage);
    // The store's warnings (a hive with lines it cannot read) join the tool's own messages on
    // standard error, so that standard output holds only what was asked for.
    zelRegistryStore::process().setWarningSink([](const std::string& line) {
        std::fprintf(stderr, "kemrotool: warning: %s\n", line.c_str());
    });
    const std::string action = argv[1];
    if (action == "dump")
        return dump(argc, argv);
    if (action == "get")
        return get(argc, argv);
    if (action == "set")
        return set(argc, argv);
    if (action == "delete")
        return remove(argc, argv);
    return failWith("unknown action \"%s\"; %s", argv[1], usage);
}

const kemroCommandRegistrar registrar({"reg", "dump|get|set|delete KEY [NAME] ...",
                                       "read and change the user's registry store", runReg});

} // namespace
