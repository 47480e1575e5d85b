#pragma once

// How an activated Anchor reaches the desktop. A scene comes from any server, so what it may
// open is narrow: web pages ("http:") and mail ("mailto:"), never a local file, which the
// desktop's opener would run when it is a script or a launcher entry. The URL is always handed
// on as one argument of a program started without a shell.
class zelUrlLauncher {
public:
    virtual ~zelUrlLauncher() = default;
    // 0 once a program was started for the URL.
    virtual int open(const char* url) = 0;
};

// The desktop's browser for "http:" (the user's browser commands, then xdg-open), xdg-open for
// "mailto:".
class zelDesktopUrlLauncher : public zelUrlLauncher {
public:
    int open(const char* url) override;
};

// Whether an Anchor may open the URL: it begins "http:" or "mailto:" and holds no blank and no
// control character.
bool isAnchorUrlAllowed(const char* url);
