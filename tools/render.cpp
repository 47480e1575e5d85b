// `kemrotool render FILE.mp4 --at MS OUT.png [--size WxH]`: draws one frame of an MP4 file's
// presentation as it stands at MS, off screen on the graphics engine, and writes it as a PNG.
// The scene and object descriptor streams are applied up to MS; the pictures the scene's
// texture nodes ask for are decoded up to the one due at MS and held current, as a visual
// composer would hold them; the scene goes under a root Inline as in the player. The scene's
// Script nodes run as in the player: started once their unit's commands are carried out, on the
// script engine's thread, a runaway call stopped by its watchdog.

#include "client2/PRESENTATION/zelPresenter.h"
#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/decoders/video/common/zelVisualStreamDecoder.h"
#include "client2/decoders/zelDecoderContext.h"
#include "client2/decoders/zelDecoderFactory.h"
#include "client2/decoders/zelStreamDecoder.h"
#include "client2/engine/zelWidget.h"
#include "client2/gre/zelD3DRenderingEngine.h"
#include "client2/gre/zelPngFile.h"
#include "client2/od/zelODBlock.h"
#include "client2/od/zelODCommands.h"
#include "client2/od/zelObjectDescriptor.h"
#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelComposerInterface.h"
#include "client2/scene/zelCompositionUnit.h"
#include "client2/scene/zelScene.h"
#include "client2/scene/zelSceneSession.h"
#include "client2/script/zelSMScriptObject.h"
#include "client2/systems/zelRootScene.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "m4ff/zelM4FFTrackReader.h"
#include "runtime/zelTraceRegistry.h"
#include "tools/kemrotool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* usage = "FILE.mp4 --at MS OUT.png [--size WxH] [--first-tick MS]";
// With --first-tick, the time between two ticks, as a player's frame loop at 50 frames a second.
constexpr zelInt64 frameTickMs = 20;

struct Sample {
    zelInt64 ms = 0;
    std::vector<zelUInt8> bytes;
};

struct Track {
    zelUInt32 streamType = 0;
    zelUInt32 objectType = 0;
    std::vector<zelUInt8> config;
    std::vector<Sample> samples; // in decoding order
};

// Every track of the file with its samples; false, with the reason, when the file cannot be
// read.
bool readTracks(const char* path, std::map<zelUInt32, Track>& tracks, std::string& error) {
    bool ok = false;
    zelM4FFFile file(path, zelM4FFFile::openExisting, ok);
    if (!ok) {
        error = "not an MP4 file that opens";
        return false;
    }
    for (const zelM4FFFile::trackEntry& entry : file.getTrackList()) {
        zelM4FFTrackReader reader(&file, entry.trackId, ok);
        const zelM4FFDecoderConfigDescriptor* config = ok ? reader.getDecoderConfigAt(0) : nullptr;
        if (config == nullptr) {
            continue;
        }
        Track& track = tracks[entry.trackId];
        track.streamType = config->getStreamType();
        track.objectType = config->getObjectTypeIndication();
        if (const zelM4FFUnknownDescriptor* info = config->getDecSpecificInfo()) {
            track.config.assign(info->getPayload(), info->getPayload() + info->getPayloadLength());
        }
        const zelUInt64 timeScale = reader.getMediaTimeScale() ? reader.getMediaTimeScale() : 1000;
        while (!reader.isAtEnd()) {
            const zelUInt8* data = nullptr;
            zelUInt32 size = 0;
            zelUInt64 dts = 0;
            zelUInt64 cts = 0;
            const int status = reader.readNextSample(&data, &size, &dts, &cts, nullptr, nullptr);
            if (status != zelM4FFReadOk) {
                break;
            }
            track.samples.push_back({static_cast<zelInt64>(cts * 1000 / timeScale),
                                     std::vector<zelUInt8>(data, data + size)});
        }
    }
    return true;
}

