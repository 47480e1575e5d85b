/*
 * Describes the control's registry entries as data and puts the browser plug-in into, or takes it
 * out of, the folders that the registry names. script only builds the description and leaves
 * applying it to its caller, while updatePlugins reads the registry and changes files directly.
 * Neither calls the other, so a caller wanting both has to make both calls.
 */
#include "control/zelControlRegistration.h"

#include "control/zelPlayerControlIds.h"
#include "platform/com/zelComModule.h"
#include "platform/registry/zelRegKey.h"
#include "platform/registry/zelRegistrar.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace zelControlRegistration {

namespace {

using M = zelRegMarking;

zelRegScriptKey key(std::string name, M marking, std::vector<zelRegScriptValue> values = {},
                    std::vector<zelRegScriptKey> subkeys = {})
{
    return zelRegScriptKey::make(std::move(name), marking, std::move(values), std::move(subkeys));
}

zelRegScriptValue sz(std::string name, std::string value)
{
    return zelRegScriptValue::sz(std::move(name), std::move(value));
}

zelRegScriptKey contentType(const char* name, const std::string& clsid)
{
    return key(name, M::plain, {sz("CLSID", clsid), sz("Extension", ".mp4")});
}

// Used by both the class's Version row and the type library script, so that the two always agree.
const char* const kTypeLibraryVersion = "1.0";

} // namespace

const zelRegScript* script()
{
    // Built on the first call, which C++ makes thread-safe, and shared afterwards. The caller gets
    // a pointer to static data and must not delete it.
    static const zelRegScript script = [] {
        const std::string clsid = zelGuidToString(CLSID_MP4Player);
        zelClassRegistration rows;
        rows.clsid = CLSID_MP4Player;
        rows.description = "Kemro MPEG-4 Terminal ActiveX Control";
        rows.progIdDescription = "MP4Player Class";
        rows.progId = kPlayerProgId;
        rows.versionIndependentProgId = kPlayerVersionIndependentProgId;
        rows.control = true;
        // The MIME, Database and Content Type levels are containers shared with other programs,
        // hence keepOnRemoval on each; the content types below them are this control's own rows
        // and are plain.
        rows.keys = {
            key(".mp4", M::plain, {sz("", "mpeg4file"), sz("Content Type", "application/MPEG-4")}),
            key("mpeg4file", M::plain, {sz("", "MPEG-4 File")}),
            key("MIME", M::keepOnRemoval, {},
                {key("Database", M::keepOnRemoval, {},
                     {key("Content Type", M::keepOnRemoval, {},
                          {contentType("video/x-mpeg-4", clsid), contentType("video/mp4", clsid),
                           contentType("video/mpeg4", clsid),
                           contentType("application/MPEG-4", clsid)})})}),
        };
        rows.classRows = {
            key("Insertable", M::forceRemoval),
            key("ToolboxBitmap32", M::forceRemoval, {sz("", "%MODULE%, 101")}),
            key("EnableFullPage", M::forceRemoval, {}, {key(".mp4", M::forceRemoval)}),
            key("MiscStatus", M::plain, {sz("", "0")}, {key("1", M::plain, {sz("", "131473")})}),
            key("TypeLib", M::plain, {sz("", zelGuidToString(LIBID_KemroTerminal))}),
            key("Version", M::plain, {sz("", kTypeLibraryVersion)}),
        };
        // zelClassScript takes the finished rows, so every field has to be filled in before this
        // call. The library's keys are then appended, which lets one script carry both
        // registrations.
        zelRegScript all = zelClassScript(rows);
        const zelRegScript library = zelTypeLibraryScript(
            LIBID_KemroTerminal, kTypeLibraryVersion,
            "Kemro MPEG-4 Terminal ActiveX Control Type Library",
            {{IID_IMP4Player, "IMP4Player"}, {DIID__IMP4PlayerEvents, "_IMP4PlayerEvents"}});
        all.keys.insert(all.keys.end(), library.keys.begin(), library.keys.end());
        return all;
    }();
    return &script;
}

// Returns how many copies or removals succeeded, not how many folders were found. A result of 0
// can also mean that the Mozilla key could not be opened, as the function then ends before looking
// at the Netscape entries.
int updatePlugins(const std::string& modulePath, bool install)
{
    // The plug-in is expected beside the module: "/opt/a/control.so" gives "/opt/a/npkemro.so",
    // and a bare file name gives "./npkemro.so".
    const auto slash = modulePath.rfind('/');
    const std::string source =
        (slash == std::string::npos ? std::string(".") : modulePath.substr(0, slash)) + "/npkemro.so";
    zelRegKey mozilla;
    if (mozilla.open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mozilla", KEY_READ) != ERROR_SUCCESS)
        return 0;
    std::vector<std::string> folders;
    std::vector<std::string> products;
    mozilla.subkeyNames(products);
    for (const std::string& product : products) {
        zelRegKey extensions;
        std::string folder;
        // The value is read only if the key opened, so a product without an Extensions key or a
        // Plugins value simply adds no folder.
        if (extensions.open(HKEY_LOCAL_MACHINE,
                            ("SOFTWARE\\Mozilla\\" + product + "\\Extensions").c_str(),
                            KEY_READ) == ERROR_SUCCESS &&
            extensions.getString("Plugins", folder) == ERROR_SUCCESS)
            folders.push_back(folder);
    }
    {
        // This value and the one in the next block get different tails, "/Program/Plugins" and
        // "/Plugins", so they must not be treated as the same kind of path.
        zelRegKey netscape;
        std::string folder;
        if (netscape.open(HKEY_CURRENT_USER, "Software\\Netscape\\Netscape Navigator\\Main",
                          KEY_READ) == ERROR_SUCCESS &&
            netscape.getString("Install Directory", folder) == ERROR_SUCCESS)
            folders.push_back(folder + "/Program/Plugins");
    }
    {
        zelRegKey paths;
        std::string folder;
        if (paths.open(HKEY_LOCAL_MACHINE,
                       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Netscape.exe",
                       KEY_READ) == ERROR_SUCCESS &&
            paths.getString("Path", folder) == ERROR_SUCCESS)
            folders.push_back(folder + "/Plugins");
    }
    // The error_code overloads report failure by return value instead of throwing, so one folder
    // that cannot be written does not stop the rest.
    std::error_code error;
    const bool present = std::filesystem::is_regular_file(source, error);
    int done = 0;
    // Folders are not checked for duplicates: one found twice counts twice on install, but once on
    // removal, as the second remove finds no file.
    for (const std::string& folder : folders) {
        const std::string target = folder + "/npkemro.so";
        error.clear();
        if (install) {
            // overwrite_existing lets a repeated install replace an older copy. copy_file creates
            // no directories, so a folder that no longer exists fails and is not counted.
            if (present && std::filesystem::copy_file(source, target,
                                                      std::filesystem::copy_options::overwrite_existing,
                                                      error))
                ++done;
        } else if (std::filesystem::remove(target, error)) {
            // remove returns false for a file that is not there, so only real deletions are
            // counted.
            ++done;
        }
    }
    return done;
}

} // namespace zelControlRegistration
