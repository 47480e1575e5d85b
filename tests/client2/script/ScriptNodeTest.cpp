/*
 * Runs short scripts in a Script node built in code and checks what they leave in the node's
 * eventOuts and in the scene nodes its fields hold. Each test hands a source text to Harness,
 * which declares the interface, appends the source and starts the node; send() then delivers one
 * event, and the test reads the results through the raw pointers Harness keeps. The call limit and
 * the observer are set through calls that name no node, so a test that changes either puts it back
 * before it ends.
 */
#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelScene.h"
#include "client2/scene/zelScript.h"
#include "client2/script/zelSMScriptObject.h"
#include "client2/script/zelScriptObserver.h"
#include "client2/script/zelScriptRuntime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

// A Script node built by hand, as the decoder builds one: eventIn "go"
// (SFFloat), eventOuts "out" (MFString) and "n" (SFInt32), fields "target"
// (SFNode) holding a Transform2D and "label" (SFNode) holding a Text whose
// string has two elements.
struct Harness {
    explicit Harness(const std::string& source) {
        installScriptEngine();
        zelScriptRuntime::setCollectAfterCalls(true);
        node = zelRef<zelScript>(new zelScript());
        // The raw pointer is taken before the move, because addEventIn takes the unique_ptr and
        // leaves `go` null. The eventOuts below follow the same pattern.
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
        auto textHolder = std::make_unique<zelSFNode>();
        label = new zelText();
        // Two elements are made here because a script's write to this list fills the elements it
        // has and adds none. With an empty list the assignment to label.string would have nowhere
        // to put its texts.
        label->string.appendString("");
        label->string.appendString("");
        textHolder->setNode(label);
        node->addField(std::move(textHolder), "label");
        // By now every eventIn, eventOut and field has been added, so the interface the source
        // refers to is complete when start() runs the script.
        node->appendSource(source.c_str());
        node->start();
    }
    // Value and time stamp are both set before handleEvent, since the handler gets them as its two
    // arguments: send(2.5f, 1.25) calls go(2.5, 1.25).
    void send(float value, double time) {
        in->storeValue(value);
        in->setTimeStamp(time);
        node->handleEvent(in);
    }
    // An element without text comes back as "", because a std::string must not be built from a
    // null pointer.
    std::string text(int i) const {
        const char* t = out->getText(i);
        return t ? t : "";
    }

    // Keeps the node alive for the length of the test. The raw pointers below it own nothing and
    // point at fields and nodes handed over to this node, so they must not be used once it is
    // gone.
    zelRef<zelScript> node;
    zelSFFloat* in = nullptr;
    zelMFString* out = nullptr;
    zelSFInt32* n = nullptr;
    zelTransform2D* target = nullptr;
    zelText* label = nullptr;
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

// A script expression and the text that String() makes of its value.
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
    // Each case gets a new node and script, so no case sees what another left behind. The
    // expression is wrapped in String(), which lets numbers, type names and strings all be
    // compared as text through the one MFString eventOut: the missing third argument of new
    // SFVec3f(1, 2) shows up as "0".
    for (const ValueCase& c : cases) {
        Harness h(std::string("function go(v, t) { out = new MFString(String(") + c.expression +
                  ")); }");
        h.send(1.0f, 1.0);
        EXPECT_EQ(h.text(0), c.expected) << c.expression;
    }
}

