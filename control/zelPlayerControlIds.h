#pragma once

#include "platform/com/zelComTypes.h"

// The identity of the player control: its class, interfaces and type library, the names
// containers create it by, the member numbers of its automation interface and events, and the
// two enumerations its members take. The one copy of them: the control, the player program
// and the fake control of the program's tests include it (a header-only target of its own,
// kemro_control_ids, so that the program reaches the control through these numbers and the
// component layer without linking anything of it).

inline constexpr CLSID CLSID_MP4Player = {
    0xA6AA4801, 0x8835, 0x4298, {0x9D, 0xB4, 0x0B, 0xFD, 0x1E, 0xED, 0xA6, 0x3E}};
inline constexpr IID IID_IMP4Player = {
    0x803F51FB, 0xE5FC, 0x46FA, {0xAE, 0x78, 0x2A, 0x5E, 0xB1, 0x18, 0xDC, 0x38}};
inline constexpr IID DIID__IMP4PlayerEvents = {
    0xA98D28AA, 0x3774, 0x4B54, {0x9B, 0x51, 0xBB, 0x87, 0x3A, 0x27, 0xDD, 0x5E}};
inline constexpr GUID LIBID_KemroTerminal = {
    0x187643FE, 0xB6E1, 0x491A, {0xA8, 0x02, 0x21, 0xE5, 0x4A, 0x43, 0x61, 0xFC}};

constexpr const char* kPlayerProgId = "KemroTerminal.MP4Player.1";
constexpr const char* kPlayerVersionIndependentProgId = "KemroTerminal.MP4Player";
constexpr const char* kPlayerVersion = "3.0.5.86";
constexpr const char* kPlayerProductName = "Kemro Lumora Player";

enum : DISPID {
    DISPID_Src = 1,
    DISPID_Play = 9,
    DISPID_Stop = 10,
    DISPID_Pause = 11,
    DISPID_PlayState = 12,
    DISPID_MediaPosition = 13,
    DISPID_Duration = 14,
    DISPID_StopTime = 15,
    DISPID_StartTime = 16,
    DISPID_FullScreenMode = 17,
    DISPID_ToggleFullScreenMode = 18,
    DISPID_FrameGeometry = 19,
    DISPID_Quit = 20,
    DISPID_Version = 21,
    DISPID_pixelMetric = 22,
    DISPID_ShowHelp = 23,
    DISPID_DoMenuCommand = 24,
    DISPID_DownloadAndPlay = 25,
    DISPID_RegionImageFile = 26,
    DISPID_MenuItems = 27,
    DISPID_AutoStart = 28,
    DISPID_RegionTransparentColor = 29,
    DISPID_AutoRewind = 30,
    DISPID_PIP = 31,
    DISPID_FileType = 32,
    DISPID_ProgressPos = 33,
};

enum : DISPID {
    DISPID_PlayStateChange = 1,
    DISPID_Error = 2,
    DISPID_StatusText = 3,
    DISPID_LogText = 4,
    DISPID_VisualSizeChange = 5,
    DISPID_SrcChange = 6,
    DISPID_EndOfStream = 7,
};

// kpcPlayState
enum : LONG {
    KPC_PLAY_STATE_UNKNOWN = 0,
    KPC_PLAY_STATE_PLAYING = 1,
    KPC_PLAY_STATE_PAUSED = 2,
    KPC_PLAY_STATE_STOPPED = 3,
};

// kpcMenuCommand, with the window command each stands for.
enum : LONG {
    KPC_MENU_CMD_HELP = 1,
    KPC_MENU_CMD_ABOUT = 2,
    KPC_MENU_CMD_SUPPORT = 3,
    KPC_MENU_CMD_STATISTICS = 4,
    KPC_MENU_CMD_PIP = 5,
    KPC_MENU_CMD_FULLSCREEN = 6,
    KPC_MENU_CMD_OPEN_FILE = 7,
    KPC_MENU_CMD_OPEN_URL = 8,
    KPC_MENU_CMD_DOWNLOAD_URL = 9,
    KPC_MENU_CMD_PREFERENCES = 10,
};

enum : int {
    ID_FULL_SCREEN = 2777,
    ID_ABOUT = 32782,
    ID_SUPPORT = 32783,
    ID_HELP = 32784,
    ID_STATISTICS = 32786,
    ID_PIP = 32787,
    ID_OPEN_FILE = 32788,
    ID_OPEN_URL = 32789,
    ID_DOWNLOAD_URL = 32790,
    ID_PREFERENCES = 32791,
};
