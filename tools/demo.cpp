// `kemrotool demo [FILE.mp4] [--png OUT.png]`: a short tour of what the engine can do so far:
// the runtime, an MP4 presentation's tracks and initial object descriptor, the SDP the server
// would describe it with, its first MPEG-4 visual track decoded, one picture drawn off screen
// by the graphics engine, and a small animated scene.

#include "client2/decoders/video/advancedSimple/zelASPVideoDecoder.h"
#include "client2/decoders/video/advancedSimple/zelASPvol.h"
#include "client2/decoders/video/simple/zelScalableVideoDecoder.h"
#include "client2/od/zelODBlock.h"
#include "m4ff/zelM4FFESDescriptor.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "m4ff/zelM4FFTrackAtom.h"
#include "m4ff/zelM4FFTrackReader.h"
#include "protocols/sdp/zelM4FFSdpMovie.h"
#include "protocols/sdp/zelSdpDescription.h"
#include "runtime/zelClock.h"
#include "runtime/zelMd5.h"
#include "runtime/zelMutex.h"
#include "runtime/zelResults.h"
#include "runtime/zelTask.h"
#include "runtime/zelTaskThreadPool.h"
#include "runtime/zelThread.h"
#include "runtime/zelThreadSignal.h"
#include "runtime/zelUrl.h"
#include "tools/demoPicture.h"
#include "tools/kemrotool.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Prints when it ran; the last one wakes the demo.
class DemoTask : public zelTask {
public:
    // The task keeps references to the counter and the signal and only a pointer to the name, so
    // all three have to outlive it. Due time and group are set here, before the task is posted.
    DemoTask(const char* name, zelInt64 due, std::atomic<int>& left, zelThreadSignal& done)
        : m_name(name), m_left(left), m_done(done) {
        setDueTime(due);
        setGroup(getTaskGroup(zelTaskCategoryDataPlane));
    }
    void run() override {
        std::printf("engine runtime: task %-6s due %4lld ms, ran at %4lld ms\n", m_name,
                    static_cast<long long>(getDueTime()), static_cast<long long>(getStartTime()));
        // The atomic decrement gives each task a different value, so only one of them sees 0 and
        // wakes the waiting thread, even if they finish together.
        if (--m_left == 0)
            m_done.set();
    }

private:
    const char* m_name;
    std::atomic<int>& m_left;
    zelThreadSignal& m_done;
};

// Tries a mutex, the URL parser and timed tasks in turn. Returns 0 if all tasks ran in time,
// otherwise the failure code that ends the tour.
int showRuntime() {
    std::unique_ptr<zelMutex> mutex(createMutex(nullptr));
    if (!mutex)
        return failWith("cannot create a mutex");
    std::printf("engine runtime: recursive mutex lock -> %d\n", mutex->lock(-1));
    mutex->unlock();

    // Only taken apart and printed, to show each component the parser finds.
    const zelUrl url("RTSP://viewer@media.example:8554/live/cam1?res=high");
    std::printf("engine runtime: URL %s -> scheme \"%s\", user \"%s\", host \"%s\", port %u, "
                "path \"%s\", query \"%s\"\n",
                url.getUrl().getText(), url.getScheme().getText(), url.getUser().getText(),
                url.getHost().getText(), static_cast<unsigned>(url.getPort()),
                url.getPath().getText(), url.getQuery().getText());

    // The clock comes first: the due times below are read from it.
    clockInit();
    if (startTaskThreads(playerTaskThreadConfig()) != zel::taskResult::ok)
        return failWith("cannot start the task threads");
    // Gives the threads up to 3 s to start, looking every 10 ms, and then goes on either way.
    for (int waited = 0; waited < 3000 && !allTaskThreadsStarted(); waited += 10)
        sleepMs(10);
    std::unique_ptr<zelThreadSignal> done(createThreadSignal());
    if (!done || done->create(true, false) != zel::result::success) {
        // The threads are already running at this point, so this way out has to stop them too.
        stopTaskThreads();
        return failWith("cannot create an event");
    }
    zelInt64 now = 0;
    clockNowMs(now);
    // Set to the full number of tasks before the first one is posted, because a task may run while
    // the others are still being posted.
    std::atomic<int> left{3};
    // Posted as third, first, second but due after 300, 100 and 200 ms, so the printed lines show
    // that due time and not posting order decides.
    const struct {
        const char* name;
        zelInt64 delay;
    } tasks[] = {{"third", 300}, {"first", 100}, {"second", 200}};
    for (const auto& task : tasks) {
        auto* posted = new DemoTask(task.name, now + task.delay, left, *done);
        // A task that was refused still belongs to this function. It is deleted and taken off the
        // count, as it will never run to do that itself.
        if (posted->post() != 0) {
            delete posted;
            --left;
        }
    }
    // The last task is due 300 ms after the start, so 2 s leaves ample room. If no task is left
    // there is nothing to wait for.
    const int waited = left > 0 ? done->wait(2000) : 0;
    // Stopped before the counter and the signal go out of scope, since the tasks refer to both.
    stopTaskThreads();
    return waited == 0 ? 0 : failWith("the tasks did not run in time");
}

