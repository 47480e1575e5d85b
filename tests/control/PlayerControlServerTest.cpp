/*
 * Drives the player control through its shared library, using the exported registration functions,
 * COM creation and late-bound calls by name. A global test environment redirects the configuration
 * folder before the first test, and the library is loaded on first use after that. The tests share
 * this store and the loaded library, and one of them unregisters the control. For that reason each
 * test registers the server again, directly or through createPlayer(), and does not depend on the
 * order in which they run.
 */
#include "control/zelPlayerControlIds.h"
#include "platform/com/zelComCreate.h"
#include "platform/com/zelComModule.h"
#include "platform/com/zelConnectionPoint.h"
#include "platform/com/zelOle.h"
#include "platform/com/zelPersist.h"
#include "platform/registry/zelRegKey.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

// libkemroctl.so as a real in-process server in a fresh registry store: its registration rows,
// creation by CLSID and ProgID, its members and events by name, the values it answers before it
// is in place, and its saved properties.

namespace {

// The path is fixed by the build and is also the expected text of the InprocServer32 row, so it
// must have the same form as the path the server writes for itself.
const std::string kServer = KEMRO_CONTROL_SERVER;

// Redirects the store for the whole process, so the library loaded later sees the same folder as
// the test code. googletest calls SetUp before the first test and TearDown after the last one.
class FreshStore : public ::testing::Environment {
public:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the trailing X characters, so this has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/kemro-control-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // The last argument replaces a value that is already set. Without it a user's own
        // XDG_CONFIG_HOME would stay in force and the tests would write there.
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }
    void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }
    std::string folder;
};
::testing::Environment* const g_store = ::testing::AddGlobalTestEnvironment(new FreshStore);

// Holds the library open until the process ends. There is no dlclose, so the two function pointers
// and the code behind created objects stay valid in all tests.
struct Server {
    Server()
    {
        // RTLD_NOW makes a missing symbol fail here with a dlerror text, not later in the middle
        // of a test. RTLD_LOCAL keeps the library's symbols from being used to resolve those of
        // libraries loaded afterwards.
        handle = dlopen(kServer.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << dlerror();
        registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
        unregisterServer = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllUnregisterServer"));
    }
    void* handle = nullptr;
    HRESULT (*registerServer)() = nullptr;
    HRESULT (*unregisterServer)() = nullptr;
};

// The static is local to the function so that loading waits for the first call. A global object
// would load the library before FreshStore had set the environment.
Server& server()
{
    static Server loaded;
    return loaded;
}

// An empty name reads the default value of the key. A key that cannot be opened and a value that
// cannot be read both give the marker text, which keeps them apart from a value that is present
// but empty.
std::string readText(HKEY root, const std::string& path, const char* name = "")
{
    zelRegKey key;
    std::string value;
    if (key.open(root, path.c_str()) != ERROR_SUCCESS || key.getString(name, value) != ERROR_SUCCESS)
        return "<missing>";
    return value;
}

// Looks under HKEY_CLASSES_ROOT only and says nothing about the values in the key.
bool exists(const std::string& path)
{
    zelRegKey key;
    return key.open(HKEY_CLASSES_ROOT, path.c_str()) == ERROR_SUCCESS;
}

// Registers first, because creation by CLSID needs the rows in the store and an earlier test may
// have removed them. The checks are EXPECT, since googletest's ASSERT macros cannot be used in a
// function that returns a value; a failure is recorded and the function still returns.
zelComPtr<IDispatch> createPlayer()
{
    EXPECT_EQ(server().registerServer(), S_OK);
    zelComPtr<IDispatch> player;
    // The object is asked for IMP4Player but kept as IDispatch. The pointer passes through void
    // without conversion, so this holds only as long as IMP4Player derives from IDispatch.
    EXPECT_EQ(CoCreateInstance(CLSID_MP4Player, nullptr, CLSCTX_INPROC_SERVER, IID_IMP4Player,
                               player.putVoid()),
              S_OK);
    return player;
}

// Late-bound call as a script would make it. The flags choose between method, property get and
// property put, and for a put the new value is the one argument.
HRESULT call(IDispatch* object, const std::string& name, WORD flags, std::vector<zelVariant> args,
             zelVariant* result = nullptr)
{
    return zelDispatchCall(object, name, flags, std::move(args), result);
}

const std::string kClsid = "{A6AA4801-8835-4298-9DB4-0BFD1EEDA63E}";

} // namespace

