/*
 * Exercises an in-process COM server library from two sides: directly through the entry points
 * that dlsym finds in it, and through the registry store that CoCreateInstance and the zelCom
 * functions consult. The tests share one process, one loaded server and one store in a temporary
 * folder, so what one test leaves behind is seen by the next. A test that registers the class has
 * to unregister it again, since a later one asserts that it is not registered. Controls have to be
 * released too, because the unload checks expect a server without live objects at their start.
 */
#include "platform/com/zelComCreate.h"
#include "platform/com/zelComModule.h"
#include "platform/com/zelConnectionPoint.h"
#include "platform/com/zelOle.h"
#include "platform/com/zelPersist.h"
#include "platform/registry/zelRegKey.h"
#include "platform/registry/zelRegistryStore.h"
#include "tests/platform/com/EventSource.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// The probe's test control as a real in-process server: its exports, its registration into a
// fresh registry store, and creation through the store.

namespace {

const std::string kServer = KEMRO_PROBE_TEST_SERVER;
const char* const kClsid = "{5B3C9E21-7D4A-4F0B-9C61-2E8A4D7F1B30}";
// The id of the control's event interface. It is a well-formed GUID that names no class, so it
// also serves as the class id the server has to turn down.
const char* const kEvents = "{5B3C9E23-7D4A-4F0B-9C61-2E8A4D7F1B30}";

// Uses EXPECT, since ASSERT cannot be used in a function that returns a value. A text that does
// not parse marks the test as failed, but the caller still gets a GUID and runs on.
GUID guid(const char* text)
{
    GUID result = GUID_NULL;
    EXPECT_TRUE(zelGuidFromString(text, result));
    return result;
}

// Every test of this program uses one fresh configuration folder, set before any store is made.
class FreshStore : public ::testing::Environment {
public:
    // Runs inside RUN_ALL_TESTS before the first test. The variable has to be set before the store
    // is first used, or the tests would work on the user's own configuration folder.
    void SetUp() override
    {
        // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters
        // in place.
        char pattern[] = "/tmp/kemro-com-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }
    void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }
    std::string folder;
};
// The initializer registers the environment before main runs. GoogleTest owns the object and
// deletes it, so the pointer is only for reading the folder name and must not be deleted here.
FreshStore* const g_store = static_cast<FreshStore*>(::testing::AddGlobalTestEnvironment(new FreshStore));

// Holds the server's entry points as plain function pointers. A symbol that dlsym does not find
// leaves a null pointer, which is why some tests assert the pointers before calling through them.
struct Server {
    Server()
    {
        handle = dlopen(kServer.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << dlerror();
        getClassObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(handle, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllCanUnloadNow"));
        registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
        unregisterServer = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllUnregisterServer"));
    }
    // The server stays loaded: CoCreateInstance keeps its own handle to the same file.
    void* handle = nullptr;
    HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
    HRESULT (*registerServer)() = nullptr;
    HRESULT (*unregisterServer)() = nullptr;
};

// The library is loaded on the first call, not during static initialization, so the configuration
// folder is already set by then. A load failure is reported in whichever test calls first.
Server& server()
{
    static Server loaded;
    return loaded;
}

// Collects only standard output and drops the exit status, so a failed command shows up as missing
// text. A line longer than 511 characters arrives in several pieces, which the appending joins
// again. If popen fails, the result is empty.
std::string run(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::array<char, 512> buffer;
    while (pipe && fgets(buffer.data(), buffer.size(), pipe.get()))
        out += buffer.data();
    return out;
}

// Points a class id at a server file, replacing any path written for it before. The empty value
// name is the key's default value. A failing ASSERT returns from this helper only, and the calling
// test continues.
void writeInprocServer(const std::string& clsid, const std::string& path)
{
    zelRegKey key;
    ASSERT_EQ(key.create(HKEY_CLASSES_ROOT, ("CLSID\\" + clsid + "\\InprocServer32").c_str()), ERROR_SUCCESS);
    ASSERT_EQ(key.setString("", path), ERROR_SUCCESS);
}

// Paths that name no server (missing, relative, not a regular file) and a library without the
// entry points (the C library), with what loading each as a server answers.
struct ServerFileCase {
    std::string path;
    HRESULT result;
};
// The address of dladdr leads to the library that holds it, which gives an existing shared library
// without hard-coding its path. An empty result means that lookup failed; callers assert against
// it, because a loop over no cases would pass without checking anything.
std::vector<ServerFileCase> serverFileFailures()
{
    Dl_info info{};
    char library[4096];
    if (!dladdr(reinterpret_cast<void*>(&dladdr), &info) || !realpath(info.dli_fname, library))
        return {};
    return {
        {g_store->folder + "/no-such-server.so", CO_E_DLLNOTFOUND},
        {"libkemro_probe_testserver.so", CO_E_DLLNOTFOUND},
        {"/dev/null", CO_E_DLLNOTFOUND},
        {library, CO_E_ERRORINDLL},
    };
}

} // namespace

// Compares the complete list of defined dynamic symbols, so a helper that becomes visible by
// accident fails the test just as a missing entry point does.
TEST(ComServer, ExportsOnlyItsFourEntryPointsUnderItsSoname)
{
    const std::string symbols = run("nm -D --defined-only '" + kServer + "'");
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < symbols.size()) {
        const std::size_t end = symbols.find('\n', start);
        // When the last line has no newline, end is npos and the huge count makes substr take the
        // rest of the text. The name is what follows the last space, as in "0000000000001139 T
        // DllCanUnloadNow".
        const std::string line = symbols.substr(start, end - start);
        names.push_back(line.substr(line.rfind(' ') + 1));
        start = end == std::string::npos ? symbols.size() : end + 1;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject",
                                               "DllRegisterServer", "DllUnregisterServer"}))
        << symbols;
    EXPECT_NE(run("readelf -d '" + kServer + "'").find("Library soname: [libkemro_probe_testserver.so]"),
              std::string::npos);
}

