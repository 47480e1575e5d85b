/*
 * Pins down the string class: which buffer a text gets, when copies share it, and what the
 * operations do with null, empty, negative and oversized arguments. Many tests compare getText()
 * pointers, because equal contents cannot show whether a buffer was shared, reused or replaced,
 * while getCapacity() tells the size class. Where a text is passed as a plain pointer, its
 * characters have to be copied; a string object could simply share its buffer.
 */
#include "runtime/zelString.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Goes through the constructor from a character pointer, so two calls with equal arguments give
// equal contents without one string being a copy of the other.
zelString text(int length, char fill = 'x') {
    return zelString(std::string(length, fill).c_str());
}

zelString repeat(const char* piece, int times) {
    zelString result;
    for (int i = 0; i < times; ++i)
        result += piece;
    return result;
}

// Constructed before any pool exists, so it is destroyed after the pools' exit clean-up.
zelString g_outlivesThePoolCleanUp;

} // namespace

TEST(String, TakesItsBufferFromTheSizeClassOfItsLength) {
    struct Case {
        int length;
        int capacity;
    };
    // Up to 512 characters the capacity is the next of 64, 128, 256 and 512; above that it equals
    // the length. The terminating zero is not counted: 64 characters still fit a capacity of 64.
    const Case cases[] = {{0, 0},     {1, 64},    {64, 64},   {65, 128},  {128, 128},  {129, 256},
                          {256, 256}, {257, 512}, {512, 512}, {513, 513}, {4000, 4000}};
    for (const Case& c : cases) {
        const zelString s = text(c.length);
        EXPECT_EQ(s.getLength(), c.length);
        EXPECT_EQ(s.getCapacity(), c.capacity) << "length " << c.length;
        EXPECT_EQ(std::strlen(s.getText()), static_cast<size_t>(c.length));
    }
}

TEST(String, EmptyStringsShareOneUncountedBuffer) {
    const zelString none;
    const zelString fromNull(nullptr);
    const zelString fromEmpty("");
    zelString copy(none);
    EXPECT_EQ(fromNull.getText(), none.getText());
    EXPECT_EQ(fromEmpty.getText(), none.getText());
    EXPECT_EQ(copy.getText(), none.getText());
    // None of these calls has anything to change, so the copy must stay on the shared buffer;
    // writing to that would alter other empty strings too.
    copy.empty();
    copy.makeLower();
    EXPECT_EQ(copy.replace("a", "b"), 0);
    EXPECT_EQ(copy.getText(), none.getText());
    EXPECT_STREQ(none.getText(), "");
    EXPECT_EQ(none.getCapacity(), 0);
}

TEST(String, CopiesShareTheBufferUntilOneOfThemIsChanged) {
    const zelString original("shared text");
    zelString appended = original;
    zelString lowered = original;
    zelString replaced = original;
    zelString written = original;
    EXPECT_EQ(appended.getText(), original.getText());

    appended += "!";
    lowered.makeLower();
    replaced.replace("text", "words");
    // Asking for write access has to detach the string from the shared buffer first, even with 0
    // as the wanted size, or the 'S' would show up in original.
    written.getBuffer(0)[0] = 'S';
    written.releaseBuffer();

    EXPECT_EQ(original, "shared text");
    EXPECT_EQ(appended, "shared text!");
    EXPECT_EQ(replaced, "shared words");
    EXPECT_EQ(written, "Shared text");
    EXPECT_NE(appended.getText(), original.getText());
    EXPECT_NE(written.getText(), original.getText());
}

TEST(String, AssignmentReusesAnUnsharedBufferThatIsLargeEnough) {
    zelString s("short");
    const char* const buffer = s.getText();
    // 64 characters just fill the capacity of the buffer made for "short"; the 65 assigned below
    // need the 128 class.
    s = text(64, 'a').getText();
    EXPECT_EQ(s.getText(), buffer);
    EXPECT_EQ(s, text(64, 'a'));

    s = text(65, 'b').getText();
    EXPECT_EQ(s.getCapacity(), 128);
    EXPECT_EQ(s, text(65, 'b'));

    // Assigning an empty string keeps an unshared buffer, but drops a shared one.
    const char* const kept = s.getText();
    s = zelString();
    EXPECT_EQ(s.getText(), kept);
    EXPECT_TRUE(s.isEmpty());
    zelString other("other");
    zelString sharer = other;
    other = zelString();
    EXPECT_EQ(other.getCapacity(), 0);
    EXPECT_EQ(sharer, "other");

    // A text taken from the string itself.
    zelString self("abcdef");
    // The source lies two characters into the buffer being written, so the old text must not be
    // released or overwritten before it has been moved.
    self = self.getText() + 2;
    EXPECT_EQ(self, "cdef");
}