// A row with an empty name checks the default value of its key. Numbers such as the MiscStatus
// value are stored as text and compared as text.
TEST(PlayerControlServer, RegistersItsClassTypesAndTypeLibraryRows)
{
    ASSERT_EQ(server().registerServer(), S_OK);
    const std::string clsidKey = "CLSID\\" + kClsid;
    struct Row {
        std::string path;
        const char* name;
        std::string value;
    };
    const Row rows[] = {
        {"KemroTerminal.MP4Player.1", "", "MP4Player Class"},
        {"KemroTerminal.MP4Player.1\\CLSID", "", kClsid},
        {"KemroTerminal.MP4Player", "", "MP4Player Class"},
        {"KemroTerminal.MP4Player\\CurVer", "", "KemroTerminal.MP4Player.1"},
        {".mp4", "", "mpeg4file"},
        {".mp4", "Content Type", "application/MPEG-4"},
        {"mpeg4file", "", "MPEG-4 File"},
        {"MIME\\Database\\Content Type\\video/mp4", "CLSID", kClsid},
        {"MIME\\Database\\Content Type\\video/x-mpeg-4", "Extension", ".mp4"},
        {"MIME\\Database\\Content Type\\application/MPEG-4", "CLSID", kClsid},
        {clsidKey, "", "Kemro MPEG-4 Terminal ActiveX Control"},
        {clsidKey + "\\ProgID", "", "KemroTerminal.MP4Player.1"},
        {clsidKey + "\\VersionIndependentProgID", "", "KemroTerminal.MP4Player"},
        {clsidKey + "\\InprocServer32", "", kServer},
        {clsidKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {clsidKey + "\\ToolboxBitmap32", "", kServer + ", 101"},
        {clsidKey + "\\MiscStatus", "", "0"},
        {clsidKey + "\\MiscStatus\\1", "", "131473"},
        {clsidKey + "\\TypeLib", "", "{187643FE-B6E1-491A-A802-21E54A4361FC}"},
        {clsidKey + "\\Version", "", "1.0"},
        {"TypeLib\\{187643FE-B6E1-491A-A802-21E54A4361FC}\\1.0", "",
         "Kemro MPEG-4 Terminal ActiveX Control Type Library"},
        {"Interface\\{803F51FB-E5FC-46FA-AE78-2A5EB118DC38}", "", "IMP4Player"},
        {"Interface\\{A98D28AA-3774-4B54-9B51-BB873A27DD5E}", "", "_IMP4PlayerEvents"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row together
    // with its path.
    for (const Row& row : rows)
        EXPECT_EQ(readText(HKEY_CLASSES_ROOT, row.path, row.name), row.value) << row.path;
    // These keys are checked for presence alone; no value in them is compared.
    for (const char* empty : {"Programmable", "Control", "Insertable", "EnableFullPage\\.mp4"})
        EXPECT_TRUE(exists(clsidKey + "\\" + empty)) << empty;
}

// The foreign type is placed beside the control's own MIME types, under the same parent key.
// Unregistering must therefore delete its own children one by one, because deleting the parent
// would take the foreign entry with it.
TEST(PlayerControlServer, UnregistersItsRowsButKeepsSharedAndForeignOnes)
{
    ASSERT_EQ(server().registerServer(), S_OK);
    zelRegKey foreign;
    ASSERT_EQ(foreign.create(HKEY_CLASSES_ROOT, "MIME\\Database\\Content Type\\video/foreign"),
              ERROR_SUCCESS);
    ASSERT_EQ(foreign.setString("Extension", ".foreign"), ERROR_SUCCESS);
    // Closed before unregistering, so the later checks open the keys anew and do not depend on
    // this handle.
    foreign.close();
    EXPECT_EQ(server().unregisterServer(), S_OK);
    EXPECT_FALSE(exists("CLSID\\" + kClsid));
    EXPECT_FALSE(exists("KemroTerminal.MP4Player"));
    EXPECT_FALSE(exists("MIME\\Database\\Content Type\\video/mp4"));
    EXPECT_FALSE(exists("TypeLib\\{187643FE-B6E1-491A-A802-21E54A4361FC}"));
    // The shared parent has to survive although the video/mp4 key below it is gone.
    EXPECT_TRUE(exists("MIME\\Database\\Content Type"));
    EXPECT_EQ(readText(HKEY_CLASSES_ROOT, "MIME\\Database\\Content Type\\video/foreign", "Extension"),
              ".foreign");
}

// The Netscape entry points at an empty temporary folder, so a plug-in installed on the strength
// of that entry would show up there. The entry itself stays in the store until the whole store is
// deleted.
TEST(PlayerControlServer, InstallsNoPluginWhereTheStoreNamesNoMozillaProduct)
{
    char pattern[] = "/tmp/kemro-plugins-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    zelRegKey netscape;
    ASSERT_EQ(netscape.create(HKEY_CURRENT_USER, "Software\\Netscape\\Netscape Navigator\\Main"),
              ERROR_SUCCESS);
    ASSERT_EQ(netscape.setString("Install Directory", folder), ERROR_SUCCESS);
    // Netscape alone: no plug-in anywhere, and no failure.
    EXPECT_EQ(server().registerServer(), S_OK);
    // The shell test returns 0 when the listing is empty. The -A option includes hidden files, so
    // one of those would fail the check too.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + folder + "')\"").c_str()), 0);
    std::system(("rm -rf '" + folder + "'").c_str());
}

// Follows the same path as a container: from ProgID to class, from the object to its class
// information, and from there to the member and event descriptions. The event interface id found
// on the way is later used to look up the connection point, which ties the two answers together.
TEST(PlayerControlServer, IsCreatedByClassAndProgIdWithItsInterfaceAndEvents)
{
    zelComPtr<IDispatch> player = createPlayer();
    ASSERT_TRUE(player);
    CLSID byName = GUID_NULL;
    EXPECT_EQ(CLSIDFromProgID("KemroTerminal.MP4Player", &byName), S_OK);
    EXPECT_EQ(byName, CLSID_MP4Player);
    EXPECT_EQ(CLSIDFromProgID("KemroTerminal.MP4Player.1", &byName), S_OK);
    EXPECT_EQ(byName, CLSID_MP4Player);

    auto info = zelComPtr<IProvideClassInfo2>::query(player.get(), IID_IProvideClassInfo2);
    ASSERT_TRUE(info);
    GUID events = GUID_NULL;
    EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), S_OK);
    EXPECT_EQ(zelGuidToString(events), "{A98D28AA-3774-4B54-9B51-BB873A27DD5E}");
    zelComPtr<ITypeInfo> classInfo;
    ASSERT_EQ(info->GetClassInfo(classInfo.put()), S_OK);
    zelComPtr<ITypeInfo> interfaceInfo;
    zelComPtr<ITypeInfo> eventInfo;
    // The class information lists the control's own interface at index 0 and its event interface
    // at index 1. Swapping them would make the id check and the name lookups below fail.
    ASSERT_EQ(classInfo->GetRefTypeInfo(0, interfaceInfo.put()), S_OK);
    ASSERT_EQ(classInfo->GetRefTypeInfo(1, eventInfo.put()), S_OK);
    const zelDispInterface* members = nullptr;
    const zelDispInterface* eventMembers = nullptr;
    ASSERT_EQ(interfaceInfo->GetDispInterface(&members), S_OK);
    ASSERT_EQ(eventInfo->GetDispInterface(&eventMembers), S_OK);
    EXPECT_EQ(zelGuidToString(members->iid), "{803F51FB-E5FC-46FA-AE78-2A5EB118DC38}");

    const std::pair<const char*, DISPID> names[] = {
        {"Src", 1},           {"Play", 9},           {"Stop", 10},
        {"Pause", 11},        {"PlayState", 12},     {"MediaPosition", 13},
        {"Duration", 14},     {"StopTime", 15},      {"StartTime", 16},
        {"FullScreenMode", 17}, {"ToggleFullScreenMode", 18}, {"FrameGeometry", 19},
        {"Quit", 20},         {"Version", 21},       {"pixelMetric", 22},
        {"ShowHelp", 23},     {"DoMenuCommand", 24}, {"DownloadAndPlay", 25},
        {"RegionImageFile", 26}, {"MenuItems", 27},  {"AutoStart", 28},
        {"RegionTransparentColor", 29}, {"AutoRewind", 30}, {"PIP", 31},
        {"FileType", 32},     {"ProgressPos", 33},
    };
    for (const auto& [name, id] : names) {
        // GetIDsOfNames takes a pointer to writable UTF-16 text, so the name is converted into a
        // local string that lives until the call is done.
        std::u16string wide = zelUtf8ToUtf16(name);
        LPOLESTR text = wide.data();
        // Reset for each name, so an id left over from the previous lookup cannot pass for an
        // answer.
        DISPID found = DISPID_UNKNOWN;
        EXPECT_EQ(player->GetIDsOfNames(IID_NULL, &text, 1, LOCALE_USER_DEFAULT, &found), S_OK) << name;
        EXPECT_EQ(found, id) << name;
    }
    // The description holds more entries than the 26 names looked up above. The exact count
    // catches an added or dropped entry that those lookups would miss, and has to change along
    // with the interface.
    EXPECT_EQ(members->members.size(), 36u);
    const std::pair<const char*, DISPID> eventNames[] = {
        {"PlayStateChange", 1}, {"Error", 2}, {"StatusText", 3}, {"LogText", 4},
        {"VisualSizeChange", 5}, {"SrcChange", 6}, {"EndOfStream", 7}};
    for (const auto& [name, id] : eventNames) {
        const zelDispMember* member = eventMembers->findName(name);
        // Stops the test when an event name is unknown, because the next line dereferences the
        // pointer.
        ASSERT_NE(member, nullptr) << name;
        EXPECT_EQ(member->id, id) << name;
    }
    auto container = zelComPtr<IConnectionPointContainer>::query(player.get(), IID_IConnectionPointContainer);
    ASSERT_TRUE(container);
    zelComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(events, point.put()), S_OK);
    EXPECT_EQ(container->FindConnectionPoint(IID_IPropertyNotifySink, point.put()), S_OK);

    auto safety = zelComPtr<IObjectSafety>::query(player.get(), IID_IObjectSafety);
    ASSERT_TRUE(safety);
    DWORD supported = 0;
    DWORD enabled = 0;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    // Both low bits, 1 and 2, must already be on although no option has been set through this
    // interface.
    EXPECT_EQ(enabled, 3u);
}