// Follows the server's lock count through the life of one object. The first S_OK from canUnloadNow
// needs a server that no earlier test has left an object or a lock in.
TEST(ComServer, AnswersClassObjectRequestsAsAServerMust)
{
    Server& s = server();
    ASSERT_TRUE(s.getClassObject && s.canUnloadNow);
    EXPECT_EQ(s.getClassObject(guid(kClsid), IID_IClassFactory, nullptr), E_POINTER);
    // A non-null marker, so that the null check below proves that the server cleared the output on
    // failure and did not merely leave it alone.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(s.getClassObject(guid(kEvents), IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(makeHresult(0x80040111u), CLASS_E_CLASSNOTAVAILABLE);

    EXPECT_EQ(s.canUnloadNow(), S_OK);
    zelComPtr<IClassFactory> factory;
    ASSERT_EQ(s.getClassObject(guid(kClsid), IID_IClassFactory, factory.putVoid()), S_OK);
    EXPECT_EQ(s.canUnloadNow(), S_OK); // a class object alone holds no lock
    zelComPtr<IDispatch> control;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, control.putVoid()), S_OK);
    EXPECT_EQ(s.canUnloadNow(), S_FALSE);
    control.reset();
    EXPECT_EQ(s.canUnloadNow(), S_OK);
    // An explicit lock has the same effect as a live object: it blocks unloading until the
    // matching LockServer(0).
    EXPECT_EQ(factory->LockServer(1), S_OK);
    EXPECT_EQ(s.canUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(0), S_OK);
    EXPECT_EQ(s.canUnloadNow(), S_OK);
    // A non-null first argument asks for aggregation, which this factory refuses. The factory
    // merely stands in as some outer object.
    EXPECT_EQ(factory->CreateInstance(factory.get(), IID_IDispatch, control.putVoid()), CLASS_E_NOAGGREGATION);
}

