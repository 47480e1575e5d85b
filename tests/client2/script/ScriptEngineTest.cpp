/*
 * Runs short script sources in a hand-built Script node and checks the eventOuts, the log of sends
 * and the runtime's counters. A test declares its interface first, then start() runs the top level
 * and initialize, and send() delivers one event at a time. A SendLog hears scripts only while it
 * exists, so where it is declared decides which sends are recorded. The call limit and the
 * collection switch belong to the runtime and not to one node, so a changed setting outlasts the
 * test unless it is put back or set again by the next harness.
 */
#include "ScriptHarness.h"

#include "client2/scene/zelMFTypes.h"
#include "client2/scene/zelNodeTypeCodes.h"
#include "client2/scene/zelSFTypes.h"
#include "client2/script/zelScriptRuntime.h"
#include "client2/script/zelScriptView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace scripttest;

namespace {

// Splits at white space; a null text gives an empty list, since a stream cannot be built from a
// null pointer.
std::vector<std::string> words(const char* text) {
    std::istringstream in(text ? text : "");
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

} // namespace

// The closing brace of go is left out, so the source fails to compile as a whole. Even initialize,
// complete in itself, never runs and n stays 0 instead of 1. The node still counts as started, and
// an event sent to it afterwards is harmless.
TEST(ScriptEngine, AScriptWithASyntaxErrorDefinesNothingAndSaysNothing) {
    HandBuiltScript s;
    auto& go = s.eventIn<zelSFFloat>("go");
    auto& n = s.eventOut<zelSFInt32>("n");
    // Capturing begins before start(), so that messages from compiling as well as from the later
    // event would be seen.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    s.start("function initialize() { n = 1; }\nfunction go(v) { n = 2; ");
    s.send(go, 1.0f, 1.0);
    // Both captures end before the first check, as anything printed for a failed check would
    // otherwise be swallowed.
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(s.node().isStarted());
    EXPECT_EQ(n.getValue(), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, "");
}

// The script has a go, but it holds the number 3 and cannot be called. That counts as a failed
// call, unlike a name the script lacks, which gives ok.
TEST(ScriptEngine, AnEventInNamedByAVariableFailsTheCallAndSendsNothing) {
    HandBuiltScript s;
    auto& go = s.eventIn<zelSFFloat>("go");
    auto& pos = s.eventOut<zelSFVec3f>("pos");
    // An eventOut left marked changed would travel after a call that succeeds.
    pos.setChanged(true);
    // Value and stamp are set by hand because the event bypasses the node: dispatchEventIn is
    // called directly, which lets the test see its return code.
    go.storeValue(1.0f);
    go.setTimeStamp(1.0);
    const SendLog log;
    zelSMScriptObject object(s.node(), "var go = 3;");
    EXPECT_EQ(object.dispatchEventIn("go", &go, 1.0), zelSMScriptObject::functionFailed);
    EXPECT_TRUE(log.lines.empty());
    // A name the script does not define at all is no failure.
    EXPECT_EQ(object.dispatchEventIn("other", &go, 1.0), zelSMScriptObject::ok);
}

// Changing a component of pos only marks it, and the send waits until the function returns, while
// an assignment to n sends at once. So the log reads n before pos although the script touches pos
// first. After initialize a marked eventOut keeps its new value but is not sent.
TEST(ScriptEngine, AnEventOutChangedInPlaceTravelsAfterTheFunctionButNotAfterInitialize) {
    HandBuiltScript s;
    auto& go = s.eventIn<zelSFFloat>("go");
    auto& pos = s.eventOut<zelSFVec3f>("pos");
    // The reference is not kept, as only the sends of n matter here, and those are in the log.
    s.eventOut<zelSFInt32>("n");
    // Registered before start(), so a send made by initialize would show up in the log.
    SendLog log;
    s.start("function initialize() { pos.x = 5; }"
            "function go(v, t) { pos.y = 7; n = 1; }");
    EXPECT_FLOAT_EQ(pos[0], 5.0f);
    EXPECT_TRUE(log.lines.empty());
    // Divides the log: anything sent by the event must come after this line.
    log.mark("event");
    s.send(go, 1.0f, 2.5);
    // n travels from its assignment, pos once the function has returned.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"event", "n", "pos"}));
    EXPECT_FLOAT_EQ(pos[1], 7.0f);
    // An eventOut sent after the function has returned carries the time of the event that caused
    // the call.
    EXPECT_DOUBLE_EQ(pos.getTimeStamp(), 2.5);
}

TEST(ScriptEngine, TheGlobalHoldsTheStandardClassesTheScriptClassesTheInterfaceAndNothingElse) {
    HandBuiltScript s;
    // Declared only to show that an eventIn does not become a global: if it did, "go" would be
    // among the extra names.
    s.eventIn<zelSFFloat>("go");
    auto& names = s.eventOut<zelMFString>("names");
    s.field("limit", std::make_unique<zelSFInt32>(3));
    // getOwnPropertyNames also lists properties that are not enumerable, which a for-in loop would
    // miss. Joining with spaces packs the names into one string that words() can split again.
    s.start("function initialize() {"
            "  names = new MFString(Object.getOwnPropertyNames(globalThis).join(' '));"
            "}");
    // Must end the test on failure, because the next step reads entry 0.
    ASSERT_EQ(names.getCount(), 1);
    std::vector<std::string> found = words(names.getText(0));
    // set_difference needs both ranges in the same order; the std::set below is already sorted by
    // the same string comparison.
    std::sort(found.begin(), found.end());

    // The standard built-ins of the language (ECMAScript 2022 without shared memory and weak
    // references, which a realm gets only when asked, with the internationalisation API and the
    // engine's own InternalError): nothing reaches files, the network, processes or the
    // engine's shell.
    std::set<std::string> expected = {"AggregateError",
                                      "Array",
                                      "ArrayBuffer",
                                      "BigInt",
                                      "BigInt64Array",
                                      "BigUint64Array",
                                      "Boolean",
                                      "DataView",
                                      "Date",
                                      "decodeURI",
                                      "decodeURIComponent",
                                      "encodeURI",
                                      "encodeURIComponent",
                                      "Error",
                                      "escape",
                                      "eval",
                                      "EvalError",
                                      "Float32Array",
                                      "Float64Array",
                                      "Function",
                                      "globalThis",
                                      "Infinity",
                                      "Int16Array",
                                      "Int32Array",
                                      "Int8Array",
                                      "InternalError",
                                      "Intl",
                                      "isFinite",
                                      "isNaN",
                                      "JSON",
                                      "Map",
                                      "Math",
                                      "NaN",
                                      "Number",
                                      "Object",
                                      "parseFloat",
                                      "parseInt",
                                      "Promise",
                                      "Proxy",
                                      "RangeError",
                                      "ReferenceError",
                                      "Reflect",
                                      "RegExp",
                                      "Set",
                                      "String",
                                      "Symbol",
                                      "SyntaxError",
                                      "TypeError",
                                      "Uint16Array",
                                      "Uint32Array",
                                      "Uint8Array",
                                      "Uint8ClampedArray",
                                      "undefined",
                                      "unescape",
                                      "URIError",
                                      "WeakMap",
                                      "WeakSet",
                                      "WebAssembly"};
    const char* const fieldClasses[] = {
        "SFString", "SFVec2f",  "SFVec3f",         "SFColor", "SFRotation", "SFImage",
        "SFUrl",    "SFBuffer", "SFCommandBuffer", "SFNode",  "MFString",   "MFVec2f",
        "MFVec3f",  "MFColor",  "MFRotation",      "MFUrl",   "MFNode"};
    expected.insert(std::begin(fieldClasses), std::end(fieldClasses));
    // Every node type code from 0 to 118 has a class of its name, so a new node type changes this
    // bound and the total checked below.
    for (zelInt32 type = 0; type < 119; ++type)
        expected.insert(zel::nodeType::name(type));
    // The interface without its eventIns, the engine object's number and the script's own.
    expected.insert(
        {"url", "directOutput", "mustEvaluate", "names", "limit", "scriptObject", "initialize"});
    // The set drops duplicates silently. A total of 201 proves that no name occurs in two of the
    // groups, where one could hide the absence of the other.
    EXPECT_EQ(expected.size(), 58u + 17u + 119u + 7u);

    // Comparing in both directions lets a failure list absent and unexpected globals separately.
    std::vector<std::string> missing;
    std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(),
                        std::back_inserter(missing));
    std::vector<std::string> extra;
    std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << "missing: " << testing::PrintToString(missing);
    EXPECT_TRUE(extra.empty()) << "extra: " << testing::PrintToString(extra);
}

