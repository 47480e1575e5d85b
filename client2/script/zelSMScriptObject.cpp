/*
 * Runs each Script node's source in a global of its own on the script thread and carries events
 * between the node and the script. A start takes one of two routes to the same state: init() and
 * compileAndRun() in one go, or prepare() ahead of time and then bindNode() and runPrepared(). The
 * global's reserved slot points back to its engine object, so the native eventOut setter can find
 * the node. Events enter through dispatchEventIn() and leave through that setter or through the
 * sweep after a handler returns. Work passed to run() ends with afterCall(), and a call that
 * outlasts its time limit disables the object. The last part sets the process's engine, for good
 * or while holds live.
 */
#include "client2/script/zelSMScriptObject.h"

#include "client2/script/zelScriptClass.h"
#include "client2/script/zelScriptObserver.h"
#include "client2/script/zelScriptRuntime.h"
#include "client2/script/zelScriptValues.h"
#include "runtime/zelTraceRegistry.h"

#include <js/CallArgs.h>
#include <js/CompilationAndEvaluation.h>
#include <js/CompileOptions.h>
#include <js/Exception.h>
#include <js/experimental/JSStencil.h>
#include <js/GlobalObject.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/Realm.h>
#include <js/RealmOptions.h>
#include <js/SourceText.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// The first of the slots a global keeps for its embedder.
constexpr uint32_t engineSlot = 0;

// prepare() and init() both create globals with this one class object. ofGlobal() compares its
// address, so the reserved slot is read as an engine pointer on such globals alone.
const JSClass globalClass = {"global", JSCLASS_GLOBAL_FLAGS,
                             &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

// Incremented before use, so the first object gets 1. Atomic, so two objects built at once on
// different threads still get different numbers.
std::atomic<zelInt32> g_serials{0};
// Not owned: whoever sets an observer keeps it alive for as long as scripts can run.
std::atomic<zelScriptObserver*> g_observer{nullptr};

// Failures of scripts go to this trace class, never to the user.
class ScriptTrace : public zelObject {
public:
    // stop() builds a new ScriptTrace for its line, so the mask is looked up at that moment and a
    // mask changed meanwhile takes effect.
    ScriptTrace() { setTraceMask(getTraceRegistry()->getMask("zelScript")); }
    void line(const std::string& text) {
        if (getTraceMask() == 0)
            return;
        getTraceRegistry()->getStream(this).print(text.c_str()).printChar('\n');
    }
};

// The fallback matters because stop() joins the result into a std::string, which must not be given
// a null pointer.
const char* nodeName(const zelScript& node) {
    return node.getName() ? node.getName() : "Script";
}

// Getter and setter of an eventOut property. The getter's reserved slot 0
// holds the name, slot 1 the value last assigned (the field's value at first);
// the setter's slot 0 holds the getter.
bool eventOutGetter(JSContext*, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // The value comes from the slot, not from the node's field, so a script reads back the very
    // value it assigned, the same object if it was one.
    args.rval().set(js::GetFunctionNativeReserved(&args.callee(), 1));
    return true;
}

bool eventOutSetter(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // The callee is the setter, which knows just its getter; the name and the stored value are
    // both reached through that one.
    JSObject* getter = &js::GetFunctionNativeReserved(&args.callee(), 0).toObject();
    JS::RootedString nameString(cx, js::GetFunctionNativeReserved(getter, 0).toString());
    JS::UniqueChars name = JS_EncodeStringToLatin1(cx, nameString);
    // Null once the engine object has gone, since its destructor clears the slot; the assignment
    // then fails.
    zelSMScriptObject* engine = zelSMScriptObject::ofGlobal(JS::CurrentGlobalOrNull(cx));
    if (!name || !engine)
        return false;
    zelScript& node = engine->getNode();
    // The declared type of the eventOut decides the conversion, not the type of the script's
    // value. Without a converted field the assignment ends here, before the node or the stored
    // value has changed.
    const zelUInt8 type = node.getEventOutType(name.get());
    zelValueField value = zelValueToField(cx, args.get(0), type);
    if (!value.field)
        return false;
    if (node.setEventOut(name.get(), value.field) != 0)
        return false;
    // The observer is given the node's own field, looked up after the assignment, not the
    // temporary that carried the value.
    if (zelField* out = node.findField(name.get())) {
        if (zelScriptObserver* observer = getScriptObserver())
            observer->eventOutSent(node, *out);
        // Sent now: only a later change in place travels again after the function.
        out->setChanged(false);
    }
    // Stored last, so after a failed assignment the getter still returns the earlier value.
    js::SetFunctionNativeReserved(getter, 1, args.get(0));
    args.rval().setUndefined();
    return true;
}

// Defines one eventOut as an accessor pair on the global. The getter has to be made first, because
// the setter's slot refers to it. The name is pinned because PropertyKey::fromPinnedString
// requires an atom that is never collected.
bool defineEventOut(JSContext* cx, JS::HandleObject global, const char* name,
                    JS::HandleValue initial) {
    JS::RootedString nameString(cx, JS_AtomizeAndPinString(cx, name));
    if (!nameString)
        return false;
    JS::RootedId id(cx, JS::PropertyKey::fromPinnedString(nameString));
    JSFunction* getFun = js::NewFunctionByIdWithReserved(cx, eventOutGetter, 0, 0, id);
    if (!getFun)
        return false;
    JS::RootedObject getter(cx, JS_GetFunctionObject(getFun));
    js::SetFunctionNativeReserved(getter, 0, JS::StringValue(nameString));
    js::SetFunctionNativeReserved(getter, 1, initial);
    JSFunction* setFun = js::NewFunctionByIdWithReserved(cx, eventOutSetter, 1, 0, id);
    if (!setFun)
        return false;
    JS::RootedObject setter(cx, JS_GetFunctionObject(setFun));
    js::SetFunctionNativeReserved(setter, 0, JS::ObjectValue(*getter));
    // Permanent: a script can neither delete nor redefine the accessor, so assignments to the name
    // keep reaching the node.
    return JS_DefinePropertyById(cx, global, id, getter, setter, JSPROP_PERMANENT);
}

} // namespace

