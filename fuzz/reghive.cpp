// Feeds arbitrary bytes to the registry's hive file reader: what it keeps of them (all of a
// whole file, the readable part of a damaged one) must write back as text that it reads again,
// whole, into the same tree; a file it does not read whole names at least one lost line.

#include "platform/registry/zelRegHive.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zelRegNode root("");
    std::vector<zelRegSkippedLine> skipped;
    const zelRegReadResult result =
        zelRegReadHive(reinterpret_cast<const char*>(data), size, "HKCU", root, skipped);
    if ((result == zelRegReadResult::whole) != skipped.empty())
        __builtin_trap();
    if (result == zelRegReadResult::unreadable && !root.empty())
        __builtin_trap();
    std::string strictError;
    zelRegNode strict("");
    if (zelRegParseHive(reinterpret_cast<const char*>(data), size, "HKCU", strict, strictError) !=
        (result == zelRegReadResult::whole))
        __builtin_trap();
    std::string text(zelRegFileSignature);
    text += '\n';
    zelRegFormatTree(root, "HKCU", false, text);

    zelRegNode again("");
    std::string error;
    if (!zelRegParseHive(text.data(), text.size(), "HKCU", again, error))
        __builtin_trap();
    std::string second(zelRegFileSignature);
    second += '\n';
    zelRegFormatTree(again, "HKCU", false, second);
    if (second != text)
        __builtin_trap();
    return 0;
}