// The control has been created but not activated in a container. Members that need a running
// player fail with E_FAIL in this state, while stored settings can already be written and read
// back.
TEST(PlayerControlServer, AnswersItsMembersBeforeItIsInPlace)
{
    zelComPtr<IDispatch> player = createPlayer();
    ASSERT_TRUE(player);
    zelVariant value;
    EXPECT_EQ(call(player.get(), "Version", DISPATCH_PROPERTYGET, {}, &value), S_OK);
    EXPECT_EQ(value.text(), "3.0.5.86");
    EXPECT_EQ(call(player.get(), "DoMenuCommand", DISPATCH_METHOD, {zelVariant::fromI4(11)}), E_NOTIMPL);
    EXPECT_EQ(call(player.get(), "DoMenuCommand", DISPATCH_METHOD, {zelVariant::fromI4(0)}), E_NOTIMPL);
    for (const char* name : {"PlayState", "Duration", "StartTime", "StopTime", "MediaPosition"}) {
        // A new variant for each name, so that VT_EMPTY after the failed PlayState call shows that
        // the result was not written to.
        zelVariant untouched;
        EXPECT_EQ(call(player.get(), name, DISPATCH_PROPERTYGET, {}, &untouched), E_FAIL) << name;
        if (std::string(name) == "PlayState") {
            EXPECT_EQ(untouched.vt, VT_EMPTY);
        }
    }
    EXPECT_EQ(call(player.get(), "FullScreenMode", DISPATCH_PROPERTYGET, {}, &value), E_FAIL);
    EXPECT_EQ(call(player.get(), "FullScreenMode", DISPATCH_PROPERTYPUT, {zelVariant::fromBool(true)}), E_FAIL);
    EXPECT_EQ(call(player.get(), "ToggleFullScreenMode", DISPATCH_METHOD, {}), E_FAIL);
    EXPECT_EQ(call(player.get(), "Src", DISPATCH_PROPERTYGET, {}, &value), S_OK);
    // The unset source is an empty string and not an empty variant, so a caller can use it as text
    // without checking the type first.
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(value.text(), "");

    struct Case {
        const char* name;
        zelVariant set;
        LONG reads;
    };
    // Only the COM value for true, -1, switches a setting on here. An integer 1 is accepted with
    // S_OK but reads back as 0, while -1 and fromBool(true) read back as -1. The AutoStart rows
    // run in order, so the final false really turns off a setting that was on.
    const Case booleans[] = {
        {"AutoStart", zelVariant::fromI4(1), 0},   {"AutoStart", zelVariant::fromI4(-1), -1},
        {"AutoStart", zelVariant::fromBool(false), 0}, {"AutoRewind", zelVariant::fromI4(1), 0},
        {"AutoRewind", zelVariant::fromBool(true), -1}, {"PIP", zelVariant::fromI4(0), 0},
    };
    for (const Case& c : booleans) {
        EXPECT_EQ(call(player.get(), c.name, DISPATCH_PROPERTYPUT, {c.set}), S_OK) << c.name;
        EXPECT_EQ(call(player.get(), c.name, DISPATCH_PROPERTYGET, {}, &value), S_OK) << c.name;
        EXPECT_EQ(value.boolVal, c.reads) << c.name;
    }
    EXPECT_EQ(call(player.get(), "RegionTransparentColor", DISPATCH_PROPERTYGET, {}, &value), S_OK);
    EXPECT_EQ(value.text(), "#000000");
    EXPECT_EQ(call(player.get(), "ProgressPos", DISPATCH_PROPERTYGET, {}, &value), S_OK);
    EXPECT_EQ(value.ulVal, 0u);
    EXPECT_EQ(call(player.get(), "pixelMetric", DISPATCH_PROPERTYGET, {}, &value), S_OK);
    EXPECT_EQ(value.boolVal, 0);
    // The text is refused with E_INVALIDARG, not with the E_FAIL seen above, so the argument is
    // judged even though the control is not in place.
    EXPECT_EQ(call(player.get(), "FrameGeometry", DISPATCH_PROPERTYPUT,
                   {zelVariant::fromText("circle(0,0,9,9)")}),
              E_INVALIDARG);
}

