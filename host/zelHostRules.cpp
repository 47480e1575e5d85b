/*
 * Holds the program's decisions as functions that keep no state and touch no window: reading the
 * command line, listing the association entries, choosing which navigations to intercept, and
 * computing window positions. Results depend on the arguments and fixed texts alone, so callers
 * supply the screen sizes and saved places and carry out the answer themselves.
 */
#include "host/zelHostRules.h"

#include "host/zelHostIds.h"
#include "runtime/zelUrl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace zelHostRules {

namespace {

std::string lower(std::string text)
{
    // The cast matters: tolower() is undefined for negative values, which bytes above 127 have
    // where char is signed.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "-name", or "/name" with no other slash: an absolute path ("/home/a.mp4") is no switch.
bool isSwitch(const std::string& arg)
{
    if (arg.empty())
        return false;
    return arg[0] == '-' || (arg[0] == '/' && arg.size() > 1 && arg.find('/', 1) == std::string::npos);
}

bool inside(int x, int y, int width, int height) { return x >= 0 && x < width && y >= 0 && y < height; }

} // namespace

// Takes the first argument that is no switch, so in "-x a.mp4 b.mp4" it is a.mp4. Switches take no
// value here.
std::string fileArgument(const std::vector<std::string>& args)
{
    for (const std::string& arg : args)
        if (!arg.empty() && !isSwitch(arg))
            return arg;
    return std::string();
}

// name is given without its dash or slash, and case does not count.
bool hasSwitch(const std::vector<std::string>& args, const std::string& name)
{
    const std::string wanted = lower(name);
    for (const std::string& arg : args)
        if (isSwitch(arg) && lower(arg.substr(1)) == wanted)
            return true;
    return false;
}

bool opensAsUrl(const std::string& name)
{
    const zelUrl url(name.c_str());
    return url.getScheme().getLength() > 0;
}

std::string fileToOpen(const std::string& argument, const std::string& workingFolder)
{
    // Absolute paths and URLs stay as they are. With the folder "/home/u", "./a.mp4" becomes
    // "/home/u/a.mp4", while a leading "../" is kept.
    if (argument.empty() || argument[0] == '/' || opensAsUrl(argument) || workingFolder.empty())
        return argument;
    std::string name = argument;
    while (name.compare(0, 2, "./") == 0)
        name.erase(0, 2);
    return workingFolder + (workingFolder.back() == '/' ? "" : "/") + name;
}

// The quotes keep a program path or file name with spaces together as one argument.
std::string openCommand(const std::string& programPath) { return "\"" + programPath + "\" \"%1\""; }

std::vector<AssociationRow> associationTable(const std::string& programPath)
{
    // The keys use the bare file name: "/opt/kemrohost" is listed under "Applications\kemrohost",
    // while the commands keep the full path.
    const std::size_t slash = programPath.find_last_of('/');
    const std::string file = slash == std::string::npos ? programPath : programPath.substr(slash + 1);
    const std::string command = openCommand(programPath);
    return {
        {".mp4", "", "mpeg4file"},
        {".mp4", "Content Type", "application/MPEG-4"},
        {".mp4\\OpenWithList\\" + file, "", ""},
        {"Applications\\" + file, "FriendlyAppName", zelHost::kAppName},
        {"Applications\\" + file + "\\SupportedTypes", ".mp4", ""},
        {"Applications\\" + file + "\\shell\\open\\command", "", command},
        {"mpeg4file", "", "MPEG-4 File"},
        {"mpeg4file\\shell\\open\\command", "", command},
    };
}

std::string timeLabel(int seconds)
{
    // Whole days are dropped: 90061 seconds (1 day, 1 h, 1 min, 1 s) gives "01:01:01".
    const int hours = seconds / 3600 - (seconds / 86400) * 24;
    const int minutes = seconds / 60 - (seconds / 3600) * 60;
    const int rest = seconds % 60;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, minutes, rest);
    return text;
}