TEST(ScriptNode, WritesFieldsOfNodesThroughNodeObjects) {
    // n is set last: it stays 0 if a write ends the function. Index 7 is translation.
    Harness h("function go(v, t) {"
              "  target.scale = new SFVec2f(3, 4);"
              "  target.rotationAngle = 1.5;"
              "  target[7] = new SFVec2f(-2, 5);"
              "  label.string = new MFString('a', 'b', 'c');"
              "  label.length = [2, 0.5, 'x'];"
              "  label.maxExtent = 7;"
              "  out = new MFString('' + target.scale.y, label.string[1].value,"
              "                     '' + label.length.length);"
              "  n = 1;"
              "}");
    h.send(1.0f, 1.0);
    EXPECT_EQ(h.n->getValue(), 1);
    EXPECT_FLOAT_EQ(h.target->scale[0], 3.0f);
    EXPECT_FLOAT_EQ(h.target->scale[1], 4.0f);
    EXPECT_FLOAT_EQ(h.target->rotationAngle.getValue(), 1.5f);
    EXPECT_FLOAT_EQ(h.target->translation[0], -2.0f);
    EXPECT_FLOAT_EQ(h.target->translation[1], 5.0f);
    // A list keeps its length: the third string has no element to go to.
    ASSERT_EQ(h.label->string.getCount(), 2);
    EXPECT_STREQ(h.label->string.getText(0), "a");
    EXPECT_STREQ(h.label->string.getText(1), "b");
    // The number list, unlike the string list, takes the length of the array written to it. Its
    // third element 'x' is no number and is stored as 0.
    ASSERT_EQ(h.label->length.getCount(), 3);
    EXPECT_FLOAT_EQ(h.label->length.getValues()[0], 2.0f);
    EXPECT_FLOAT_EQ(h.label->length.getValues()[1], 0.5f);
    EXPECT_FLOAT_EQ(h.label->length.getValues()[2], 0.0f);
    EXPECT_FLOAT_EQ(h.label->maxExtent.getValue(), 7.0f);
    // The three texts are read back by the script itself, after its writes: scale.y, the second
    // string, and the element count of the `length` field.
    EXPECT_EQ(h.text(0), "4");
    EXPECT_EQ(h.text(1), "b");
    EXPECT_EQ(h.text(2), "3");
}

// Counts the sends of the eventOut named "n" while it lives. It registers itself when built and
// sets the observer to null when destroyed, whichever observer was there before, so two of them
// must not overlap.
class SendCounter : public zelScriptObserver {
public:
    SendCounter() { setScriptObserver(this); }
    ~SendCounter() override { setScriptObserver(nullptr); }
    void eventOutSent(const zelScript&, const zelField& eventOut) override {
        // The null check comes first, because the comparison builds a std::string from the name.
        if (eventOut.getName() && std::string(eventOut.getName()) == "n")
            ++sends;
    }
    void scriptStopped(const zelScript&, const char*) override {}
    int sends = 0;
};

TEST(ScriptNode, SendsAnAssignedEventOutOnce) {
    Harness h("function go(v, t) { n = 3; }");
    const SendCounter counter;
    h.send(1.0f, 1.0);
    EXPECT_EQ(h.n->getValue(), 3);
    EXPECT_EQ(counter.sends, 1);
}

// The value of n tells how far the function got: 1 means it ended at the unknown name, 2 that it
// ran on. Writing and reading such a name are tried in separate scripts, as the first failure
// would hide the second.
TEST(ScriptNode, ANameANodeDoesNotHaveEndsTheFunction) {
    Harness h("function go(v, t) { n = 1; target.foo = 2; n = 2; }");
    h.send(1.0f, 1.0);
    EXPECT_EQ(h.n->getValue(), 1);
    Harness r("function go(v, t) { n = 1; var x = target.foo; n = 2; }");
    r.send(1.0f, 1.0);
    EXPECT_EQ(r.n->getValue(), 1);
}

// A value above 1 sends the handler into an endless loop, and any other adds one to n.
TEST(ScriptNode, ARunawayCallIsStoppedAndTheNodeDisabled) {
    zelScriptRuntime::setCallLimit(std::chrono::milliseconds(200));
    Harness h("function go(v, t) { if (v > 1) { while (true) {} } n = n + 1; }");
    h.send(1.0f, 1.0);
    EXPECT_EQ(h.n->getValue(), 1);
    const auto before = std::chrono::steady_clock::now();
    h.send(2.0f, 2.0);
    // The second on top of the limit leaves room for a slow machine and for the time it takes to
    // stop the call.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200 + 1000));
    // The value 1 would skip the loop and raise n to 2, so n staying at 1 shows that the handler
    // is no longer run.
    h.send(1.0f, 3.0);
    EXPECT_EQ(h.n->getValue(), 1);
    // The limit is static and outlives this test, so later tests in the same process would
    // otherwise run under 200 ms.
    zelScriptRuntime::setCallLimit(std::chrono::milliseconds(1000));
}

} // namespace