void setScriptObserver(zelScriptObserver* observer) {
    g_observer.store(observer);
}

zelScriptObserver* getScriptObserver() {
    return g_observer.load();
}

// Keeps a global alive from C++ memory. A persistent root belongs to the engine's context, so it
// is created and destroyed inside work handed to the script thread.
struct zelSMScriptObject::Global {
    Global(JSContext* cx, JSObject* object) : root(cx, object) {}
    JS::PersistentRootedObject root;
};

// Holds a half-made start until a zelSMScriptObject takes it. A start moves the global out and
// clears the stencil, and the destructor then returns early; otherwise both are released through
// the runtime.
class zelSMScriptObject::Prepared : public zelScriptPreparation {
public:
    ~Prepared() override {
        if (!runtime || (!global && !stencil))
            return;
        // A preparation no start took: the engine's things go on the script thread, as they
        // were made.
        runtime->runWithoutScene([this] {
            global.reset();
            stencil = nullptr;
        });
    }

    // Declared first and so destroyed last: the runtime is still held while the other members go.
    zelScriptRuntime::user runtime;
    // One of the Code values. A source that does not compile leaves this at ok and shows only as a
    // null stencil.
    int setup = ok;
    std::unique_ptr<Global> global;
    RefPtr<JS::Stencil> stencil; // null when the source does not compile
};

namespace {

// Shared by both routes. runPrepared() also derives its instantiate options from these, so they
// have to match the ones the stencil was compiled with.
void setCompileOptions(JS::CompileOptions& options) {
    options.setFileAndLine("", 1);
}

} // namespace

