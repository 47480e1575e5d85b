/*
 * Checks what a write to a scene field sets off: the stored value, the notification of the owning
 * node, the propagation to routed fields and the changed mark, and how these depend on access kind
 * and setter. The usual set-up puts a field on a ProbeNode, whose notified list grows with each
 * event it is told of, and routes it to an eventIn on a second probe. Other tests follow
 * assignment between fields, the climb of the changed mark to parents, and the ownership of texts,
 * byte blocks and command frames. Where a route is involved, the source gets its time stamp before
 * the write, because the target ends up with the same stamp.
 */
#include "SceneTestSupport.h"

#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelFieldText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace zel::fieldKind;

namespace {

// One source field of the given kind on a probe node, routed to an eventIn of a
// second probe node, so that notification and propagation can both be seen.
struct Wired {
    ProbeNode source{"source"};
    ProbeNode sink{"sink"};
    zelSFInt32& in = sink.add<zelSFInt32>("in", eventIn);
    zelSFInt32* out = nullptr;

    // The sink's field is an eventIn in every case, so the kind passed here is the only thing that
    // varies along the route.
    explicit Wired(zelInt32 kind) {
        out = &source.add<zelSFInt32>("out", kind);
        out->addRouteTarget(&in);
        out->setTimeStamp(1.0);
    }
};

} // namespace

TEST(FieldModel, EventSequenceFollowsTheAccessKind) {
    enum class Setter { full, noRoute, store };
    struct Case {
        zelInt32 kind;
        Setter setter;
        bool notifies;
        bool propagates;
        bool marks;
    };
    // Two rules explain the table: exposedField and eventIn notify their node, while exposedField
    // and eventOut propagate along routes. setValue does whatever the kind allows, setValueNoRoute
    // drops only the propagation, and storeValue writes the value with no event and no changed
    // mark.
    const Case cases[] = {
        {none, Setter::full, false, false, true},
        {field, Setter::full, false, false, true},
        {exposedField, Setter::full, true, true, true},
        {eventIn, Setter::full, true, false, true},
        {eventOut, Setter::full, false, true, true},
        {exposedField, Setter::noRoute, true, false, true},
        {eventOut, Setter::noRoute, false, false, true},
        {eventIn, Setter::noRoute, true, false, true},
        {exposedField, Setter::store, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " setter " << int(c.setter));
        Wired w(c.kind);
        if (c.setter == Setter::full)
            w.out->setValue(7);
        else if (c.setter == Setter::noRoute)
            w.out->setValueNoRoute(7);
        else
            w.out->storeValue(7);
        EXPECT_EQ(w.out->getValue(), 7);
        EXPECT_EQ(w.source.notified.size(), c.notifies ? 1u : 0u);
        // The target starts at 0, so 7 shows that the event arrived. Being an eventIn, it then
        // notifies its own node but passes nothing further.
        EXPECT_EQ(w.in.getValue(), c.propagates ? 7 : 0);
        EXPECT_EQ(w.sink.notified.size(), c.propagates ? 1u : 0u);
        EXPECT_EQ(w.out->isChanged(), c.marks);
        EXPECT_EQ(w.source.isChanged(), c.marks);
    }
}