constexpr const char* defaultMovie = KEMRO_TEST_DATA_DIR "/m4ff/media_video_audio.mp4";
// Limits the lines printed, not the work: decodeTrack still decodes and counts every later
// picture.
constexpr int picturesShown = 5;
constexpr int sdpLinesShown = 12;

// The decoder configuration a track's first sample description carries, or null.
zelM4FFDecoderConfigDescriptor* decoderConfigOf(zelM4FFFile& file, zelUInt32 trackId) {
    // The reader ends with this function while callers go on using the pointer, so the descriptor
    // has to belong to something that lives longer, and the file has to stay open.
    bool ok = false;
    zelM4FFTrackReader reader(&file, trackId, ok);
    return ok ? reader.getDecoderConfigAt(0) : nullptr;
}

void showTracks(zelM4FFFile& file) {
    // A time scale of 0 would divide by zero, so the length is then shown as 0.00. A duration of
    // 5000 at 1000 units a second prints as 5.00 s.
    std::printf("mp4: %s, %.2f s, %u tracks\n", file.getFileName().c_str(),
                file.getTimeScale() ? double(file.getDuration()) / file.getTimeScale() : 0.0,
                file.getTrackCount());
    for (const zelM4FFFile::trackEntry& entry : file.getTrackList()) {
        const zelM4FFTrackAtom* track = file.getTrackAtom(entry.trackId);
        std::printf("mp4:   track %u %s, %u samples, timescale %u", entry.trackId,
                    zelM4FFCodeText(entry.handlerType).c_str(), track->getSampleCount(),
                    track->getMediaTimeScale());
        // A track without a decoder configuration still gets its line, only without these fields.
        if (const auto* config = decoderConfigOf(file, entry.trackId))
            std::printf(", stream type %u, object type 0x%02X, %u bit/s", config->getStreamType(),
                        config->getObjectTypeIndication(), config->getAvgBitrate());
        std::printf("\n");
    }
}

void showInitialObjectDescriptor(const zelM4FFFile& file) {
    const zelUInt8* bytes = nullptr;
    const zelUInt64 count = file.getIODBytes(&bytes);
    // The reader takes a 32-bit count, so a larger one is turned away before the cast could cut it
    // short.
    if (count == 0 || count > 0xFFFFFFFFu) {
        std::printf("iod: none\n");
        return;
    }
    zelInitialObjectDescriptor iod;
    const zelODReadOutcome outcome =
        zel::od::readInitialObjectDescriptor(bytes, static_cast<zelUInt32>(count), iod);
    // The fault text may be null, hence the general word in its place.
    if (outcome.result != zel::od::ok) {
        std::printf("iod: %" PRIu64 " bytes the reader refuses: %s\n", count,
                    outcome.fault ? outcome.fault : "unreadable");
        return;
    }
    std::printf(
        "iod: %" PRIu64 " bytes, id %u, profiles OD 0x%02X scene 0x%02X audio 0x%02X "
        "visual 0x%02X graphics 0x%02X\n",
        count, iod.objectDescriptorId.getValue(), iod.odProfileLevelIndication.getValue(),
        iod.sceneProfileLevelIndication.getValue(), iod.audioProfileLevelIndication.getValue(),
        iod.visualProfileLevelIndication.getValue(), iod.graphicsProfileLevelIndication.getValue());
    for (int i = 0; i < iod.esDescriptors.getCount(); ++i) {
        const zelES_Descriptor& es = *iod.esDescriptors.getAt(i);
        const zelDecoderConfigDescriptor& config = es.decoderConfig;
        const zelDecoderSpecificInfo* info = config.getDecoderSpecificInfo();
        std::printf("iod:   ES %u: stream type %u, object type 0x%02X, buffer %u bytes%s\n",
                    es.esId.getValue(), config.streamType.getValue(),
                    config.objectTypeIndication.getValue(), config.bufferSizeDB.getValue(),
                    info ? ", decoder-specific info" : "");
    }
}

