/*
 * Checks the text form of a params tree: a fixed header line, then one line per entry with path,
 * type and value separated by commas. The ConfigText tests work on string streams through
 * iosMarshaller, while the ConfigFile tests run iosFstreamMarshaller on real files in a temporary
 * folder. Between them they pin the exact output, lossless round trips, what the reader tolerates,
 * and the error text for lines and values that are refused.
 */
#include "config/marshaller.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <unistd.h>

using zel::config::iosFstreamMarshaller;
using zel::config::iosMarshaller;
using zel::config::params;

namespace {

// Written output has to begin with exactly this line, newline included. The reader also accepts
// trailing blanks after it, but not another version number.
const std::string header = "# Kemro Configuration File v1.0.0.0\n";

// expected is the result write should give. A mismatch is recorded without aborting, so the text
// produced so far is still returned for comparison.
std::string written(const params& tree, bool expected = true) {
    iosMarshaller marshaller;
    std::ostringstream out;
    EXPECT_EQ(marshaller.write(out, tree), expected);
    return out.str();
}

// A failed read prints the marshaller's collected errors, and the tree is returned with whatever
// was stored.
params readBack(const std::string& text) {
    params tree;
    iosMarshaller marshaller;
    std::istringstream in(text);
    EXPECT_TRUE(marshaller.read(in, tree)) << marshaller.getErrors();
    return tree;
}

class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place with a unique suffix, so this must be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/kemro-config-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_folder + "'").c_str()); }
    std::string path(const char* name) const { return m_folder + "/" + name; }
    // Binary mode keeps line endings untranslated, so the comparison is byte for byte. A file that
    // cannot be opened yields an empty string.
    static std::string contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string m_folder;
};

TEST_F(ConfigFile, SavesAndLoadsOneValue) {
    params tree;
    // The cast selects the stored type: a plain 22222 is an int and would be saved as Int32
    // instead of UInt16.
    tree.set("/x", static_cast<unsigned short>(22222));
    iosFstreamMarshaller marshaller;
    ASSERT_TRUE(marshaller.save(path("kemroconfig.txt"), tree));
    EXPECT_EQ(contents(path("kemroconfig.txt")), header + "/x, UInt16, 22222\n");

    params loaded;
    ASSERT_TRUE(marshaller.load(path("kemroconfig.txt"), loaded));
    EXPECT_EQ(loaded.getType("/x"), params::typeUInt16);
    unsigned short x = 0;
    EXPECT_TRUE(loaded.get("/x", x));
    EXPECT_EQ(x, 22222);
}

TEST_F(ConfigFile, MissingFilesAndFoldersFail) {
    iosFstreamMarshaller marshaller;
    params tree;
    EXPECT_FALSE(marshaller.load(path("missing.txt"), tree));
    // Saving does not create missing parent folders.
    EXPECT_FALSE(marshaller.save(path("no/such/folder.txt"), tree));
    EXPECT_EQ(marshaller.formatName(), "ipt");
}

TEST(ConfigText, SavingAnEmptyTreeWritesOnlyTheHeader) {
    EXPECT_EQ(written(params()), header);
}

