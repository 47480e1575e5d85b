/*
 * Reads and writes the control's settings as values of two keys under HKEY_CURRENT_USER. Each read
 * or write opens its own zelRegKey, so no state is shared and the calls may come in any order.
 * Reading opens the key and falls back to a default or false; writing creates the key, so a first
 * write does not depend on it being there. The buffering time passes through formatSeconds on its
 * way out and parseSeconds on its way in, which keeps its notation the same in both directions.
 */
#include "control/zelControlSettings.h"

#include "platform/registry/zelRegKey.h"

#include <locale>
#include <sstream>

namespace zelControlSettings {

Delivery readDelivery()
{
    Delivery result;
    zelRegKey key;
    if (key.open(HKEY_CURRENT_USER, kSettingsKey, KEY_READ) != ERROR_SUCCESS)
        return result;
    DWORD type = 1;
    // A stored 2 stays 2; 0, 3 or another number becomes 1, so callers see just these two values.
    if (key.getDword("RTPTransportType", type) == ERROR_SUCCESS)
        result.transportType = type == 2 ? 2 : 1;
    std::string text;
    float seconds = 0.0f;
    // The default of 5.0 is replaced only when both the read and the parse succeed; no lower limit
    // is applied here.
    if (key.getString("BufferingTime", text) == ERROR_SUCCESS && parseSeconds(text, seconds))
        result.bufferingTime = seconds;
    return result;
}

bool writeTransportType(int type)
{
    zelRegKey key;
    if (key.create(HKEY_CURRENT_USER, kSettingsKey, KEY_WRITE) != ERROR_SUCCESS)
        return false;
    return key.setDword("RTPTransportType", static_cast<DWORD>(type)) == ERROR_SUCCESS;
}

bool writeBufferingTime(float seconds)
{
    zelRegKey key;
    if (key.create(HKEY_CURRENT_USER, kSettingsKey, KEY_WRITE) != ERROR_SUCCESS)
        return false;
    return key.setString("BufferingTime", formatSeconds(seconds)) == ERROR_SUCCESS;
}

std::string formatSeconds(float seconds)
{
    std::ostringstream out;
    // The classic locale writes a point and no digit grouping: 1234.5 becomes "1234.50".
    out.imbue(std::locale::classic());
    // Without the fixed format, the precision of 2 would count significant digits instead of
    // decimals.
    out.setf(std::ios::fixed);
    out.precision(2);
    out << static_cast<double>(seconds);
    return out.str();
}

bool parseSeconds(const std::string& text, float& seconds)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0.0;
    // Extraction stops where the number ends, so "2.5 s" gives 2.5; on failure seconds keeps its
    // old value.
    if (!(in >> value))
        return false;
    seconds = static_cast<float>(value);
    return true;
}

bool readUseOverlay()
{
    zelRegKey key;
    DWORD value = 0;
    return key.open(HKEY_CURRENT_USER, kSettingsKey, KEY_READ) == ERROR_SUCCESS &&
           key.getDword("UseOverlay", value) == ERROR_SUCCESS && value != 0;
}

bool writeUseOverlay(bool on)
{
    zelRegKey key;
    if (key.create(HKEY_CURRENT_USER, kSettingsKey, KEY_WRITE) != ERROR_SUCCESS)
        return false;
    return key.setDword("UseOverlay", on ? 1 : 0) == ERROR_SUCCESS;
}

// The empty value name addresses the key's default value. A text over 1024 bytes counts as no
// setting, so go by the result and not by what text holds.
bool readPostFilter(std::string& text)
{
    zelRegKey key;
    if (key.open(HKEY_CURRENT_USER, kPostFilterKey, KEY_READ) != ERROR_SUCCESS)
        return false;
    // getString answers REG_SZ only: a value of another type is not taken as a name.
    return key.getString("", text) == ERROR_SUCCESS && text.size() <= 1024;
}

bool writePostFilter(const std::string& text)
{
    zelRegKey key;
    if (key.create(HKEY_CURRENT_USER, kPostFilterKey, KEY_WRITE) != ERROR_SUCCESS)
        return false;
    return key.setString("", text) == ERROR_SUCCESS;
}

const char* postFilterName(int value)
{
    switch (value) {
    case 1:
        return "deblockEightTap";
    case 2:
        return "deblockFourTap";
    default:
        return "deblockOff";
    }
}

int postFilterValue(const std::string& text)
{
    if (text == "deblockEightTap")
        return 1;
    if (text == "deblockFourTap")
        return 2;
    return 0;
}

} // namespace zelControlSettings
