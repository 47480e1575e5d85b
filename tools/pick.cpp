// `kemrotool pick FILE.mp4 [--at MS] [--size WxH] EVENT...`: draws a file's presentation off
// screen as `kemrotool render` does, then hands pointer events to the pointer-input manager, 40 ms
// apart from MS, and prints what they cause, in order: one line per sensor eventOut
// ("<ms> <node>.<field> <value>"), "cursor <kind>" when the cursor kind changes and
// "open <url>" for an Anchor that would open a page (nothing is started). Events are
// down:X,Y up:X,Y move:X,Y (button up) and drag:X,Y (button down) in widget pixels.

#include "client2/PRESENTATION/zelPointerInputManager.h"
#include "client2/PRESENTATION/zelPresenter.h"
#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/decoders/bifs/zelCommands.h"
#include "client2/engine/zelWidget.h"
#include "client2/gre/zelD3DRenderingEngine.h"
#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelFieldText.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelScene.h"
#include "client2/scene/zelSceneSession.h"
#include "client2/systems/zelRootScene.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "m4ff/zelM4FFTrackReader.h"
#include "runtime/zelTraceRegistry.h"
#include "tools/kemrotool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Replays pointer events against a decoded scene without a visible window. runPick copies the
// first scene track into a SceneStream, decodes and executes the units due by the start time,
// places the resulting scene under a root Inline and draws it, so that there is something to pick.
// Each event then advances the scene time, redraws, goes to the pointer manager and lastly runs
// the commands posted meanwhile. PickSession queues those commands, PresenterSource shows the
// manager the current scene, and Printer writes the results. Decoding, time updates and posted
// commands all run under the scene graph lock.
constexpr const char* usage = "FILE.mp4 [--at MS] [--size WxH] EVENT...";
constexpr zelInt64 eventSpacingMs = 40;

// Holds copies of everything decoding needs, so the file and its reader can be gone by then. The
// units stay in the order the track delivers them, and config stays empty when the track has no
// decoder specific information.
struct SceneStream {
    zelUInt32 objectType = 0;
    std::vector<zelUInt8> config;
    std::vector<std::pair<zelInt64, std::vector<zelUInt8>>> units; // (ms, bytes)
};

// The file's first scene stream; false, with the reason, when there is none.
bool readSceneStream(const char* path, SceneStream& stream, std::string& error) {
    bool ok = false;
    zelM4FFFile file(path, zelM4FFFile::openExisting, ok);
    if (!ok) {
        error = "not an MP4 file that opens";
        return false;
    }
    for (const zelM4FFFile::trackEntry& entry : file.getTrackList()) {
        zelM4FFTrackReader reader(&file, entry.trackId, ok);
        const zelM4FFDecoderConfigDescriptor* config = ok ? reader.getDecoderConfigAt(0) : nullptr;
        // A track is passed over when its reader cannot start, when it has no decoder
        // configuration, or when its stream type is not 3, the scene description type.
        if (config == nullptr || config->getStreamType() != 3)
            continue;
        stream.objectType = config->getObjectTypeIndication();
        if (const zelM4FFUnknownDescriptor* info = config->getDecSpecificInfo())
            stream.config.assign(info->getPayload(), info->getPayload() + info->getPayloadLength());
        // A time scale of 0 would divide by zero below; with 1000 instead, the ticks count as
        // milliseconds.
        const zelUInt64 timeScale = reader.getMediaTimeScale() ? reader.getMediaTimeScale() : 1000;
        // A read that does not succeed ends the stream there. The units taken so far are kept, and
        // the function still returns true.
        while (!reader.isAtEnd()) {
            const zelUInt8* data = nullptr;
            zelUInt32 size = 0;
            zelUInt64 dts = 0;
            zelUInt64 cts = 0;
            if (reader.readNextSample(&data, &size, &dts, &cts, nullptr, nullptr) !=
                zelM4FFReadOk)
                break;
            // The division drops the fraction: a time of 1001 at scale 30000 becomes 33 ms. The
            // bytes are copied because the unit has to outlive the reader.
            stream.units.emplace_back(static_cast<zelInt64>(cts * 1000 / timeScale),
                                      std::vector<zelUInt8>(data, data + size));
        }
        return true;
    }
    error = "no scene stream";
    return false;
}