TEST(ConfigText, EveryTypeSurvivesASaveAndALoad) {
    params tree;
    tree.set("/bool/off", false);
    tree.set("/bool/on", true);
    // The integers from here on sit at an end of their type's range, where a wrong width or sign
    // would show. The char must also be written as the number -128, not as a character.
    tree.set("/i8", static_cast<char>(-128));
    tree.set("/u8", static_cast<unsigned char>(255));
    tree.set("/i16", static_cast<short>(-32768));
    tree.set("/u16", static_cast<unsigned short>(65535));
    tree.set("/i32", std::numeric_limits<int>::min());
    tree.set("/u32", std::numeric_limits<unsigned>::max());
    tree.set("/f32/tenth", 0.1f);
    tree.set("/f32/small", 1.17549435e-38f);
    tree.set("/f64/pi", 3.141592653589793);
    tree.set("/f64/large", 1.2345678901234567e300);
    tree.set("/f64/third", 1.0 / 3.0);
    tree.set("/text/url", std::string("rtsp://host/a"));
    // Only the first two commas of a line separate fields, and comment marks count only at the
    // start of a line, so this value must come back unchanged.
    tree.set("/text/commas", std::string("a, b,c # not a comment // either"));
    tree.set("/text/empty", std::string());

    const std::string text = written(tree);
    // The newline in each searched text pins the end of the value: 0.1f has to appear as 0.1, not
    // with extra digits such as 0.100000001.
    EXPECT_NE(text.find("/bool/off, Bool, False\n"), std::string::npos);
    EXPECT_NE(text.find("/i8, Int8, -128\n"), std::string::npos);
    EXPECT_NE(text.find("/f32/tenth, Float32, 0.1\n"), std::string::npos);
    EXPECT_NE(text.find("/text/url, String, rtsp://host/a\n"), std::string::npos);

    const params loaded = readBack(text);
    // Comparing paths and types also covers entries whose values are not read back below, such as
    // /text/empty.
    EXPECT_EQ(loaded.getPaths(), tree.getPaths());
    for (const std::string& p : tree.getPaths())
        EXPECT_EQ(loaded.getType(p), tree.getType(p)) << p;
    float tenth = 0, small = 0;
    double pi = 0, large = 0, third = 0;
    std::string url, commas;
    char i8 = 0;
    unsigned u32 = 0;
    EXPECT_TRUE(loaded.get("/f32/tenth", tenth));
    // Exact equality is intended for the floating-point values: the text must carry enough digits
    // to rebuild the same bits, which for a double can take 17 significant digits.
    EXPECT_EQ(tenth, 0.1f);
    EXPECT_TRUE(loaded.get("/f32/small", small));
    EXPECT_EQ(small, 1.17549435e-38f);
    EXPECT_TRUE(loaded.get("/f64/pi", pi));
    EXPECT_EQ(pi, 3.141592653589793);
    EXPECT_TRUE(loaded.get("/f64/large", large));
    EXPECT_EQ(large, 1.2345678901234567e300);
    EXPECT_TRUE(loaded.get("/f64/third", third));
    EXPECT_EQ(third, 1.0 / 3.0);
    EXPECT_TRUE(loaded.get("/text/url", url));
    EXPECT_EQ(url, "rtsp://host/a");
    EXPECT_TRUE(loaded.get("/text/commas", commas));
    EXPECT_EQ(commas, "a, b,c # not a comment // either");
    EXPECT_TRUE(loaded.get("/i8", i8));
    EXPECT_EQ(i8, -128);
    EXPECT_TRUE(loaded.get("/u32", u32));
    EXPECT_EQ(u32, 4294967295u);
}

TEST(ConfigText, ReadsValuesAsTheirTypesSay) {
    const params tree = readBack(header + "/on, Bool, True and more\n"
                                          "/lower, Bool, true\n"
                                          "/wrapped, UInt8, 300\n"
                                          "/negative, Int8, -1\n"
                                          "/plus, Int32, +17\n"
                                          "  /spaced  ,\tInt16 ,  -5  \n"
                                          "/text, String,   padded value \t\n");
    // Each variable starts with something other than the expected result, so a get that leaves it
    // untouched is noticed. That is why lower begins as true.
    bool on = false, lower = true;
    unsigned char wrapped = 0;
    char negative = 0;
    int plus = 0;
    short spaced = 0;
    std::string text;
    EXPECT_TRUE(tree.get("/on", on));
    EXPECT_TRUE(on);
    EXPECT_TRUE(tree.get("/lower", lower));
    EXPECT_FALSE(lower);
    EXPECT_TRUE(tree.get("/wrapped", wrapped));
    // An eight-bit value out of range wraps instead of failing: 300 - 256 = 44. The sixteen-bit
    // 70000 in a later test is refused.
    EXPECT_EQ(wrapped, 44);
    EXPECT_TRUE(tree.get("/negative", negative));
    EXPECT_EQ(negative, -1);
    EXPECT_TRUE(tree.get("/plus", plus));
    EXPECT_EQ(plus, 17);
    EXPECT_TRUE(tree.get("/spaced", spaced));
    EXPECT_EQ(spaced, -5);
    EXPECT_TRUE(tree.get("/text", text));
    // Blanks around a value are trimmed and inner ones kept, so a string's own leading or trailing
    // blanks would not survive a save and a load.
    EXPECT_EQ(text, "padded value");
}

TEST(ConfigText, AcceptsCommentsBlankLinesCarriageReturnsAndLongLines) {
    // The whole line has to be read however long it is; a fixed line buffer smaller than this
    // would cut the value.
    const std::string longValue(5000, 'v');
    const params tree = readBack("# Kemro Configuration File v1.0.0.0  \t\r\n"
                                 "\r\n"
                                 "   \t\n"
                                 "# /hidden, Int32, 1\n"
                                 "  // /hidden, Int32, 2\n"
                                 "/long, String, " +
                                 longValue +
                                 "\r\n"
                                 "/after, Int32, 3");
    // The paths come back sorted, not in file order, so /after precedes /long. It is also the last
    // line and has no newline, yet it must be stored.
    EXPECT_EQ(tree.getPaths(), (std::vector<std::string>{"/after", "/long"}));
    std::string value;
    EXPECT_TRUE(tree.get("/long", value));
    EXPECT_EQ(value, longValue);
}

