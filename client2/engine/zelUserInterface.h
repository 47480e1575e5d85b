#pragma once

#include "runtime/zelTypes.h"

#include <vector>

class zelChannelStats;

// The engine's only view of its host for texts and questions: message boxes, statistics, error,
// status and log texts, and one value the host keeps. The player control implements it; the
// engine calls it on any of its threads. messageBox and statistics block the calling thread until
// the host has handled them, so no engine lock may be held around them. Texts that come from
// outside (URLs, file names) are passed as arguments, never as formats.
//
// Only log is required: an implementer that wants nothing but log lines (an engine's trace sink)
// leaves the others doing nothing.
class zelUserInterface {
public:
    virtual ~zelUserInterface() = default;

    // The user's answer code. Style codes are the host's to translate (2056: an error box with an
    // OK button, 8: a plain box with an OK button); the caption may be null.
    virtual int messageBox(const char* /*text*/, const char* /*caption*/, zelInt32 /*style*/) {
        return 0;
    }
    // A failure's box whose location the delivery could say more of: `cause` follows the
    // location in words ("is a directory", "cannot be reached (Connection refused)") and is
    // never null. The text stays the box's own and comes first; a host that shows only the
    // text keeps this, which shows the plain box.
    virtual int failureBox(const char* text, const char* /*cause*/, const char* caption,
                           zelInt32 style) {
        return messageBox(text, caption, style);
    }
    // The statistics of the current presentation's visual and audio channels; the records stay
    // the caller's.
    virtual int statistics(const std::vector<zelChannelStats*>& /*stats*/) { return 0; }
    // An error text with its code (engine callers pass 0).
    virtual int error(zelInt32 /*code*/, const char* /*format*/, ...) { return 0; }
    virtual int status(const char* /*format*/, ...) { return 0; }
    virtual void log(const char* format, ...) = 0;
    // The buffering or rebuffering percentage the host shows.
    virtual int storeValue(zelInt32 /*value*/) { return 0; }
};