TEST(FieldModel, EverySingleValueClassSendsItsSetterThroughTheSequence) {
    ProbeNode node;
    ProbeNode sink("sink");
    struct Case {
        zelField* out;
        zelField* in;
        std::function<void()> set;
        const char* expected;
    };
    auto& b = node.add<zelSFBool>("b", exposedField);
    auto& f = node.add<zelSFFloat>("f", exposedField);
    auto& t = node.add<zelSFTime>("t", exposedField);
    auto& v2 = node.add<zelSFVec2f>("v2", exposedField);
    auto& v3 = node.add<zelSFVec3f>("v3", exposedField);
    auto& c = node.add<zelSFColor>("c", exposedField);
    auto& r = node.add<zelSFRotation>("r", exposedField);
    auto& s = node.add<zelSFString>("s", exposedField);
    auto& u = node.add<zelSFUrl>("u", exposedField);
    // Each row pairs a field with a target of the same class. The expected text is compared with
    // both ends, so it checks the setter and the transfer along the route together.
    const Case cases[] = {
        {&b, &sink.add<zelSFBool>("b", eventIn), [&] { b.setValue(true); }, "TRUE"},
        {&f, &sink.add<zelSFFloat>("f", eventIn), [&] { f.setValue(0.5f); }, "0.5"},
        {&t, &sink.add<zelSFTime>("t", eventIn), [&] { t.setValue(2.25); }, "2.25"},
        {&v2, &sink.add<zelSFVec2f>("v2", eventIn), [&] { v2.setValue(1, 2); }, "1 2"},
        {&v3, &sink.add<zelSFVec3f>("v3", eventIn), [&] { v3.setValue(1, 2, 3); }, "1 2 3"},
        {&c, &sink.add<zelSFColor>("c", eventIn), [&] { c.setValue(0, 1, 0); }, "0 1 0"},
        {&r, &sink.add<zelSFRotation>("r", eventIn), [&] { r.setValue(0, 1, 0, 3); }, "0 1 0 3"},
        {&s, &sink.add<zelSFString>("s", eventIn), [&] { s.setValue("abc"); }, "\"abc\""},
        {&u, &sink.add<zelSFUrl>("u", eventIn), [&] { u.setObjectId(12); }, "12"},
    };
    // Goes up by one per case, so every event carries a stamp that no earlier case has used.
    double stamp = 1.0;
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.out->getName());
        cs.out->addRouteTarget(cs.in);
        cs.out->setTimeStamp(stamp++);
        // All cases share one node and its list keeps growing, so the check is on the difference
        // rather than on a total.
        const std::size_t before = node.notified.size();
        cs.set();
        EXPECT_EQ(node.notified.size(), before + 1);
        EXPECT_EQ(zel::text::formatFieldValue(*cs.out), cs.expected);
        EXPECT_EQ(zel::text::formatFieldValue(*cs.in), cs.expected);
        EXPECT_TRUE(cs.in->isChanged());
        EXPECT_EQ(cs.in->getTimeStamp(), cs.out->getTimeStamp());
    }
}

TEST(FieldModel, AssignFromAnotherTypeChangesNothing) {
    ProbeNode node;
    auto& color = node.add<zelSFColor>("color", exposedField);
    zelSFVec3f vector(1, 2, 3);
    zelSFInt32 number(5);
    // A vector has three components just as a colour does, yet assign refuses it because the field
    // types differ. The integer and the null pointer are ignored in the same way: no value, mark
    // or event.
    color.assign(&vector);
    color.assign(&number);
    color.assign(nullptr);
    EXPECT_EQ(zel::text::formatFieldValue(color), "0 0 0");
    EXPECT_FALSE(color.isChanged());
    EXPECT_TRUE(node.notified.empty());
    // Copying components across the two classes is what assignFrom is for.
    color.assignFrom(vector);
    EXPECT_EQ(zel::text::formatFieldValue(color), "1 2 3");
}

