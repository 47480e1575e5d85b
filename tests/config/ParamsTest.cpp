/*
 * Exercises a tree of typed values kept under slash-separated paths, together with the notices it
 * sends to its listeners. The value tests set and read back directly, covering type matching, type
 * names, path order and copying. The notice tests register a recorder, run an operation and
 * compare the recorded lines with the exact expected sequence. Notices nest: a clear encloses the
 * removals it causes, and a copy encloses its sets.
 */
#include "config/params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zel::config::paramEvent;
using zel::config::paramListener;
using zel::config::params;

namespace {

// Writes one line per notification: "<operation> <path>[ <- <source path>]".
class recorder : public paramListener {
public:
    void beforeSet(const paramEvent& e) override { note("beforeSet", e); }
    void afterSet(const paramEvent& e) override { note("afterSet", e); }
    void beforeRemove(const paramEvent& e) override { note("beforeRemove", e); }
    void afterRemove(const paramEvent& e) override { note("afterRemove", e); }
    void beforeClear(const paramEvent& e) override { note("beforeClear", e); }
    void afterClear(const paramEvent& e) override { note("afterClear", e); }
    void beforeCopy(const paramEvent& e) override { note("beforeCopy", e); }
    void afterCopy(const paramEvent& e) override { note("afterCopy", e); }

