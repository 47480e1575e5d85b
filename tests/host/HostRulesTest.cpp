/*
 * Checks the program's decisions as plain functions, values in and values out, without a
 * QApplication, a window or the store. Most tests walk a table whose rows hold the input and the
 * expected result, so a new edge case is a new row. The rules cover the command line, what counts
 * as an address, the association rows, labels, link handling, the address history and window
 * placement. The window tests meet several of these results again on real widgets.
 */
#include "host/zelHostRules.h"

#include <gtest/gtest.h>

using namespace zelHostRules;

TEST(HostRules, TakesTheFirstPlainArgumentAndTheSwitchInAnyCase)
{
    struct Case {
        std::vector<std::string> args;
        std::string file;
        bool fullScreen;
    };
    // A slash starts both a switch and an absolute path, so the whole word decides: "/FullScreen"
    // is the switch and gives no file, while "/fullscreen/clip.mp4" is a file and sets nothing.
    // Without a dash or slash, "fullscreen" is a file name.
    const Case cases[] = {
        {{"-FULLSCREEN", "clip.mp4"}, "clip.mp4", true},
        {{"fullscreen"}, "fullscreen", false},
        {{"/FullScreen"}, "", true},
        {{"-fullscreen"}, "", true},
        {{"a.mp4", "b.mp4"}, "a.mp4", false},
        {{"rtsp://127.0.0.1/x", "-fullscreenx"}, "rtsp://127.0.0.1/x", false},
        {{}, "", false},
        {{"/home/user/clip.mp4", "/FULLSCREEN"}, "/home/user/clip.mp4", true},
        {{"/fullscreen/clip.mp4"}, "/fullscreen/clip.mp4", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileArgument(c.args), c.file);
        EXPECT_EQ(hasSwitch(c.args, "fullscreen"), c.fullScreen);
    }
}