// A decoded picture held current for the renderer, as a visual composer holds its current unit.
class HeldPicture : public zelComposerInterface {
public:
    // Owned by its program: the handles that hold it only count.
    void lastReferenceReleased() override {}
    bool isUsable() const override { return true; }
    bool isPlaying() const override { return true; }
    double getMediaTime() const override { return static_cast<double>(m_unit.time) / 1000.0; }
    double getDuration() const override { return 0; }
    zelCompositionUnit* lockCurrent(zelUInt32) override {
        if (m_picture.empty()) {
            return nullptr;
        }
        m_unit.data = m_picture.data();
        m_unit.size = static_cast<zelUInt32>(m_picture.size());
        return &m_unit;
    }
    void unlockCurrent(zelUInt32) override {}

    void hold(std::vector<zelUInt8> picture, zelInt64 time) {
        m_picture = std::move(picture);
        m_unit.time = time;
    }
    bool holds() const { return !m_picture.empty(); }

private:
    std::vector<zelUInt8> m_picture;
    zelCompositionUnit m_unit;
};

// A stream an object descriptor names, with the configuration to decode it.
struct NamedStream {
    zelUInt32 esId = 0;
    zelUInt32 dependsOn = 0; // 0 for a base stream
    zelUInt32 streamType = 0;
    zelUInt32 objectType = 0;
    std::vector<zelUInt8> config;
};

// The stream whose pictures an object shows: as in the session, whose object takes the composer
// of its last base stream that has one (a visual or an audio stream); null when none is left.
const NamedStream* shownStream(const std::vector<NamedStream>& streams) {
    for (auto it = streams.rbegin(); it != streams.rend(); ++it) {
        if (it->dependsOn == 0 && (it->streamType == 4 || it->streamType == 5)) {
            return &*it;
        }
    }
    return nullptr;
}

// Whether an object with these streams takes one more, by the session's rules for its stream
// table: an object descriptor stream always; a stream that depends on another only when that
// one is there; a base stream only when no stream of its type is.
bool accepts(const std::vector<NamedStream>& streams, const NamedStream& named) {
    if (named.streamType == 1) {
        return true;
    }
    if (named.dependsOn != 0) {
        return std::any_of(streams.begin(), streams.end(),
                           [&](const NamedStream& s) { return s.esId == named.dependsOn; });
    }
    return std::none_of(streams.begin(), streams.end(),
                        [&](const NamedStream& s) { return s.streamType == named.streamType; });
}

// Decodes the stream's pictures up to the one whose composition time is the last at or before
// atMs. Empty, with a warning written, when no decoder takes the stream or none comes out.
std::vector<zelUInt8> decodePicture(const NamedStream& named, const Track& track, zelInt64 atMs,
                                    zelInt64& time) {
    zelDecoderConfigDescriptor descriptor;
    descriptor.streamType.setValue(named.streamType);
    descriptor.objectTypeIndication.setValue(named.objectType);
    if (!named.config.empty()) {
        auto info = std::make_unique<zelDecoderSpecificInfo>();
        info->data.assign(named.config.data(), static_cast<zelUInt32>(named.config.size()));
        descriptor.decoderSpecificInfo.append(std::move(info));
    }
    zel::decoder::factory registry;
    zel::decoder::registerDecoderFactoryElements(&registry);
    std::unique_ptr<zelStreamDecoder> decoder = registry.createDecoder(descriptor);
    const zelUInt8* info = named.config.data();
    const auto infoSize = static_cast<zelUInt32>(named.config.size());
    if (!decoder || decoder->init(1) != 0 || decoder->setDecoderConfig(1, &info, &infoSize) != 0) {
        std::fprintf(stderr,
                     "render: warning: no decoder takes stream %u (type %u, object type %u); its "
                     "texture is left off\n",
                     named.esId, named.streamType, named.objectType);
        return {};
    }
    // Pictures come out in composition order: the one wanted is the k-th.
    std::vector<zelInt64> times;
    for (const Sample& sample : track.samples) {
        times.push_back(sample.ms);
    }
    std::sort(times.begin(), times.end());
    const auto due = std::upper_bound(times.begin(), times.end(), atMs) - times.begin();
    if (due == 0) {
        return {};
    }
    const std::size_t wanted = static_cast<std::size_t>(due - 1);
    time = times[wanted];
    std::vector<zelUInt8> output;
    std::vector<zelUInt8> picture;
    std::size_t emitted = 0;
    bool first = true;
    const bool video = named.objectType == 32;
    for (const Sample& sample : track.samples) {
        const zelUInt8* data = sample.bytes.data();
        const auto size = static_cast<zelUInt32>(sample.bytes.size());
        if (output.empty() || decoder->getOutputSize() > output.size()) {
            if (!video) {
                // The image decoders learn the picture's size from the unit first.
                decoder->decode(1, &data, &size, nullptr, nullptr, nullptr);
            }
            output.assign(std::max<zelUInt32>(decoder->getOutputSize(), 32), 0);
        }
        zelUInt32 used = static_cast<zelUInt32>(output.size());
        const int bits = decoder->decode(1, &data, &size, output.data(), &used, nullptr);
        if (!video) {
            if (bits == 0 && used >= 32) {
                picture.assign(output.begin(), output.begin() + used);
                if (emitted++ == wanted) {
                    break;
                }
            }
            continue;
        }
        if (bits & zel::vdec::result::pictureWritten) {
            const bool bidirectional = (bits & zel::vdec::result::bidirectionalVop) != 0;
            if (!bidirectional && first) {
                first = false; // the black picture that starts the output
            } else {
                picture.assign(output.begin(), output.begin() + used);
                if (emitted++ == wanted) {
                    break;
                }
            }
        }
    }
    if (video && emitted <= wanted) {
        zelUInt32 used = static_cast<zelUInt32>(output.size());
        if (!output.empty() &&
            (decoder->drain(output.data(), &used) & zel::vdec::result::pictureWritten)) {
            picture.assign(output.begin(), output.begin() + used);
        }
    }
    decoder->release();
    return picture;
}

