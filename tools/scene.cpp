// `kemrotool scene`: decodes the scene stream of an MP4 file (or of a stream the
// test data keeps on its own) and prints it as BT text, lists the node types the
// engine can build, or animates a scene built in code.

#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/decoders/bifs/zelBtWriter.h"
#include "client2/decoders/bifs/zelCommands.h"
#include "client2/decoders/bifs/zelSceneStreamFile.h"
#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelScript.h"
#include "client2/script/zelSMScriptObject.h"
#include "client2/script/zelScriptObserver.h"
#include "client2/scene/nodes/zelNodeFactory.h"
#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelFieldText.h"
#include "client2/scene/zelRoute.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelScene.h"
#include "m4ff/zelM4FFESDescriptor.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "m4ff/zelM4FFTrackReader.h"
#include "tools/kemrotool.h"

#include "runtime/zelTraceRegistry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Prints scenes as text from four sources of work: the node type table, a scene built in code, a
// stream decoded up to a time, and a stream run with its scripts. runScene parses the options and
// picks one. The two stream modes first try the test data's own format and then fall back to the
// MP4 reader, whose units point into a sample vector that the caller must keep alive. A plain dump
// leaves decoding to dumpSceneStream, while a run decodes, executes commands and advances time
// here, under the scene graph lock. In the type listing a category of 255 prints as "none".
std::string category(zelUInt8 value) {
    return value == 255 ? "none" : std::to_string(value);
}

// Goes through the field formatter so that bounds look the same as the default values printed
// beside them.
std::string bound(float value) {
    return zel::text::formatFieldValue(zelSFFloat(value));
}

// Builds one node of each type code to read its tables and default values; codes for which the
// factory gives no node are skipped.
int listTypes() {
    for (zelInt32 code = 0; code < zel::nodeType::count; ++code) {
        std::unique_ptr<zelNode> node(createNode(code));
        if (!node)
            continue;
        const NodeTypeInfo& info = node->getCodingInfo();
        std::printf("%s (%d): %d fields, %d DEF, %d IN, %d OUT, %d DYN ids\n",
                    node->getNodeTypeName(), code, info.fieldCount, info.defCount, info.inCount,
                    info.outCount, info.dynCount);
        // Runs parallel to the node's fields: entry i holds the coding of getField(i).
        const FieldCodingEntry* table = node->getFieldTable();
        for (zelInt32 i = 0; i < node->getFieldVectorSize(); ++i) {
            const zelField& field = *node->getField(i);
            const FieldCodingEntry& entry = table[i];
            std::string type = zel::fieldType::name(field.getTypeCode());
            // A null name means the field has no node data type, and the suffix is left out.
            if (const char* ndt = zel::ndt::name(field.getNodeDataType()))
                type += std::string(" of ") + ndt;
            std::string coding = "quant " + category(entry.quantCategory);
            // 255 stands for no bit count, as it does for the categories.
            if (entry.nbBits != 255)
                coding += ", " + std::to_string(entry.nbBits) + " bits";
            coding += ", anim " + category(entry.animCategory);
            // Only the first component's bounds are shown, also for fields with several.
            if (entry.hasBounds)
                coding += ", " + bound(entry.min[0]) + " .. " + bound(entry.max[0]);
            std::printf("  %-12s %-28s %-18s = %-12s [%s]\n", zel::fieldKind::name(field.getKind()),
                        type.c_str(), field.getName(), zel::text::formatFieldValue(field).c_str(),
                        coding.c_str());
        }
    }
    return 0;
}

} // namespace

