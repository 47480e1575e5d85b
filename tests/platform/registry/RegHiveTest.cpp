/*
 * Feeds registry hive text to two readers and compares the resulting tree, printed back by the
 * formatter, with the expected text. The strict reader takes a whole hive or refuses it with one
 * error message, while the lenient one keeps what it can and lists the lines it left out. A text
 * is a signature line, then key lines in brackets, each followed by the values that belong to it.
 * Table rows start from a fresh root node, so no row sees what another has read. The damaged texts
 * go through both readers, whose answers must agree.
 */
#include "platform/registry/zelRegHive.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string withSignature(const std::string& body) {
    return std::string(zelRegFileSignature) + "\n" + body;
}

// Runs the strict reader. The length travels with the pointer, so a text with a NUL byte inside
// reaches the reader whole.
bool parse(const std::string& text, zelRegNode& root, std::string& error) {
    return zelRegParseHive(text.data(), text.size(), "HKCU", root, error);
}

// The result has no signature line: it can be compared with a body directly, but needs
// withSignature before it is parsed again.
std::string format(const zelRegNode& root) {
    std::string out;
    zelRegFormatTree(root, "HKCU", false, out);
    return out;
}

} // namespace

TEST(RegHive, ReadsBackWhatItWrites) {
    // The body must be in the exact form the formatter writes, since it is compared byte for byte.
    // The root has a line of its own here because it holds a default value. Quotes and backslashes
    // are escaped, control bytes and 0x7f become \x with two digits, and UTF-8 bytes stay raw. The
    // last bracket closes a key line, so one key is named "Sub ] key [x]".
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
    // The unescaped text is 14 bytes, the last three being one UTF-8 character. The stored data
    // has a 15th, the closing NUL, which the text form does not show.
    EXPECT_EQ(std::string(text->data.begin(), text->data.end()),
              std::string("a \"b\" \\ \n\x7f \xe2\x82\xac", 14) + '\0');
}

TEST(RegHive, AcceptsAnEmptyHiveAndRepeatedKeyLines) {
    zelRegNode root("");
    std::string error;
    ASSERT_TRUE(parse(withSignature(""), root, error)) << error;
    EXPECT_TRUE(root.empty());
    // The second key line names the same key in another case, so it goes on filling that key. X
    // then replaces x: the number becomes 2, while key and value keep their first spelling. The
    // empty line is skipped.
    ASSERT_TRUE(parse(withSignature("[HKCU\\A]\n\"x\"=dword:00000001\n\n[hkcu\\a]\n"
                                    "\"X\"=dword:00000002\n"),
                      root, error))
        << error;
    EXPECT_EQ(format(root), "[HKCU\\A]\n\"x\"=dword:00000002\n");
}

