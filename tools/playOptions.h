#pragma once

// The options of `kemrotool play`, its timed commands and the location as the engine opens it.

#include "runtime/zelTypes.h"

#include <string>
#include <vector>

namespace kemroplay {

// One command of --commands: at a presentation time, play, pause, stop or seek SECONDS.
struct Command {
    zelInt64 atMs = 0;
    std::string name;
    double seconds = 0;
};

// The commands in time order; false when the text is not "MS CMD [SECONDS]; ...".
bool parseCommands(const std::string& text, std::vector<Command>& commands);

struct Options {
    std::string location;
    bool window = false;
    bool windowAsked = false;
    bool fullScreen = false; // the window covers the screen from the first frame on
    zelInt32 width = 0;
    zelInt32 height = 0;
    double seconds = 0;
    std::string framesDir;
    zelInt64 everyMs = 0;
    std::string audioOut;
    std::string commands;
    std::string config;
    bool udp = false;
    zelInt32 loops = 0; // 0: play once, without the automatic rewind
    zelInt64 slowFramesMs = 0; // each frame shown holds the presenter this much longer
    std::string timingFile;    // when each frame was shown and each sound block went out
};

// False after telling what is wrong.
bool parseOptions(int argc, char** argv, Options& options);

// A file path becomes a data: URL when it holds a session description (the user's own, so
// trusted); other locations go as given. False with the error line's text.
bool resolveLocation(const std::string& location, std::string& url, bool& trusted,
                     std::string& error);

} // namespace kemroplay