// The result is never null; setup and stencil tell how far it got. No node is passed in, because
// this runs without the scene lock and must not touch anything of the scene.
std::unique_ptr<zelSMScriptObject::Prepared> zelSMScriptObject::prepare(const char* source) {
    auto prepared = std::make_unique<Prepared>();
    // The first script of the process sets the engine up here: its context and thread.
    prepared->runtime = zelScriptRuntime::acquire();
    if (!prepared->runtime) {
        prepared->setup = runtimeFailed;
        return prepared;
    }
    // The compiler borrows this text without copying it, so it has to live until the work on the
    // script thread is done. Copying also turns a null source into a valid string.
    const std::string text = source ? source : "";
    Prepared& made = *prepared;
    made.runtime->runWithoutScene([&made, &text] {
        JSContext* cx = made.runtime->context();
        JS::RealmOptions options;
        // A compartment and zone of its own: no script reaches another's objects.
        options.creationOptions().setNewCompartmentAndZone();
        JS::RootedObject global(cx, JS_NewGlobalObject(cx, &globalClass, nullptr,
                                                       JS::DontFireOnNewGlobalHook, options));
        if (!global) {
            made.setup = globalFailed;
            JS_ClearPendingException(cx);
            return;
        }
        // Held by a persistent root from here on, since the local root ends with this lambda. If a
        // later step fails, the global stays in the preparation; setUp() refuses it because of the
        // setup code, and ~Prepared() releases it.
        made.global = std::make_unique<Global>(cx, global);
        JSAutoRealm realm(cx, global);
        if (!JS::InitRealmStandardClasses(cx)) {
            made.setup = standardClassesFailed;
            JS_ClearPendingException(cx);
            return;
        }
        zelDefineScriptClasses(cx, global);
        JS::CompileOptions compileOptions(cx);
        setCompileOptions(compileOptions);
        JS::SourceText<mozilla::Utf8Unit> sourceText;
        if (sourceText.init(cx, text.c_str(), text.size(), JS::SourceOwnership::Borrowed))
            made.stencil = JS::CompileGlobalScriptToStencil(cx, compileOptions, sourceText);
        // The context is shared by the scripts, so a syntax error left pending here would surface
        // in the next call made on it.
        JS_ClearPendingException(cx);
    });
    return prepared;
}

// The serial is taken before setUp(), because bindNode() publishes it to the script. The node is
// held by reference and has to outlive this object.
zelSMScriptObject::zelSMScriptObject(zelScript& node, const char* source)
    : m_node(node), m_serial(++g_serials) {
    setUp(source, nullptr);
}

// The preparation stays owned by the parameter throughout setUp(), which gets a plain pointer and
// moves out just the global.
zelSMScriptObject::zelSMScriptObject(zelScript& node, const char* source,
                                     std::unique_ptr<zelScriptPreparation> prepared)
    : m_node(node), m_serial(++g_serials) {
    // Another engine's preparation is none of ours: everything is made here then.
    setUp(source, dynamic_cast<Prepared*>(prepared.get()));
}

// Reports through m_setup instead of throwing, so the object exists even when its set-up failed.
// Script errors in the top-level code do not count as set-up failures.
void zelSMScriptObject::setUp(const char* source, Prepared* prepared) {
    m_runtime = zelScriptRuntime::acquire();
    if (!m_runtime) {
        m_setup = runtimeFailed;
        return;
    }
    // The runtimes have to be the same one, since a global can be used only with the context that
    // made it.
    if (prepared && prepared->runtime.get() == m_runtime.get() && prepared->setup == ok &&
        prepared->global) {
        m_runtime->run([this, prepared] {
            m_global = std::move(prepared->global);
            m_setup = bindNode();
            if (m_setup == ok)
                runPrepared(*prepared);
            // Dropped here, on the script thread, so that ~Prepared() finds nothing left and makes
            // no second trip.
            prepared->stencil = nullptr;
            m_runtime->afterCall();
        });
        return;
    }
    // Nothing prepared, or a preparation that failed: all of it here, as it was.
    const std::string text = source ? source : "";
    // The lambda refers to the local text, so this relies on run() returning only when the work is
    // done.
    m_runtime->run([this, &text] {
        m_setup = init();
        if (m_setup == ok)
            compileAndRun(text.c_str());
        m_runtime->afterCall();
    });
}

