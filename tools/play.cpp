// `kemrotool play LOCATION`: plays a presentation through the whole engine on the player controller
// the control drives (the session, the adapter, the policy, the media command queue and the timed
// commands); what is here is the run's options and its output. Standard output carries one line
// per event of the run and nothing else.

#include "client2/are/zelARECounters.h"
#include "client2/delivery/zelLocationCause.h"
#include "client2/systems/zelChannelStats.h"
#include "client2/systems/zelClientAppSession.h"
#include "client2/systems/zelClientSession.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelPipelineComposer.h"
#include "control/engine/zelPlayerServices.h"
#include "control/session/zelPlayerController.h"
#include "runtime/zelTraceRegistry.h"
#include "tools/kemrotool.h"
#include "tools/playCapture.h"
#include "tools/playOptions.h"
#include "tools/playOutput.h"
#include "tools/playSession.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

using namespace kemroplay;

// The rewind in place, each pass but the last going on into the next through a seek timed to its
// end (the adapter's own stop and play where it cannot), telling each play's length as the policy
// learns it: before the next play is asked, so that its line comes before that play's state.
class PassLengths final : public zelRewindActions {
public:
    void playLasted(zelInt64 ms) override {
        printLine("pass %d lasted %" PRId64, ++m_passes, ms);
        reportMemory(static_cast<zelUInt32>(m_passes));
    }
    bool rewindsInPlace() const override { return true; }

private:
    int m_passes = 0;
};

// The timed commands of --commands for the controller.
std::vector<zelTimedCommand> timedCommands(const std::string& text) {
    std::vector<Command> parsed;
    parseCommands(text, parsed);
    std::vector<zelTimedCommand> schedule;
    for (const Command& command : parsed) {
        zelTimedCommand timed;
        timed.atMs = command.atMs;
        timed.seconds = command.seconds;
        timed.kind = command.name == "play"    ? zelTimedCommand::play
                     : command.name == "pause" ? zelTimedCommand::pause
                     : command.name == "seek"  ? zelTimedCommand::seek
                                               : zelTimedCommand::stop;
        schedule.push_back(timed);
    }
    return schedule;
}

