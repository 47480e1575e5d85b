/*
 * Tests the script node against a fake engine that runs no script code. Interface fields are added
 * to a zelScript first, then source text; start() asks the installed engine for a script object,
 * and from then on events on the eventIns are dispatched to that object by name. The fake writes
 * down each source and call and can answer an event by setting an eventOut on the node. The engine
 * is shared through setScriptEngine, so each test that needs one installs it before making its
 * scripts.
 */
#include "SceneTestSupport.h"

#include "client2/scene/zelScript.h"

#include <gtest/gtest.h>

using namespace zel::fieldKind;

namespace {

// A script engine whose scripts record the functions called and may answer an
// event by setting an eventOut.
class FakeEngine : public zelScriptEngine {
public:
    // Holds references only, so both the engine and the node must outlive it.
    struct Object : zelScriptObject {
        FakeEngine& engine;
        zelScript& node;
        explicit Object(FakeEngine& e, zelScript& n) : engine(e), node(n) {}
        int dispatchEventIn(const char* name, zelField* field, double time) override {
            engine.calls.push_back(std::string(name) + "@" + std::to_string(time));
            if (engine.reaction && field)
                engine.reaction(node, *field);
            return 0;
        }
    };
    std::unique_ptr<zelScriptObject> createScriptObject(zelScript& node,
                                                        const char* source) override {
        sources.push_back(source);
        return std::make_unique<Object>(*this, node);
    }
    std::vector<std::string> calls;
    std::vector<std::string> sources;
    std::function<void(zelScript&, zelField&)> reaction;
};

// Puts the engine in place for one scope and takes it out even when a failed assertion leaves the
// test early. Declared first in a test, it is destroyed last, after the scripts whose objects
// refer to it.
struct EngineInstalled {
    FakeEngine engine;
    EngineInstalled() { setScriptEngine(&engine); }
    ~EngineInstalled() { setScriptEngine(nullptr); }
};

} // namespace

TEST(ScriptNode, InterfaceFieldsTakeTheNextIdOfTheirKind) {
    zelScript script;
    script.addEventIn(std::make_unique<zelSFFloat>(), "a");
    script.addField(std::make_unique<zelSFInt32>(4), "count");
    script.addEventOut(std::make_unique<zelSFFloat>(), "out");
    // Three fields were there before the three added here. They take DEF ids 0 to 2, IN id 0 and
    // OUT id 0, so the new fields get DEF 3, IN 1 and OUT 1.
    EXPECT_EQ(script.getFieldVectorSize(), 6);
    EXPECT_EQ(script.getFieldCount(), 6);
    EXPECT_EQ(script.inIdToIndex(1), 3) << "the first eventIn has IN id 1 and index 3";
    EXPECT_EQ(script.defIdToIndex(3), 4) << "the first field has DEF id 3";
    EXPECT_EQ(script.outIdToIndex(1), 5) << "the first eventOut has OUT id 1";
    EXPECT_EQ(script.getDefCount(), 4);
    EXPECT_EQ(script.getInCount(), 2);
    EXPECT_EQ(script.getOutCount(), 2);
    EXPECT_EQ(script.getDynCount(), 0);
    // Two IN ids (0 and 1) fit in 1 bit, and four DEF ids (0 to 3) need 2.
    EXPECT_EQ(script.getInIdBits(), 1);
    EXPECT_EQ(script.getDefIdBits(), 2);
    const FieldCodingEntry& entry = script.getFieldTable()[3];
    EXPECT_EQ(entry.inId, 1);
    // An eventIn has no DEF id, which the table shows as -1.
    EXPECT_EQ(entry.defId, -1);
    EXPECT_EQ(entry.nbBits, 255);
    EXPECT_EQ(entry.hasBounds, 0);
    zelField* a = script.getFieldByInId(1);
    EXPECT_EQ(a->getParent(), &script);
    EXPECT_EQ(a->getKind(), eventIn);
    EXPECT_FALSE(a->isChanged());
}

TEST(ScriptNode, SourceBufferGrowsBy256Bytes) {
    zelScript script;
    EXPECT_EQ(script.getSourceCapacity(), 256);
    const std::string hundred(100, 'x');
    script.appendSource(hundred.c_str());
    script.appendSource(hundred.c_str());
    EXPECT_EQ(script.getSourceCapacity(), 256);
    // 200 characters still fit in 256 bytes; the third hundred makes 300 and takes the next step,
    // 512.
    script.appendSource(hundred.c_str());
    EXPECT_EQ(script.getSourceCapacity(), 512);
    EXPECT_EQ(std::string(script.getSource()), hundred + hundred + hundred);
    zelScript big;
    big.appendSource(std::string(600, 'y').c_str());
    // One append may take several steps: 600 characters do not fit in 512, so the buffer goes to
    // 768.
    EXPECT_EQ(big.getSourceCapacity(), 768);
}

