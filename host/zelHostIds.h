#pragma once

// The player program's own names and command numbers. What it knows of the player control (its
// class, its automation members and events by number) comes from the control's own header,
// control/zelPlayerControlIds.h, a header-only target: the program links none of the control's
// code and reaches it through the component layer.

namespace zelHost {

constexpr const char* kAppName = "Kemro Lumora Player";
constexpr const char* kCompany = "Kemro";
constexpr const char* kSettings = "Settings";
constexpr const char* kVersionText = "3.0.5";
constexpr const char* kControlLibrary = "libkemroctl.so";

// The program's commands (menu 128).
enum : int {
    cmdLogWindow = 32771,
    cmdHelpTopics = 32772,
    cmdSupport = 32773,
    cmdFullScreen = 32774,
    cmdAlwaysOnTop = 32775,
    cmdStatistics = 32776,
    cmdOpenUrl = 32777,
    cmdDownloadUrl = 32778,
    cmdContentBrowser = 32779,
    cmdRepeat = 32782,
    cmdPip = 32783,
    cmdMediaControl = 32784,
    cmdPreferences = 32789,
    cmdResetAssociation = 32790,
    cmdProgramGuide = 32792,
    cmdOpenFile = 57601,
    cmdAbout = 57664,
    cmdExit = 57665,
    cmdStatusBar = 59393,
};

} // namespace zelHost