TEST(FieldModel, SetChangedClimbsToNodesAndParentedElementListsOnly) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<zelField>()> parent;
        bool climbs;
    };
    // Whether the mark climbs depends on the parent's class alone: the same string element is put
    // under each one, even where such a list would not hold strings.
    const Case cases[] = {
        {"node", [] { return std::make_unique<ProbeNode>(); }, true},
        {"MFUrl", [] { return std::make_unique<zelMFUrl>(); }, true},
        {"MFString", [] { return std::make_unique<zelMFString>(); }, true},
        {"MFScript", [] { return std::make_unique<zelMFScript>(); }, true},
        {"MFNode", [] { return std::make_unique<zelMFNode>(); }, false},
        {"SFNode", [] { return std::make_unique<zelSFNode>(); }, false},
        {"MFInt32", [] { return std::make_unique<zelMFInt32>(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parent = c.parent();
        zelSFString element("x");
        element.setParent(parent.get());
        element.setChanged(true);
        // The qualified call runs the base class version even where a subclass overrides
        // isChanged, so an answer worked out from children cannot stand in for the object's own
        // mark.
        EXPECT_TRUE(element.zelField::isChanged());
        EXPECT_EQ(parent->zelField::isChanged(), c.climbs);
        // Marking and clearing are not symmetrical: a parent may have other changed children, so
        // it keeps its mark when one element is cleared.
        element.setChanged(false);
        EXPECT_EQ(parent->zelField::isChanged(), c.climbs) << "clearing never climbs";
    }
}

TEST(FieldModel, ChangedMarkClimbsFromUrlElementThroughItsListToTheNode) {
    ProbeNode node;
    auto& url = node.add<zelMFUrl>("url", exposedField);
    auto element = std::make_unique<zelSFUrl>("a.mp4");
    // Kept because ownership moves into the list below, while the test still has to mark this
    // element.
    zelSFUrl* raw = element.get();
    element->setParent(&url);
    url.appendField(std::move(element));
    // Both the list and the node are reset after the set-up, so the marks seen below can only come
    // from the element.
    url.setChanged(false);
    node.setAllChanged(false);
    raw->setChanged(true);
    EXPECT_TRUE(url.isChanged());
    EXPECT_TRUE(node.isChanged());
    EXPECT_TRUE(node.notified.empty()) << "a changed mark is not an event";
}

TEST(FieldModel, TimeFieldsOfAnActiveTimeSensorResistChange) {
    struct Case {
        const char* field;
        double value;
        bool active;
        bool assigned;
    };
    // With startTime at 3, an active sensor refuses any new startTime or cycleInterval. It takes a
    // stopTime only if that lies after startTime: 2 and 3 are refused, 4 is stored. Once isActive
    // is FALSE the same values go through.
    const Case cases[] = {
        {"startTime", 9, true, false},     {"cycleInterval", 9, true, false},
        {"stopTime", 3, true, false},      {"stopTime", 2, true, false},
        {"stopTime", 4, true, true},       {"startTime", 9, false, true},
        {"cycleInterval", 9, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.field << " " << c.value << " active " << c.active);
        zelTimeSensor sensor;
        // storeValue prepares the state without events or marks, so a changed mark on the target
        // afterwards must come from assign.
        sensor.startTime.storeValue(3.0);
        sensor.isActive.storeValue(c.active);
        auto* target = static_cast<zelSFTime*>(sensor.findField(c.field));
        const double before = target->getValue();
        const zelSFTime value(c.value);
        target->assign(&value);
        EXPECT_EQ(target->getValue(), c.assigned ? c.value : before);
        EXPECT_EQ(target->isChanged(), c.assigned);
    }
}

TEST(FieldModel, TimeFieldWithoutATimedParentIsAlwaysAssigned) {
    ProbeNode node("probe", 8); // AudioSource is not time-dependent here
    auto& start = node.add<zelSFTime>("startTime", exposedField);
    // The node has fields with the same names and an isActive of TRUE, so only its type keeps the
    // time rules from applying.
    node.add<zelSFBool>("isActive", eventOut).storeValue(true);
    const zelSFTime value(4.0);
    start.assign(&value);
    EXPECT_EQ(start.getValue(), 4.0);
    // Here there is no parent to ask at all; the field's name on its own must not block the
    // assignment.
    zelSFTime lone;
    lone.setName("startTime");
    lone.assign(&value);
    EXPECT_EQ(lone.getValue(), 4.0);
}

TEST(FieldModel, StringSetToNullKeepsAnEmptyTextAndReportsTheChange) {
    ProbeNode node;
    auto& text = node.add<zelSFString>("text", exposedField);
    text.setValue("hello");
    node.notified.clear();
    text.setChanged(false);
    // Null given to setValue becomes an empty text that can still be read as a C string. setText
    // is different: in the next test it leaves a null pointer.
    text.setValue(nullptr);
    ASSERT_NE(text.getText(), nullptr);
    EXPECT_STREQ(text.getText(), "");
    EXPECT_EQ(text.getLength(), 0);
    EXPECT_TRUE(text.isChanged());
    EXPECT_EQ(node.notified.size(), 1u);
}

TEST(FieldModel, StringTextChangesWithoutEventsAndGrowsAsTheReaderNeeds) {
    ProbeNode node;
    auto& text = node.add<zelSFString>("text", exposedField);
    text.setText("abc");
    EXPECT_STREQ(text.getText(), "abc");
    EXPECT_FALSE(text.isChanged());
    EXPECT_TRUE(node.notified.empty());
    // Null drops the buffer as well as the text, hence the size of 0; callers of getText must be
    // ready for a null pointer after this.
    text.setText(nullptr);
    EXPECT_EQ(text.getText(), nullptr);
    EXPECT_EQ(text.getBufferSize(), 0);

    // The string reader adds one character at the end at a time.
    zelSFString built;
    for (const char c : std::string("a longer text than sixteen characters")) {
        // The arguments are position, character and repeat count. Inserting at the current length
        // appends.
        built.insertFill(built.getLength(), c, 1);
        if (built.getLength() == 1) {
            // The first character already reserves 16 bytes, so short texts do not reallocate for
            // each one. The full text has 37 characters and needs 38 bytes with its terminator,
            // which forces the buffer to grow along the way.
            EXPECT_EQ(built.getBufferSize(), 16);
        }
    }
    EXPECT_STREQ(built.getText(), "a longer text than sixteen characters");
    // Inserting inside the text moves the rest to the right: three dashes go in at index 2,
    // directly before "longer".
    built.insertFill(2, '-', 3);
    EXPECT_STREQ(built.getText(), "a ---longer text than sixteen characters");

    zelSFString padded("ab");
    // The argument is an index that must become part of the text, not a size. Index 5 gives a
    // length of 6 and needs 7 bytes with the terminator; the gap after "ab" is filled with blanks.
    padded.grow(5, true);
    EXPECT_EQ(padded.getLength(), 6);
    EXPECT_EQ(std::string(padded.getText(), 5), "ab   ");
    EXPECT_GE(padded.getBufferSize(), 7);
    // An index at the last byte of the buffer still leaves room for its terminator.
    zelSFString edge("abc");
    // If the buffer had 16 bytes, last would be 15, the terminator would go to index 16, and 17
    // bytes would be needed. Growing only when the index lies outside the buffer would miss this
    // case.
    const zelInt32 last = edge.getBufferSize() - 1;
    edge.grow(last, true);
    EXPECT_GE(edge.getBufferSize(), last + 2);
    EXPECT_EQ(edge.getText()[last + 1], '\0');
}

TEST(FieldModel, BufferAndImageAssignmentsCopyTheirBytes) {
    ProbeNode node;
    auto& to = node.add<zelSFBuffer>("to", exposedField);
    zelSFBuffer from;
    from.setDataCopy("abcd", 4);
    to.assign(&from);
    ASSERT_EQ(to.getSize(), 4);
    EXPECT_NE(to.getData(), from.getData());
    EXPECT_EQ(std::memcmp(to.getData(), "abcd", 4), 0);
    // Changing the source after the assignment shows that the target has its own bytes and not a
    // shared pointer.
    from.setDataCopy("xy", 2);
    EXPECT_EQ(std::memcmp(to.getData(), "abcd", 4), 0);
    EXPECT_EQ(node.notified.size(), 1u);
    // Self-assignment must not free the block before copying from it.
    to.assign(&to);
    EXPECT_EQ(std::memcmp(to.getData(), "abcd", 4), 0);
    // A block it already owns stays its own.
    to.setData(const_cast<zelUInt8*>(to.getData()), 4);
    EXPECT_EQ(std::memcmp(to.getData(), "abcd", 4), 0);

    auto& image = node.add<zelSFImage>("image", exposedField);
    zelSFImage source;
    // Width 2, height 1 and 3 components per pixel account for the 6 bytes. The block is handed to
    // the field and the test keeps no pointer to it.
    source.setValue(2, 1, 3, new zelUInt8[6]{1, 2, 3, 4, 5, 6});
    image.assign(&source);
    EXPECT_EQ(zel::text::formatFieldValue(image), "2 1 3");
    ASSERT_NE(image.getPixels(), nullptr);
    EXPECT_NE(image.getPixels(), source.getPixels());
    // Checks the last byte, so a copy that stopped short of width times height times components
    // would fail here.
    EXPECT_EQ(image.getPixels()[5], 6);
    source.setPixels(new zelUInt8[6]{});
    EXPECT_EQ(image.getPixels()[5], 6);
    image.setPixelsNoRoute(new zelUInt8[6]{9, 9, 9, 9, 9, 9});
    EXPECT_EQ(image.getPixels()[0], 9);
}

TEST(FieldModel, VectorBlockHandedOverIsFreedOnce) {
    ProbeNode node;
    auto& v = node.add<zelSFVec3f>("v", exposedField);
    // The flag chooses between taking and copying: with false the field becomes owner of the heap
    // block, with true it copies the floats and leaves the caller's array alone. Passing false for
    // the stack array below would make the field free memory that is not on the heap.
    v.setValueNoRoute(new float[3]{1, 2, 3}, false);
    float kept[3] = {4, 5, 6};
    v.setValueNoRoute(kept, true);
    EXPECT_EQ(zel::text::formatFieldValue(v), "4 5 6");
    // NoRoute holds back only the propagation, so each of the two calls still notifies the node.
    EXPECT_EQ(node.notified.size(), 2u);
}

namespace {

// Counts its executions; may run an action while it executes.
class CountingCommand : public zelCommand {
public:
    // The counter is held by reference and must outlive the command, which is why the tests
    // declare it ahead of the frames and buffers.
    explicit CountingCommand(int& runs) : m_runs(runs) {}
    int execute(zelScene*) override {
        ++m_runs;
        if (action)
            action();
        return 0;
    }
    std::function<void()> action;

private:
    int& m_runs;
};

} // namespace

TEST(FieldModel, CommandBuffersShareTheirFrameByReferenceCount) {
    int runs = 0;
    zelRef<zelCommandFrame> made = zelMakeRef<zelCommandFrame>();
    // The reference is moved away below, so this plain pointer is what the test uses to look at
    // the frame. It owns nothing and is valid only while a buffer holds the frame.
    zelCommandFrame* const frame = made.get();
    frame->append(std::make_unique<CountingCommand>(runs));
    {
        zelSFCommandBuffer first(std::move(made)); // takes the maker's reference
        zelSFCommandBuffer second;
        second.assign(&first);
        EXPECT_EQ(second.getFrame(), frame);
        // One reference for each buffer. Self-assignment must leave this at 2, and clearing the
        // first buffer takes it to 1, with the frame still able to run from the second.
        EXPECT_EQ(frame->getRefCount(), 2);
        second.assign(&second);
        EXPECT_EQ(frame->getRefCount(), 2);
        first.setFrame(nullptr);
        EXPECT_EQ(frame->getRefCount(), 1);
        second.getFrame()->execute(nullptr);
        EXPECT_EQ(runs, 1);
    }
}

TEST(FieldModel, FrameReplacedInItsOwnFieldFinishesItsExecution) {
    int runs = 0;
    int laterRuns = 0;
    zelSFCommandBuffer buffer;
    zelRef<zelCommandFrame> frame = zelMakeRef<zelCommandFrame>();
    auto first = std::make_unique<CountingCommand>(runs);
    auto second = std::make_unique<CountingCommand>(laterRuns);
    // The first command replaces the frame held by the field that runs it.
    first->action = [&buffer] { buffer.setFrame(zelMakeRef<zelCommandFrame>()); };
    frame->append(std::move(first));
    frame->append(std::move(second));
    buffer.setFrame(std::move(frame));
    // After the move the field holds the only reference, so the first command drops it while the
    // frame is still going through its commands. execute has to keep the frame alive itself, or
    // the second command would be reached through freed memory.
    buffer.getFrame()->execute(nullptr);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(laterRuns, 1) << "the frame ran to its end";
    EXPECT_NE(buffer.getFrame(), nullptr);
}

TEST(FieldModel, ScriptElementAssignNotifiesWithoutMarking) {
    ProbeNode node;
    auto& script = node.add<zelSFScript>("s", exposedField);
    const zelSFScript other;
    // Script elements break the pattern of the other fields: the node hears of the assignment, but
    // the field is not marked as changed.
    script.assign(&other);
    EXPECT_EQ(node.notified.size(), 1u);
    EXPECT_FALSE(script.isChanged());
}

TEST(FieldModel, UrlSettersNotifyAndPropagateAsNamed) {
    struct Case {
        const char* name;
        std::function<void(zelSFUrl&)> set;
        bool notifies;
        bool propagates;
    };
    // The names do not follow one scheme. "Silently" spares only the node, and routed fields still
    // receive the value; setUrl, in contrast to setObjectId, does not propagate unless the longer
    // name is used. The changed mark is set in all five cases.
    const Case cases[] = {
        {"setObjectId", [](zelSFUrl& u) { u.setObjectId(3); }, true, true},
        {"setObjectIdNoRoute", [](zelSFUrl& u) { u.setObjectIdNoRoute(3); }, true, false},
        {"setObjectIdSilently", [](zelSFUrl& u) { u.setObjectIdSilently(3); }, false, true},
        {"setUrl", [](zelSFUrl& u) { u.setUrl("x"); }, true, false},
        {"setUrlAndPropagate", [](zelSFUrl& u) { u.setUrlAndPropagate("x"); }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeNode node;
        ProbeNode sink("sink");
        auto& url = node.add<zelSFUrl>("url", exposedField);
        auto& in = sink.add<zelSFUrl>("in", eventIn);
        url.addRouteTarget(&in);
        url.setTimeStamp(1);
        c.set(url);
        EXPECT_EQ(node.notified.size(), c.notifies ? 1u : 0u);
        EXPECT_EQ(sink.notified.size(), c.propagates ? 1u : 0u);
        EXPECT_TRUE(url.isChanged());
    }
}
