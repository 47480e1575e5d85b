// Feeds arbitrary bytes to the reader of the encoder board's control answer,
// cut into receives of sizes the input's first byte picks, and judges what it
// read: the answer never holds more than the board sent.

#include "server/mediaSvc/veltraConfiguration.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;
    std::size_t at = 0;
    const auto receive = [&](char* buffer, std::size_t room) -> long {
        const std::size_t n = std::min({room, chunk, length - at});
        std::memcpy(buffer, text + at, n);
        at += n;
        return static_cast<long>(n);
    };
    const std::string answer = zel::mediaSvc::veltraConfiguration::readAnswer(receive);
    if (answer.size() > length)
        std::abort();
    const int judged = zel::mediaSvc::veltraConfiguration::judgeAnswer(answer);
    if (judged != 0 && judged != -4 && judged != -5)
        std::abort();
    return 0;
}