// The scene's session: no media objects (picking needs none), the presentation's scene under
// the root Inline, and the commands its Conditionals and InputSensors post.
class PickSession : public zelSceneSession {
public:
    // Held until the event that caused them is done, as the client session queues them.
    int postBIFSCommand(zelCommandFrame* frame) override {
        posted.emplace_back(frame);
        return 0;
    }
    void runPosted() {
        const zelMutexGuard lock(getSceneGraphLock());
        // The size is read again on each turn, so a frame posted by one that is executing joins
        // the end and runs in the same pass. Iterators would not survive that growth of the
        // vector.
        for (std::size_t i = 0; i < posted.size(); ++i)
            posted[i]->execute(scene.get());
        posted.clear();
    }
    std::vector<zelRef<zelCommandFrame>> posted;
    int streamControlList(std::unique_ptr<zelStreamControlList>) override { return 0; }
    int streamControl(const zelStreamControlRequest&) override { return 0; }
    zelComposerInterface* findMediaObject(zelInt32) override { return nullptr; }
    zelSFNode* findChildSceneRoot(zelInt32 objectId) override {
        // The root Inline is given this same id in runPick, which ties it to the presentation's
        // scene. Another id, or a time before the scene exists, gives null.
        return objectId == rootObjectId && scene ? scene->getRoot() : nullptr;
    }
    int handleServerCommand(const char*) override { return 0; }
    zelPresenterHook* getPresenter() override { return presenter; }

    // Borrowed from runPick, which owns the presenter as a local.
    zelPresenterHook* presenter = nullptr;
    zelRef<zelScene> scene;
    zelInt32 rootObjectId = 1;
};

// Looks up the engine, the render maps and the root afresh on each call, so a change in the
// presenter or session is seen at once. It keeps references only and must not outlive either of
// them.
class PresenterSource : public zelPickingSource {
public:
    PresenterSource(zelPresenter& presenter, PickSession& session)
        : m_presenter(presenter), m_session(session) {}
    zelGraphicsEngine* getGraphicsEngine() override { return m_presenter.getGraphicsEngine(); }
    zelRenderMaps* getRenderMaps() override { return m_presenter.getRenderMaps(); }
    zelNode* getSceneRoot() override {
        return m_session.scene && m_session.scene->getRoot() ? m_session.scene->getRoot()->getNode()
                                                             : nullptr;
    }

private:
    zelPresenter& m_presenter;
    PickSession& m_session;
};

// The node's name as the scene dump gives it: its DEF name, else N and its node ID.
std::string labelOf(const zelNode* node) {
    // The node ID is read from the SFNode field that holds the node. Without such a holder it
    // stays -1, and the type code check is what permits the static_cast.
    zelInt32 nodeId = -1;
    if (const zelField* holder = node->getParent()) {
        if (holder->getTypeCode() == zel::fieldType::SFNode)
            nodeId = static_cast<const zelSFNode*>(holder)->getNodeId();
    }
    return zel::bifs::nodeLabel(node, nodeId);
}

// Prints eventOuts and Anchor activations as they happen.
class Printer : public zelSensorOutputListener, public zelUrlLauncher {
public:
    void eventOut(zelNode* sensor, zelField* field) override {
        std::printf("%lld %s.%s %s\n", static_cast<long long>(now),
                    labelOf(sensor).c_str(), field->getName(),
                    zel::text::formatFieldValue(*field).c_str());
    }
    int open(const char* url) override {
        std::printf("%lld open %s\n", static_cast<long long>(now), url);
        return 0;
    }
    // The time in milliseconds that is printed on each line. runPick sets it before each event,
    // and the grabber's clock reads it too.
    zelInt64 now = 0;
};

// Reads a decimal number and leaves end at the first character after it, so the caller checks the
// separator: "12,34" gives 12 with end at the comma. errno is cleared first because strtol sets it
// on overflow but does not reset it on success. On failure end is untouched, but value may have
// changed.
bool parseNumber(const char* text, const char** end, long& value) {
    char* stop = nullptr;
    errno = 0;
    value = std::strtol(text, &stop, 10);
    if (stop == text || errno != 0)
        return false;
    *end = stop;
    return true;
}

