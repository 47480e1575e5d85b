#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelScene.h"
#include "client2/scene/zelScript.h"
#include "client2/script/zelSMScriptObject.h"
#include "client2/script/zelScriptRuntime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

// A Script node built by hand, as the decoder builds one: eventIn "go"
// (SFFloat), eventOuts "out" (MFString) and "n" (SFInt32), field "target"
// (SFNode) holding a Transform2D.
struct Harness {
    explicit Harness(const std::string& source) {
        installScriptEngine();
        zelScriptRuntime::setCollectAfterCalls(true);
        node = zelRef<zelScript>(new zelScript());
        auto go = std::make_unique<zelSFFloat>();
        in = go.get();
        node->addEventIn(std::move(go), "go");
        auto outList = std::make_unique<zelMFString>();
        out = outList.get();
        node->addEventOut(std::move(outList), "out");
        auto number = std::make_unique<zelSFInt32>();
        n = number.get();
        node->addEventOut(std::move(number), "n");
        auto holder = std::make_unique<zelSFNode>();
        target = new zelTransform2D();
        holder->setNode(target);
        node->addField(std::move(holder), "target");
        node->appendSource(source.c_str());
        node->start();
    }
    void send(float value, double time) {
        in->storeValue(value);
        in->setTimeStamp(time);
        node->handleEvent(in);
    }
    std::string text(int i) const {
        const char* t = out->getText(i);
        return t ? t : "";
    }

    zelRef<zelScript> node;
    zelSFFloat* in = nullptr;
    zelMFString* out = nullptr;
    zelSFInt32* n = nullptr;
    zelTransform2D* target = nullptr;
};

TEST(ScriptNode, EventInsGetTheValueAndTheTimeStampAndInitializeNothing) {
    Harness h("function initialize() { n = arguments.length; }"
              "function go(v, t) { out = new MFString('' + v, '' + t, '' + arguments.length); }");
    EXPECT_EQ(h.n->getValue(), 0);
    h.send(2.5f, 1.25);
    ASSERT_EQ(h.out->getCount(), 3);
    EXPECT_EQ(h.text(0), "2.5");
    EXPECT_EQ(h.text(1), "1.25");
    EXPECT_EQ(h.text(2), "2");
}

struct ValueCase {
    const char* expression;
    const char* expected;
};

TEST(ScriptNode, ConvertsScriptValuesByTheRulesOfEachType) {
    const ValueCase cases[] = {
        {"typeof SFVec2f", "function"},
        {"typeof new SFVec2f(1, 2)", "object"},
        {"new SFVec2f(1, 2).x", "1"},
        {"new SFVec3f(1, 2).z", "0"},
        {"new SFImage(2, 1, 2, [258, 772]).comp", "2"},
        {"new MFString('a', 'b').length", "2"},
        {"new MFString('a', 'b')[1].value", "b"},
        {"typeof new Transform()", "object"},
        {"new Transform().scale.x", "1"},
    };
    for (const ValueCase& c : cases) {
        Harness h(std::string("function go(v, t) { out = new MFString(String(") + c.expression +
                  ")); }");
        h.send(1.0f, 1.0);
        EXPECT_EQ(h.text(0), c.expected) << c.expression;
    }
}

TEST(ScriptNode, ARunawayCallIsStoppedAndTheNodeDisabled) {
    zelScriptRuntime::setCallLimit(std::chrono::milliseconds(200));
    Harness h("function go(v, t) { if (v > 1) { while (true) {} } n = n + 1; }");
    h.send(1.0f, 1.0);
    EXPECT_EQ(h.n->getValue(), 1);
    const auto before = std::chrono::steady_clock::now();
    h.send(2.0f, 2.0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200 + 1000));
    h.send(1.0f, 3.0);
    EXPECT_EQ(h.n->getValue(), 1);
    zelScriptRuntime::setCallLimit(std::chrono::milliseconds(1000));
}

} // namespace