    std::vector<std::string> lines;
    std::vector<paramEvent> events;

private:
    void note(const char* what, const paramEvent& e) {
        std::string line = std::string(what) + " " + e.path;
        // An empty source path leaves no arrow. Notices for the whole tree also have an empty
        // path, so their line ends in the space after the operation, as in "beforeClear ".
        if (!e.sourcePath.empty())
            line += " <- " + e.sourcePath;
        lines.push_back(line);
        events.push_back(e);
    }
};

TEST(Params, AValueTakesTheTypeOfItsLatestSet) {
    params tree;
    ASSERT_TRUE(tree.set("/a", 5));
    ASSERT_TRUE(tree.set("/a", "x"));
    EXPECT_EQ(tree.getPaths(), std::vector<std::string>{"/a"});
    EXPECT_EQ(tree.getType("/a"), params::typeString);
    // The failed get must leave its output alone, so the 42 put here has to survive; a get that
    // zeroed it on a type mismatch would be caught.
    int number = 42;
    EXPECT_FALSE(tree.get("/a", number));
    EXPECT_EQ(number, 42);
    std::string text;
    EXPECT_TRUE(tree.get("/a", text));
    EXPECT_EQ(text, "x");
}

TEST(Params, GetsOnlyTheExactTypeStored) {
    params tree;
    tree.set("/u32", 7u);
    tree.set("/f", 1.5f);
    tree.set("/c", 'c');
    tree.set("/s8", static_cast<signed char>(-3));
    int asSigned = 0;
    double asDouble = 0;
    unsigned int asUnsigned = 0;
    float asFloat = 0;
    char asChar = 0;
    // The 7 would fit an int, but reading makes no conversion. The same holds for 1.5f, which a
    // double could hold exactly.
    EXPECT_FALSE(tree.get("/u32", asSigned));
    EXPECT_TRUE(tree.get("/u32", asUnsigned));
    EXPECT_EQ(asUnsigned, 7u);
    EXPECT_FALSE(tree.get("/f", asDouble));
    EXPECT_TRUE(tree.get("/f", asFloat));
    EXPECT_EQ(asFloat, 1.5f);
    EXPECT_TRUE(tree.get("/s8", asChar));
    EXPECT_EQ(asChar, -3);
    EXPECT_FALSE(tree.get("/missing", asFloat));
    EXPECT_FALSE(tree.get("", asFloat));

    struct Case {
        const char* path;
        int type;
    };
    params typed;
    typed.set("/b", true);
    typed.set("/i8", 'x');
    typed.set("/u8", static_cast<unsigned char>(1));
    typed.set("/i16", static_cast<short>(1));
    typed.set("/u16", static_cast<unsigned short>(1));
    typed.set("/i32", 1);
    typed.set("/u32", 1u);
    typed.set("/f32", 1.0f);
    typed.set("/f64", 1.0);
    typed.set("/s", std::string("t"));
    // These numbers are the type codes callers see. 8 and 9 are missing because no 64-bit integer
    // is set here; the next test reaches them by name. A path that was never set gives 0.
    const Case cases[] = {{"/b", 1},    {"/i8", 2},  {"/u8", 3},  {"/i16", 4},
                          {"/u16", 5},  {"/i32", 6}, {"/u32", 7}, {"/f32", 10},
                          {"/f64", 11}, {"/s", 12},  {"/none", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(typed.getType(c.path), c.type) << c.path;
}

TEST(Params, KnowsTypeNamesExactly) {
    EXPECT_EQ(params::typeFromName("Bool"), 1);
    EXPECT_EQ(params::typeFromName("UInt16"), 5);
    EXPECT_EQ(params::typeFromName("Int64"), 8);
    EXPECT_EQ(params::typeFromName("UInt64"), 9);
    EXPECT_EQ(params::typeFromName("String"), 12);
    EXPECT_EQ(params::typeFromName("bool"), 0);
    EXPECT_EQ(params::typeFromName(""), 0);
    // The round trip also proves that the twelve names differ: if two codes shared a name,
    // typeFromName could return only one of them and the other would fail.
    for (int type = 1; type <= 12; ++type)
        EXPECT_EQ(params::typeFromName(params::typeName(type)), type);
}

// Listeners are declared before their trees: a tree tells its listeners when it is destroyed.
TEST(Params, SetWithAnEmptyPathFailsAndTellsNobody) {
    recorder listener;
    params tree;
    tree.addListener(&listener);
    EXPECT_FALSE(tree.set("", 1));
    EXPECT_TRUE(listener.lines.empty());
    EXPECT_TRUE(tree.isEmpty());
}

TEST(Params, TellsListenersBeforeAndAfterEverySet) {
    recorder listener;
    params tree;
    tree.addListener(&listener);
    // Adding the same listener twice must not double its notices, and the single removeListener
    // below must be enough to silence it.
    tree.addListener(&listener);
    tree.set("/a", 1);
    EXPECT_EQ(listener.lines, (std::vector<std::string>{"beforeSet /a", "afterSet /a"}));
    EXPECT_EQ(listener.events[0].tree, &tree);
    EXPECT_EQ(listener.events[0].source, nullptr);

    tree.removeListener(&listener);
    tree.set("/a", 2);
    EXPECT_EQ(listener.lines.size(), 2u);
}

TEST(Params, ClearTellsEachRemovalInPathOrder) {
    recorder listener;
    params tree;
    tree.set("/b", 1);
    tree.set("/a", 2);
    tree.addListener(&listener);
    EXPECT_TRUE(tree.clear());
    EXPECT_EQ(listener.lines,
              (std::vector<std::string>{"beforeClear ", "beforeRemove /a", "afterRemove /a",
                                        "beforeRemove /b", "afterRemove /b", "afterClear "}));
    EXPECT_TRUE(tree.isEmpty());
}

TEST(Params, KeepsPathsInByteOrderShorterFirst) {
    params tree;
    // By byte value 'W' (0x57) comes before 'w' (0x77), and '/' (0x2F) before 'x' (0x78), so
    // "/web/port" sorts ahead of "/webx". A path that is the beginning of another comes first.
    for (const char* path : {"/web/port", "/web", "/webx", "/Web", "/web/"})
        tree.set(path, 1);
    EXPECT_EQ(tree.getPaths(),
              (std::vector<std::string>{"/Web", "/web", "/web/", "/web/port", "/webx"}));
}

TEST(Params, AssignmentClearsThenCopiesWithNotices) {
    params source;
    source.set("/x", 1);
    source.set("/y", std::string("why"));
    recorder listener;
    params tree;
    tree.set("/old", true);
    tree.addListener(&listener);
    tree = source;
    EXPECT_EQ(listener.lines,
              (std::vector<std::string>{"beforeClear ", "beforeRemove /old", "afterRemove /old",
                                        "afterClear ", "beforeCopy ", "beforeSet /x", "afterSet /x",
                                        "beforeSet /y", "afterSet /y", "afterCopy "}));
    // Four notices belong to the clear (indexes 0 to 3), so index 4 is beforeCopy, which carries
    // the tree being copied from.
    EXPECT_EQ(listener.events[4].source, &source);

    // The copy is independent of its source.
    source.set("/x", 2);
    int x = 0;
    EXPECT_TRUE(tree.get("/x", x));
    EXPECT_EQ(x, 1);

    const params copied(tree);
    std::string y;
    EXPECT_TRUE(copied.get("/y", y));
    EXPECT_EQ(y, "why");

    listener.lines.clear();
    // Clearing first would destroy the very values to be copied, so self-assignment must do
    // nothing at all; a clear would show up in lines.
    const params& same = tree;
    tree = same; // a copy onto itself
    EXPECT_TRUE(listener.lines.empty());
}

TEST(Params, CopiesASubtreeUnderAnotherPrefix) {
    params source;
    source.set("/web", std::string("root"));
    source.set("/web/port", 8080);
    source.set("/web/dir/name", std::string("n"));
    // "/webx" begins with the same characters as "/web" but is no part of that subtree, so it must
    // not turn up as "/server/webx" after the copy.
    source.set("/webx", 1);
    source.set("/other", 1);
    recorder listener;
    params tree;
    tree.addListener(&listener);
    ASSERT_TRUE(tree.copySubtree("/server/web", "/web", source));
    EXPECT_EQ(tree.getPaths(), (std::vector<std::string>{"/server/web", "/server/web/dir/name",
                                                         "/server/web/port"}));
    int port = 0;
    EXPECT_TRUE(tree.get("/server/web/port", port));
    EXPECT_EQ(port, 8080);
    EXPECT_EQ(listener.lines.front(), "beforeCopy /server/web <- /web");
    EXPECT_EQ(listener.lines.back(), "afterCopy /server/web <- /web");
    EXPECT_EQ(listener.events.front().source, &source);
    // One beforeCopy, a beforeSet and afterSet for each of the three copied values, and one
    // afterCopy: 1 + 3 * 2 + 1 = 8.
    EXPECT_EQ(listener.lines.size(), 8u);

    EXPECT_FALSE(tree.copySubtree("", "/web", source));
    EXPECT_FALSE(tree.copySubtree("/a", "", source));
}

TEST(Params, CopiesASubtreeWithinOneTree) {
    recorder listener;
    params tree;
    tree.set("/a/x", 1);
    tree.set("/a/y", 2);
    tree.addListener(&listener);
    // A trailing slash does not make another place: "/a" and "/a/" in the same tree are one
    // subtree, so the copy is refused before a notice goes out.
    EXPECT_FALSE(tree.copySubtree("/a", "/a/", tree));
    EXPECT_TRUE(listener.lines.empty());

    // Copying into its own subtree copies what was there before the copy began.
    ASSERT_TRUE(tree.copySubtree("/a/b", "/a", tree));
    // Values written during the copy also lie under "/a". Had they been picked up, "/a/b/x" would
    // have been copied again to "/a/b/b/x".
    EXPECT_EQ(tree.getPaths(), (std::vector<std::string>{"/a/b/x", "/a/b/y", "/a/x", "/a/y"}));
}

TEST(Params, ListenersMayChangeTheListenerListWhileTold) {
    recorder late;
    params tree;
    // first is declared after tree and so is destroyed before it. Its removal of itself in
    // beforeSet therefore also keeps the clear notices from the tree's destructor from reaching a
    // dead object.
    struct adder : paramListener {
        params* tree = nullptr;
        paramListener* other = nullptr;
        int calls = 0;
        void beforeSet(const paramEvent&) override {
            ++calls;
            tree->addListener(other);
            tree->removeListener(this);
        }
    } first;
    first.tree = &tree;
    first.other = &late;
    tree.addListener(&first);
    tree.set("/a", 1);
    // The series started without the new listener; the after-series is a new one.
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(late.lines, std::vector<std::string>{"afterSet /a"});
}

TEST(Params, DestructionTellsTheClear) {
    recorder listener;
    {
        params tree;
        tree.set("/a", 1.0);
        tree.addListener(&listener);
    }
    EXPECT_EQ(listener.lines, (std::vector<std::string>{"beforeClear ", "beforeRemove /a",
                                                        "afterRemove /a", "afterClear "}));
}

} // namespace