// Takes one registration through its whole life: written twice, found by three names, used, then
// removed. The store is compared as text dumps, so a stray or a lost row anywhere under HKCR shows
// up.
TEST(ComServer, RegistersIntoTheStoreAndIsCreatedByClsidAndProgId)
{
    Server& s = server();
    ASSERT_TRUE(s.registerServer);
    ASSERT_EQ(s.registerServer(), S_OK);
    std::string once, twice;
    ASSERT_EQ(zelRegistryStore::process().dump("HKCR", once), ERROR_SUCCESS);
    // Registering again has to leave the store exactly as it was, without duplicate rows.
    ASSERT_EQ(s.registerServer(), S_OK);
    ASSERT_EQ(zelRegistryStore::process().dump("HKCR", twice), ERROR_SUCCESS);
    EXPECT_EQ(once, twice);
    for (const char* text : {"[HKCR\\KemroProbe.TestControl.1\\CLSID]", "[HKCR\\KemroProbe.TestControl\\CurVer]",
                             "@=sz:\"KemroProbe.TestControl.1\"", "\"ThreadingModel\"=sz:\"Apartment\"",
                             "\\Control]", "\\Programmable]"})
        EXPECT_NE(once.find(text), std::string::npos) << text << "\n" << once;
    EXPECT_EQ(run("ls '" + g_store->folder + "/Kemro'").find("registry-HKCR.txt") != std::string::npos, true);

    zelRegKey inproc;
    ASSERT_EQ(inproc.open(HKEY_CLASSES_ROOT, (std::string("CLSID\\") + kClsid + "\\InprocServer32").c_str()),
              ERROR_SUCCESS);
    std::string path, model;
    EXPECT_EQ(inproc.getString("", path), ERROR_SUCCESS);
    EXPECT_EQ(inproc.getString("ThreadingModel", model), ERROR_SUCCESS);
    // The server registers its resolved path, so the build's path goes through realpath before the
    // comparison; a symbolic link in it would otherwise make the two differ.
    char resolved[4096];
    ASSERT_NE(realpath(kServer.c_str(), resolved), nullptr);
    EXPECT_EQ(path, resolved);
    EXPECT_EQ(model, "Apartment");

    // Covers the class id as text, the versioned name, and the name without a version. The last is
    // in lower case although it was registered in mixed case, so the lookup has to ignore case.
    for (const char* name : {kClsid, "KemroProbe.TestControl.1", "kemroprobe.testcontrol"}) {
        CLSID clsid = GUID_NULL;
        ASSERT_EQ(zelCLSIDFromText(name, &clsid), S_OK) << name;
        EXPECT_EQ(clsid, guid(kClsid));
        zelComPtr<IDispatch> control;
        // Goes through the store, not through the pointers in s. Both ways load the same file, so
        // the lock count that s reports includes this control.
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, control.putVoid()), S_OK)
            << name;
        // Written as "Text" and read back as "text": member names are matched without regard to
        // case.
        EXPECT_EQ(zelDispatchCall(control.get(), "Text", DISPATCH_PROPERTYPUT, {zelVariant::fromText("hi")}, nullptr),
                  S_OK);
        zelVariant value;
        EXPECT_EQ(zelDispatchCall(control.get(), "text", DISPATCH_PROPERTYGET, {}, &value), S_OK);
        EXPECT_EQ(value.text(), "hi");
        // The text "5" is converted to a number for the call, and a new control answers 15. Each
        // round makes its own control, so the sum is 15 in all three and does not build up.
        EXPECT_EQ(zelDispatchCall(control.get(), "Add", DISPATCH_METHOD, {zelVariant::fromText("5")}, &value), S_OK);
        EXPECT_EQ(value.text(), "15");
        // The three failures stay distinct: an argument that cannot be converted, a missing
        // argument, and a member the control does not have.
        EXPECT_EQ(zelDispatchCall(control.get(), "Add", DISPATCH_METHOD, {zelVariant::fromText("abc")}, &value),
                  DISP_E_TYPEMISMATCH);
        EXPECT_EQ(zelDispatchCall(control.get(), "Add", DISPATCH_METHOD, {}, &value), DISP_E_BADPARAMCOUNT);
        EXPECT_EQ(zelDispatchCall(control.get(), "Subtract", DISPATCH_METHOD, {}, &value), DISP_E_UNKNOWNNAME);
        // The control of this round is still in scope here. It is released at the end of the
        // round, which is what the S_OK after the loop depends on.
        EXPECT_EQ(s.canUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(s.canUnloadNow(), S_OK);

    // A foreign class under CLSID stays; the server's own rows go.
    zelRegKey foreign;
    // Unregistering has to remove the server's own key below CLSID, not the whole CLSID branch
    // that it shares with other classes.
    ASSERT_EQ(foreign.create(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-0000000000AA}"), ERROR_SUCCESS);
    EXPECT_EQ(s.unregisterServer(), S_OK);
    std::string after;
    ASSERT_EQ(zelRegistryStore::process().dump("HKCR", after), ERROR_SUCCESS);
    EXPECT_EQ(after.find("KemroProbe"), std::string::npos) << after;
    EXPECT_EQ(after.find(kClsid), std::string::npos) << after;
    EXPECT_NE(after.find("[HKCR\\CLSID\\{00000000-0000-0000-0000-0000000000AA}]"), std::string::npos) << after;
    zelComPtr<IUnknown> gone;
    // The library is still loaded at this point. Creation fails all the same, because the class is
    // looked up in the store and its row is gone.
    EXPECT_EQ(CoCreateInstance(guid(kClsid), nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, gone.putVoid()),
              REGDB_E_CLASSNOTREG);
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID("KemroProbe.TestControl.1", &clsid), CO_E_CLASSSTRING);
}

