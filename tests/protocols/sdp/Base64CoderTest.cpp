/*
 * Checks Base64Coder against known texts, at lengths around its buffer steps and with input
 * outside the alphabet. Two helpers do one direction each with a new coder and copy the result
 * into a string before that coder goes away.
 */
#include "protocols/sdp/Base64Coder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string encoded(const std::string& bytes) {
    Base64Coder coder;
    coder.encode(reinterpret_cast<const zelUInt8*>(bytes.data()),
                 static_cast<zelUInt32>(bytes.size()));
    // Encoded text holds no zero byte, so strlen agrees only if the terminator stands right at the
    // reported length.
    EXPECT_EQ(std::strlen(coder.getEncoded()), coder.getEncodedLength());
    return coder.getEncoded();
}

std::string decoded(const std::string& text) {
    Base64Coder coder;
    coder.decode(text.data(), static_cast<zelUInt32>(text.size()));
    // The length is passed along because decoded bytes may contain zeros, as those of AP/+ do.
    return std::string(reinterpret_cast<const char*>(coder.getDecoded()), coder.getDecodedLength());
}

} // namespace

TEST(Base64Coder, EncodesWithPadding) {
    struct Case {
        std::string bytes;
        const char* text;
    };
    // The bytes 00 ff fe split into the six-bit values 0, 15, 63 and 62, which reaches the last
    // two characters of the alphabet.
    const Case cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"abcd", "YWJjZA=="},
        {std::string("\0\xff\xfe", 3), "AP/+"},
        {"Man is distinguished", "TWFuIGlzIGRpc3Rpbmd1aXNoZWQ="},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encoded(c.bytes), c.text);

    Base64Coder coder;
    coder.encode("abc");
    EXPECT_STREQ(coder.getEncoded(), "YWJj");
    // A null text leaves the previous result standing.
    coder.encode(static_cast<const char*>(nullptr));
    EXPECT_STREQ(coder.getEncoded(), "YWJj");
    Base64Coder fresh;
    EXPECT_STREQ(fresh.getEncoded(), "");
}

TEST(Base64Coder, DecodesPaddedUnpaddedAndSpacedText) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    // Three characters carry 18 bits and so two whole bytes, two carry one byte, and a single one
    // has too few bits for any.
    const Case cases[] = {
        {"YWJj", "abc"},
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"YWI", "ab"}, // unpadded trailing group of 3
        {"YQ", "a"},   // of 2
        {"Y", ""},     // of 1
        {"YW\r\nJj\tZA = =", "abcd"},
        {"", ""},
        {"AP/+", std::string("\0\xff\xfe", 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decoded(c.text), c.bytes) << c.text;
}

TEST(Base64Coder, RoundTripsEveryLengthAcrossItsBufferSteps) {
    // 12288 is a multiple of three and encodes to 16384 characters without padding.
    for (const size_t length : {0u, 1u, 2u, 3u, 4095u, 4096u, 4097u, 12288u}) {
        std::string bytes(length, 0);
        for (size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<char>(i * 7 + 3);
        EXPECT_EQ(decoded(encoded(bytes)), bytes) << length;
    }
}

TEST(Base64Coder, ReadsForeignCharactersWithoutStrayingOutOfItsBuffers) {
    std::string hostile;
    // Values from 128 up turn negative where char is signed, so a table indexed with the plain
    // char would be read before its start.
    for (int b = 0; b < 256; ++b)
        hostile += static_cast<char>(b);
    hostile += "====";
    const std::string bytes = decoded(hostile);
    EXPECT_LE(bytes.size(), hostile.size());
    EXPECT_EQ(decoded("====").size(), 1u); // padding in front gives unspecified bits
}
