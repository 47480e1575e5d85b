// `kemrotool od`: prints an initial object descriptor or the commands of an object descriptor
// access unit (both in the form a stream delivers them) as an indented tree.

#include "client2/od/zelODBlock.h"
#include "tools/kemrotool.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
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

int runOd(int argc, char** argv) {
    const char* path = nullptr;
    enum class Form { guess, iod, commands } form = Form::guess;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--iod") == 0)
            form = Form::iod;
        else if (std::strcmp(argv[i], "--commands") == 0)
            form = Form::commands;
        else if (path == nullptr && argv[i][0] != '-')
            path = argv[i];
        else
            return failWith(
                "od: unexpected argument \"%s\" (usage: od FILE.bin [--iod|--commands])", argv[i]);
    }
    if (path == nullptr)
        return failWith("od: no file given (usage: od FILE.bin [--iod|--commands])");

    std::ifstream file(path, std::ios::binary);
    if (!file)
        return failWith("od: cannot open \"%s\"", path);
    const std::vector<zelUInt8> bytes((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
    if (bytes.empty())
        return failWith("od: \"%s\" is empty", path);
    if (bytes.size() > 0xFFFFFFFFu)
        return failWith("od: \"%s\" is larger than 4 GiB", path);
    const auto count = static_cast<zelUInt32>(bytes.size());

    // An initial object descriptor starts with its tag, 0x02 (0x10 in an MP4 file's iods).
    if (form == Form::guess)
        form = bytes[0] == 0x02 || bytes[0] == 0x10 ? Form::iod : Form::commands;

    TreePrinter printer;
    zelODReadOutcome outcome;
    if (form == Form::iod) {
        zelInitialObjectDescriptor descriptor;
        outcome = zel::od::readInitialObjectDescriptor(bytes.data(), count, descriptor, &printer);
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
    return 0;
}

const kemroCommandRegistrar registrar({"od", "FILE.bin [--iod|--commands]",
                                       "print an initial object descriptor or OD commands", runOd});

} // namespace
