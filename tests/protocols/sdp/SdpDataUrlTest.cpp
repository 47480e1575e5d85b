/*
 * Checks that readSdpDataUrl accepts a Base64 data URL of type application/sdp and refuses other
 * types, other encodings, an empty payload and other schemes.
 */
#include "protocols/sdp/Base64Coder.h"
#include "protocols/sdp/zelSdpDataUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string base64(const std::string& text) {
    Base64Coder coder;
    coder.encode(reinterpret_cast<const zelUInt8*>(text.data()),
                 static_cast<zelUInt32>(text.size()));
    return coder.getEncoded();
}

TEST(SdpDataUrl, ReadsTheDescriptionOfALocationAndRefusesWhatIsNotOne) {
    const std::string prefix = "data:application/sdp;base64,";
    // The limit is inclusive: this length is still read, and one more byte is refused.
    const std::string longest(zelMaxSdpBytes, 'v');
    struct Case {
        std::string url;
        bool read;
        std::string text;
    };
    // The count of 10 covers five bytes of text, the zero and the four of tail, of which only the
    // first five come back.
    const Case cases[] = {
        {prefix + base64("v=0\r\n"), true, "v=0\r\n"},
        {prefix + base64(std::string("v=0\r\n\0tail", 10)), true, "v=0\r\n"}, // to the zero
        {prefix + base64(longest), true, longest},
        {prefix + base64(longest + "v"), false, ""},
        {prefix, false, ""},
        {"data:application/sdp," + base64("v=0\r\n"), false, ""},
        {"data:text/plain;base64," + base64("v=0\r\n"), false, ""},
        {"rtsp://127.0.0.1/x.mp4", false, ""},
    };
    for (const Case& c : cases) {
        // The old content shows that a successful read replaces the text instead of appending to
        // it.
        std::string text = "stale";
        EXPECT_EQ(readSdpDataUrl(c.url, text), c.read) << c.url.substr(0, 60);
        if (c.read) {
            EXPECT_EQ(text, c.text) << c.url.substr(0, 60);
        }
    }
}

} // namespace
