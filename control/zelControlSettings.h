#pragma once

#include <string>

// The control's own settings in the user's registry, under
// HKEY_CURRENT_USER "Software\Kemro\Kemro Lumora Player\Settings":
// - "RTPTransportType" (REG_DWORD): 2 RTP over UDP, anything else (and absent) 1, RTP
//   interleaved on the RTSP connection;
// - "BufferingTime" (REG_SZ): seconds with two decimals, always with a point whatever the
//   process's locale; absent or unreadable 5.0, under 0.25 raised to 0.25 where it is used;
// - "UseOverlay" (REG_DWORD): non-zero on;
// - the default value of its subkey "cl\decoder\visual\mpeg4\postFilter" (REG_SZ only; a value
//   of another type is ignored): "deblockOff", "deblockEightTap" or "deblockFourTap".
// Reads that fail give the defaults; writes that fail are silent (false).
namespace zelControlSettings {

constexpr const char* kSettingsKey = "Software\\Kemro\\Kemro Lumora Player\\Settings";
constexpr const char* kPostFilterKey =
    "Software\\Kemro\\Kemro Lumora Player\\Settings\\cl\\decoder\\visual\\mpeg4\\postFilter";

struct Delivery {
    int transportType = 1;
    float bufferingTime = 5.0f;
};

Delivery readDelivery();
bool writeTransportType(int type);
bool writeBufferingTime(float seconds);
// "%.2f" in the C locale.
std::string formatSeconds(float seconds);
// The number at the start of text in the C locale; false when there is none.
bool parseSeconds(const std::string& text, float& seconds);

bool readUseOverlay();
bool writeUseOverlay(bool on);

// The stored post-filter text; false when absent or not REG_SZ.
bool readPostFilter(std::string& text);
bool writePostFilter(const std::string& text);
// 1 "deblockEightTap", 2 "deblockFourTap", anything else "deblockOff".
const char* postFilterName(int value);
// The reverse, exact in case; anything else 0.
int postFilterValue(const std::string& text);

} // namespace zelControlSettings