int play(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options))
        return 1;
    // The trace configuration file is optional: its absence is news only to one who traces.
    getTraceRegistry()->setAnnounceMissing(std::getenv("KEMRO_PLAY_LOG") != nullptr);
    if (!options.framesDir.empty() && mkdir(options.framesDir.c_str(), 0755) != 0 &&
        errno != EEXIST)
        return failWith("play: cannot create \"%s\"", options.framesDir.c_str());
    separateOutput();
    std::string url;
    bool trusted = false;
    std::string error;
    printLine("open %s", options.location.c_str());
    const std::string rawAudio = options.audioOut.empty() ? "" : options.audioOut + ".raw";
    zelPlayerServices::configure({options.config, rawAudio});
    PlayUserInterface ui(options.location);
    LoopPoster poster;
    PlayEvents events(ui);
    // With the automatic rewind, each play's length on the engine clock, from its first picture
    // or sound to the end of its last unit (or to the stop that cut it): a play cut short, or
    // held past its end, shows.
    PassLengths passLengths;
    zelPlayerController::Options playerOptions;
    playerOptions.loops = options.loops;
    playerOptions.rewind = options.loops != 0 ? &passLengths : nullptr;
    // The adapter comes at the first look after the presentation attached, once the session
    // started its streams: the first play state it tells is the streams' own.
    playerOptions.adapterOnAttach = false;
    // Ended before the last line, so that nothing the engine tells comes after it.
    auto engine = std::make_unique<PlaySession>(poster, events, playerOptions);
    if (!resolveLocation(options.location, url, trusted, error) ||
        engine->init(options.window, options.width > 0 ? options.width : 640,
                     options.height > 0 ? options.height : 480, &ui, error) != 0) {
        printLine("error %s", error.c_str());
        printLine("frames 0 dropped 0 late 0 audio-dropped 0 audio-late 0 starved 0 starved-ms 0");
        return 1;
    }
    zelClientAppSession& session = engine->session();
    zelPlayerController& player = engine->player();
    player.commands().setReport([](const zelMediaControlCommand& command, int result) {
        if (command.kind() == zelMediaControlCommand::seek)
            printLine("command seek %g %d", command.position(), result);
        else
            printLine("command %s %d",
                      command.kind() == zelMediaControlCommand::play ? "play" : "pause", result);
    });
    ui.setRefusedStreams([&session] {
        const zelRef<zelClientSession> child = session.getChildSession();
        return child ? child->getRefusedStreams() : std::vector<zelUInt16>();
    });
    FrameCapture frames(session, options.framesDir, options.everyMs, options.slowFramesMs);
    if (!options.timingFile.empty())
        frames.keepTimes();
    // The device's blocks are logged for the timing file and for the written sound, which is
    // those blocks and not the silence SDL's disk driver writes of its own around them.
    if (!options.timingFile.empty() || !rawAudio.empty())
        zel::are::setDeviceLog(true);

    const zelInt64 openedAt = steadyMs();
    {
        zelPlayerController::Delivery delivery;
        // RTP over UDP where the server offers it, as the control's network setting asks.
        delivery.transportType = options.udp ? 2 : 0;
        delivery.shortestRequestTimeout = true;
        player.configureDelivery(delivery);
    }
    int status = 0;
    const int opened = player.open(url, trusted);
    if (opened == 0 && options.fullScreen)
        session.enterFullScreen(false);
    frames.start(options.window);
    if (opened != 0 || ui.failed()) {
        if (!ui.failed())
            ui.reportError("could not open the presentation");
        status = 1;
    } else {
        player.setSchedule(timedCommands(options.commands));
        bool announced = false;
        // Streams that ended before the first frame (a still picture's, on a busy machine), with
        // when: told after the first frame's line.
        std::vector<std::pair<zelUInt16, zelInt64>> endedEarly;
        const zelInt64 limitMs =
            options.seconds > 0 ? static_cast<zelInt64>(options.seconds * 1000) : -1;
        // The loop looks every 10 ms while anything here is timed to the frame (commands to
        // send, captures to write, a rewind to make, the first frame to see). After that a
        // presentation that only plays on is looked at when the engine tells something (a play
        // state, an end, a failure, a media command to run), at the end --seconds sets, and
        // four times a second for what only a look finds (the policy's waits after the ends, a
        // new size): a still scene costs the player next to nothing.
        const bool timedRun = !options.framesDir.empty() || !options.timingFile.empty() ||
                              options.loops != 0;
        constexpr zelInt64 closeLookMs = 10;
        constexpr zelInt64 quietLookMs = 250;
        // When the presentation attached: the wait for its first frame counts from there.
        zelInt64 attachedAt = -1;
        // When the last timed command was queued.
        zelInt64 lastQueuedAt = -1;
        for (;;) {
            const bool closely = timedRun || !announced || player.commandsLeft();
            zelInt64 waitMs = closely ? closeLookMs : quietLookMs;
            if (!closely && limitMs >= 0) {
                const zelInt64 shown = frames.presentationMs(steadyMs());
                if (shown >= 0)
                    waitMs = std::min(waitMs, std::max<zelInt64>(limitMs - shown, 1));
            }
            if (const zelInt64 retryAt = poster.retryAt(); retryAt >= 0)
                waitMs = std::min(waitMs, std::max<zelInt64>(retryAt - steadyMs(), 0));
            waitForLoop(waitMs);
            frames.writeCaptures();
            if (ui.failed()) {
                status = 1;
                break;
            }
            events.completeOnLoop(player);
            if (poster.due())
                player.runCommands();
            const zelInt64 now = steadyMs();
            const zelInt64 firstFrame = frames.firstFrameAt();
            // A command queued and not yet started (a play behind a stop still taking hold) is
            // part of the run, for up to half a minute after it was queued.
            const bool commandWaits =
                player.commands().hasWaiting() && now - lastQueuedAt < 30000;
            const bool endsRun = limitMs < 0 && !player.commandsLeft() && !commandWaits;
            const zelPlayerController::Look look =
                player.look(now, firstFrame >= 0 ? now - firstFrame : -1, endsRun,
                            [&](zelEsChannel& c) { frames.seeChannel(c); });
            frames.endLook();
            sampleMemory();
            if (look.step.stopped && options.loops == 0)
                reportMemory(player.stops());
            reportMemoryEachMinute(now - openedAt);
            if (!announced && firstFrame >= 0) {
                announced = true;
                printLine("attached %d streams", static_cast<int>(look.streams.channels));
                printLine("first-frame %" PRId64, firstFrame - openedAt);
            }
            const zelInt64 lookedAt = steadyMs();
            const zelInt64 presentationMs = frames.presentationMs(lookedAt);
            if (!announced) {
                for (const zelUInt16 esId : look.step.newlyEnded)
                    endedEarly.emplace_back(esId, lookedAt);
            } else {
                for (const auto& [esId, at] : endedEarly)
                    printLine("eos %u at %" PRId64, static_cast<unsigned>(esId),
                              std::max<zelInt64>(presentationMs - (lookedAt - at), 0));
                endedEarly.clear();
                for (const zelUInt16 esId : look.step.newlyEnded)
                    printLine("eos %u at %" PRId64, static_cast<unsigned>(esId), presentationMs);
            }
            // The control follows its window's size changes, the scene's own among them; so does
            // the tool, for its window or its off-screen surface.
            player.followWidgetSize();
            // The timed commands, on the presentation's clock; a stop bypasses the queue, and
            // ends the run unless a command follows (a play after a stop plays again from the
            // start).
            zelInt64 origin = 0;
            const bool timeline = frames.origin(origin);
            if (look.adapterHeld)
                player.runTimedCommands(presentationMs, timeline, origin, [&] {
                    lastQueuedAt = steadyMs();
                    if (poster.due())
                        player.runCommands();
                });
            // --seconds counts the presentation shown, from its first frame, not the start-up; a
            // run that shows nothing ends below, with its error.
            if (limitMs >= 0 && presentationMs >= limitMs)
                frames.endAt(limitMs);
            // A stop held for a change on its way has not gone yet: a stopped state told before
            // it is not its own.
            if ((limitMs >= 0 && presentationMs >= limitMs) || look.step.over ||
                (player.lastStopAsked() && !player.commands().hasWaiting() &&
                 player.lastState() == zelMediaPlayerAdapter::stateStopped))
                break;
            // An attached presentation that shows nothing, or an attach that never ends (the
            // delivery gives up on a silent server after its request time-out first). Both
            // waits are generous: on a machine busy on every core a sanitizer build takes tens
            // of seconds to start what shows the first frame.
            const bool attached = player.attached();
            if (attached && attachedAt < 0)
                attachedAt = steadyMs();
            const int waitSeconds = attached ? 30 : 40;
            if (firstFrame < 0 &&
                steadyMs() - (attached ? attachedAt : openedAt) > waitSeconds * 1000) {
                char text[64];
                std::snprintf(text, sizeof text, "nothing to show within %d s", waitSeconds);
                ui.reportError(text);
                status = 1;
                break;
            }
        }
        // The run's last counts, while its presentation is still held. A picture that no frame
        // drew by the time the frames stop being watched is one the run does not show.
        const zelRef<zelClientSession> child = player.child();
        std::vector<zelRef<zelPipelineComposer>> composers;
        if (child)
            zelSummarizeStreams(*child, [&](zelEsChannel& channel) {
                if (zelPipelineComposer* composer = channel.composer())
                    composers.emplace_back(composer);
            });
        frames.finish(options.window, [&composers] {
            for (const zelRef<zelPipelineComposer>& composer : composers)
                composer->countUnshown();
        });
        composers.clear();
        if (child) {
            std::vector<zelChannelStats*> stats;
            child->collectStatistics(stats, 0, 0);
            ui.finalStatistics(stats);
        }
        // The adapter goes while its presentation is held.
        player.dropAdapter();
    }
    // A run that ended before its presentation attached has its counts from the engine.
    frames.finish(options.window);
    session.showStatistics(0, 0);
    engine->close(5000);
    ui.setRefusedStreams(nullptr);
    engine.reset();
    // Every failure told before the engine ended fails the run, whenever it came. What the
    // engine says of a failure comes first, then the location and what is wrong with it.
    if (ui.failed())
        status = 1;
    // A local movie that was served and then showed nothing may be damaged past what its
    // server looked at (samples beyond its end): what its boxes show is the failure's cause.
    if (ui.hasPending()) {
        const bool local = options.location.find("://") == std::string::npos &&
                           options.location.rfind("data:", 0) != 0;
        ui.flush(options.location,
                 local ? zel::delivery::damageCause(options.location) : std::string());
    }
    // Without a sound device nothing is heard, and nothing a listener gets is lost: the silent
    // output's run counts nothing (the units it passed by while SDL tried each driver in turn
    // before its silent one were none that anyone missed).
    const zel::are::RunCounters sound = zel::are::outputNote().kind == zel::are::OutputKind::silent
                                            ? zel::are::RunCounters{}
                                            : zel::are::runCounters();
    printLine("frames %d dropped %llu late %llu audio-dropped %llu audio-late %llu starved %llu "
              "starved-ms %llu",
              frames.presented(), static_cast<unsigned long long>(ui.dropped()),
              static_cast<unsigned long long>(ui.late()),
              static_cast<unsigned long long>(sound.dropped),
              static_cast<unsigned long long>(sound.late),
              static_cast<unsigned long long>(sound.starved),
              static_cast<unsigned long long>((sound.starvedUs + 500) / 1000));
    sayHowItSounded();
    frames.saveLast(options.window);
    // The device has closed: every block it was given is in the log (when it is kept).
    const std::vector<zel::are::DeviceBlock> deviceLog = zel::are::takeDeviceLog();
    if (!options.timingFile.empty() && !frames.writeTimes(options.timingFile, deviceLog))
        std::fprintf(stderr, "kemrotool: play: cannot write \"%s\"\n", options.timingFile.c_str());
    if (!rawAudio.empty()) {
        const zelUInt64 deviceFrames = deviceLog.empty() || zel::are::deviceLogCut()
                                           ? 0
                                           : deviceLog.back().firstFrame + deviceLog.back().frames;
        zelUInt64 markFrame = 0;
        std::vector<zelUInt8> mark;
        if (!zel::are::deviceSound(markFrame, mark))
            mark.clear();
        if (!writeWav(rawAudio, options.audioOut, deviceFrames, markFrame, mark))
            std::fprintf(stderr, "kemrotool: play: cannot write \"%s\"\n", options.audioOut.c_str());
        std::remove(rawAudio.c_str());
    }
    return status;
}

const kemroCommandRegistrar registrar({"play",
                                       "LOCATION [--window | --fullscreen] [--size WxH] [--seconds S] "
                                       "[--frames DIR --every MS] [--audio-out FILE.wav] [--timing FILE] "
                                       "[--commands \"MS CMD; ...\"] [--loop N] [--udp] "
                                       "[--config FILE] [--slow-frames MS]",
                                       "play a presentation through the whole engine", play,
                                       "--window --fullscreen --size= --seconds= --frames= --every= "
                                       "--audio-out= --timing= --commands= --loop= --udp "
                                       "--config= --slow-frames="});

} // namespace