TEST(ScriptEngine, ScriptObjectIsASmallReadOnlyNumber) {
    HandBuiltScript s;
    auto& n = s.eventOut<zelSFInt32>("n");
    // The write of 7 must be ignored without an error. n ends as 1 if the number is unchanged and
    // in range, as 2 if either is wrong, and stays 0 if the write ended initialize early.
    s.start("function initialize() { var before = scriptObject; scriptObject = 7;"
            "  n = (scriptObject === before && before > 0 && before < 1000000) ? 1 : 2; }");
    EXPECT_EQ(n.getValue(), 1);
}

TEST(ScriptEngine, DeepRecursionAndAHeapHogFailTheirCallButNotTheProcessOrTheNode) {
    HandBuiltScript s;
    auto& deep = s.eventIn<zelSFFloat>("deep");
    auto& hog = s.eventIn<zelSFFloat>("hog");
    auto& n = s.eventOut<zelSFInt32>("n");
    // Each function assigns n before it runs away, so n tells how far the call got. down never
    // returns, which keeps deep from reaching n = 2; every round of hog keeps another array of
    // 1048576 elements.
    s.start("function down(x) { return down(x + 1) + 1; }"
            "function deep(v, t) { n = 1; down(0); n = 2; }"
            "function hog(v, t) { n = 3; var a = [];"
            "  for (;;) a.push(new Array(1 << 20).fill(v)); }");
    s.send(deep, 1.0f, 1.0);
    // The value sent before the failure stands; a failed call does not take back what it has
    // already sent.
    EXPECT_EQ(n.getValue(), 1);
    {
        // The elements live outside the engine's collected heap: the memory budget stops
        // the call, long before its time limit would (a limit far off, so that a busy machine
        // filling the memory slowly does not reach it first).
        const auto limit = zelScriptRuntime::getCallLimit();
        // The limit applies to every script in the process, so the old value is put back straight
        // after the send, before any check.
        zelScriptRuntime::setCallLimit(std::chrono::seconds(60));
        const SendLog log;
        s.send(hog, 1.0f, 2.0);
        zelScriptRuntime::setCallLimit(limit);
        EXPECT_EQ(n.getValue(), 3);
        EXPECT_EQ(log.lines, std::vector<std::string>{"n"}) << "sent, and nothing stopped";
    }
    // Neither stopped the node: the next call runs.
    s.send(deep, 1.0f, 3.0);
    // hog left 3 here, so a 1 shows that this call really ran, although it fails in the recursion
    // again.
    EXPECT_EQ(n.getValue(), 1);
}

