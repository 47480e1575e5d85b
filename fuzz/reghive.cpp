// Feeds arbitrary bytes to the registry's hive file reader; what it accepts must write back as
// text that it reads again into the same tree.

#include "platform/registry/zelRegHive.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zelRegNode root("");
    std::string error;
    if (!zelRegParseHive(reinterpret_cast<const char*>(data), size, "HKCU", root, error)) {
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    std::string text(zelRegFileSignature);
    text += '\n';
    zelRegFormatTree(root, "HKCU", false, text);

    zelRegNode again("");
    if (!zelRegParseHive(text.data(), text.size(), "HKCU", again, error))
        __builtin_trap();
    std::string second(zelRegFileSignature);
    second += '\n';
    zelRegFormatTree(again, "HKCU", false, second);
    if (second != text)
        __builtin_trap();
    return 0;
}