TEST(ComServer, RefusesUnregisteredClassesAndUnloadablePaths)
{
    zelComPtr<IUnknown> object;
    // A newly made id that no one has registered. The rows written for it below stay in the store
    // after the test, but they name no class that another test uses.
    const std::string unknown = zelGuidToString(zelNewGuid());
    GUID clsid = guid(unknown.c_str());
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.putVoid()),
              makeHresult(0x80040154u));

    struct Case {
        std::string path;
        HRESULT result;
    };
    // The folder and /dev/null exist but are not regular files, and /bin/sh leads to a program
    // instead of a library. They all get the same answer as a file that is missing.
    const Case cases[] = {
        {g_store->folder + "/no-such-server.so", CO_E_DLLNOTFOUND},
        {"libkemro_probe_testserver.so", CO_E_DLLNOTFOUND},
        {g_store->folder, CO_E_DLLNOTFOUND},
        {"/dev/null", CO_E_DLLNOTFOUND},
        {"/bin/sh", CO_E_DLLNOTFOUND},
    };
    for (const Case& c : cases) {
        // Each round rewrites the path of the same class id, so the expected results hold only if
        // the store is read again on every creation.
        writeInprocServer(unknown, c.path);
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.putVoid()), c.result)
            << c.path;
        EXPECT_FALSE(object);
        // The result code is the same for every case, so the error text has to name the path that
        // failed.
        EXPECT_NE(zelComLastError().find(c.path), std::string::npos) << zelComLastError();
    }
    // A library without the entry point.
    Dl_info info{};
    ASSERT_TRUE(dladdr(reinterpret_cast<void*>(&dladdr), &info));
    char resolved[4096];
    ASSERT_NE(realpath(info.dli_fname, resolved), nullptr);
    // This file does load, unlike those above, which moves the failure on to the search for the
    // entry point and changes the result.
    writeInprocServer(unknown, resolved);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.putVoid()),
              CO_E_ERRORINDLL);
    // A real server that does not hold the class.
    writeInprocServer(unknown, kServer);
    // Loading succeeds here and the refusal comes from the server itself. The caller receives the
    // server's own code, not a general load error.
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.putVoid()),
              CLASS_E_CLASSNOTAVAILABLE);
}