TEST(HostRules, OpensOnlySupportedSchemesTheUrlWay)
{
    struct Case {
        const char* name;
        bool url;
    };
    const Case cases[] = {
        {"rtsp://127.0.0.1/x", true}, {"http://h/a.mp4", true}, {"data:application/sdp;base64,AA", true},
        {"file:///tmp/a.mp4", true},  {"/tmp/clip.mp4", false}, {"clip.mp4", false},
        {"C:\\clips\\a.mp4", false},  {"gopher://h/a", false},  {"fullscreen", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(opensAsUrl(c.name), c.url) << c.name;
}

TEST(HostRules, TakesARelativeFileNameFromTheStartingFolder)
{
    struct Case {
        const char* argument;
        const char* folder;
        const char* file;
    };
    // Folder and name are joined by exactly one slash, whether or not the folder ends in one. A
    // leading "./" is dropped but "../" is kept unresolved. An empty argument stays empty instead
    // of turning into the folder, and an empty folder leaves the name as it is.
    const Case cases[] = {
        {"fullscreen", "/home/u", "/home/u/fullscreen"},
        {"./clips/a.mp4", "/home/u/", "/home/u/clips/a.mp4"},
        {"../a.mp4", "/home/u", "/home/u/../a.mp4"},
        {"/tmp/a.mp4", "/home/u", "/tmp/a.mp4"},
        {"rtsp://127.0.0.1/x", "/home/u", "rtsp://127.0.0.1/x"},
        {"data:application/sdp;base64,AA", "/home/u", "data:application/sdp;base64,AA"},
        {"", "/home/u", ""},
        {"a.mp4", "", "a.mp4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fileToOpen(c.argument, c.folder), c.file) << c.argument;
}

TEST(HostRules, BuildsTheEightAssociationRowsForTheProgram)
{
    const auto rows = associationTable("/opt/kemro/bin/kemrohost");
    // Program and argument are quoted separately, so blanks in either path do not split the
    // command.
    const std::string command = "\"/opt/kemro/bin/kemrohost\" \"%1\"";
    // An empty value name stands for the key's default value. The comparison goes by index, so the
    // order of the rows counts as well.
    const std::vector<AssociationRow> expected = {
        {".mp4", "", "mpeg4file"},
        {".mp4", "Content Type", "application/MPEG-4"},
        {".mp4\\OpenWithList\\kemrohost", "", ""},
        {"Applications\\kemrohost", "FriendlyAppName", "Kemro Lumora Player"},
        {"Applications\\kemrohost\\SupportedTypes", ".mp4", ""},
        {"Applications\\kemrohost\\shell\\open\\command", "", command},
        {"mpeg4file", "", "MPEG-4 File"},
        {"mpeg4file\\shell\\open\\command", "", command},
    };
    // Has to stop the test on a mismatch, or the loop would index past the end of expected.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].key, expected[i].key) << i;
        EXPECT_EQ(rows[i].valueName, expected[i].valueName) << i;
        EXPECT_EQ(rows[i].data, expected[i].data) << i;
    }
}

TEST(HostRules, WritesTimeLabelsWithHoursModuloADay)
{
    struct Case {
        int seconds;
        const char* text;
    };
    // 90000 seconds are 25 hours; less one day of 86400 that leaves 3600, so the label starts over
    // at 01:00:00. 86399 is the last second before the wrap.
    const Case cases[] = {{0, "00:00:00"}, {59, "00:00:59"}, {125, "00:02:05"},
                          {3600, "01:00:00"}, {90000, "01:00:00"}, {86399, "23:59:59"}};
    for (const Case& c : cases)
        EXPECT_EQ(timeLabel(c.seconds), c.text) << c.seconds;
}

TEST(HostRules, InterceptsPresentationsAndLetsPagesLoad)
{
    struct Case {
        const char* url;
        const char* target;
        bool intercept;
        const char* opened;
    };
    const Case cases[] = {
        {"http://h/a.MP4", "", true, "http://h/a.MP4"},
        {"http://h/a.mp4", "", true, "http://h/a.mp4"},
        {"http://h/a.mp4?x=1", "", false, ""},
        {"javascript:play('rtsp://h/s')", "", true, "rtsp://h/s"},
        // Without an apostrophe after it the whole text goes through the ".mp4" test.
        {"javascript:open(rtsp://h/s.mp4", "", true, "javascript:open(rtsp://h/s.mp4"},
        {"javascript:play(\"rtsp://h/s.mp4\")", "", false, ""},
        {"javascript:play('rtsp://h/s')", "frame1", false, ""},
        // Outside script URLs an apostrophe after rtsp:// is no script argument.
        {"http://h/p?u=rtsp://h/s'", "", false, ""},
        {"http://h/p?u=data:x", "", false, ""},
        {"data:application/sdp;base64,dj0w", "", true, "data:application/sdp;base64,dj0w"},
        {"http://h/page.html", "", false, ""},
        {"http://h/", "", false, ""},
        {"http://h/a.mp4", "named", false, ""},
    };
    for (const Case& c : cases) {
        const Navigation rule = navigationRule(c.url, c.target);
        // A link left to the browser comes back with an empty url, so callers have to look at
        // intercept first.
        EXPECT_EQ(rule.intercept, c.intercept) << c.url;
        EXPECT_EQ(rule.url, c.opened) << c.url;
    }
}

TEST(HostRules, WritesTheStartPageAsAScriptUrlWithEscapedBlanks)
{
    // Only the blanks are escaped; brackets, quotes and the colour signs stay as they are.
    EXPECT_EQ(startPageUrl(),
              "javascript:document.write('<HTML><BODY%20BGCOLOR=\"#000000\"%20TEXT=\"#FFFFFF\">"
              "<FONT%20FACE=\"Verdana\"%20SIZE=\"2\">Enter%20server%20address%20above</FONT>"
              "</BODY></HTML>');");
}

TEST(HostRules, KeepsTheTenNewestAddressesWithoutCaseDuplicates)
{
    std::vector<std::string> list;
    // Eleven additions to a list that holds ten: p10 ends up in front and p0 drops off the end.
    for (int i = 0; i < 11; ++i)
        addToHistory(list, "http://h/p" + std::to_string(i));
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), "http://h/p10");
    EXPECT_EQ(list.back(), "http://h/p1");
    // Equals p5 but for case. The list stays as it was: the known address is neither added again
    // nor moved to the front.
    addToHistory(list, "HTTP://H/P5");
    EXPECT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), "http://h/p10");
}

