/*
 * Compares the hex text from zelMd5Hex with known digests, including one for 80 bytes of input,
 * which is longer than a single 64-byte MD5 block and so needs a second one.
 */
#include "runtime/zelMd5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Md5, MatchesTheRfc1321TestSuite) {
    struct md5Case {
        const char* text;
        const char* digest;
    };
    const md5Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        EXPECT_EQ(zelMd5Hex(reinterpret_cast<const zelUInt8*>(text.data()), text.size()), c.digest);
    }
}

} // namespace