// Passes the values along a chain of three controls: the first fills a property bag, the second
// loads the changed bag and writes a stream, and the third loads that stream. Each control is new,
// so what it reports must come from what it loaded.
TEST(PlayerControlServer, SavesItsExtentAndSourceThroughBagsAndStreams)
{
    zelComPtr<IDispatch> player = createPlayer();
    ASSERT_TRUE(player);
    auto bagPersist = zelComPtr<IPersistPropertyBag>::query(player.get(), IID_IPersistPropertyBag);
    ASSERT_TRUE(bagPersist);
    zelComPtr<zelPropertyBag> bag = zelComPtr<zelPropertyBag>::adopt(new zelPropertyBag);
    // The last argument asks for all properties, including those still at their defaults. The
    // checks below also fix the order in which they are written.
    ASSERT_EQ(bagPersist->Save(bag.get(), 1, 1), S_OK);
    ASSERT_EQ(bag->entries().size(), 3u);
    EXPECT_EQ(bag->entries()[0].first, "_cx");
    EXPECT_EQ(bag->entries()[0].second.ulVal, 5080u);
    EXPECT_EQ(bag->entries()[1].first, "_cy");
    EXPECT_EQ(bag->entries()[1].second.ulVal, 5080u);
    EXPECT_EQ(bag->entries()[2].first, "SRC");
    EXPECT_EQ(bag->entries()[2].second.text(), "");

    // Only the width is changed and the height stays at 5080. With two different numbers, a mix-up
    // of the axes in the bag or the stream would show in the extent at the end.
    bag->set("_cx", zelVariant::fromUI4(1234));
    bag->set("SRC", zelVariant::fromText("/clips/a.mp4"));
    zelComPtr<IDispatch> second = createPlayer();
    auto secondBag = zelComPtr<IPersistPropertyBag>::query(second.get(), IID_IPersistPropertyBag);
    // The null second argument means that no error log is supplied, which IPersistPropertyBag
    // allows.
    ASSERT_EQ(secondBag->Load(bag.get(), nullptr), S_OK);
    zelVariant value;
    EXPECT_EQ(call(second.get(), "Src", DISPATCH_PROPERTYGET, {}, &value), S_OK);
    EXPECT_EQ(value.text(), "/clips/a.mp4");

    auto streamPersist = zelComPtr<IPersistStreamInit>::query(second.get(), IID_IPersistStreamInit);
    ASSERT_TRUE(streamPersist);
    zelComPtr<zelMemoryStream> stream = zelComPtr<zelMemoryStream>::adopt(new zelMemoryStream);
    ASSERT_EQ(streamPersist->Save(stream.get(), 1), S_OK);
    // Saving leaves the position behind the written data, so without this step Load would start
    // reading at the end.
    stream->rewind();
    zelComPtr<IDispatch> third = createPlayer();
    auto thirdStream = zelComPtr<IPersistStreamInit>::query(third.get(), IID_IPersistStreamInit);
    ASSERT_EQ(thirdStream->Load(stream.get()), S_OK);
    EXPECT_EQ(call(third.get(), "Src", DISPATCH_PROPERTYGET, {}, &value), S_OK);
    EXPECT_EQ(value.text(), "/clips/a.mp4");
    auto object = zelComPtr<IOleObject>::query(third.get(), IID_IOleObject);
    zelSize extent = {0, 0};
    // Aspect 1 is DVASPECT_CONTENT, the normal view of the object.
    ASSERT_EQ(object->GetExtent(1, &extent), S_OK);
    EXPECT_EQ(extent.cx, 1234);
    EXPECT_EQ(extent.cy, 5080);
}

