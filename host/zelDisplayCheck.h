#pragma once

#include <string>

// Whether Qt can open a window on the display it would choose here. A QGuiApplication that finds
// its platform's display unusable (DISPLAY naming no X server, WAYLAND_DISPLAY set where Qt has
// no Wayland plugin) ends the process at once, with a core dump and several lines that advise a
// reinstall. The check makes that application in a child process first, with core dumps off and
// Qt's messages taken in, and tells the program whether its own will start, and if not, why in
// Qt's first words. The player program and the probe call it before their QApplication.
struct zelDisplayCheck {
    bool usable = false;
    // Why not: Qt's first warning ("could not connect to display :99"), else a line of ours.
    std::string reason;
};

// Makes the child's QGuiApplication from the program's own arguments (a -platform choice
// counts), and waits at most waitMs for it: a display whose server never answers is unusable too.
zelDisplayCheck zelCheckDisplay(int argc, char** argv, int waitMs);

// The line the programs print when the display is unusable: "PROGRAM: cannot open the display
// (DISPLAY=:99): REASON".
std::string zelDisplayFailureLine(const char* program, const zelDisplayCheck& check);