// Without a runtime nothing was made and there is nothing to undo. Otherwise the runtime is let go
// last, after the global's root has been released on its thread.
zelSMScriptObject::~zelSMScriptObject() {
    if (!m_runtime)
        return;
    m_runtime->run([this] {
        // Dropping the root does not free the global at once; the collector does that later.
        // Clearing the slot first makes ofGlobal() return null in between instead of a pointer to
        // a destroyed object.
        if (m_global)
            JS::SetReservedSlot(m_global->root, engineSlot, JS::UndefinedValue());
        m_global.reset();
        m_runtime->afterCall();
    });
    m_runtime.reset();
}

// The class is checked before the slot is read, because another object's slot could hold anything.
// A global not yet bound has an undefined slot and gives null too.
zelSMScriptObject* zelSMScriptObject::ofGlobal(JSObject* global) {
    if (!global || JS::GetClass(global) != &globalClass)
        return nullptr;
    const JS::Value& slot = JS::GetReservedSlot(global, engineSlot);
    return slot.isUndefined() ? nullptr : static_cast<zelSMScriptObject*>(slot.toPrivate());
}

// Repeats the global-making steps of prepare() for a start without a usable preparation. A change
// to one belongs in the other as well, or prepared scripts would see a different global.
int zelSMScriptObject::init() {
    JSContext* cx = m_runtime->context();
    JS::RealmOptions options;
    // A compartment and zone of its own: no script reaches another's objects.
    options.creationOptions().setNewCompartmentAndZone();
    JS::RootedObject global(cx, JS_NewGlobalObject(cx, &globalClass, nullptr,
                                                   JS::DontFireOnNewGlobalHook, options));
    if (!global)
        return globalFailed;
    m_global = std::make_unique<Global>(cx, global);
    JSAutoRealm realm(cx, global);
    if (!JS::InitRealmStandardClasses(cx))
        return standardClassesFailed;
    zelDefineScriptClasses(cx, global);
    return bindNode();
}

// Needs the scene, since it reads the node's fields. The slot is filled before any accessor is
// defined, because eventOutSetter() finds the node through it.
int zelSMScriptObject::bindNode() {
    JSContext* cx = m_runtime->context();
    JS::RootedObject global(cx, m_global->root);
    JSAutoRealm realm(cx, global);
    JS::SetReservedSlot(global, engineSlot, JS::PrivateValue(this));
    // The engine object's address stays engine-side; scripts see a number.
    if (!JS_DefineProperty(cx, global, "scriptObject", m_serial,
                           JSPROP_READONLY | JSPROP_PERMANENT))
        return scriptObjectFailed;
    JS::RootedValue value(cx);
    for (zelInt32 i = 0; i < m_node.getFieldVectorSize(); ++i) {
        zelField* field = m_node.getField(i);
        if (!field || !field->getName())
            continue;
        const zelInt32 kind = field->getKind();
        // An eventIn gets no property: callOnThread() looks for a function of that name, which the
        // script's own code defines.
        if (kind == zel::fieldKind::eventIn)
            continue;
        zelFieldToValue(cx, *field, &value);
        // A field becomes a plain writable property, so assigning to it replaces the value in the
        // global and runs no native setter. The remaining kinds get the accessor pair, with the
        // field's present value as the first one read.
        if (kind == zel::fieldKind::field) {
            if (!JS_DefineProperty(cx, global, field->getName(), value, JSPROP_PERMANENT))
                return runtimeFailed;
        } else if (!defineEventOut(cx, global, field->getName(), value)) {
            return runtimeFailed;
        }
    }
    JS_ClearPendingException(cx);
    return ok;
}

