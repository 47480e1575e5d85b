#include "platform/registry/zelRegHive.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string withSignature(const std::string& body) {
    return std::string(zelRegFileSignature) + "\n" + body;
}

bool parse(const std::string& text, zelRegNode& root, std::string& error) {
    return zelRegParseHive(text.data(), text.size(), "HKCU", root, error);
}

std::string format(const zelRegNode& root) {
    std::string out;
    zelRegFormatTree(root, "HKCU", false, out);
    return out;
}

} // namespace

TEST(RegHive, ReadsBackWhatItWrites) {
    const std::string body = "[HKCU]\n"
                             "@=sz:\"root default\"\n"
                             "[HKCU\\Software]\n"
                             "[HKCU\\Software\\Kemro]\n"
                             "\"Text\"=sz:\"a \\\"b\\\" \\\\ \\x0a\\x7f \xe2\x82\xac\"\n"
                             "\"Name with \\\" and \\x09\"=dword:deadbeef\n"
                             "\"Bytes\"=hex:00,7f,80,ff\n"
                             "\"None\"=hex:\n"
                             "[HKCU\\Software\\Kemro\\Sub ] key [x]]\n"
                             "[HKCU\\Zeta]\n";
    zelRegNode root("");
    std::string error;
    ASSERT_TRUE(parse(withSignature(body), root, error)) << error;
    EXPECT_EQ(format(root), body);
    const zelRegValue* text = root.findSubkey("SOFTWARE")->findSubkey("kemro")->findValue("TEXT");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text->data.begin(), text->data.end()),
              std::string("a \"b\" \\ \n\x7f \xe2\x82\xac", 14) + '\0');
}

TEST(RegHive, AcceptsAnEmptyHiveAndRepeatedKeyLines) {
    zelRegNode root("");
    std::string error;
    ASSERT_TRUE(parse(withSignature(""), root, error)) << error;
    EXPECT_TRUE(root.empty());
    ASSERT_TRUE(parse(withSignature("[HKCU\\A]\n\"x\"=dword:00000001\n\n[hkcu\\a]\n"
                                    "\"X\"=dword:00000002\n"),
                      root, error))
        << error;
    EXPECT_EQ(format(root), "[HKCU\\A]\n\"x\"=dword:00000002\n");
}

TEST(RegHive, RefusesTextItDoesNotWrite) {
    const std::string longName(ZEL_REG_MAX_KEY_NAME + 1, 'k');
    std::string deep = "[HKCU";
    for (size_t i = 0; i <= ZEL_REG_MAX_DEPTH; ++i)
        deep += "\\k";
    deep += "]\n";
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"no signature", "[HKCU\\A]\n"},
        {"other signature", "kemro-registry 2\n"},
        {"value before a key", withSignature("\"x\"=dword:00000001\n")},
        {"key of another hive", withSignature("[HKLM\\A]\n")},
        {"key line without its bracket", withSignature("[HKCU\\A\n")},
        {"empty key name", withSignature("[HKCU\\A\\\\B]\n")},
        {"control character in a key name", withSignature("[HKCU\\A\tB]\n")},
        {"key name too long", withSignature("[HKCU\\" + longName + "]\n")},
        {"key path too deep", withSignature(deep)},
        {"unknown line", withSignature("[HKCU\\A]\nx=1\n")},
        {"unquoted name", withSignature("[HKCU\\A]\n\"x=sz:\"a\"\n")},
        {"empty quoted name", withSignature("[HKCU\\A]\n\"\"=sz:\"a\"\n")},
        {"no equals sign", withSignature("[HKCU\\A]\n\"x\"sz:\"a\"\n")},
        {"unknown type", withSignature("[HKCU\\A]\n\"x\"=multi:\"a\"\n")},
        {"unterminated text", withSignature("[HKCU\\A]\n\"x\"=sz:\"abc\n")},
        {"text followed by more", withSignature("[HKCU\\A]\n\"x\"=sz:\"abc\"d\n")},
        {"bad escape", withSignature("[HKCU\\A]\n\"x\"=sz:\"\\q\"\n")},
        {"short hex escape", withSignature("[HKCU\\A]\n\"x\"=sz:\"\\x4\"\n")},
        {"raw control character in text", withSignature("[HKCU\\A]\n\"x\"=sz:\"a\tb\"\n")},
        {"short dword", withSignature("[HKCU\\A]\n\"x\"=dword:0001\n")},
        {"long dword", withSignature("[HKCU\\A]\n\"x\"=dword:000000001\n")},
        {"bad dword digit", withSignature("[HKCU\\A]\n\"x\"=dword:0000000g\n")},
        {"odd hex", withSignature("[HKCU\\A]\n\"x\"=hex:0\n")},
        {"hex without commas", withSignature("[HKCU\\A]\n\"x\"=hex:0102\n")},
        {"trailing comma", withSignature("[HKCU\\A]\n\"x\"=hex:01,\n")},
        {"nul byte in a line", withSignature(std::string("[HKCU\\A]\n\"x\0\"=hex:\n", 19))},
    };
    for (const Case& c : cases) {
        zelRegNode root("");
        std::string error;
        EXPECT_FALSE(parse(c.text, root, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(RegHive, ManySiblingsAndValuesReadInOnePass) {
    // A large hive of distinct siblings: each line's lookups go through the tables, so this
    // takes a moment rather than the square of the count.
    std::string text = withSignature("");
    for (int i = 0; i < 20000; ++i)
        text += "[HKCU\\k" + std::to_string(i) + "]\n\"v\"=dword:00000001\n";
    text += "[HKCU\\Values]\n";
    for (int i = 0; i < 20000; ++i)
        text += "\"v" + std::to_string(i) + "\"=hex:01\n";
    zelRegNode root("");
    std::string error;
    ASSERT_TRUE(parse(text, root, error)) << error;
    EXPECT_EQ(root.subkeyCount(), 20001u);
    EXPECT_EQ(root.findSubkey("values")->valueCount(), 20000u);
}