// Does from a file path what the exports do directly: true registers the server and false
// unregisters it. The server file recorded for the class is checked after both steps.
TEST(ComServer, RegistersAndUnregistersAServerFileByItsPath)
{
    char resolved[4096];
    ASSERT_NE(realpath(kServer.c_str(), resolved), nullptr);
    const std::string clsidKey = std::string("CLSID\\") + kClsid;
    ASSERT_EQ(zelComRegisterServerFile(resolved, true), S_OK);
    EXPECT_EQ(zelComLastError(), "");
    zelRegKey inproc;
    ASSERT_EQ(inproc.open(HKEY_CLASSES_ROOT, (clsidKey + "\\InprocServer32").c_str()), ERROR_SUCCESS);
    std::string path;
    EXPECT_EQ(inproc.getString("", path), ERROR_SUCCESS);
    EXPECT_EQ(path, resolved);
    // Closes the key before the unregistration below deletes it.
    inproc.close();
    std::string named;
    EXPECT_TRUE(zelComServerFile(guid(kClsid), named));
    EXPECT_EQ(named, resolved);
    ASSERT_EQ(zelComRegisterServerFile(resolved, false), S_OK);
    zelRegKey gone;
    // Opens the class key itself, not its InprocServer32 child, to show that no empty shell of it
    // remains.
    EXPECT_NE(gone.open(HKEY_CLASSES_ROOT, clsidKey.c_str()), ERROR_SUCCESS);
    EXPECT_FALSE(zelComServerFile(guid(kClsid), named));

    // Paths that name no server, and a library without the entry points.
    const std::vector<ServerFileCase> cases = serverFileFailures();
    ASSERT_FALSE(cases.empty());
    for (const ServerFileCase& c : cases)
        for (const bool doRegister : {true, false}) {
            // Both directions have to load the file first, so each bad path gives the same result
            // whether registering or unregistering is asked for.
            EXPECT_EQ(zelComRegisterServerFile(c.path, doRegister), c.result) << c.path;
            EXPECT_NE(zelComLastError().find(c.path), std::string::npos) << zelComLastError();
        }
}

