#pragma once

#include "platform/com/zelComTypes.h"

// What the player program knows of the player control: its class, its automation members and
// events by number, and the program's own names and command numbers. The program reaches the
// control only through these numbers and the component layer; it links nothing of control/.

inline constexpr CLSID CLSID_MP4Player = {
    0xA6AA4801, 0x8835, 0x4298, {0x9D, 0xB4, 0x0B, 0xFD, 0x1E, 0xED, 0xA6, 0x3E}};
inline constexpr IID IID_IMP4Player = {
    0x803F51FB, 0xE5FC, 0x46FA, {0xAE, 0x78, 0x2A, 0x5E, 0xB1, 0x18, 0xDC, 0x38}};
inline constexpr IID DIID__IMP4PlayerEvents = {
    0xA98D28AA, 0x3774, 0x4B54, {0x9B, 0x51, 0xBB, 0x87, 0x3A, 0x27, 0xDD, 0x5E}};

namespace zelHost {

constexpr const char* kAppName = "Kemro Lumora Player";
constexpr const char* kCompany = "Kemro";
constexpr const char* kSettings = "Settings";
constexpr const char* kVersionText = "3.0.5";
constexpr const char* kControlLibrary = "libkemroctl.so";

// Members of the control's automation interface.
enum : DISPID {
    dispSrc = 1,
    dispPlay = 9,
    dispStop = 10,
    dispPause = 11,
    dispMediaPosition = 13,
    dispDuration = 14,
    dispDoMenuCommand = 24,
    dispAutoRewind = 30,
    dispPip = 31,
    dispFileType = 32,
    dispProgressPos = 33,
};

// The control's events.
enum : DISPID {
    evPlayStateChange = 1,
    evError = 2,
    evStatusText = 3,
    evLogText = 4,
    evVisualSizeChange = 5,
    evSrcChange = 6,
};

// The control's play states.
enum : LONG { statePlaying = 1, statePaused = 2, stateStopped = 3 };

// The control's menu commands (DoMenuCommand).
enum : LONG {
    menuHelp = 1,
    menuAbout = 2,
    menuSupport = 3,
    menuStatistics = 4,
    menuFullScreen = 6,
    menuOpenFile = 7,
    menuOpenUrl = 8,
    menuDownloadUrl = 9,
    menuPreferences = 10,
};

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