// The scene's session: media objects by object descriptor, decoded when first asked for.
class RenderSession : public zelSceneSession {
public:
    int postBIFSCommand(zelCommandFrame*) override { return 0; }
    int streamControlList(std::unique_ptr<zelStreamControlList>) override { return 0; }
    int streamControl(const zelStreamControlRequest&) override { return 0; }
    zelComposerInterface* findMediaObject(zelInt32 objectId) override {
        const auto held = pictures.find(objectId);
        if (held != pictures.end()) {
            return held->second.get();
        }
        const auto object = objects.find(objectId);
        const NamedStream* named = object != objects.end() ? shownStream(object->second) : nullptr;
        if (named == nullptr) {
            return nullptr;
        }
        const auto track = tracks->find(named->esId);
        if (named->streamType != 4 || track == tracks->end()) {
            return nullptr;
        }
        auto picture = std::make_unique<HeldPicture>();
        zelInt64 time = 0;
        std::vector<zelUInt8> decoded = decodePicture(*named, track->second, atMs, time);
        if (decoded.empty()) {
            pictures[objectId] = nullptr;
            return nullptr;
        }
        picture->hold(std::move(decoded), time);
        return (pictures[objectId] = std::move(picture)).get();
    }
    zelSFNode* findChildSceneRoot(zelInt32 objectId) override {
        return objectId == rootObjectId && scene ? scene->getRoot() : nullptr;
    }
    int handleServerCommand(const char*) override { return 0; }
    zelPresenterHook* getPresenter() override { return presenter; }

    int heldPictures() const {
        int count = 0;
        for (const auto& entry : pictures) {
            count += entry.second && entry.second->holds() ? 1 : 0;
        }
        return count;
    }

    const std::map<zelUInt32, Track>* tracks = nullptr;
    // The object descriptors in force at the time, each with its streams in order.
    std::map<zelInt32, std::vector<NamedStream>> objects;
    std::map<zelInt32, std::unique_ptr<HeldPicture>> pictures;
    zelInt64 atMs = 0;
    zelPresenterHook* presenter = nullptr;
    zelRef<zelScene> scene;
    zelInt32 rootObjectId = 1;
};