// The answer's body; its content-base would be the request URI and "/".
void showSdp(zelM4FFFile& file) {
    const zelM4FFSdpMovie movie(file);
    zelSdpDescription description;
    description.buildFromMovie(movie, true);
    std::string text;
    description.getText(text);
    // Counts every line, printed or not, so that the remainder can be given at the end.
    int lines = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The last line may lack a line feed; it then runs to the end of the text, and end + 1
        // stops the loop.
        if (end == std::string::npos)
            end = text.size();
        if (lines++ < sdpLinesShown) {
            std::string line = text.substr(at, end - at);
            // SDP lines end in CR LF. The search splits at LF, so the CR is still there and would
            // upset the terminal output.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // 97 characters and three dots make exactly 100.
            if (line.size() > 100)
                line = line.substr(0, 97) + "...";
            std::printf("sdp: %s\n", line.c_str());
        }
        at = end + 1;
    }
    if (lines > sdpLinesShown)
        std::printf("sdp: ... %d more lines (kemrotool sdp FILE shows all)\n",
                    lines - sdpLinesShown);
}

// The bits are tested in this order and the first match wins. Without a type bit, as for a held
// type still at 0, the answer is "?".
const char* vopType(int bits) {
    if (bits & zel::vdec::result::intraVop)
        return "I";
    if (bits & zel::vdec::result::predictedVop)
        return "P";
    if (bits & zel::vdec::result::bidirectionalVop)
        return "B";
    return "?";
}

// Feeds the track's access units to the decoder and lists the pictures that leave it; keeps
// the first one. The decoder holds each reference picture back until the next one arrives, and
// starts its output with a black picture, which is not listed.
template <typename Decoder>
bool decodeTrack(zelM4FFFile& file, zelUInt32 trackId, const zelUInt8* config, zelUInt32 configSize,
                 kemroDemoPicture& kept) {
    // init, then the configuration, then the buffer size: getOutputSize is asked only once the
    // configuration has been accepted.
    Decoder decoder;
    decoder.init(1);
    if (decoder.setDecoderConfig(1, &config, &configSize) != 0) {
        std::printf("video: the decoder refuses the track's configuration\n");
        return false;
    }
    bool ok = false;
    zelM4FFTrackReader reader(&file, trackId, ok);
    if (!ok) {
        std::printf("video: %s\n", reader.getError().c_str());
        return false;
    }
    std::vector<zelUInt8> picture(decoder.getOutputSize());
    int index = 0;
    // Type and time of the reference picture the decoder still holds. They are needed because that
    // picture comes out while a later unit is being decoded, whose own type and time would be
    // wrong for it.
    int heldType = 0;
    zelUInt64 heldCts = 0;
    // Handles one picture that has left the decoder. The caller passes type and time, since the
    // buffer may hold an earlier unit's picture.
    const auto emit = [&](int bits, zelUInt32 size, zelUInt64 cts) {
        const int width = decoder.baseLayer()->width;
        const int height = decoder.baseLayer()->height;
        // The buffer starts with a header. Leaving it out makes the MD5 cover the picture data
        // alone.
        const zelUInt8* yuv = picture.data() + zel::vdec::pictureHeaderSize;
        const zelUInt32 bytes = size - zel::vdec::pictureHeaderSize;
        if (index < picturesShown)
            std::printf("video:   picture %d: %s-VOP %dx%d at %.3f s, md5 %s\n", index,
                        vopType(bits), width, height, double(cts) / reader.getMediaTimeScale(),
                        zelMd5Hex(yuv, bytes).c_str());
        // Copied, because the next decode call writes into the same buffer.
        if (index == 0) {
            kept.width = width;
            kept.height = height;
            kept.yuv.assign(yuv, yuv + bytes);
        }
        ++index;
    };
    bool first = true;
    int units = 0;
    zelUInt64 cts = 0;
    while (!reader.isAtEnd()) {
        const zelUInt8* data = nullptr;
        zelUInt32 size = 0;
        zelUInt64 dts = 0;
        const int status = reader.readNextSample(&data, &size, &dts, &cts, nullptr, nullptr);
        if (status == zelM4FFEndOfTrack)
            break;
        // A read error ends the loop but not the function: what was decoded so far is still
        // drained and counted.
        if (status != zelM4FFReadOk) {
            std::printf("video: access unit %u cannot be read (status %d)\n",
                        reader.getLastSampleNumber() + 1, status);
            break;
        }
        ++units;
        // Capacity in, bytes written out, so it is reset for every unit.
        zelUInt32 outSize = static_cast<zelUInt32>(picture.size());
        const int bits = decoder.decode(1, &data, &size, picture.data(), &outSize, nullptr);
        const int type = bits & (zel::vdec::result::intraVop | zel::vdec::result::predictedVop |
                                 zel::vdec::result::bidirectionalVop);
        // For units I0 P3 B1 B2, I0 brings out the black picture, which is skipped; P3 brings out
        // I0; B1 and B2 come out at once with their own times; the drain gives P3. The list is
        // thus in display order: I0, B1, B2, P3.
        if (bits & zel::vdec::result::pictureWritten) {
            if (type == zel::vdec::result::bidirectionalVop)
                emit(type, outSize, cts);
            else if (first)
                first = false;
            else
                emit(heldType, outSize, heldCts);
        }
        // Has to follow the block above, which still needs the previous reference's values. A unit
        // without a picture leaves them as they are.
        if (!(bits & zel::vdec::result::noPicture) && type != zel::vdec::result::bidirectionalVop) {
            heldType = type;
            heldCts = cts;
        }
    }
    // No further unit will push out the last reference picture, so it is asked for here.
    zelUInt32 outSize = static_cast<zelUInt32>(picture.size());
    if (decoder.drain(picture.data(), &outSize) & zel::vdec::result::pictureWritten)
        emit(heldType, outSize, heldCts);
    // Comes after the last emit, which still reads the picture size from the decoder's base layer.
    decoder.release();
    std::printf("video:   %d access units in, %d pictures out\n", units, index);
    // False when nothing was listed, in which case the kept picture was never filled and must not
    // be drawn.
    return index > 0;
}

