// `kemrotool od`: prints an initial object descriptor, an object descriptor or the commands of
// an object descriptor access unit, read from a file or standard input, as an indented tree.

#include "client2/od/zelODBlock.h"
#include "tools/kemrotool.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Prints one line per instance header and per field, indented by nesting.
class TreePrinter : public zelBitBufferTrace {
public:
    void onInstance(int depth, const char* className, zelUInt32 tag, zelUInt32 size) override {
        indent(depth);
        std::printf("%s (tag 0x%02X, size %u)\n", className, tag, size);
    }

    void onField(int depth, const char* name, int bits, zelUInt32 value) override {
        indent(depth);
        std::printf("%s: %u", trim(name), value);
        if (bits >= 8 && value > 9)
            std::printf(" (0x%X)", value);
        std::printf("\n");
    }

    void onDouble(int depth, const char* name, double value) override {
        indent(depth);
        std::printf("%s: %g\n", trim(name), value);
    }

    void onBytes(int depth, const char* name, const zelUInt8* bytes, zelUInt32 count) override {
        indent(depth);
        std::printf("%s: %u bytes", trim(name), count);
        if (count == 0) {
            std::printf("\n");
            return;
        }
        bool printable = true;
        for (zelUInt32 i = 0; i < count; ++i)
            printable = printable && std::isprint(bytes[i]) != 0;
        if (printable) {
            std::printf(" \"%.*s\"\n", static_cast<int>(count),
                        reinterpret_cast<const char*>(bytes));
            return;
        }
        std::printf(" ");
        for (zelUInt32 i = 0; i < count; ++i)
            std::printf("%02x", bytes[i]);
        std::printf("\n");
    }

    void onUnread(int depth, const zelUInt8* bytes, zelUInt32 count) override {
        onBytes(depth, "(not read)", bytes, count);
    }

private:
    static void indent(int depth) { std::printf("%*s", depth * 2, ""); }
    static const char* trim(const char* name) {
        while (*name == ' ')
            ++name;
        return name;
    }
};

// Standard input when the path is "-".
bool readAll(const char* path, std::vector<zelUInt8>& bytes) {
    if (std::strcmp(path, "-") == 0) {
        bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return !std::cin.bad();
    }
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// Whether the bytes from begin to end are whole instances back to back, each with a tag that
// accepted takes.
template <class Accepts>
bool holdsWholeInstances(const std::vector<zelUInt8>& bytes, std::size_t begin, std::size_t end,
                         Accepts accepted) {
    std::size_t at = begin;
    while (at < end) {
        if (!accepted(bytes[at]))
            return false;
        ++at;
        std::size_t size = 0;
        for (int group = 0;; ++group) {
            if (group == 4 || at >= end)
                return false;
            size = size << 7 | (bytes[at] & 0x7Fu);
            if ((bytes[at++] & 0x80) == 0)
                break;
        }
        if (size > end - at)
            return false;
        at += size;
    }
    return true;
}

// Tag 0x01 opens both an object descriptor and an object descriptor update. An update holds
// object descriptors (of either form) back to back; an object descriptor's body starts with
// its id instead, which almost never lines up as such a list.
bool startsWithAnUpdate(const std::vector<zelUInt8>& bytes) {
    std::size_t at = 1;
    std::size_t size = 0;
    for (int group = 0;; ++group) {
        if (group == 4 || at >= bytes.size())
            return true; // no readable size: let the command reader say what is wrong
        size = size << 7 | (bytes[at] & 0x7Fu);
        if ((bytes[at++] & 0x80) == 0)
            break;
    }
    const std::size_t end = size > bytes.size() - at ? bytes.size() : at + size;
    return holdsWholeInstances(bytes, at, end, [](zelUInt8 tag) {
        return tag == 0x01 || tag == 0x02 || tag == 0x10 || tag == 0x11;
    });
}

constexpr const char* usage = "FILE|- [--iod|--od|--commands]";

int runOd(int argc, char** argv) {
    const char* path = nullptr;
    enum class Form { guess, iod, od, commands } form = Form::guess;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--iod") == 0)
            form = Form::iod;
        else if (std::strcmp(argv[i], "--od") == 0)
            form = Form::od;
        else if (std::strcmp(argv[i], "--commands") == 0)
            form = Form::commands;
        else if (path == nullptr && (argv[i][0] != '-' || std::strcmp(argv[i], "-") == 0))
            path = argv[i];
        else
            return failWith("od: unexpected argument \"%s\" (usage: od %s)", argv[i], usage);
    }
    if (path == nullptr)
        return failWith("od: no input given (usage: od %s)", usage);

    std::vector<zelUInt8> bytes;
    if (!readAll(path, bytes))
        return failWith("od: cannot read \"%s\"", path);
    if (bytes.empty())
        return failWith("od: \"%s\" is empty", path);
    if (bytes.size() > 0xFFFFFFFFu)
        return failWith("od: \"%s\" is larger than 4 GiB", path);
    const auto count = static_cast<zelUInt32>(bytes.size());

    // The first tag tells the block: 0x02 an initial object descriptor, 0x01 an object
    // descriptor (0x10 and 0x11 in an MP4 file) unless it opens an update, anything else the
    // commands of an access unit.
    if (form == Form::guess) {
        switch (bytes[0]) {
        case 0x02:
        case 0x10:
            form = Form::iod;
            break;
        case 0x01:
            form = startsWithAnUpdate(bytes) ? Form::commands : Form::od;
            break;
        case 0x11:
            form = Form::od;
            break;
        default:
            form = Form::commands;
        }
    }

    TreePrinter printer;
    zelODReadOutcome outcome;
    if (form == Form::iod) {
        zelInitialObjectDescriptor descriptor;
        outcome = zel::od::readInitialObjectDescriptor(bytes.data(), count, descriptor, &printer);
    } else if (form == Form::od) {
        zelObjectDescriptor descriptor;
        outcome = zel::od::readObjectDescriptor(bytes.data(), count, descriptor, &printer);
    } else {
        zelODCommandList commands;
        outcome = zel::od::readCommands(bytes.data(), count, commands, &printer);
        if (outcome.result == zel::od::ok && outcome.position < count)
            return failWith("od: byte %u holds tag 0x%02X, which is no command", outcome.position,
                            bytes[outcome.position]);
    }
    if (outcome.result != zel::od::ok)
        return failWith("od: %s", outcome.fault != nullptr ? outcome.fault : "unreadable");
    if (outcome.overrun)
        return failWith("od: a field runs past the end of its descriptor");
    if (outcome.position < count)
        return failWith("od: %u bytes follow the descriptor", count - outcome.position);
    return 0;
}

const kemroCommandRegistrar registrar({"od", usage,
                                       "print an (initial) object descriptor or OD commands", runOd,
                                       "--iod --od --commands"});

} // namespace