TEST(ScriptEngine, ShortCallsDoNotReadTheProcessHeapStatistics) {
    HandBuiltScript s;
    auto& add = s.eventIn<zelSFFloat>("add");
    auto& n = s.eventOut<zelSFInt32>("n");
    // total is set at the top level, which runs once, so it lives on from call to call and grows
    // by 3 each time.
    s.start("var total = 0;"
            "function add(v, t) { var a = [v, v, v]; total += a.length; n = total; }");
    // Warm the engine first: the first call compiles.
    s.send(add, 1.0f, 0.5);
    // The counter covers the whole process, so only its growth from here on is compared.
    const unsigned long long before = zelScriptRuntime::heapLooks();
    constexpr int calls = 400;
    for (int call = 1; call <= calls; ++call)
        s.send(add, 1.0f, 1.0 + call);
    // The warming call counts too: 401 calls of 3 elements make 1203, which proves that none was
    // cut short.
    EXPECT_EQ(n.getValue(), (calls + 1) * 3);
    // Only a call the watchdog finds still running (10 ms in) has the heap looked at: a busy
    // machine holds a call that long now and then, reading the statistics for every call would
    // count one or more each.
    EXPECT_LT(zelScriptRuntime::heapLooks() - before, static_cast<unsigned long long>(calls / 2));
}

TEST(ScriptEngine, ObjectsAScriptMakesCallAfterCallAreCollectedBeforeTheyPileUp) {
    HandBuiltScript s;
    auto& go = s.eventIn<zelSFFloat>("go");
    auto& n = s.eventOut<zelSFInt32>("n");
    s.start("var calls = 0;"
            "function go(v, t) { var names = new MFString('a', 'b', 'c');"
            "  var at = new SFVec3f(v, v, v); calls += names.length; n = calls; }");
    // The harness has just switched on a collection after every call. Left on, it would clear the
    // views each time, and the test would show nothing about the runtime collecting by itself. It
    // has to come after the harness is built, whose constructor sets the switch.
    zelScriptRuntime::setCollectAfterCalls(false);
    s.send(go, 1.0f, 0.5);
    // Views alive before the loop are not its doing, so the peak is measured against this number.
    const long before = zelScriptViewCount::live();
    const unsigned long long collections = zelScriptRuntime::objectCollections();
    constexpr int calls = 3000;
    long most = before;
    for (int call = 1; call <= calls; ++call) {
        s.send(go, 1.0f, 1.0 + call);
        // Looked at after every call, because a count taken only at the end could fall just after
        // a collection and miss a pile-up in between.
        most = std::max(most, zelScriptViewCount::live());
    }
    EXPECT_EQ(n.getValue(), (calls + 1) * 3);
    // Two objects a call: without collections 6000 views would be held by now.
    EXPECT_GT(zelScriptRuntime::objectCollections(), collections);
    // The peak may reach at most twice the number of objects that brings on a collection, which
    // leaves room for views made before one has run.
    EXPECT_LT(most - before, static_cast<long>(2 * zelScriptRuntime::objectsPerCollection));
}