// Decodes the first MPEG-4 visual track; false when there is none or nothing decodes.
bool showVideo(zelM4FFFile& file, kemroDemoPicture& kept) {
    for (const zelM4FFFile::trackEntry& entry : file.getTrackList()) {
        const zelM4FFDecoderConfigDescriptor* config = decoderConfigOf(file, entry.trackId);
        // Stream type 0x04 is visual and object type 0x20 is MPEG-4 Visual; tracks of other kinds
        // are passed over.
        if (!config || config->getStreamType() != 0x04 || config->getObjectTypeIndication() != 0x20)
            continue;
        const zelM4FFUnknownDescriptor* info = config->getDecSpecificInfo();
        // Ends the search. A later visual track is not tried in place of this one.
        if (!info) {
            std::printf("video: track %u carries no decoder configuration\n", entry.trackId);
            return false;
        }
        const int version =
            zel::vdec::aspLayerVersion(info->getPayload(), info->getPayloadLength());
        std::printf("video: track %u, MPEG-4 visual, layer version %d -> %s decoder\n",
                    entry.trackId, version, version <= 1 ? "simple" : "advanced simple");
        // Both branches run the same template. The decoder type is fixed at compile time, so each
        // needs its own instantiation.
        return version <= 1
                   ? decodeTrack<zelScalableVideoDecoder>(file, entry.trackId, info->getPayload(),
                                                          info->getPayloadLength(), kept)
                   : decodeTrack<zelASPVideoDecoder>(file, entry.trackId, info->getPayload(),
                                                     info->getPayloadLength(), kept);
    }
    std::printf("video: no MPEG-4 visual track\n");
    return false;
}

int runDemo(int argc, char** argv) {
    const char* moviePath = nullptr;
    const char* pngPath = "kemro-demo.png";
    for (int i = 1; i < argc; ++i) {
        // Without a file name after it, "--png" falls through to the error branch, because the
        // next test refuses anything that starts with a dash. A second movie name ends there as
        // well.
        if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc)
            pngPath = argv[++i];
        else if (!moviePath && argv[i][0] != '-')
            moviePath = argv[i];
        else
            return failWith("demo: unexpected argument \"%s\" (usage: demo [FILE.mp4] "
                            "[--png OUT.png])",
                            argv[i]);
    }
    if (!moviePath)
        moviePath = defaultMovie;
    // The file first: a bad one ends the tour before anything is shown.
    bool ok = false;
    zelM4FFFile file(moviePath, zelM4FFFile::openExisting, ok);
    if (!ok)
        return failWith("demo: cannot open \"%s\" as an MP4 file: %s", moviePath,
                        file.getError().c_str());

    if (const int status = showRuntime())
        return status;
    showTracks(file);
    showInitialObjectDescriptor(file);
    showSdp(file);
    kemroDemoPicture picture;
    // A movie without a picture to show is no failure: the drawing is skipped and the tour goes
    // on. Only a picture that cannot be drawn ends it with 1.
    if (showVideo(file, picture) && !renderDemoPicture(picture, pngPath))
        return 1;
    // The animated scene comes last, and its result is the exit code of the command.
    return animateDemoScene(500, 2000);
}

const kemroCommandRegistrar registrar({"demo", "[FILE.mp4] [--png OUT.png]",
                                       "show what the engine can do so far", runDemo, "--png="});

} // namespace