TEST(ScriptNode, StartsOnceAndOnlyWithSource) {
    EngineInstalled installed;
    zelScript empty;
    empty.start();
    EXPECT_FALSE(empty.isStarted());
    zelScript script;
    script.appendSource("function initialize() {}");
    script.start();
    // The second call must neither make another script object nor run initialize again.
    script.start();
    EXPECT_TRUE(script.isStarted());
    EXPECT_EQ(installed.engine.sources.size(), 1u);
    EXPECT_EQ(installed.engine.calls, (std::vector<std::string>{"initialize@0.000000"}));
}

TEST(ScriptNode, EventsReachTheScriptByNameOnceStarted) {
    EngineInstalled installed;
    ProbeNode sender("sender");
    auto& out = sender.add<zelSFFloat>("value", eventOut);
    zelScript script;
    auto a = std::make_unique<zelSFFloat>();
    auto b = std::make_unique<zelSFFloat>();
    // The script takes ownership of the field below; this pointer stays usable as long as the
    // script keeps it.
    zelSFFloat* bIn = b.get();
    script.addEventIn(std::move(a), "a");
    script.addEventIn(std::move(b), "b");
    auto result = std::make_unique<zelSFFloat>();
    zelSFFloat* resultOut = result.get();
    script.addEventOut(std::move(result), "result");
    // Connected field to field, so no scene or zelRoute is involved.
    out.addRouteTarget(bIn);
    out.setTimeStamp(1.5);
    out.setValue(2); // before start: dropped
    EXPECT_TRUE(installed.engine.calls.empty());

    script.appendSource("function b(v, t) { result = v * 2; }");
    script.start();
    // Drops the initialize call that start() recorded, leaving only what the event causes.
    installed.engine.calls.clear();
    installed.engine.reaction = [](zelScript& node, zelField& field) {
        // A local that is gone after the reaction, so setEventOut has to copy its value. It
        // returns 0 for a known eventOut and 1 for an unknown name.
        zelSFFloat doubled(static_cast<zelSFFloat&>(field).getValue() * 2);
        EXPECT_EQ(node.setEventOut("result", &doubled), 0);
        EXPECT_EQ(node.setEventOut("missing", &doubled), 1);
    };
    resultOut->setChanged(true);
    out.setTimeStamp(2.5);
    out.setValue(3);
    EXPECT_EQ(installed.engine.calls, (std::vector<std::string>{"b@2.500000"}));
    // 3 went in, and the reaction doubled it.
    EXPECT_EQ(resultOut->getValue(), 6.0f);
    EXPECT_EQ(resultOut->getTimeStamp(), 2.5) << "eventOuts carry the event's stamp";
    EXPECT_EQ(script.getEventOutType("result"), zel::fieldType::SFFloat);
    // "a" exists, but as an eventIn; the lookup considers eventOuts only.
    EXPECT_EQ(script.getEventOutType("a"), zel::fieldType::unset);
    // An event on url never reaches the script.
    installed.engine.calls.clear();
    zelMFScript other;
    script.url.assign(&other);
    EXPECT_TRUE(installed.engine.calls.empty());
}

TEST(ScriptNode, EveryEventClearsTheEventOutMarksFirst) {
    EngineInstalled installed;
    zelScript script;
    auto in = std::make_unique<zelSFBool>();
    zelSFBool* trigger = in.get();
    script.addEventIn(std::move(in), "unknownFunction");
    auto out = std::make_unique<zelSFBool>();
    zelSFBool* changed = out.get();
    script.addEventOut(std::move(out), "o");
    // Any text will do, as the fake engine does not parse it, but without some the script would
    // not start.
    script.appendSource("x");
    script.start();
    // Marked by hand, and no reaction is installed, so only the handling of the event can clear
    // it.
    changed->setChanged(true);
    trigger->setValue(true);
    // The qualified name calls the base class version directly, past any override in the field's
    // own class.
    EXPECT_FALSE(changed->zelField::isChanged());
}

TEST(ScriptNode, SceneStartsItsPendingScriptsOnce) {
    EngineInstalled installed;
    SceneBuilder b;
    auto* first = b.add(1, new zelScript());
    auto* second = b.add(2, new zelScript());
    auto* removed = b.add(3, new zelScript());
    first->appendSource("one");
    second->appendSource("two");
    removed->appendSource("three");
    // Deleted while still waiting to start, so "three" must never reach the engine.
    b.deleteNode(3);
    b.scene()->startScripts();
    EXPECT_EQ(installed.engine.sources, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(b.scene()->getPendingScripts().empty());
    // The first call emptied the pending list, so this one finds nothing to start.
    b.scene()->startScripts();
    EXPECT_EQ(installed.engine.sources.size(), 2u);
}

TEST(ScriptNode, KeepsTheIdentifiersItIsGiven) {
    zelScript script;
    script.appendIdentifier("speed");
    script.appendIdentifier("angle");
    // Indexes count from zero in the order of adding; one past the last gives null.
    EXPECT_STREQ(script.getIdentifier(1), "angle");
    EXPECT_EQ(script.getIdentifier(2), nullptr);
    EXPECT_EQ(script.getIdentifierCount(), 2);
}