// Does for a stencil what compileAndRun() does for text, with the same outcome on errors. The
// stencil belongs to no realm, so the script is created from it inside this object's own global.
void zelSMScriptObject::runPrepared(Prepared& prepared) {
    if (!prepared.stencil)
        return; // a source that does not compile defines nothing, as when it is run
    JSContext* cx = m_runtime->context();
    JSAutoRealm realm(cx, m_global->root);
    JS::CompileOptions options(cx);
    setCompileOptions(options);
    const JS::InstantiateOptions instantiate(options);
    zelScriptRuntime::Call call(*m_runtime);
    JS::RootedScript script(cx, JS::InstantiateGlobalStencil(cx, instantiate, prepared.stencil));
    JS::RootedValue result(cx);
    // An ordinary exception is dropped, and whatever the code had defined before it stays usable.
    // Only an expired call disables the script.
    if (!script || !JS_ExecuteScript(cx, script, &result)) {
        JS_ClearPendingException(cx);
        if (call.expired())
            stop("its top-level code ran past its time limit");
    }
}

// The Call is opened before Evaluate, so here compiling counts towards the time limit as well as
// running; prepare() compiles outside any Call. A syntax error and a thrown exception end alike:
// cleared, with m_setup still ok.
void zelSMScriptObject::compileAndRun(const char* source) {
    JSContext* cx = m_runtime->context();
    JSAutoRealm realm(cx, m_global->root);
    JS::CompileOptions options(cx);
    setCompileOptions(options);
    JS::SourceText<mozilla::Utf8Unit> text;
    zelScriptRuntime::Call call(*m_runtime);
    JS::RootedValue result(cx);
    if (!text.init(cx, source, std::strlen(source), JS::SourceOwnership::Borrowed) ||
        !JS::Evaluate(cx, options, text, &result)) {
        JS_ClearPendingException(cx);
        if (call.expired())
            stop("its top-level code ran past its time limit");
    }
}

// Takes effect once; later reasons are ignored. The reason may be the text of a temporary string,
// as in callOnThread(), so an observer that keeps it has to copy it.
void zelSMScriptObject::stop(const char* reason) {
    if (m_disabled)
        return;
    m_disabled = true;
    ScriptTrace().line(std::string("script ") + nodeName(m_node) + " stopped: " + reason);
    if (zelScriptObserver* observer = getScriptObserver())
        observer->scriptStopped(m_node, reason);
}

// Answers without a trip to the script thread when there is no global (noContext) or the script
// was stopped (functionFailed). Otherwise the result is written by the work run() executes, so
// run() has to finish before it is read.
int zelSMScriptObject::dispatchEventIn(const char* name, zelField* field, double) {
    if (!m_runtime || !m_global)
        return noContext;
    if (m_disabled)
        return functionFailed;
    int result = ok;
    m_runtime->run([&] {
        result = callOnThread(name, field);
        m_runtime->afterCall();
    });
    return result;
}