TEST(RegHive, RefusesTextItDoesNotWrite) {
    // One character over the limit, so the row fails for its length alone.
    const std::string longName(ZEL_REG_MAX_KEY_NAME + 1, 'k');
    std::string deep = "[HKCU";
    // The loop includes the limit itself, so the path has ZEL_REG_MAX_DEPTH + 1 keys below the
    // root, one too many.
    for (size_t i = 0; i <= ZEL_REG_MAX_DEPTH; ++i)
        deep += "\\k";
    deep += "]\n";
    struct Case {
        const char* what;
        std::string text;
    };
    // The last row passes its length, 9 bytes for the key line and 10 for the value line, because
    // a string built from the bare literal would end at the NUL.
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

TEST(RegHive, KeepsWhatItCanReadOfADamagedFile) {
    const std::string longName(ZEL_REG_MAX_KEY_NAME + 1, 'k');
    struct Case {
        const char* what;
        std::string text;
        zelRegReadResult result;
        std::string kept; // the tree read, as formatted
        // Line numbers count from 1 at the signature; 0 stands for the file as a whole.
        std::vector<std::pair<size_t, std::string>> lost;
    };
    const Case cases[] = {
        {"CR LF line ends",
         "kemro-registry 1\r\n[HKCU\\A]\r\n\"x\"=sz:\"a\"\r\n\r\n",
         zelRegReadResult::whole,
         "[HKCU\\A]\n\"x\"=sz:\"a\"\n",
         {}},
        {"line ends of both kinds",
         withSignature("[HKCU\\A]\r\n\"x\"=dword:00000001\n"),
         zelRegReadResult::whole,
         "[HKCU\\A]\n\"x\"=dword:00000001\n",
         {}},
        {"an unknown type between good values",
         withSignature("[HKCU\\A]\n\"x\"=hex:01\n\"y\"=multi:\"a\"\n\"z\"=hex:02\n"),
         zelRegReadResult::damaged,
         "[HKCU\\A]\n\"x\"=hex:01\n\"z\"=hex:02\n",
         {{4, "unknown value type \"multi\""}}},
        {"a key name of 256 characters takes its values with it",
         withSignature("[HKCU\\A]\n[HKCU\\A\\" + longName +
                       "]\n\"x\"=hex:01\n\"y\"=hex:02\n[HKCU\\B]\n\"z\"=hex:03\n"),
         zelRegReadResult::damaged,
         "[HKCU\\A]\n[HKCU\\B]\n\"z\"=hex:03\n",
         {{3, "key name longer than 255 characters (its 2 values are left out with it)"}}},
        {"a key of another hive and a value before any key",
         withSignature("\"first\"=hex:00\n[HKLM\\A]\n\"x\"=hex:01\n[HKCU\\A]\n\"y\"=hex:02\n"),
         zelRegReadResult::damaged,
         "[HKCU\\A]\n\"y\"=hex:02\n",
         {{2, "value outside a key"},
          {3, "key outside this hive (its 1 value is left out with it)"}}},
        {"a stray carriage return inside a line and an unknown line",
         withSignature("[HKCU\\A]\n\"x\"=sz:\"a\rb\"\nrubbish\n\"y\"=hex:02\n"),
         zelRegReadResult::damaged,
         "[HKCU\\A]\n\"y\"=hex:02\n",
         {{3, "bad text"}, {4, "unknown line"}}},
        {"no signature",
         "[HKCU\\A]\n\"x\"=hex:01\n",
         zelRegReadResult::unreadable,
         "",
         {{1, "not a registry file"}}},
        {"empty file", "", zelRegReadResult::unreadable, "", {{0, "empty file"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zelRegNode root("");
        std::vector<zelRegSkippedLine> skipped;
        EXPECT_EQ(zelRegReadHive(c.text.data(), c.text.size(), "HKCU", root, skipped), c.result);
        EXPECT_EQ(format(root), c.kept);
        std::vector<std::pair<size_t, std::string>> lost;
        for (const zelRegSkippedLine& line : skipped)
            lost.emplace_back(line.line, line.why);
        EXPECT_EQ(lost, c.lost);
        // What was kept writes back as a whole hive.
        zelRegNode again("");
        std::string error;
        // When nothing was kept, this text is the signature alone, which is a valid empty hive.
        EXPECT_TRUE(parse(withSignature(c.kept), again, error)) << error;
        EXPECT_EQ(format(again), c.kept);
        // The strict reader refuses the same text, naming its first lost line.
        std::string first;
        zelRegNode strict("");
        EXPECT_EQ(parse(c.text, strict, first), c.result == zelRegReadResult::whole);
        if (!c.lost.empty()) {
            EXPECT_EQ(first, c.lost[0].first == 0 ? c.lost[0].second
                                                  : "line " + std::to_string(c.lost[0].first) +
                                                        ": " + c.lost[0].second);
        }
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
    // The 20000 numbered keys and the Values key make 20001.
    EXPECT_EQ(root.subkeyCount(), 20001u);
    EXPECT_EQ(root.findSubkey("values")->valueCount(), 20000u);
}