NamedStream namedStreamOf(const zelES_Descriptor& es) {
    NamedStream named;
    named.esId = es.esId.getValue();
    named.dependsOn = es.streamDependenceFlag.getValue() != 0 ? es.dependsOnEsId.getValue() : 0;
    named.streamType = es.decoderConfig.streamType.getValue();
    named.objectType = es.decoderConfig.objectTypeIndication.getValue();
    if (const zelDecoderSpecificInfo* info = es.decoderConfig.getDecoderSpecificInfo()) {
        named.config.assign(info->data.getBytes(), info->data.getBytes() + info->data.getCount());
    }
    return named;
}

// The object descriptor commands of one unit, as the session acts on them: an update names an
// object's streams anew, a remove takes objects away, an ES descriptor update adds streams to an
// object and an ES descriptor remove takes them from it. Streams are taken in order as the
// session's stream table takes them, up to the first it refuses (a second base stream of one
// type, or one whose base is missing).
void applyObjectDescriptors(const Sample& sample, RenderSession& session) {
    zelODCommandList commands;
    const zelODReadOutcome outcome = zel::od::readCommands(
        sample.bytes.data(), static_cast<zelUInt32>(sample.bytes.size()), commands);
    if (outcome.result != zel::od::ok) {
        std::fprintf(stderr,
                     "render: warning: an object descriptor unit at %lld ms is unreadable\n",
                     static_cast<long long>(sample.ms));
    }
    auto& objects = session.objects;
    for (int i = 0; i < commands.getCount(); ++i) {
        const zelBaseCommand* command = commands.getAt(i);
        if (const auto* update = dynamic_cast<const zelObjectDescriptorUpdate*>(command)) {
            for (int d = 0; d < update->objectDescriptors.getCount(); ++d) {
                const zelObjectDescriptorBase* od = update->getObjectDescriptor(d);
                if (od == nullptr) {
                    continue;
                }
                std::vector<NamedStream>& streams =
                    objects[static_cast<zelInt32>(od->objectDescriptorId.getValue())];
                streams.clear();
                for (int e = 0; e < od->esDescriptors.getCount(); ++e) {
                    const zelES_Descriptor* es = od->esDescriptors.getAt(e);
                    if (es == nullptr) {
                        break;
                    }
                    NamedStream named = namedStreamOf(*es);
                    if (!accepts(streams, named)) {
                        break;
                    }
                    streams.push_back(std::move(named));
                }
            }
        } else if (const auto* remove = dynamic_cast<const zelObjectDescriptorRemove*>(command)) {
            for (zelUInt32 k = 0; k < remove->objectDescriptorIds.getCount(); ++k) {
                objects.erase(static_cast<zelInt32>(remove->objectDescriptorIds.getAt(k)));
            }
        } else if (const auto* add = dynamic_cast<const zelES_DescriptorUpdate*>(command)) {
            const auto object = objects.find(static_cast<zelInt32>(add->objectDescriptorId.getValue()));
            if (object == objects.end()) {
                continue; // no object to add streams to
            }
            bool inserting = true;
            for (int e = 0; e < add->esDescriptors.getCount() && inserting; ++e) {
                const zelES_Descriptor* es = add->esDescriptors.getAt(e);
                if (es == nullptr) {
                    continue;
                }
                NamedStream named = namedStreamOf(*es);
                const bool known =
                    std::any_of(object->second.begin(), object->second.end(),
                                [&](const NamedStream& s) { return s.esId == named.esId; });
                if (known) {
                    continue;
                }
                inserting = accepts(object->second, named);
                if (inserting) {
                    object->second.push_back(std::move(named));
                }
            }
        } else if (const auto* take = dynamic_cast<const zelES_DescriptorRemove*>(command)) {
            const auto object =
                objects.find(static_cast<zelInt32>(take->objectDescriptorId.getValue()));
            if (object == objects.end()) {
                continue;
            }
            for (zelUInt32 k = 0; k < take->esIds.getCount(); ++k) {
                const zelUInt32 esId = take->esIds.getAt(k);
                auto& streams = object->second;
                streams.erase(std::remove_if(streams.begin(), streams.end(),
                                             [&](const NamedStream& s) { return s.esId == esId; }),
                              streams.end());
            }
        }
    }
}

