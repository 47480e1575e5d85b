#pragma once

#include "client2/scene/zelScript.h"
#include "client2/script/zelScriptRuntime.h"

#include <memory>

class JSObject;

// The engine object of one started Script node: a global of its own (own
// compartment and zone) holding the standard classes, the script classes, the
// node's fields and eventOuts and "scriptObject", and the script run once on
// it. Every engine call runs on the script thread (zelScriptRuntime). A call
// stopped by the watchdog disables the object for good.
class zelSMScriptObject : public zelScriptObject {
public:
    // Set-up codes, and the results of dispatchEventIn.
    enum Code {
        ok = 0,
        runtimeFailed = 1,
        contextFailed = 2,
        globalFailed = 3,
        standardClassesFailed = 4,
        functionFailed = 6,
        noContext = 7,
        classesFailed = 8,
        scriptObjectFailed = 9,
    };

    // What the start of a script needs that touches no scene: the engine held, a global of the
    // script's own with the standard and script classes, and the source compiled. Made on the
    // script thread without the scene lock.
    class Prepared;
    static std::unique_ptr<Prepared> prepare(const char* source);

    zelSMScriptObject(zelScript& node, const char* source);
    // The same with what prepare() made for the source, when it made it (null otherwise): the
    // rest of the set-up and the source's top-level code then run under the scene lock.
    zelSMScriptObject(zelScript& node, const char* source,
                      std::unique_ptr<zelScriptPreparation> prepared);
    ~zelSMScriptObject() override;

    int dispatchEventIn(const char* name, zelField* field, double time) override;

    int getSetupResult() const { return m_setup; }
    bool isDisabled() const { return m_disabled; }
    zelScript& getNode() const { return m_node; }
    // The small number scripts read as "scriptObject".
    zelInt32 getSerial() const { return m_serial; }

    // The engine object of a global made by one (null for any other object).
    static zelSMScriptObject* ofGlobal(JSObject* global);

private:
    struct Global;

    void setUp(const char* source, Prepared* prepared);
    int init();
    // What init() does that needs the node: the engine's slot, "scriptObject" and the fields.
    int bindNode();
    void compileAndRun(const char* source);
    void runPrepared(Prepared& prepared);
    int callOnThread(const char* name, zelField* field);
    void stop(const char* reason);

    zelScript& m_node;
    zelScriptRuntime::user m_runtime;
    std::unique_ptr<Global> m_global;
    int m_setup = ok;
    bool m_disabled = false;
    zelInt32 m_serial = 0;
};

// The engine behind Script nodes; installScriptEngine hands it to the scene.
class zelSMScriptEngine : public zelScriptEngine {
public:
    std::unique_ptr<zelScriptObject> createScriptObject(zelScript& node,
                                                        const char* source) override;
    std::unique_ptr<zelScriptPreparation> prepareScript(const char* source) override;
    std::unique_ptr<zelScriptObject>
    startScript(zelScript& node, const char* source,
                std::unique_ptr<zelScriptPreparation> prepared) override;
};

// Installs the process's one engine with setScriptEngine for good (idempotent).
void installScriptEngine();
// The same for as long as a hold lives: a player session holds the engine from its start to its
// end, so that Script nodes made after the last hold has gone (and after no install for good)
// stay unstarted again, as before any session started.
class zelScriptEngineHold {
public:
    zelScriptEngineHold();
    ~zelScriptEngineHold();
    zelScriptEngineHold(const zelScriptEngineHold&) = delete;
    zelScriptEngineHold& operator=(const zelScriptEngineHold&) = delete;
};
