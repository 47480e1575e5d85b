// Feeds arbitrary bytes to the reader of a control's saved properties, and checks that what it
// reads writes back to bytes that read the same.

#include "platform/com/zelPersist.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto stream = zelComPtr<zelMemoryStream>::adopt(
        new zelMemoryStream(std::vector<BYTE>(data, data + size)));
    zelPropertyList properties;
    if (FAILED(zelReadProperties(stream.get(), properties)))
        return 0;
    auto again = zelComPtr<zelMemoryStream>::adopt(new zelMemoryStream);
    if (FAILED(zelWriteProperties(again.get(), properties)))
        __builtin_trap();
    again->rewind();
    zelPropertyList reread;
    if (FAILED(zelReadProperties(again.get(), reread)) || reread.size() != properties.size())
        __builtin_trap();
    for (std::size_t i = 0; i < reread.size(); ++i)
        if (reread[i].first != properties[i].first || reread[i].second.vt != properties[i].second.vt)
            __builtin_trap();
    return 0;
}