TEST(ComServer, LoadsAServerFileCallingNothingInItAndTracingNoFailure)
{
    char resolved[4096];
    ASSERT_NE(realpath(kServer.c_str(), resolved), nullptr);
    std::string named;
    // Requires that the tests before this one have unregistered the class. Otherwise the same
    // check after loading could not show that loading alone registers nothing.
    ASSERT_FALSE(zelComServerFile(guid(kClsid), named));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(zelComLoadServerFile(resolved), S_OK);
    EXPECT_EQ(zelComLastError(), "");
    // Loaded and kept, not registered.
    void* loaded = dlopen(resolved, RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD yields a handle only for a library that is already in the process. It also adds
    // a reference, which dlclose gives back.
    EXPECT_NE(loaded, nullptr);
    if (loaded)
        dlclose(loaded);
    EXPECT_FALSE(zelComServerFile(guid(kClsid), named));

    const std::vector<ServerFileCase> cases = serverFileFailures();
    ASSERT_FALSE(cases.empty());
    for (const ServerFileCase& c : cases) {
        EXPECT_EQ(zelComLoadServerFile(c.path), c.result) << c.path;
        EXPECT_NE(zelComLastError().find(c.path), std::string::npos) << zelComLastError();
    }
    // Covers the failing paths as well: they are reported through the result and the last error
    // text, with nothing printed to stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(ComServer, AnswersEveryInterfaceOfAControl)
{
    Server& s = server();
    zelComPtr<IClassFactory> factory;
    ASSERT_EQ(s.getClassObject(guid(kClsid), IID_IClassFactory, factory.putVoid()), S_OK);
    zelComPtr<IUnknown> control;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, control.putVoid()), S_OK);
    // Base interfaces are listed next to the derived ones, such as IViewObject beside
    // IViewObjectEx, because QueryInterface compares exact ids and a base that is not entered
    // there would go unanswered.
    const IID* interfaces[] = {&IID_IDispatch, &IID_IViewObjectEx, &IID_IViewObject2, &IID_IViewObject,
                               &IID_IOleInPlaceObjectWindowless, &IID_IOleInPlaceObject, &IID_IOleWindow,
                               &IID_IOleInPlaceActiveObject, &IID_IOleControl, &IID_IOleObject,
                               &IID_IPersistStreamInit, &IID_IPersist, &IID_IConnectionPointContainer,
                               &IID_ISpecifyPropertyPages, &IID_IQuickActivate, &IID_IPersistStorage,
                               &IID_IDataObject, &IID_IProvideClassInfo, &IID_IProvideClassInfo2,
                               &IID_IObjectSafety, &IID_IPersistPropertyBag};
    for (const IID* iid : interfaces) {
        zelComPtr<IUnknown> answer;
        EXPECT_EQ(control->QueryInterface(*iid, answer.putVoid()), S_OK) << zelGuidToString(*iid);
    }
    auto view = zelComPtr<IViewObjectEx>::query(control.get(), IID_IViewObjectEx);
    // Answering for an interface does not mean that its methods do anything. These two report
    // E_NOTIMPL, and do so even for a null output pointer.
    EXPECT_EQ(view->GetViewStatus(nullptr), E_NOTIMPL);
    auto pages = zelComPtr<ISpecifyPropertyPages>::query(control.get(), IID_ISpecifyPropertyPages);
    EXPECT_EQ(pages->GetPages(nullptr), E_NOTIMPL);

    auto safety = zelComPtr<IObjectSafety>::query(control.get(), IID_IObjectSafety);
    DWORD supported = 0, enabled = 0;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    // The options are bits: 1 and 2 make the supported 3. Setting 4 asks for a bit outside that
    // mask and is refused.
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 3u);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 3, 3), S_OK);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 4, 4), E_FAIL);

    auto info = zelComPtr<IProvideClassInfo2>::query(control.get(), IID_IProvideClassInfo2);
    GUID events = GUID_NULL;
    EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), S_OK);
    EXPECT_EQ(events, guid(kEvents));
    zelComPtr<ITypeInfo> classInfo, eventInfo;
    ASSERT_EQ(info->GetClassInfo(classInfo.put()), S_OK);
    // Reference 1 of the class description leads to the event interface, whose member 1 is the
    // method "Changed".
    ASSERT_EQ(classInfo->GetRefTypeInfo(1, eventInfo.put()), S_OK);
    const zelDispInterface* description = nullptr;
    ASSERT_EQ(eventInfo->GetDispInterface(&description), S_OK);
    ASSERT_NE(description->find(1, zelDispKind::method), nullptr);
    EXPECT_STREQ(description->find(1, zelDispKind::method)->name, "Changed");
}

