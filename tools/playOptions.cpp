/*
 * Turns the command line into an Options, the text of --commands into a list sorted by time, and a
 * location into the URL to open. parseOptions stops at the first bad argument, tells it through
 * failWith and returns false, leaving Options partly filled. It runs parseCommands only as a check
 * and drops the list, so a caller that wants the commands parses options.commands again.
 * resolveLocation prints nothing itself and hands its error text back.
 */
#include "tools/playOptions.h"

#include "client2/delivery/zelDeliveryErrors.h"
#include "client2/delivery/zelLocationCause.h"
#include "control/session/zelFailureText.h"
#include "protocols/sdp/Base64Coder.h"
#include "runtime/zelBoundedFile.h"
#include "tools/kemrotool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/stat.h>

namespace kemroplay {

// Appends to `commands` without clearing it; after a false return the items read before the bad
// one are still there, unsorted. "1500 seek 2.5; 0 play" gives play at 0, then seek at 1500 with
// seconds 2.5.
bool parseCommands(const std::string& text, std::vector<Command>& commands) {
    std::istringstream all(text);
    std::string item;
    while (std::getline(all, item, ';')) {
        std::istringstream words(item);
        Command command;
        long long at = -1;
        if (!(words >> at))
            continue; // an empty item
        if (at < 0 || !(words >> command.name))
            return false;
        command.atMs = at;
        if (command.name == "seek") {
            if (!(words >> command.seconds) || !(command.seconds >= 0))
                return false;
        } else if (command.name != "play" && command.name != "pause" && command.name != "stop") {
            return false;
        }
        // Any further word refuses the whole text, as in "0 play 5"; trailing spaces do not count
        // as one.
        std::string extra;
        if (words >> extra)
            return false;
        commands.push_back(command);
    }
    // The sort must be stable so that commands with the same time keep the order they were written
    // in: "100 pause; 100 seek 5" pauses first.
    std::stable_sort(commands.begin(), commands.end(),
                     [](const Command& a, const Command& b) { return a.atMs < b.atMs; });
    return true;
}

// The error line of a local file refused before the engine starts, as the delivery would refuse
// it: "not found" only when no file is there.
static std::string refusal(const std::string& location, const std::string& cause) {
    return zelFailureText(getDeliveryErrorText(zel::delivery::localFileError(location)), location,
                          cause);
}

// A file path becomes a data: URL when it holds a session description; other locations go as
// given.
bool resolveLocation(const std::string& location, std::string& url, bool& trusted,
                     std::string& error) {
    // Cleared before any return, so a refused location never leaves the flag set; `url` is left
    // untouched on failure.
    trusted = false;
    // The size test comes first because size() - 4 would wrap around on a shorter string and make
    // compare throw. The suffix match is case-sensitive.
    const bool isSdpFile = location.size() > 4 &&
                           location.compare(location.size() - 4, 4, ".sdp") == 0 &&
                           location.find("://") == std::string::npos &&
                           location.rfind("data:", 0) != 0;
    if (isSdpFile) {
        // Read bounded and refused unread when it is no regular file (/dev/zero, a FIFO).
        std::string sdp;
        const zel::boundedRead read = zel::readBoundedFile(location, 65536, sdp);
        if (read != zel::boundedRead::ok) {
            error = refusal(location, zel::describeBoundedRead(read));
            return false;
        }
        // An empty or one-byte file also compares unequal here, so it is refused without a length
        // check of its own.
        if (sdp.compare(0, 2, "v=") != 0) {
            error = refusal(location, "is not a session description");
            return false;
        }
        Base64Coder coder;
        coder.encode(reinterpret_cast<const zelUInt8*>(sdp.data()),
                     static_cast<zelUInt32>(sdp.size()));
        // The URL carries the description itself, so changes to the file after this point have no
        // effect on what is opened.
        url = std::string("data:application/sdp;base64,") + coder.getEncoded();
        trusted = true;
        return true;
    }
    // A local path that names no regular file (a directory, a FIFO, a device) is refused before
    // the engine starts: it would refuse it too, after seconds and tens of megabytes.
    struct stat info {};
    // When stat fails, as for a missing file, the location passes on unchanged and the error is
    // left to the engine. stat follows symbolic links, so a link to a regular file passes too.
    if (location.find("://") == std::string::npos && location.rfind("data:", 0) != 0 &&
        ::stat(location.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        error = refusal(location, zel::delivery::localFileCause(location));
        return false;
    }
    url = location;
    trusted = location.rfind("data:", 0) == 0;
    return true;
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // A value option given as the last argument matches none of its branches and is reported
        // as an unknown option.
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(arg, "--window") == 0) {
            options.window = true;
            options.windowAsked = true;
        } else if (std::strcmp(arg, "--fullscreen") == 0) {
            options.window = true;
            options.windowAsked = true;
            options.fullScreen = true;
        } else if (std::strcmp(arg, "--size") == 0 && hasValue) {
            int w = 0, h = 0;
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 8192 ||
                h > 8192) {
                failWith("play: --size wants WxH between 16 and 8192");
                return false;
            }
            options.width = w;
            options.height = h;
        } else if (std::strcmp(arg, "--seconds") == 0 && hasValue) {
            char* end = nullptr;
            options.seconds = std::strtod(argv[++i], &end);
            // `end == argv[i]` means no number was read, and a non-zero `*end` that text follows
            // it, as in "10s". The negated comparison also refuses NaN, which strtod accepts; the
            // limit of one day refuses infinity.
            if (end == argv[i] || *end != '\0' || !(options.seconds > 0) ||
                options.seconds > 86400) {
                failWith("play: --seconds wants a number of seconds above 0");
                return false;
            }
        } else if (std::strcmp(arg, "--frames") == 0 && hasValue) {
            options.framesDir = argv[++i];
        } else if (std::strcmp(arg, "--every") == 0 && hasValue) {
            char* end = nullptr;
            const long long ms = std::strtoll(argv[++i], &end, 10);
            // strtoll clamps a number too large for it to the type's limit, so the range test
            // refuses overflow as well. The longest interval is one hour.
            if (end == argv[i] || *end != '\0' || ms < 1 || ms > 3600000) {
                failWith("play: --every wants milliseconds above 0");
                return false;
            }
            options.everyMs = ms;
        } else if (std::strcmp(arg, "--slow-frames") == 0 && hasValue) {
            char* end = nullptr;
            const long long ms = std::strtoll(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || ms < 1 || ms > 10000) {
                failWith("play: --slow-frames wants milliseconds above 0");
                return false;
            }
            options.slowFramesMs = ms;
        } else if (std::strcmp(arg, "--timing") == 0 && hasValue) {
            options.timingFile = argv[++i];
        } else if (std::strcmp(arg, "--audio-out") == 0 && hasValue) {
            options.audioOut = argv[++i];
        } else if (std::strcmp(arg, "--commands") == 0 && hasValue) {
            options.commands = argv[++i];
        } else if (std::strcmp(arg, "--loop") == 0 && hasValue) {
            char* end = nullptr;
            const long count = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || count < 1 || count > 100000) {
                failWith("play: --loop wants a number of plays from 1 to 100000");
                return false;
            }
            options.loops = static_cast<zelInt32>(count);
        } else if (std::strcmp(arg, "--udp") == 0) {
            options.udp = true;
        } else if (std::strcmp(arg, "--config") == 0 && hasValue) {
            options.config = argv[++i];
        } else if (arg[0] == '-' && arg[1] == '-') {
            failWith("play: unknown option \"%s\"", arg);
            return false;
        } else if (options.location.empty()) {
            // Only two leading dashes make an option, so "-x" is taken as a location. An empty
            // argument leaves the location empty and ends in the "no location given" error below.
            options.location = arg;
        } else {
            failWith("play: more than one location");
            return false;
        }
    }
    if (options.location.empty()) {
        failWith("play: no location given");
        return false;
    }
    // Zero stands for "not given", since --every refuses values below 1. This default has to wait
    // until all arguments are read, because --every may come after --frames.
    if (!options.framesDir.empty() && options.everyMs == 0)
        options.everyMs = 1000;
    if (options.everyMs != 0 && options.framesDir.empty()) {
        failWith("play: --every needs --frames DIR");
        return false;
    }
    std::vector<Command> commands;
    // Without --commands the text is empty, yields no items and passes.
    if (!parseCommands(options.commands, commands)) {
        failWith("play: --commands wants \"MS play|pause|stop|seek SECONDS; ...\"");
        return false;
    }
    // A window is the default only with a non-empty DISPLAY and neither a window option nor
    // --frames; --frames with --window still opens one.
    if (!options.windowAsked && options.framesDir.empty() && std::getenv("DISPLAY") != nullptr &&
        std::getenv("DISPLAY")[0] != '\0')
        options.window = true;
    return true;
}

} // namespace kemroplay
