#pragma once

#include <string>
#include <vector>

// The player program's decisions that need no window: the command line, the association rows,
// the time labels, the browser's navigation rules and history, and the placement of tool
// windows and of the progress bar. Each is a plain function so that it is checked on its own.

namespace zelHostRules {

// The command line after the program name: the first argument that is no switch is the file or
// URL to open; later ones are ignored. A switch is "-name", or "/name" without another slash
// (so that absolute paths stay file names).
std::string fileArgument(const std::vector<std::string>& args);
// True when an argument written "-name" or "/name" equals name, in any case.
bool hasSwitch(const std::vector<std::string>& args, const std::string& name);
// True when the engine's URL parser finds a supported scheme in name (the Open URL way).
bool opensAsUrl(const std::string& name);
// The file to open for a command-line argument: a relative file name is taken from the folder
// the program was started in (the control reads files by absolute path); URLs, absolute paths
// and an empty argument stay as they are.
std::string fileToOpen(const std::string& argument, const std::string& workingFolder);

// One row of the ".mp4" association under HKEY_CLASSES_ROOT; an empty value name is the key's
// default value.
struct AssociationRow {
    std::string key;
    std::string valueName;
    std::string data;
};
// The eight rows for the program at programPath (its full path).
std::vector<AssociationRow> associationTable(const std::string& programPath);
// The open command: the program's path and %1, each in double quotes.
std::string openCommand(const std::string& programPath);

// "HH:MM:SS" of whole seconds: hours modulo 24, minutes and seconds modulo 60.
std::string timeLabel(int seconds);

// What the browser does with a navigation.
struct Navigation {
    bool intercept = false; // cancel it and open url in the player
    std::string url;
};
// rtsp:// up to an apostrophe, taken only from javascript: URLs; URLs that begin "data:";
// targets whose text from the last full stop is ".mp4" in any case. A named target frame is
// never intercepted.
Navigation navigationRule(const std::string& url, const std::string& targetFrame);

// The start page the browser shows before anything was visited.
std::string startPageUrl();
// The start page's document itself (shown directly by a browser without scripts).
std::string startPageHtml();

// The address list after a completed navigation to url (newest first, at most ten; an entry
// equal in any case is not added again).
void addToHistory(std::vector<std::string>& list, const std::string& url);

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
// Where a tool window opens: saved is the profile's placement, current its present window
// rectangle, clientTopLeft the frame's client area in screen coordinates. moved tells whether
// the window is to be moved to the result.
struct ToolPlacement {
    Rect rect;
    bool move = false;
};
ToolPlacement toolWindowPlacement(const Rect& saved, bool shownBefore, const Rect& current,
                                  int clientLeft, int clientTop, int screenWidth,
                                  int screenHeight);

// The start position: the saved one when it lies on the screen, else (0, 0).
void startPosition(int savedX, int savedY, int screenWidth, int screenHeight, int& x, int& y);

// A window's frame moved into an area (the screen's available geometry) with the least move: it
// keeps its size; one wider or taller than the area is put at the area's left or top edge, so
// that its title bar stays on the screen.
Rect keepInArea(const Rect& frame, const Rect& area);

// The progress bar in the status bar for a window of width w: x = w - w/4 - 24, width w/4.
Rect progressBarRect(int windowWidth);

} // namespace zelHostRules