TEST(ConfigText, ReportsEachBadLineWithItsNumberAndStoresTheRest) {
    params tree;
    // This entry exists before the read, which adds to the tree instead of clearing it. The
    // malformed /kept line below must leave the 7 in place.
    tree.set("/kept", 7);
    iosMarshaller marshaller;
    // The bad lines fail for different reasons: an unknown type (Int64, or bool in lower case), no
    // digits, text after the number, a value out of range (70000 is above 32767, 1e99 is above the
    // float limit of about 3.4e38), a minus sign on an unsigned type, or a missing field.
    std::istringstream in(header + "/a, Int32, 1\n"
                                   "/big, Int64, 1\n"
                                   "/kept, Int32, abc\n"
                                   "/partly, Int32, 12abc\n"
                                   "/wide, Int16, 70000\n"
                                   "/minus, UInt32, -1\n"
                                   "/float, Float32, 1e99\n"
                                   "no commas here\n"
                                   "/one, Int32\n"
                                   " , Int32, 1\n"
                                   "/untyped, , 1\n"
                                   "/unknown, bool, True\n"
                                   "/b, String, fine\n");
    EXPECT_FALSE(marshaller.read(in, tree));
    EXPECT_EQ(marshaller.getErrors(), "Reading error:\n(3):\t/big, Int64, 1\n"
                                      "Reading error:\n(4):\t/kept, Int32, abc\n"
                                      "Reading error:\n(5):\t/partly, Int32, 12abc\n"
                                      "Reading error:\n(6):\t/wide, Int16, 70000\n"
                                      "Reading error:\n(7):\t/minus, UInt32, -1\n"
                                      "Reading error:\n(8):\t/float, Float32, 1e99\n"
                                      "Reading error:\n(9):\tno commas here\n"
                                      "Reading error:\n(10):\t/one, Int32\n"
                                      "Reading error:\n(11):\t , Int32, 1\n"
                                      "Reading error:\n(12):\t/untyped, , 1\n"
                                      "Reading error:\n(13):\t/unknown, bool, True\n");
    // /b follows all the bad lines, so its presence shows that reading goes on after an error.
    EXPECT_EQ(tree.getPaths(), (std::vector<std::string>{"/a", "/b", "/kept"}));
    int kept = 0;
    EXPECT_TRUE(tree.get("/kept", kept));
    EXPECT_EQ(kept, 7);

    // The next read starts with a clean error text.
    std::istringstream good(header);
    EXPECT_TRUE(marshaller.read(good, tree));
    EXPECT_EQ(marshaller.getErrors(), "");
}

TEST(ConfigText, RefusesAWrongOrMissingHeader) {
    struct Case {
        const char* text;
    };
    const Case cases[] = {
        {""}, {"# Kemro Configuration File v1.0.0.1\n/a, Int32, 1\n"}, {"/a, Int32, 1\n"}};
    for (const Case& c : cases) {
        params tree;
        iosMarshaller marshaller;
        std::istringstream in(c.text);
        EXPECT_FALSE(marshaller.read(in, tree)) << c.text;
        // The /a lines in these cases are valid on their own, so an empty tree shows that nothing
        // is stored once the header has been refused.
        EXPECT_TRUE(tree.isEmpty()) << c.text;
        // rfind with position 0 tests only for a prefix, leaving whatever follows the tab
        // unchecked.
        EXPECT_EQ(marshaller.getErrors().rfind("Reading error:\n(1):\t", 0), 0u) << c.text;
    }
}

TEST(ConfigText, LeavesOutValuesThatHaveNoLineForm) {
    params tree;
    tree.set("/a", 1);
    // Written as it stands, the part after the newline would be read back as an entry of its own,
    // with path "lines" and value 5.
    tree.set("/broken", std::string("two\nlines, Int32, 5"));
    // The comma would end the path field too early, and the leading # of the next path would turn
    // its line into a comment.
    tree.set("/with, comma", 2);
    tree.set("# hidden", 3);
    tree.set("/z", 4);
    iosMarshaller marshaller;
    std::ostringstream out;
    EXPECT_FALSE(marshaller.write(out, tree));
    // A skipped entry makes write return false but does not stop it: /z comes after all three and
    // is still written.
    EXPECT_EQ(out.str(), header + "/a, Int32, 1\n/z, Int32, 4\n");
    EXPECT_EQ(marshaller.getErrors(), "Writing error: Path = # hidden\n"
                                      "Writing error: Path = /broken\n"
                                      "Writing error: Path = /with, comma\n");
}

} // namespace