// "kind:X,Y" into an event; false for anything else.
bool parseEvent(const char* text, zelEvent& event) {
    struct Kind {
        const char* prefix;
        zelEvent::Kind kind;
        bool buttonDown;
    };
    // move and drag are the same kind of event and differ only in the button state.
    const Kind kinds[] = {{"down:", zelEvent::buttonDown, true},
                          {"up:", zelEvent::buttonUp, false},
                          {"move:", zelEvent::move, false},
                          {"drag:", zelEvent::move, true}};
    for (const Kind& k : kinds) {
        const std::size_t n = std::strlen(k.prefix);
        if (std::strncmp(text, k.prefix, n) != 0)
            continue;
        const char* rest = text + n;
        long x = 0;
        long y = 0;
        // The tests run left to right, so y is parsed only after a comma has been seen. For
        // "drag:10,-5" x is 10, rest stops at the comma, y is -5 and rest reaches the terminator.
        // The range check comes before the casts to 32 bits, and the event is not written until
        // everything has passed.
        if (!parseNumber(rest, &rest, x) || *rest != ',' || !parseNumber(rest + 1, &rest, y) ||
            *rest != '\0' || x < -100000 || x > 100000 || y < -100000 || y > 100000)
            return false;
        event.setKind(k.kind);
        event.setButtonDown(k.buttonDown);
        event.setPosition(static_cast<zelInt32>(x), static_cast<zelInt32>(y));
        event.setDispatch(true);
        return true;
    }
    return false;
}

// Takes "320x200" as 320 by 200, with each side from 1 to 4096. Width and height keep their
// earlier values when the text is refused.
bool parseSize(const char* text, zelInt32& width, zelInt32& height) {
    long w = 0;
    long h = 0;
    const char* rest = text;
    if (!parseNumber(rest, &rest, w) || (*rest != 'x' && *rest != 'X') ||
        !parseNumber(rest + 1, &rest, h) || *rest != '\0' || w < 1 || h < 1 || w > 4096 ||
        h > 4096)
        return false;
    width = static_cast<zelInt32>(w);
    height = static_cast<zelInt32>(h);
    return true;
}

