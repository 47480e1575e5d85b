/*
 * Checks the text conversions beneath the COM layer: GUIDs to and from their registry form, and
 * length-counted BSTR strings to and from UTF-8. Tables pair each input with its expected result,
 * including malformed ones.
 */
#include "platform/com/zelBstr.h"
#include "platform/com/zelComTypes.h"

#include <gtest/gtest.h>

TEST(ComGuid, ConvertsToTheBracedUpperCaseFormAndBack)
{
    const GUID clsid = {0xA6AA4801, 0x8835, 0x4298, {0x9D, 0xB4, 0x0B, 0xFD, 0x1E, 0xED, 0xA6, 0x3E}};
    EXPECT_EQ(zelGuidToString(clsid), "{A6AA4801-8835-4298-9DB4-0BFD1EEDA63E}");
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"{A6AA4801-8835-4298-9DB4-0BFD1EEDA63E}", true},
        {"{a6aa4801-8835-4298-9db4-0bfd1eeda63e}", true},
        {"A6AA4801-8835-4298-9DB4-0BFD1EEDA63E", true},
        {"{A6AA4801-8835-4298-9DB4-0BFD1EEDA63}", false},
        {"{A6AA4801-8835-4298-9DB4-0BFD1EEDA63EX}", false},
        {"{G6AA4801-8835-4298-9DB4-0BFD1EEDA63E}", false},
        {"", false},
    };
    // Starting from GUID_NULL shows that a refused text leaves no half-parsed value behind. Braces
    // are optional and case is ignored, but a missing or extra digit is an error.
    for (const Case& c : cases) {
        GUID parsed = GUID_NULL;
        EXPECT_EQ(zelGuidFromString(c.text, parsed), c.valid) << c.text;
        if (c.valid)
            EXPECT_EQ(parsed, clsid) << c.text;
        else
            EXPECT_EQ(parsed, GUID_NULL) << c.text;
    }
    EXPECT_NE(zelNewGuid(), zelNewGuid());
}

TEST(ComBstr, KeepsItsLengthBeforeTheTextAndTreatsNullAsEmpty)
{
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(zelBstrToUtf8(nullptr, 0), "");
    // The zero in the middle counts as text, so the length is 3 and a terminator follows at index
    // 3. The expected string needs its explicit length for the same reason.
    const char16_t withNul[] = {u'a', 0, u'b'};
    BSTR text = SysAllocStringLen(withNul, 3);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(text[3], 0);
    EXPECT_EQ(zelBstrToUtf8(text, SysStringLen(text)), std::string("a\0b", 3));
    SysFreeString(text);
    SysFreeString(nullptr);
}

TEST(ComBstr, ConvertsUtf8BothWaysAndReplacesMalformedInput)
{
    struct Case {
        std::string utf8;
        std::u16string utf16;
        std::string back;
    };
    // Literals are split before "e" and "b" because a hex escape would swallow them as further
    // digits. Each malformed sequence, such as the overlong C0 80 or the encoded surrogate ED A0
    // 80, yields a single U+FFFD, so the way back gives EF BF BD rather than the input.
    const Case cases[] = {
        {"plain", u"plain", "plain"},
        {"gr\xC3\xBC\xC3\x9F" "e", u"gr\u00FC\u00DFe", "gr\xC3\xBC\xC3\x9F" "e"},
        {"\xF0\x9F\x8E\xAC", u"\U0001F3AC", "\xF0\x9F\x8E\xAC"},
        {"a\xFF" "b", u"a\uFFFDb", "a\xEF\xBF\xBD" "b"},
        {"\xC3", u"\uFFFD", "\xEF\xBF\xBD"},
        {"\xC0\x80", u"\uFFFD", "\xEF\xBF\xBD"},
        {"\xED\xA0\x80", u"\uFFFD", "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zelUtf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        zelBstr text(c.utf8);
        EXPECT_EQ(text.utf8(), c.back) << c.utf8;
    }
    // A high surrogate without its partner has no UTF-8 form and is replaced as well.
    const std::u16string lone = {u'x', char16_t(0xD800)};
    EXPECT_EQ(zelUtf16ToUtf8(lone), "x\xEF\xBF\xBD");
}