TEST(String, AppendsInPlaceWhileTheCapacityLastsAndMovesOnAfter) {
    zelString s(text(60).getText());
    const char* const buffer = s.getText();
    s += "1234";
    EXPECT_EQ(s.getText(), buffer);
    s += '5';
    EXPECT_EQ(s.getCapacity(), 128);
    EXPECT_EQ(s, (text(60) + "12345"));
    s += zelString();
    s += static_cast<const char*>(nullptr);
    EXPECT_EQ(s.getLength(), 65);
    // 65 + 65 = 130 characters exceed the capacity of 128, so the source has to stay readable
    // until it has been copied into the larger buffer.
    s += s;
    EXPECT_EQ(s, text(60) + "12345" + text(60) + "12345");
}

TEST(String, ConcatenatesIntoANewString) {
    const zelString a("ab");
    EXPECT_EQ(a + zelString("cd"), "abcd");
    EXPECT_EQ(a + "cd", "abcd");
    EXPECT_EQ("cd" + a, "cdab");
    EXPECT_EQ((zelString() + "").getCapacity(), 0);
    EXPECT_EQ(text(300) + text(300), text(600));
    EXPECT_EQ(a, "ab");
}

TEST(String, TakesSubstringsWithinItsBounds) {
    const zelString s("abcdef");
    struct Case {
        zelString result;
        const char* expected;
    };
    // A negative start counts as 0 and leaves the count alone, so mid(-4, 2) is "ab". A start at
    // or past the end gives an empty string. With 0x7fffffff the sum of start and count would
    // overflow an int, so the count has to be limited by what remains, here 6 - 3 = 3.
    const Case cases[] = {
        {s.mid(2), "cdef"},
        {s.mid(2, 3), "cde"},
        {s.mid(4, 100), "ef"},
        {s.mid(6), ""},
        {s.mid(11), ""},
        {s.mid(-4, 2), "ab"},
        {s.mid(1, -1), ""},
        {s.mid(3, 0x7fffffff), "def"},
        {s.left(2), "ab"},
        {s.left(0), ""},
        {s.left(-1), ""},
        {s.left(99), "abcdef"},
        {s.right(2), "ef"},
        {s.right(-3), ""},
        {s.right(6), "abcdef"},
        {s.spanIncluding("cba"), "abc"},
        {s.spanIncluding("x"), ""},
        {s.spanIncluding(nullptr), ""},
        {s.spanExcluding("dx"), "abc"},
        {s.spanExcluding(nullptr), "abcdef"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(cases[i].result, cases[i].expected) << "case " << i;

    // The whole string is shared, not copied.
    EXPECT_EQ(s.mid(0, s.getLength()).getText(), s.getText());
    EXPECT_EQ(s.left(6).getText(), s.getText());
    EXPECT_EQ(s.right(7).getText(), s.getText());
}

TEST(String, FindsTextsAndCharacters) {
    const zelString s("abcabc");
    struct Case {
        const char* needle;
        int start;
        int expected;
    };
    // An empty or null needle matches at the start position as long as that is not past the end:
    // in six characters 6 matches and 7 does not. A negative start searches from 0.
    const Case cases[] = {{"bc", 0, 1}, {"bc", 2, 4}, {"bc", 5, -1}, {"x", 0, -1},   {"abc", -3, 0},
                          {"", 6, 6},   {"", 7, -1},  {"c", 7, -1},  {nullptr, 1, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(s.find(c.needle, c.start), c.expected)
            << (c.needle ? c.needle : "null") << " " << c.start;
    EXPECT_EQ(s.find("ca"), 2);
    EXPECT_EQ(zelString().find("", 1), -1);
    EXPECT_EQ(s.reverseFind('a'), 3);
    EXPECT_EQ(s.reverseFind('z'), -1);
}

TEST(String, ReplacesEveryOccurrenceWithoutSearchingTheInsertedText) {
    struct Case {
        zelString text;
        const char* oldText;
        const char* newText;
        int count;
        zelString expected;
    };
    // Matches do not overlap, so "aaa" holds "aa" once and keeps its last character. An empty or
    // null old text matches nothing, while a null new text deletes the matches. The long rows make
    // the text outgrow its size class, from 64 to 128 characters, or shrink from 600 to 200.
    const Case cases[] = {
        {"aaaa", "aa", "b", 2, "bb"},
        {"aa", "a", "aa", 2, "aaaa"},
        {"aaa", "aa", "x", 1, "xa"},
        {"a.b.c", ".", "::", 2, "a::b::c"},
        {"a.b.c", ".", nullptr, 2, "abc"},
        {"a.b.c", ".", "", 2, "abc"},
        {"abc", "abc", "", 1, ""},
        {"abc", "x", "y", 0, "abc"},
        {"abc", "", "y", 0, "abc"},
        {"abc", nullptr, "y", 0, "abc"},
        {text(64, 'a'), "a", "bb", 64, text(128, 'b')},
        {text(600, 'a'), "aaa", "b", 200, text(200, 'b')},
        {"x" + text(20, '.') + "y", ".", "<>", 20, "x" + repeat("<>", 20) + "y"},
    };
    for (const Case& c : cases) {
        zelString s = c.text;
        const zelString before = c.text;
        EXPECT_EQ(s.replace(c.oldText, c.newText), c.count) << c.text.getText();
        EXPECT_EQ(s, c.expected) << c.text.getText();
        EXPECT_EQ(s.getLength(), c.expected.getLength());
        EXPECT_EQ(before, c.text); // a shared source is never written through
    }
}

TEST(String, ReplacesInPlaceWhenTheBufferIsUnsharedAndLargeEnough) {
    zelString s("a-b-c");
    const char* const buffer = s.getText();
    // The result has 5 + 2 * 2 = 9 characters, well within the capacity of 64, so no new buffer is
    // needed although the text grows.
    EXPECT_EQ(s.replace("-", "---"), 2);
    EXPECT_EQ(s, "a---b---c");
    EXPECT_EQ(s.getText(), buffer);

    // Texts that live inside the string itself are safe to pass.
    EXPECT_EQ(s.replace(s.getText() + 1, s.getText() + 6), 1);
    EXPECT_EQ(s, "a--c");
}

TEST(String, FormatsExactlyWhatPrintfWrites) {
    // 700 characters go past the largest size class of 512, so the formatted text cannot fit the
    // buffer that held "old content".
    const std::string word(700, 'w');
    char expected[2048];
    std::snprintf(expected, sizeof expected, "%s|%d|%-12.3f|%5s|%x|%c%%", word.c_str(), -42,
                  3.14159, "ab", 0xbeefu, 'z');
    zelString s("old content");
    s.format("%s|%d|%-12.3f|%5s|%x|%c%%", word.c_str(), -42, 3.14159, "ab", 0xbeefu, 'z');
    EXPECT_STREQ(s.getText(), expected);
    EXPECT_EQ(s.getLength(), static_cast<int>(std::strlen(expected)));

    // Arguments may be taken from the string being formatted.
    zelString path("dir");
    // Two arguments point to the old text, so it has to stay readable until the formatting is
    // done.
    path.format("%s/%s/%s", path.getText(), path.getText(), "file");
    EXPECT_EQ(path, "dir/dir/file");

    s.format("%s", "");
    EXPECT_TRUE(s.isEmpty());
}

TEST(String, WritesThroughItsBufferAndTakesTheLengthBack) {
    zelString s("abc");
    char* buffer = s.getBuffer(200);
    EXPECT_EQ(s.getCapacity(), 256);
    EXPECT_STREQ(buffer, "abc");
    std::strcpy(buffer + 3, "def");
    s.releaseBuffer();
    EXPECT_EQ(s, "abcdef");

    // An explicit length is taken as given, so the zero at index 2 does not shorten the string at
    // first. With -1 the length is measured up to that zero, giving 2, and a length beyond the
    // capacity is cut down to the capacity.
    buffer = s.getBuffer(0);
    buffer[2] = 0;
    s.releaseBuffer(5);
    EXPECT_EQ(s.getLength(), 5);
    s.releaseBuffer(-1);
    EXPECT_EQ(s, "ab");
    s.releaseBuffer(100000);
    EXPECT_EQ(s.getLength(), s.getCapacity());
}

TEST(String, LowerCasesEveryCharacter) {
    // 0xC4 is a capital letter in some single-byte character sets, but bytes above 0x7F have to
    // stay as they are.
    zelString s("MiXeD 123 \xC4");
    s.makeLower();
    EXPECT_EQ(s, "mixed 123 \xC4");
}

TEST(String, StaticStringsMayOutliveThePoolCleanUpAtExit) {
    // Released only after the pools have run their exit clean-up; the sanitizer
    // builds catch a block returned to freed memory.
    g_outlivesThePoolCleanUp = text(300).getText();
    EXPECT_EQ(g_outlivesThePoolCleanUp.getCapacity(), 512);
}
