// Drives a bit parser over arbitrary bytes with reads chosen by the input.
//
// Input: a count byte N, then N operation bytes, then the buffer to read (held
// in a heap block of exactly its size, so that any read past it is caught).

#include "runtime/zelBitParser.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void fail(int line) {
    std::fprintf(stderr, "bitparser invariant broken at line %d\n", line);
    std::abort();
}
#define check(condition) ((condition) ? (void)0 : fail(__LINE__))

zelUInt32 bitsOf(float value) {
    zelUInt32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t opCount = std::min<std::size_t>(data[0], size - 1);
    const std::uint8_t* const ops = data + 1;
    const std::size_t bufferSize = size - 1 - opCount;
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[bufferSize]);
    if (bufferSize)
        std::memcpy(buffer.get(), ops + opCount, bufferSize);

    zelBitParser parser(buffer.get(), bufferSize);
    parser.setTraceMask(0);
    const std::uint64_t bufferBits = static_cast<std::uint64_t>(bufferSize) * 8;

    for (std::size_t i = 0; i < opCount; ++i) {
        const std::uint8_t op = ops[i];
        const bool wasOverrun = parser.overrun();
        const std::size_t bitsBefore = parser.bitsLeft();
        switch (op & 7) {
        case 0: {
            const zelUInt32 width = (op >> 3) + 1u;
            const zelUInt32 value = parser.readBits(width);
            check(width == 32 || value >> width == 0);
            check(!wasOverrun || value == 0);
            break;
        }
        case 1: {
            const zelUInt32 width = i + 1 < opCount ? ops[++i] : 0;
            const zelUInt32 value = parser.readBits(width);
            check(width != 0 || (value == 0 && parser.bitsLeft() == bitsBefore));
            check(!wasOverrun || value == 0);
            break;
        }
        case 2:
            check(!wasOverrun || bitsOf(parser.getFloat(nullptr)) == 0);
            break;
        case 3: {
            const double value = parser.getDouble("value");
            check(!wasOverrun || value == 0.0);
            break;
        }
        case 4: {
            const float value = parser.getFloat((op & 8) ? "float" : nullptr);
            check(!wasOverrun || bitsOf(value) == 0);
            break;
        }
        case 5: {
            const auto text = parser.getString("text");
            check(text != nullptr);
            const std::size_t length = std::strlen(text.get());
            // Every character holds at least one bit of the buffer; the terminator may not.
            check(length <= (bitsBefore + 7) / 8);
            check(!wasOverrun || length == 0);
            break;
        }
        case 6:
            parser.getBits(op >> 3, "field");
            break;
        default:
            if ((op >> 3) == 0)
                parser.setBuffer(buffer.get(), bufferSize);
            else
                check(parser.readBits(32u + (op >> 3)) == 0 || !wasOverrun);
            break;
        }
        check(parser.bitsLeft() <= bufferBits);
        check(parser.bitsLeft() <= bitsBefore || (op & 7) == 7);
        // Until a read runs past the end, the total counts exactly the bits consumed.
        if (!parser.overrun())
            check(parser.totalBits() == static_cast<zelUInt32>(bufferBits - parser.bitsLeft()));
        else
            check(parser.bitsLeft() == 0);
    }
    return 0;
}
