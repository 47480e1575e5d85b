/*
 * Tests splitting a text at delimiter characters and trimming white space from one end of a
 * std::string. The tokenizer is started with firstToken or nextToken and then asked for the next
 * token until an empty string marks the end.
 */
#include "runtime/zelStringTokenizer.h"
#include "runtime/zelStringTrim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An empty token ends the loop, so the tokenizer must skip empty pieces: if ",,a" gave one for its
// leading commas, the list would end before "a".
std::vector<std::string> tokensOf(zelStringTokenizer& tokenizer, zelString first) {
    std::vector<std::string> tokens;
    for (zelString token = first; !token.isEmpty(); token = tokenizer.nextToken())
        tokens.emplace_back(token.getText());
    return tokens;
}

} // namespace

TEST(StringTokenizer, TreatsRunsOfDelimitersAsOneSeparator) {
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {",,a,,b,", ",", {"a", "b"}},
        {"a b\tc", " \t", {"a", "b", "c"}},
        {"one", ",", {"one"}},
        {"one,two", "", {"one,two"}},
        {",,,", ",", {}},
        {"", ",", {}},
    };
    for (const Case& c : cases) {
        zelStringTokenizer tokenizer(c.text, c.delimiters);
        EXPECT_EQ(tokensOf(tokenizer, tokenizer.firstToken()), c.tokens) << c.text;
        // After the end it keeps answering empty, and firstToken starts again.
        EXPECT_TRUE(tokenizer.nextToken().isEmpty());
        EXPECT_EQ(tokensOf(tokenizer, tokenizer.firstToken()), c.tokens) << c.text;
    }
}

TEST(StringTokenizer, SkipsLeadingDelimitersWhenStartedWithNextToken) {
    zelStringTokenizer tokenizer(",,a,,b,", ",");
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(tokensOf(tokenizer, tokenizer.nextToken()), (std::vector<std::string>{"a", "b"}));
}

TEST(StringTrim, RemovesWhiteSpaceFromOneEnd) {
    struct Case {
        std::string text;
        bool (*trim)(std::string&);
        bool removed;
        std::string expected;
    };
    // The result tells whether anything was removed. White space at the other end has to survive,
    // as in "abc " after trimLeft.
    const Case cases[] = {
        {"   ", trimRight, true, ""},
        {"   ", trimLeft, true, ""},
        {"abc ", trimLeft, false, "abc "},
        {" \t\r\nabc ", trimLeft, true, "abc "},
        {" abc \n", trimRight, true, " abc"},
        {" abc", trimRight, false, " abc"},
        {"", trimLeft, false, ""},
        {"", trimRight, false, ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(c.trim(text), c.removed) << '"' << c.text << '"';
        EXPECT_EQ(text, c.expected);
    }
}