// A TimeSensor drives a PositionInterpolator that moves a Transform.
int animateDemoScene(long long stepMs, long long endMs) {
    const zelRef<zelScene> scene = zelMakeRef<zelScene>();
    // Puts a node in a holder under its ID and registers both with the scene. The route helper
    // below finds nodes by these IDs, so nodes must be added before they are routed.
    const auto add = [&scene](zelInt32 id, zelNode* node) {
        zelRef<zelSFNode> holder = zelMakeRef<zelSFNode>();
        holder->setNodeId(id);
        holder->setValue(node);
        scene->setNodeHolder(id, holder.get());
        scene->registerNode(node);
        return holder;
    };
    // The root's holder gets no ID, since no route refers to it.
    auto* group = new zelGroup();
    const zelRef<zelSFNode> root = zelMakeRef<zelSFNode>();
    root->setValue(group);
    scene->setRoot(root.get());
    auto* sensor = new zelTimeSensor();
    auto* mover = new zelPositionInterpolator();
    auto* transform = new zelTransform();
    // One cycle lasts 2 s. The interpolator's keys 0 and 1 stand for its start and end.
    sensor->cycleInterval.storeValue(2.0);
    for (const float key : {0.0f, 1.0f})
        mover->key.storeAppend(key);
    // A flat list, three numbers for each key: (0, 0, 0) at key 0 and (10, 5, 0) at key 1. A
    // fraction of 0.25 thus gives (2.5, 1.25, 0).
    for (const float value : {0.0f, 0.0f, 0.0f, 10.0f, 5.0f, 0.0f})
        mover->keyValue.storeAppend(value);
    for (auto [id, node] : {std::pair<zelInt32, zelNode*>{1, sensor}, {2, mover}, {3, transform}})
        group->children.append(add(id, node).get());
    // Connects two fields given by reference. Each must belong to the node held under the ID
    // passed with it, because the searches below end only on a match.
    const auto route = [&scene](zelInt32 out, zelField& from, zelInt32 in, zelField& to) {
        zelNode* outNode = scene->getNodeHolder(out)->getNode();
        zelNode* inNode = scene->getNodeHolder(in)->getNode();
        zelInt32 outIndex = 0;
        zelInt32 inIndex = 0;
        while (outNode->getField(outIndex) != &from)
            ++outIndex;
        while (inNode->getField(inIndex) != &to)
            ++inIndex;
        // A route names its ends by OUT and IN ids, which are numbered apart from the field index,
        // so both indexes are converted.
        auto* r = new zelRoute(-1, out, outNode->indexToOutId(outIndex), in,
                               inNode->indexToInId(inIndex));
        r->connect(scene->getNodeHolder(out), &from, scene->getNodeHolder(in), &to);
        scene->addRoute(r);
    };
    route(1, sensor->fraction_changed, 2, mover->set_fraction);
    route(2, mover->value_changed, 3, transform->translation);
    // Both ends are included: a step of 250 up to 2500 prints 11 lines, the last ones past the 2 s
    // cycle. The step must be above 0 or the loop would not end.
    for (zelInt64 ms = 0; ms <= endMs; ms += stepMs) {
        scene->updateTime(ms);
        std::printf("scene: %5.2f s  fraction %-6s translation %s\n", double(ms) / 1000.0,
                    zel::text::formatFieldValue(sensor->fraction_changed).c_str(),
                    zel::text::formatFieldValue(transform->translation).c_str());
    }
    return 0;
}