TEST(HostRules, PlacesToolWindowsOnTheScreenOrAtTheClientArea)
{
    struct Case {
        Rect saved;
        bool shownBefore;
        Rect current;
        Rect expected;
        bool move;
    };
    const int sw = 1280, sh = 1024;
    // With a height of 1024 the usable part ends at 1024 - 60 = 964. A window at y 974 and 40 high
    // has its corners at 974 and 1014, so it is sent to the default place. The one at (-100,
    // -100), 150 wide and high, stays because its lower right corner is at (50, 50).
    const Case cases[] = {
        // First run: nothing saved, the client area's corner, every time.
        {{0, 0, 0, 0}, false, {5, 5, 10, 10}, {10, 50, 400, 200}, true},
        {{0, 0, 0, 0}, true, {300, 300, 100, 100}, {10, 50, 400, 200}, true},
        // A saved placement on the screen.
        {{100, 120, 300, 200}, false, {0, 0, 1, 1}, {100, 120, 300, 200}, true},
        // Shown before: its present rectangle, not moved.
        {{100, 120, 300, 200}, true, {500, 400, 300, 200}, {500, 400, 300, 200}, false},
        // All corners off the screen or in its bottom 60 pixels.
        {{2000, 2000, 300, 200}, false, {0, 0, 1, 1}, {10, 50, 400, 200}, true},
        {{100, sh - 50, 300, 40}, false, {0, 0, 1, 1}, {10, 50, 400, 200}, true},
        {{-500, -500, 100, 100}, false, {0, 0, 1, 1}, {10, 50, 400, 200}, true},
        // One corner inside is enough.
        {{-100, -100, 150, 150}, false, {0, 0, 1, 1}, {-100, -100, 150, 150}, true},
    };
    for (const Case& c : cases) {
        // The 10 and 50 are the client area's corner, where an unusable placement goes at the
        // default 400 by 200, whatever size was saved.
        const ToolPlacement p = toolWindowPlacement(c.saved, c.shownBefore, c.current, 10, 50, sw, sh);
        EXPECT_EQ(p.rect.x, c.expected.x);
        EXPECT_EQ(p.rect.y, c.expected.y);
        EXPECT_EQ(p.rect.width, c.expected.width);
        EXPECT_EQ(p.rect.height, c.expected.height);
        EXPECT_EQ(p.move, c.move);
    }
}

TEST(HostRules, StartsOnTheScreenAndPlacesTheProgressBarByTheWindowWidth)
{
    // Start at 1 so that the zeros expected below have to be written by the call.
    int x = 1, y = 1;
    // One bad coordinate resets both: y is a valid 10 here and still becomes 0.
    startPosition(-5, 10, 1280, 1024, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    startPosition(200, 100, 1280, 1024, x, y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 100);
    // The limit is exclusive: on a screen 1280 wide, x 1279 is the last column.
    startPosition(1280, 100, 1280, 1024, x, y);
    EXPECT_EQ(x, 0);
    // A quarter of the width in whole numbers, 643 / 4 = 160, ending 24 pixels before the right
    // edge, so x is 459.
    const Rect bar = progressBarRect(643);
    EXPECT_EQ(bar.x, 643 - 160 - 24);
    EXPECT_EQ(bar.width, 160);
    EXPECT_EQ(bar.y, 2);
    EXPECT_EQ(bar.height, 16);
}

TEST(HostRules, KeepsAFrameInTheAreaWithTheLeastMove)
{
    struct Case {
        const char* what;
        Rect frame;
        Rect expected;
    };
    const Rect area{0, 24, 1024, 744}; // below a panel 24 high
    // The area ends at x 1024 and y 24 + 744 = 768. The frame at (900, 700) therefore moves back
    // to 1024 - 642 = 382 and 768 - 545 = 223. A frame larger than the area keeps its size and
    // lines up with the top left corner, leaving the title within reach.
    const Case cases[] = {
        {"inside", {100, 100, 642, 545}, {100, 100, 642, 545}},
        {"the frame at the client's place of a window at (0, 0)", {-1, -20, 642, 545},
         {0, 24, 642, 545}},
        {"past the right and the bottom", {900, 700, 642, 545}, {382, 223, 642, 545}},
        {"taller and wider than the area", {50, 60, 1300, 960}, {0, 24, 1300, 960}},
    };
    for (const Case& c : cases) {
        const Rect placed = keepInArea(c.frame, area);
        EXPECT_EQ(placed.x, c.expected.x) << c.what;
        EXPECT_EQ(placed.y, c.expected.y) << c.what;
        EXPECT_EQ(placed.width, c.expected.width) << c.what;
        EXPECT_EQ(placed.height, c.expected.height) << c.what;
    }
}