Navigation navigationRule(const std::string& url, const std::string& targetFrame)
{
    Navigation result;
    // A navigation aimed at a named frame is left to the browser.
    if (!targetFrame.empty())
        return result;
    if (lower(url.substr(0, 11)) == "javascript:") {
        const std::size_t start = url.find("rtsp://");
        if (start != std::string::npos) {
            const std::size_t end = url.find('\'', start);
            if (end != std::string::npos) {
                result.intercept = true;
                result.url = url.substr(start, end - start);
                return result;
            }
        }
    }
    if (url.compare(0, 5, "data:") == 0) {
        result.intercept = true;
        result.url = url;
        return result;
    }
    const std::size_t dot = url.rfind('.');
    if (dot != std::string::npos && lower(url.substr(dot)) == ".mp4") {
        result.intercept = true;
        result.url = url;
    }
    return result;
}

std::string startPageHtml()
{
    return "<HTML><BODY BGCOLOR=\"#000000\" TEXT=\"#FFFFFF\"><FONT FACE=\"Verdana\" SIZE=\"2\">"
           "Enter server address above</FONT></BODY></HTML>";
}

std::string startPageUrl()
{
    std::string url = "javascript:document.write('";
    // The page stands inside a single-quoted script string, so its text must contain no single
    // quote.
    for (char c : startPageHtml())
        url += c == ' ' ? std::string("%20") : std::string(1, c);
    return url + "');";
}

void addToHistory(std::vector<std::string>& list, const std::string& url)
{
    const std::string key = lower(url);
    // A known address keeps its place and its first spelling; it is not moved to the front.
    for (const std::string& entry : list)
        if (lower(entry) == key)
            return;
    // Cutting to nine leaves room for the new entry, so the list holds at most ten, newest first.
    while (list.size() > 9)
        list.pop_back();
    list.insert(list.begin(), url);
}

ToolPlacement toolWindowPlacement(const Rect& saved, bool shownBefore, const Rect& current,
                                  int clientLeft, int clientTop, int screenWidth,
                                  int screenHeight)
{
    ToolPlacement placement;
    Rect rect;
    // All zeros means no saved place. The rectangle chosen then has every corner off the screen,
    // which forces the default below, even for a window shown before.
    if (saved.x == 0 && saved.y == 0 && saved.width == 0 && saved.height == 0)
        rect = {-1, -1, 0, 0};
    else if (shownBefore)
        rect = current;
    else
        rect = saved;
    const int right = rect.x + rect.width;
    const int bottom = rect.y + rect.height;
    const int usableHeight = screenHeight - 60;
    // One visible corner is enough. On a 1920x1080 screen the usable height is 1020, so a 400x200
    // window at (1900,1000) stays, but at (100,1030) it is replaced.
    const bool onScreen = inside(rect.x, rect.y, screenWidth, usableHeight) ||
                          inside(right, rect.y, screenWidth, usableHeight) ||
                          inside(rect.x, bottom, screenWidth, usableHeight) ||
                          inside(right, bottom, screenWidth, usableHeight);
    const bool replaced = !onScreen;
    if (replaced)
        rect = {clientLeft, clientTop, 400, 200};
    placement.rect = rect;
    // A window already shown stays where the user left it unless it had to be replaced.
    placement.move = !shownBefore || replaced;
    return placement;
}

void startPosition(int savedX, int savedY, int screenWidth, int screenHeight, int& x, int& y)
{
    const bool onScreen = savedX >= 0 && savedX < screenWidth && savedY >= 0 && savedY < screenHeight;
    x = onScreen ? savedX : 0;
    y = onScreen ? savedY : 0;
}

Rect keepInArea(const Rect& frame, const Rect& area)
{
    Rect placed = frame;
    // The lower bound is applied last, so a frame wider than the area starts at its left edge. In
    // a 1920-wide area at 0, a 400-wide frame at 1800 moves to 1520. The size is unchanged.
    placed.x = std::max(area.x, std::min(frame.x, area.x + area.width - frame.width));
    placed.y = std::max(area.y, std::min(frame.y, area.y + area.height - frame.height));
    return placed;
}

Rect progressBarRect(int windowWidth)
{
    // A window 800 wide gives a bar 200 wide at x 576, leaving 24 pixels free on its right.
    const int quarter = windowWidth / 4;
    return {windowWidth - quarter - 24, 2, quarter, 16};
}

} // namespace zelHostRules