namespace {
// The first scene description track (stream type 3) of an MP4 file: its
// configuration and its access units with their composition times in ms. Empty,
// or why the stream could not be read.
std::string readMp4SceneStream(const char* path, zel::bifs::zelSceneStream& stream,
                               std::vector<std::vector<zelUInt8>>& samples) {
    bool ok = false;
    zelM4FFFile file(path, zelM4FFFile::openExisting, ok);
    if (!ok)
        return "neither a scene stream file nor an MP4 file that opens";
    for (const zelM4FFFile::trackEntry& entry : file.getTrackList()) {
        zelM4FFTrackReader reader(&file, entry.trackId, ok);
        // A track whose reader fails gets no configuration and is passed over like one of another
        // type, so it does not stop the search.
        const zelM4FFDecoderConfigDescriptor* config = ok ? reader.getDecoderConfigAt(0) : nullptr;
        if (!config || config->getStreamType() != 3)
            continue;
        stream.objectType = config->getObjectTypeIndication();
        if (const zelM4FFUnknownDescriptor* info = config->getDecSpecificInfo())
            stream.config.assign(info->getPayload(), info->getPayload() + info->getPayloadLength());
        // A missing time scale is replaced by 1000, which takes the times as milliseconds and
        // avoids a division by zero.
        const zelUInt32 timeScale = reader.getMediaTimeScale() ? reader.getMediaTimeScale() : 1000;
        std::vector<zelUInt32> times;
        while (!reader.isAtEnd()) {
            const zelUInt8* data = nullptr;
            zelUInt32 size = 0;
            zelUInt64 dts = 0;
            zelUInt64 cts = 0;
            const int status = reader.readNextSample(&data, &size, &dts, &cts, nullptr, nullptr);
            if (status == zelM4FFEndOfTrack)
                break;
            // samples holds those read so far, so its size plus one is the failing sample's
            // number, counted from 1.
            if (status != zelM4FFReadOk)
                return "sample " + std::to_string(samples.size() + 1) + " of the scene track " +
                       std::to_string(entry.trackId) + " cannot be read (status " +
                       std::to_string(status) + ")";
            // Copied, because the units must stay valid after the reader, local to this loop, is
            // gone.
            samples.emplace_back(data, data + size);
            // Multiplying first, in 64 bits, keeps the precision: at a time scale of 90000, 3003
            // becomes 33 ms, the fraction being cut off.
            times.push_back(static_cast<zelUInt32>(cts * 1000 / timeScale));
        }
        if (samples.empty())
            return "the scene track " + std::to_string(entry.trackId) + " holds no sample";
        // Units point to the bytes in samples and do not own them, so the caller must keep samples
        // unchanged for as long as it uses the stream. times[i] belongs to samples[i], as both
        // were appended together.
        for (std::size_t i = 0; i < samples.size(); ++i)
            stream.units.push_back(
                {times[i], samples[i].data(), static_cast<zelUInt32>(samples[i].size())});
        // The first scene track decides; later ones are not looked at.
        return std::string();
    }
    return "no scene description track";
}

int dumpScene(const char* path, zelInt64 atMs, bool trace) {
    zel::bifs::zelSceneStream stream;
    // Owns the bytes that the units of an MP4 stream point to; it stays empty when the first
    // reader below accepts the file.
    std::vector<std::vector<zelUInt8>> samples;
    if (!zel::bifs::readSceneStreamFile(path, stream)) {
        const std::string error = readMp4SceneStream(path, stream, samples);
        if (!error.empty())
            return failWith("%s: %s", path, error.c_str());
    }
    // Decoder warnings and the bit trace go to standard error, the scene to standard output.
    getTraceRegistry()->redirectForTesting(stderr, stderr);
    if (trace)
        getTraceRegistry()->setMask("zelBifsDecoder", zel::trace::detail);
    const zel::bifs::zelSceneDumpResult result =
        zel::bifs::dumpSceneStream(stream.objectType, stream.config, stream.units, atMs);
    // Written before the check for bad units, so whatever was decoded is still printed when the
    // command then reports a failure.
    std::fputs(result.text.c_str(), stdout);
    if (result.badUnits > 0)
        return failWith("%s: %d of %d access units ended early", path, result.badUnits,
                        result.units);
    return 0;
}

// A Script node as the dump names it: its DEF name, else N and the node ID of its defining
// holder (the node's parent), which a stream without names gives it.
std::string scriptLabel(const zelScript& node) {
    // Stays -1 when the node's parent is not an SFNode field.
    zelInt32 nodeId = -1;
    const zelField* parent = node.getParent();
    if (parent && parent->getTypeCode() == zel::fieldType::SFNode) {
        const auto* holder = static_cast<const zelSFNode*>(parent);
        // A USE holder only refers to the node; the ID is taken from the holder that defines it.
        if (holder->isUse())
            holder = holder->getDefiningHolder();
        nodeId = holder->getNodeId();
    }
    return zel::bifs::nodeLabel(&node, nodeId);
}

// Prints what scripts send while the scene runs: "# <ms> <node>.<eventOut> <value>".
class ScriptPrinter : public zelScriptObserver {
public:
    // Scene time of the current tick, set by runSceneStream before it applies units. An event
    // caused by a unit due at 120 ms is printed with 150 when the step is 50.
    zelInt64 now = 0;
    void eventOutSent(const zelScript& node, const zelField& eventOut) override {
        std::printf("# %lld %s.%s %s\n", static_cast<long long>(now), scriptLabel(node).c_str(),
                    eventOut.getName(), zel::text::formatFieldValue(eventOut).c_str());
    }
    void scriptStopped(const zelScript& node, const char* reason) override {
        std::printf("# %lld script %s stopped: %s\n", static_cast<long long>(now),
                    scriptLabel(node).c_str(), reason);
    }
};

// Runs the scene with its scripts: at 0, step, 2 step ... and at atMs it
// applies the units due, starts the new scripts and advances the time; then
// writes the scene as it stands at atMs.
int runSceneStream(const char* path, zelInt64 atMs, zelInt64 stepMs) {
    zel::bifs::zelSceneStream stream;
    std::vector<std::vector<zelUInt8>> samples;
    if (!zel::bifs::readSceneStreamFile(path, stream)) {
        const std::string error = readMp4SceneStream(path, stream, samples);
        if (!error.empty())
            return failWith("%s: %s", path, error.c_str());
    }
    getTraceRegistry()->redirectForTesting(stderr, stderr);
    // The engine and the observer are in place before any unit is decoded, so that no script
    // starts without them.
    installScriptEngine();
    ScriptPrinter printer;
    setScriptObserver(&printer);
    zelBifsDecoder decoder;
    zel::bifs::configureDecoder(decoder, stream);
    // Empty until a scene replace command brings a scene.
    zelRef<zelScene> current;
    // Kept across ticks, so each unit is decoded once.
    std::size_t next = 0;
    std::vector<zelInt64> ticks;
    // The loop stops short of atMs, which is then added once: 120 with a step of 50 gives 0, 50,
    // 100, 120, and 100 gives 0, 50, 100 without a duplicate. An atMs of 0 leaves the single tick
    // 0.
    for (zelInt64 t = 0; t < atMs; t += stepMs)
        ticks.push_back(t);
    ticks.push_back(atMs);
    for (const zelInt64 t : ticks) {
        printer.now = t;
        // Held for the whole tick, so commands, script starts and the time update are seen by
        // other users of the lock as one change.
        const zelMutexGuard lock(getSceneGraphLock());
        // Units are taken in stream order; the first one not yet due also holds back those after
        // it.
        while (next < stream.units.size() && stream.units[next].timeMs <= t) {
            const zel::bifs::zelSceneUnit& unit = stream.units[next++];
            // The decoder takes seconds, the units carry milliseconds.
            decoder.setTimeStamp(unit.timeMs * 0.001);
            const zelRef<zelCommandFrame> frame = decoder.decodeUnit(unit.data, unit.size);
            // A unit that gives no frame is skipped and the run goes on with the next.
            if (!frame)
                continue;
            for (zelInt32 i = 0; i < frame->getCommandCount(); ++i) {
                zelCommand* command = frame->getCommand(i);
                command->execute(current.get());
                // Switched inside the loop, so later commands of the same frame already act on the
                // new scene.
                if (command->isSceneReplace() && command->getScene())
                    current = zelRef<zelScene>(command->getScene());
            }
        }
        if (!current)
            continue;
        // Scripts brought by the units just applied are started before the time moves, so they are
        // running when updateTime sets off events.
        current->startScripts();
        current->updateTime(t);
    }
    std::string out;
    // If no scene has arrived by atMs, nothing is written and the command still succeeds.
    if (current) {
        const zelMutexGuard lock(getSceneGraphLock());
        zel::bifs::zelBtWriter(out).writeScene(*current);
    }
    std::fputs(out.c_str(), stdout);
    // The scene is let go while the observer is still set; the observer is then cleared because
    // printer is a local that ends with this function.
    current = nullptr;
    setScriptObserver(nullptr);
    return 0;
}

int runScene(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--types") == 0)
        return listTypes();
    if (argc == 2 && std::strcmp(argv[1], "--animate") == 0)
        return animateDemoScene(250, 2500);
    // The file must come first: an argument starting with a dash is not taken as a path.
    if (argc >= 2 && argv[1][0] != '-') {
        // -1 means that --at was not given; the parser below refuses negative times, so the two
        // can't be confused.
        zelInt64 at = -1;
        zelInt64 step = 50;
        bool trace = false;
        bool run = false;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--trace") == 0) {
                trace = true;
            } else if (std::strcmp(argv[i], "--run") == 0) {
                run = true;
            } else if (std::strcmp(argv[i], "--step") == 0 && i + 1 < argc) {
                char* end = nullptr;
                step = std::strtoll(argv[++i], &end, 10);
                // The end pointer must reach the end of the text, so "50ms" is refused. Zero or
                // less is refused too, since the tick loop of a run would never get to its end.
                if (!end || *end != '\0' || step <= 0)
                    return failWith("--step takes a positive time in milliseconds");
            } else if (std::strcmp(argv[i], "--at") == 0 && i + 1 < argc) {
                char* end = nullptr;
                at = std::strtoll(argv[++i], &end, 10);
                if (!end || *end != '\0' || at < 0)
                    return failWith("--at takes a time in milliseconds");
            } else {
                // Also reached when --step or --at is the last argument and has no value.
                return failWith(
                    "usage: kemrotool scene FILE.mp4 [--at MS] [--trace] [--run [--step MS]]");
            }
        }
        // A run needs a definite end, so without --at it does the single tick at 0; a dump gets
        // the -1 as it is.
        if (run)
            return runSceneStream(argv[1], at < 0 ? 0 : at, step);
        return dumpScene(argv[1], at, trace);
    }
    return failWith(
        "usage: kemrotool scene FILE.mp4 [--at MS] [--trace] [--run [--step MS]] | --types | "
        "--animate");
}

// Ties the command name to runScene; in the last text, options that take a value end in "=".
const kemroCommandRegistrar
    registrar({"scene", "FILE.mp4 [--at MS] [--trace] [--run [--step MS]] | --types | --animate",
               "print the scene stream of an MP4 file (or a .bifs stream of the test data) as "
               "BT text, as it stands at a time, with the decoder's bit trace or run with its "
               "scripts (printing what they send); list the node "
               "types, or animate a scene built in code",
               runScene, "--at= --trace --run --step= --types --animate"});

} // namespace