// Connects a sink by hand, as a container would: find the connection point by the event
// interface's id, advise, fire, unadvise.
TEST(ComServer, RaisesEventsInOrderAndNoneAfterUnadvise)
{
    Server& s = server();
    zelComPtr<IClassFactory> factory;
    ASSERT_EQ(s.getClassObject(guid(kClsid), IID_IClassFactory, factory.putVoid()), S_OK);
    zelComPtr<IDispatch> control;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, control.putVoid()), S_OK);
    auto container = zelComPtr<IConnectionPointContainer>::query(control.get(), IID_IConnectionPointContainer);
    zelComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(guid(kEvents), point.put()), S_OK);

    std::vector<std::string> log;
    std::mutex lock;
    // The new sink already carries one reference, which adopt takes over without adding another.
    // The sink writes through pointers to log and lock, so both are declared first and outlive it.
    auto sink = zelComPtr<RecordingSink>::adopt(new RecordingSink("s", &log, &lock));
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink.get()), &cookie), S_OK);
    zelDispatchCall(control.get(), "Count", DISPATCH_PROPERTYPUT, {zelVariant::fromI4(3)}, nullptr);
    zelDispatchCall(control.get(), "Text", DISPATCH_PROPERTYPUT, {zelVariant::fromText("t")}, nullptr);
    ASSERT_EQ(zelDispatchCall(control.get(), "FireEvents", DISPATCH_METHOD, {}, nullptr), S_OK);
    // An entry is the sink's name, the event number and the arguments. The first carries the
    // values set above, so Count 3 and Text "t" give "s:1:3:t".
    EXPECT_EQ(log, (std::vector<std::string>{"s:1:3:t", "s:2:0", "s:3:0.5"}));
    ASSERT_EQ(point->Unadvise(cookie), S_OK);
    // Firing without a sink still succeeds; the log just stays at three entries.
    ASSERT_EQ(zelDispatchCall(control.get(), "FireEvents", DISPATCH_METHOD, {}, nullptr), S_OK);
    EXPECT_EQ(log.size(), 3u);
}

// Passes values along a chain: from a bag into the first control, from there into a stream, and
// from the stream into a second control that never sees the bag.
TEST(ComServer, SavesAndLoadsItsPropertiesThroughBagsAndStreams)
{
    Server& s = server();
    zelComPtr<IClassFactory> factory;
    ASSERT_EQ(s.getClassObject(guid(kClsid), IID_IClassFactory, factory.putVoid()), S_OK);
    zelComPtr<IDispatch> first, second;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, first.putVoid()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, second.putVoid()), S_OK);

    auto bag = zelComPtr<zelPropertyBag>::adopt(new zelPropertyBag);
    bag->set("text", zelVariant::fromText("from bag"));
    // The width is given as text, as a property bag may hold it, and has to arrive as the number
    // 100 in the extent at the end.
    bag->set("_cx", zelVariant::fromText("100"));
    auto persistBag = zelComPtr<IPersistPropertyBag>::query(first.get(), IID_IPersistPropertyBag);
    ASSERT_EQ(persistBag->Load(bag.get(), nullptr), S_OK);
    zelVariant value;
    EXPECT_EQ(zelDispatchCall(first.get(), "Text", DISPATCH_PROPERTYGET, {}, &value), S_OK);
    EXPECT_EQ(value.text(), "from bag");

    auto stream = zelComPtr<zelMemoryStream>::adopt(new zelMemoryStream);
    auto saving = zelComPtr<IPersistStreamInit>::query(first.get(), IID_IPersistStreamInit);
    ASSERT_EQ(saving->Save(stream.get(), 1), S_OK);
    // Saving leaves the position behind the written data, so loading without a rewind would start
    // where nothing follows.
    stream->rewind();
    auto loading = zelComPtr<IPersistStreamInit>::query(second.get(), IID_IPersistStreamInit);
    ASSERT_EQ(loading->Load(stream.get()), S_OK);
    EXPECT_EQ(zelDispatchCall(second.get(), "Text", DISPATCH_PROPERTYGET, {}, &value), S_OK);
    EXPECT_EQ(value.text(), "from bag");
    auto ole = zelComPtr<IOleObject>::query(second.get(), IID_IOleObject);
    zelSize extent = {};
    EXPECT_EQ(ole->GetExtent(1, &extent), S_OK);
    EXPECT_EQ(extent.cx, 100);
    // No height was put in the bag, so 5080 is the control's own value, kept through the save and
    // the load.
    EXPECT_EQ(extent.cy, 5080);
}