bool parseSize(const char* text, zelInt32& width, zelInt32& height) {
    char* end = nullptr;
    const long w = std::strtol(text, &end, 10);
    if (end == text || (*end != 'x' && *end != 'X')) {
        return false;
    }
    const char* rest = end + 1;
    const long h = std::strtol(rest, &end, 10);
    if (end == rest || *end != '\0' || w < 1 || h < 1 || w > 4096 || h > 4096) {
        return false;
    }
    width = static_cast<zelInt32>(w);
    height = static_cast<zelInt32>(h);
    return true;
}

bool parseTime(const char* text, zelInt64& ms) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < 0) {
        return false;
    }
    ms = value;
    return true;
}

int runRender(int argc, char** argv) {
    const char* input = nullptr;
    const char* output = nullptr;
    zelInt64 atMs = -1;
    // The scene's first tick: a player that starts slowly evaluates its time sensors first at
    // a time after 0, and a looping sensor active from the start begins its cycle then; from
    // there on the scene is ticked as a player's frame loop ticks it (-1: at the units' times
    // and at the time asked only).
    zelInt64 firstTickMs = -1;
    zelInt32 width = 640;
    zelInt32 height = 480;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--at") == 0 && i + 1 < argc) {
            if (!parseTime(argv[++i], atMs)) {
                return failWith("render: bad time \"%s\" (milliseconds from 0)", argv[i]);
            }
        } else if (std::strcmp(argv[i], "--first-tick") == 0 && i + 1 < argc) {
            if (!parseTime(argv[++i], firstTickMs)) {
                return failWith("render: bad first tick \"%s\" (milliseconds from 0)", argv[i]);
            }
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (!parseSize(argv[++i], width, height)) {
                return failWith("render: bad size \"%s\" (WxH)", argv[i]);
            }
        } else if (input == nullptr) {
            input = argv[i];
        } else if (output == nullptr) {
            output = argv[i];
        } else {
            return failWith("usage: kemrotool render %s", usage);
        }
    }
    if (input == nullptr || output == nullptr || atMs < 0) {
        return failWith("usage: kemrotool render %s", usage);
    }
    // An output that cannot be written fails before anything is decoded; the probe leaves no
    // file behind.
    std::FILE* existing = std::fopen(output, "rb");
    if (existing != nullptr) {
        std::fclose(existing);
    }
    std::FILE* probe = std::fopen(output, "ab");
    if (probe == nullptr) {
        return failWith("render: cannot write \"%s\"", output);
    }
    std::fclose(probe);
    if (existing == nullptr) {
        std::remove(output);
    }

    std::map<zelUInt32, Track> tracks;
    std::string error;
    if (!readTracks(input, tracks, error)) {
        return failWith("render: %s: %s", input, error.c_str());
    }
    const Track* sceneTrack = nullptr;
    const Track* odTrack = nullptr;
    for (const auto& entry : tracks) {
        if (entry.second.streamType == 3 && sceneTrack == nullptr) {
            sceneTrack = &entry.second;
        } else if (entry.second.streamType == 1 && odTrack == nullptr) {
            odTrack = &entry.second;
        }
    }
    if (sceneTrack == nullptr || sceneTrack->samples.empty()) {
        return failWith("render: %s: no scene stream", input);
    }
    // Decoder warnings go to standard error with ours.
    getTraceRegistry()->redirectForTesting(stderr, stderr);

    zelOffscreenWidget widget(width, height);
    zelD3DRenderingEngine engine;
    if (!engine.init(&widget, width, height, false)) {
        return failWith("render: no off-screen display to draw on");
    }
    const zelScriptEngineHold scripts;
    RenderSession session;
    session.tracks = &tracks;
    session.atMs = atMs;
    zelPresenter presenter;
    session.presenter = &presenter;
    presenter.setGraphicsEngine(&engine);
    if (presenter.init() != 0) {
        return failWith("render: the presenter cannot start");
    }

    if (odTrack != nullptr) {
        for (const Sample& sample : odTrack->samples) {
            if (sample.ms <= atMs) {
                applyObjectDescriptors(sample, session);
            }
        }
    }

    zelBifsDecoder decoder;
    decoder.setObjectType(sceneTrack->objectType);
    const zelUInt8* info = sceneTrack->config.data();
    const auto infoSize = static_cast<zelUInt32>(sceneTrack->config.size());
    decoder.setDecoderConfig(1, &info, &infoSize);
    int units = 0;
    const bool frameTicks = firstTickMs >= 0;
    const zelInt64 firstTick = frameTicks ? firstTickMs : 0;
    zelInt64 lastTick = -1;
    const auto tick = [&](zelInt64 ms) {
        if (!session.scene || ms < firstTick) {
            return;
        }
        if (lastTick < 0 && ms > firstTick) {
            session.scene->updateTime(firstTick);
            lastTick = firstTick;
        }
        // A sensor that starts between two ticks starts at the tick after its start time.
        for (zelInt64 at = lastTick + frameTickMs; frameTicks && lastTick >= 0 && at < ms;
             at += frameTickMs) {
            session.scene->updateTime(at);
        }
        lastTick = ms;
        session.scene->updateTime(ms);
    };
    for (const Sample& sample : sceneTrack->samples) {
        if (sample.ms > atMs) {
            continue;
        }
        if (sample.ms > firstTick && lastTick < 0) {
            const zelMutexGuard lock(getSceneGraphLock());
            tick(firstTick); // before the commands that come after it
        }
        const zelMutexGuard lock(getSceneGraphLock());
        decoder.setTimeStamp(static_cast<double>(sample.ms) * 0.001);
        const zelRef<zelCommandFrame> frame =
            decoder.decodeUnit(sample.bytes.data(), static_cast<zelUInt32>(sample.bytes.size()));
        ++units;
        if (!frame) {
            continue;
        }
        for (zelInt32 i = 0; i < frame->getCommandCount(); ++i) {
            zelCommand* command = frame->getCommand(i);
            command->execute(session.scene.get());
            if (command->isSceneReplace() && command->getScene() != nullptr) {
                session.scene = zelRef<zelScene>(command->getScene());
                session.scene->setSession(&session);
            }
        }
        // As the player does after each unit: the scripts the commands brought start (their
        // initialize runs) before the scene's time moves on.
        if (session.scene) {
            session.scene->startScripts();
        }
        tick(sample.ms);
    }
    {
        const zelMutexGuard lock(getSceneGraphLock());
        tick(atMs);
    }

    // The player's root: a scene of one Inline that names the presentation.
    const zelRef<zelScene> rootScene = zelMakeRef<zelScene>();
    rootScene->setSession(&session);
    zelNode* rootInline = nullptr;
    if (makeRootInline(*rootScene, rootInline) != 0) {
        return failWith("render: the root scene cannot be made");
    }
    setRootInlineObjectId(rootInline, session.rootObjectId);
    presenter.setRootInline(static_cast<zelInline*>(rootInline));

    presenter.renderFrame();
    if (widget.clientWidth() != width || widget.clientHeight() != height) {
        // The scene declared its own size: the widget took it, the next frame is drawn at it.
        width = widget.clientWidth();
        height = widget.clientHeight();
        presenter.resize(width, height);
        presenter.renderFrame();
    }
    const zelInt32 engineError = engine.getLastError();
    std::vector<zelUInt8> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                               4);
    const bool read = engine.device().readBackBuffer(rgba.data(), width, height);
    const int pictures = session.heldPictures();

    // Nodes tell the presenter when they go: the scenes go while it is there.
    presenter.setRootInline(nullptr);
    session.scene = nullptr;
    if (!read) {
        return failWith("render: the frame cannot be read back");
    }
    if (engineError != 0) {
        return failWith("render: the graphics engine reported error %d", engineError);
    }
    if (!zel::gre::writePng(output, width, height, rgba.data())) {
        return failWith("render: cannot write \"%s\"", output);
    }
    std::printf("render: %dx%d at %lld ms, %d scene units, %d pictures -> %s\n", width, height,
                static_cast<long long>(atMs), units, pictures, output);
    return 0;
}

const kemroCommandRegistrar registrar({"render", usage,
                                       "draw a presentation at a time off screen into a PNG",
                                       runRender, "--at= --size= --first-tick="});

} // namespace