// S_FALSE leaves the key to the container and S_OK means that the control has taken it. The
// answers are expected although the control has not been activated.
TEST(PlayerControlServer, LeavesCtrlOAndCtrlMToTheContainerAndTakesOtherKeys)
{
    zelComPtr<IDispatch> player = createPlayer();
    ASSERT_TRUE(player);
    auto active = zelComPtr<IOleInPlaceActiveObject>::query(player.get(), IID_IOleInPlaceActiveObject);
    ASSERT_TRUE(active);
    struct Case {
        UINT message;
        UINT key;
        UINT modifiers;
        HRESULT expected;
    };
    // The modifiers must match exactly: Ctrl+O goes to the container, but Ctrl+Shift+O and a plain
    // O are taken. For the two reserved combinations the release is left to the container as well
    // as the press, so it sees both halves. Alt+M, which arrives as a system key message, is also
    // left to it. Code 0x25 is the left arrow.
    const Case cases[] = {
        {WM_KEYDOWN, 'O', ZEL_KEY_CONTROL, S_FALSE},
        {WM_KEYUP, 'O', ZEL_KEY_CONTROL, S_FALSE},
        {WM_KEYDOWN, 'M', ZEL_KEY_CONTROL, S_FALSE},
        {WM_KEYUP, 'M', ZEL_KEY_CONTROL, S_FALSE},
        {WM_KEYDOWN, 'O', 0, S_OK},
        {WM_KEYDOWN, 'O', ZEL_KEY_CONTROL | ZEL_KEY_SHIFT, S_OK},
        {WM_KEYDOWN, 'P', ZEL_KEY_CONTROL, S_OK},
        {WM_KEYDOWN, 0x25, 0, S_OK},
        {WM_SYSKEYDOWN, 'M', ZEL_KEY_ALT, S_FALSE},
    };
    for (const Case& c : cases) {
        const zelKeyMessage key = {c.message, c.key, c.modifiers, false};
        // The label prints all three fields as decimal numbers, so a failure for the letter O
        // shows key 79.
        EXPECT_EQ(active->TranslateAccelerator(&key), c.expected)
            << "message " << c.message << " key " << c.key << " modifiers " << c.modifiers;
    }
}