int runPick(int argc, char** argv) {
    const char* input = nullptr;
    long long atMs = 0;
    zelInt32 width = 640;
    zelInt32 height = 480;
    std::vector<zelEvent> events;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--at") == 0 && i + 1 < argc) {
            char* end = nullptr;
            errno = 0;
            atMs = std::strtoll(argv[++i], &end, 10);
            // These tests refuse text without digits, trailing characters as in "12ms", overflow
            // and negative times.
            if (end == argv[i] || *end != '\0' || errno != 0 || atMs < 0)
                return failWith("pick: bad time \"%s\" (milliseconds from 0)", argv[i]);
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (!parseSize(argv[++i], width, height))
                return failWith("pick: bad size \"%s\" (WxH)", argv[i]);
        } else if (input == nullptr) {
            input = argv[i];
        } else {
            zelEvent event;
            if (!parseEvent(argv[i], event))
                return failWith("pick: bad event \"%s\" (down:X,Y up:X,Y move:X,Y drag:X,Y)",
                                argv[i]);
            // The time is fixed here from the start time read so far, so --at belongs before the
            // events, as the usage text has it. With --at 1000 the third event falls at 1000 + 40
            // * 2 = 1080 ms.
            event.setTime(atMs + eventSpacingMs * static_cast<zelInt64>(events.size()));
            events.push_back(event);
        }
    }
    if (input == nullptr)
        return failWith("usage: kemrotool pick %s", usage);

    SceneStream stream;
    std::string error;
    if (!readSceneStream(input, stream, error))
        return failWith("pick: %s: %s", input, error.c_str());
    // Trace output goes to standard error, which keeps it out of the result lines.
    getTraceRegistry()->redirectForTesting(stderr, stderr);

    // The engine is given a pointer to the widget, so the widget is declared first and destroyed
    // after it.
    zelOffscreenWidget widget(width, height);
    zelD3DRenderingEngine engine;
    if (!engine.init(&widget, width, height, false))
        return failWith("pick: no off-screen display to draw on");
    PickSession session;
    zelPresenter presenter;
    session.presenter = &presenter;
    presenter.setGraphicsEngine(&engine);
    if (presenter.init() != 0)
        return failWith("pick: the presenter cannot start");

    zelBifsDecoder decoder;
    decoder.setObjectType(stream.objectType);
    const zelUInt8* info = stream.config.data();
    const auto infoSize = static_cast<zelUInt32>(stream.config.size());
    // The call takes an array of pointers and an array of sizes; with a count of 1, the addresses
    // of two locals serve as both.
    decoder.setDecoderConfig(1, &info, &infoSize);
    for (const auto& unit : stream.units) {
        // Units after the start time are skipped one by one instead of ending the loop, since
        // composition times need not rise in stored order. The events later advance only the
        // scene's time and decode no further units.
        if (unit.first > atMs)
            continue;
        const zelMutexGuard lock(getSceneGraphLock());
        decoder.setTimeStamp(static_cast<double>(unit.first) * 0.001);
        const zelRef<zelCommandFrame> frame =
            decoder.decodeUnit(unit.second.data(), static_cast<zelUInt32>(unit.second.size()));
        if (!frame)
            continue;
        for (zelInt32 i = 0; i < frame->getCommandCount(); ++i) {
            zelCommand* command = frame->getCommand(i);
            // The scene is null until a scene replace has run. The switch below takes effect at
            // once, so later commands of the same frame act on the new scene.
            command->execute(session.scene.get());
            if (command->isSceneReplace() && command->getScene() != nullptr) {
                // The session's own reference keeps the scene alive after the frame that brought
                // it is gone.
                session.scene = zelRef<zelScene>(command->getScene());
                session.scene->setSession(&session);
            }
        }
        if (session.scene)
            session.scene->updateTime(unit.first);
    }
    if (!session.scene)
        return failWith("pick: %s: no scene at %lld ms", input, atMs);

    // A separate outer scene holds the root Inline. It shares the session, through which the
    // Inline's object id leads to the presentation's scene.
    const zelRef<zelScene> rootScene = zelMakeRef<zelScene>();
    rootScene->setSession(&session);
    zelNode* rootInline = nullptr;
    if (makeRootInline(*rootScene, rootInline) != 0)
        return failWith("pick: the root scene cannot be made");
    setRootInlineObjectId(rootInline, session.rootObjectId);
    presenter.setRootInline(static_cast<zelInline*>(rootInline));

    presenter.renderFrame();
    if (widget.clientWidth() != width || widget.clientHeight() != height) {
        // The scene declared its own size: the widget took it, and pixels count in it from now.
        presenter.resize(widget.clientWidth(), widget.clientHeight());
        presenter.renderFrame();
    }

    PresenterSource source(presenter, session);
    Printer printer;
    zelPointerInputManager manager(source);
    // One Printer is both the URL launcher and the output listener, so sensor values and opened
    // links come out in the order they happen.
    if (manager.createGrabber(&printer) != 0)
        return failWith("pick: out of memory");
    manager.getGrabber()->setOutputListener(&printer);
    // Sensors get the event's time in seconds instead of the wall clock, so 1080 ms reads as 1.08
    // however long the drawing takes.
    manager.getGrabber()->setClock([&printer] { return static_cast<double>(printer.now) * 0.001; });
    manager.enable();

    // Each event meets the scene as last drawn, with its time advanced to the event.
    zelInt32 cursor = 0;
    for (const zelEvent& event : events) {
        printer.now = event.getTime();
        {
            // The braces release the lock before drawing and dispatch, and before runPosted, which
            // takes it itself.
            const zelMutexGuard lock(getSceneGraphLock());
            session.scene->updateTime(event.getTime());
        }
        presenter.renderFrame();
        manager.dispatchPointerEvent(event);
        // Posted commands run after the dispatch has returned, so what they change is first drawn
        // for the next event.
        session.runPosted();
        // Only changes are printed, starting from kind 0: the kinds 0, 3, 3, 0 give two lines, one
        // for 3 and one for the return to 0.
        if (manager.getCursorKind() != cursor) {
            cursor = manager.getCursorKind();
            std::printf("%lld cursor %d\n", static_cast<long long>(event.getTime()), cursor);
        }
    }

    // The grab, the queued frames and the presenter's hold on the Inline are dropped before the
    // scene itself is released, while the objects they may refer to still exist.
    manager.releaseGrab();
    session.posted.clear();
    presenter.setRootInline(nullptr);
    session.scene = nullptr;
    return 0;
}

// The equals signs in the last string mark both options as taking a value.
const kemroCommandRegistrar registrar({"pick", usage,
                                       "send pointer events to a presentation drawn off screen",
                                       runPick, "--at= --size="});

} // namespace