// Calls the script's function of the given name. With a field it passes the value and the field's
// time stamp, then sends the eventOuts changed in place; with a null field it passes no arguments
// and sends nothing afterwards.
int zelSMScriptObject::callOnThread(const char* name, zelField* field) {
    JSContext* cx = m_runtime->context();
    JSAutoRealm realm(cx, m_global->root);
    JS::RootedObject global(cx, m_global->root);
    JS::RootedValue function(cx);
    bool found = false;
    // A missing or undefined function counts as ok, so a script need not handle each event. A
    // property that exists but cannot be called, such as a number, fails in the call below and
    // gives functionFailed.
    if (!JS_HasProperty(cx, global, name, &found) || !found ||
        !JS_GetProperty(cx, global, name, &function) || function.isUndefined()) {
        JS_ClearPendingException(cx);
        return ok;
    }
    zelScriptRuntime::Call call(*m_runtime);
    JS::RootedValue result(cx);
    bool called;
    if (field) {
        JS::RootedValueArray<2> args(cx);
        zelFieldToValue(cx, *field, args[0]);
        args[1].setDouble(field->getTimeStamp());
        called = JS_CallFunctionValue(cx, global, function, args, &result);
    } else {
        called = JS_CallFunctionValue(cx, global, function, JS::HandleValueArray::empty(),
                                      &result);
    }
    // Returns ahead of the sweep, so in-place changes made by a function that failed are not sent
    // by this call.
    if (!called) {
        JS_ClearPendingException(cx);
        if (call.expired())
            stop((std::string("\"") + name + "\" ran past its time limit").c_str());
        return functionFailed;
    }
    if (!field)
        return ok;
    // EventOuts the function changed in place travel after it returns.
    const zelFieldWatch nodeWatch(&m_node);
    // Propagating can run other nodes and may end this one, so the watch is asked before each
    // access to m_node. If a function assigns one eventOut and changes an element of another, the
    // setter has already sent the first and cleared its mark, and the loop sends just the second.
    for (zelInt32 id = 0; id < m_node.getOutCount() && nodeWatch.isAlive(); ++id) {
        zelField* out = m_node.getFieldByOutId(id);
        if (!out || !out->isChanged() || !out->getName())
            continue;
        if (zelScriptObserver* observer = getScriptObserver())
            observer->eventOutSent(m_node, *out);
        // Stamped before it propagates, so receivers see the time of the node's current event.
        out->setTimeStamp(m_node.getEventTime());
        out->propagateEvent();
    }
    return ok;
}

// Returns an object even when set-up failed; getSetupResult() tells the difference.
std::unique_ptr<zelScriptObject> zelSMScriptEngine::createScriptObject(zelScript& node,
                                                                       const char* source) {
    return std::make_unique<zelSMScriptObject>(node, source);
}

// The scene holds the result by its base type and hands it back to startScript(), where the
// constructor's dynamic_cast recovers it.
std::unique_ptr<zelScriptPreparation> zelSMScriptEngine::prepareScript(const char* source) {
    return zelSMScriptObject::prepare(source);
}

std::unique_ptr<zelScriptObject>
zelSMScriptEngine::startScript(zelScript& node, const char* source,
                               std::unique_ptr<zelScriptPreparation> prepared) {
    return std::make_unique<zelSMScriptObject>(node, source, std::move(prepared));
}

namespace {

// Built on first use, and one instance per process: the last hold compares its address to tell
// whether this engine is still the one set.
zelSMScriptEngine& processEngine() {
    static zelSMScriptEngine engine;
    return engine;
}

std::mutex g_holdMutex; // the holds and the install for good
int g_holds = 0;
bool g_installedForGood = false;

} // namespace

// The flag outlasts the holds: once it is set, the end of the last hold leaves the engine in
// place.
void installScriptEngine() {
    const std::lock_guard<std::mutex> guard(g_holdMutex);
    g_installedForGood = true;
    setScriptEngine(&processEngine());
}

zelScriptEngineHold::zelScriptEngineHold() {
    const std::lock_guard<std::mutex> guard(g_holdMutex);
    ++g_holds;
    setScriptEngine(&processEngine());
}

// With two holds, the first to end takes the count from 2 to 1 and changes nothing; the second
// takes it to 0 and removes the engine. The mutex keeps the count and the engine set in step when
// sessions start and end on different threads.
zelScriptEngineHold::~zelScriptEngineHold() {
    const std::lock_guard<std::mutex> guard(g_holdMutex);
    --g_holds;
    // Only this engine is taken away: another one set meanwhile is not this hold's.
    if (g_holds == 0 && !g_installedForGood && getScriptEngine() == &processEngine())
        setScriptEngine(nullptr);
}
