#pragma once

#include "client2/systems/zelClientAppSession.h"
#include "client2/systems/zelHostListeners.h"
#include "client2/systems/zelMediaPlayerAdapter.h"
#include "control/engine/zelPlayerServices.h"
#include "control/session/zelMediaCommandRunner.h"
#include "control/session/zelPlaybackPolicy.h"
#include "runtime/zelRef.h"
#include "runtime/zelTypes.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class zelAudioRenderer;
class zelClientSession;
class zelEsChannel;
class zelMediaPlayerAdapterImpl;
class zelUserInterface;
class zelWidget;

// What the player controller tells its owner, on the engine's threads (an owner with a thread of
// its own posts each one there). Every call is optional.
class zelPlayerEvents {
public:
    virtual ~zelPlayerEvents() = default;
    // The presentation attached; with the adapter made on attach, it is in place.
    virtual void presentationAttached() {}
    // The scene was set, with the size its configuration names (0, 0 when none): in pixel
    // metrics the size it is drawn at only; in meter metrics the size it is made for, which
    // its output starts at and may leave.
    virtual void sceneSize(bool pixelMetric, zelInt32 width, zelInt32 height) {
        (void)pixelMetric;
        (void)width;
        (void)height;
    }
    // The adapter told a play state (zelMediaPlayerAdapter::stateStopped, statePaused,
    // statePlaying) after `previous`. `completeUpTo` is the media command queue's pushedCount
    // when it was told: the owner completes the head command with it on its own thread
    // (zelPlayerController::completeCommand) before anything it queues on this news.
    virtual void playState(zelInt32 state, zelInt32 previous, unsigned long completeUpTo) {
        (void)state;
        (void)previous;
        (void)completeUpTo;
    }
    // A main stream of the presentation ended (every end; the rewind counts the main streams').
    // `presentationEnded` marks the end that completes the play: once a play, with the last main
    // stream's end.
    virtual void endOfStream(bool presentationEnded) { (void)presentationEnded; }
    // A stream of the presentation failed: the adapter's code and the location it was opened at.
    virtual void streamError(zelInt32 code, const std::string& location) {
        (void)code;
        (void)location;
    }
    // The adapter's media condition (zelMediaCommandRunner::setMediaCondition), to be taken in
    // on the owner's thread.
    virtual void mediaCondition(zelInt32 code) { (void)code; }
    // A timed stop went to the presentation, with the adapter's answer (on the owner's thread).
    virtual void timedStopSent(int result) { (void)result; }
};

// A command at a time of the presentation's clock: milliseconds from its first frame.
struct zelTimedCommand {
    enum Kind { play, pause, seek, stop };
    zelInt64 atMs = 0;
    Kind kind = play;
    double seconds = 0; // a seek's place
};

// One player: the application session on the player's widget (made by the player's session
// factory), the adapter of each presentation it attaches, the playback policy over it, the media
// command queue and the timed commands. The player control and `kemrotool play` each drive one;
// what they add is their own (the control's COM members, window and events; the tool's options
// and output lines).
//
// Threads: the owner's thread (the control's window thread, the tool's loop) calls every member;
// the engine's threads reach the controller through its listener interfaces and tell the owner
// through zelPlayerEvents. The adapter and the policy are set and cleared under the command
// queue's lock (on the control-plane worker when the adapter is made on attach) and used under
// it; an adapter taken out is deleted outside the lock, since its deletion waits out
// notifications that may want that lock.
class zelPlayerController final : private zelSvcSessionCtlListener,
                                  private zelSceneCommandListener,
                                  private zelMediaPlayerStateListener,
                                  private zelMediaPlayerCondListener {
public:
    struct Options {
        // How many times the automatic rewind plays a presentation (0: once, no rewind;
        // zelPlaybackPolicy::endless while the player plays).
        zelInt32 loops = 0;
        // How the rewind stops and plays (null: the adapter's own stop and play); must outlive
        // the controller.
        zelRewindActions* rewind = nullptr;
        // The adapter is made when the presentation attaches (on the control-plane worker), or
        // else at the first look() after it attached, once the session started its streams.
        bool adapterOnAttach = true;
        // The AutoStart of the adapters made from now on (setAutoStart changes it).
        bool autoStart = true;
    };

    // `poster` runs the media commands on the owner's thread; `events` hears the presentation.
    // Both must outlive the controller.
    zelPlayerController(zelMediaCommandPoster& poster, zelPlayerEvents& events, Options options);
    ~zelPlayerController() override;
    zelPlayerController(const zelPlayerController&) = delete;
    zelPlayerController& operator=(const zelPlayerController&) = delete;

    // Makes the player's session, of type Session (zelClientAppSession or a class derived from
    // it whose constructor takes the services), on `widget`, reporting to `ui`. The program
    // guide lets through the data: URLs it announced, and the location open() is told to trust.
    // Null when memory runs out; the controller keeps a reference until endSession().
    template <typename Session = zelClientAppSession>
    zelRef<Session> createSession(zelWidget* widget, zelUserInterface* ui) {
        zelRef<Session> session;
        try {
            session = zelCreatePlayerSession<Session>(widget, ui, guideFactory());
        } catch (const std::bad_alloc&) {
            return zelRef<Session>();
        }
        if (session)
            adopt(zelRef<zelClientAppSession>(session.get()));
        return session;
    }
    zelClientAppSession* session() const { return m_session.get(); }

    // The delivery's settings for the next presentations.
    struct Delivery {
        // 1 RTP interleaved in the RTSP connection, 2 over UDP where the server offers it; 0:
        // as the settings have it.
        int transportType = 0;
        // Seconds buffered before a stream plays; negative: the delivery's own.
        float bufferingTime = -1;
        // A silent server is given up after the delivery's shortest request time-out.
        bool shortestRequestTimeout = false;
        // Where the delivery's own questions go (null: none).
        zelUserInterface* outerUserInterface = nullptr;
        // The delivery's presentation template and player identity, for players that set them.
        bool identify = false;
    };
    void configureDelivery(const Delivery& delivery);
    // The delivery's transport (1 or 2) and buffering time, as set.
    int transportType() const;
    float bufferingTime() const;
    void setTransportType(int type);
    void setBufferingTime(float seconds);
    // The outer user interface goes (the process-wide settings must not keep it).
    void forgetOuterUserInterface();

    // Opens `location` (a local path, an rtsp:// or data: URL) in the session; `trusted`: the
    // user gave it by hand, so a data: URL plays though no guide announced it. 0 when the open
    // started; a fresh policy goes with each open.
    int open(const std::string& location, bool trusted = false);
    std::string location();
    // Whether the presentation attached since the last open.
    bool attached() const { return m_attached.load(); }
    // Ends the session for good: listeners removed, the adapter and the policy dropped, the
    // controller's reference released. The owner has closed it (close(true)) and waited for it.
    void endSession();

    // Whether the adapters made from now on start their presentation's main object by
    // themselves.
    void setAutoStart(bool on) { m_autoStart.store(on); }

    // The media commands.
    zelMediaCommandRunner& commands() { return m_commands; }
    // Queues play, pause or seek; a seek tells the policy first (the pass may end sooner).
    void queue(int kind, double position, zelInt64 dueTime = 0);
    int stopNow() { return m_commands.stopNow(); }
    // The run step of the queue, on the owner's thread after a post.
    void runCommands() { m_commands.run(); }
    // A play-state notification's completion (zelPlayerEvents::playState's `completeUpTo`).
    int completeCommand(unsigned long newest) { return m_commands.complete(newest); }
    void setMediaCondition(zelInt32 code) { m_commands.setMediaCondition(code); }
    // The adapter's play state: 0 with `state`, 1 when it cannot tell, -1 without an adapter.
    int playState(zelInt32& state);

    // Timed commands, in time order, run by runTimedCommands.
    void setSchedule(std::vector<zelTimedCommand> schedule);
    bool commandsLeft() const { return m_next < m_schedule.size(); }
    // Sends the commands due at `presentationMs` of the presentation's clock (-1 before its
    // first frame). With `timeline`, `originMs` is the engine time of presentation time 0: a
    // pause, a play or a seek then goes out ahead of its time, carrying the engine time at which
    // it takes hold, so that the sound stops and starts at that very sample whatever the round
    // trip to the streams costs; the sound's output is told every pause, play and stop of the
    // schedule at once, as soon as `timeline` is first true, and times its fades itself. `queued`
    // runs after each command put in the queue (a run step, when one is due, before the next
    // command: a seek replaces only the seeks still waiting). The number of commands queued,
    // -1 when nothing could be sent (no adapter).
    int runTimedCommands(zelInt64 presentationMs, bool timeline, zelInt64 originMs,
                         const std::function<void()>& queued = {});
    // A stop that ends the schedule was sent and answered 0.
    bool lastStopAsked() const { return m_lastStopAsked; }

    // One look at the presentation, every few milliseconds on the owner's thread: the adapter
    // made when it is due, the streams summed up (`each` sees every channel), the policy's step
    // (`shownMs` how long frames have been shown, -1 before the first; `endsRun` whether the run
    // may end with the presentation). Without an adapter the policy is stepped only when the
    // adapter comes at a look (a run may be over before its presentation attached).
    struct Look {
        zelStreamSummary streams;
        zelPlaybackPolicy::Step step;
        // Whether an adapter was there to step with.
        bool adapterHeld = false;
        // The presentation's child session (null before it attached).
        zelRef<zelClientSession> child;
    };
    Look look(zelInt64 nowMs, zelInt64 shownMs, bool endsRun,
              const std::function<void(zelEsChannel&)>& each = {});
    // The output follows its widget's size changes, the scene's own among them: true when it
    // asked for a new size.
    bool followWidgetSize();
    // Ends told while the rewind is off rewind nothing once it is on.
    void skipEnds();
    // The policy's last play state, stops and rewinding (of the current presentation).
    zelInt32 lastState();
    zelUInt32 stops();

    // The presentation's child session that the looks hold, when the adapter comes at a look
    // (null before it attached, and after dropAdapter).
    zelRef<zelClientSession> child() const { return m_child; }
    // The adapter of the presentation goes, and the look's hold on the presentation (a run ends
    // while its presentation is held).
    void dropAdapter();

private:
    // zelSvcSessionCtlListener, on the control-plane worker.
    void serviceAttached(const zelSvcSessionCall& call) override;
    void serviceDetached(const zelSvcSessionCall& call) override;
    // zelSceneCommandListener
    void sceneSet(const zelSceneSetCall& call) override;
    // The adapter's notifications.
    void onPaused(const zelMediaPlayerStateEvent& event) override;
    void onPlaying(const zelMediaPlayerStateEvent& event) override;
    void onSeeking(const zelMediaPlayerStateEvent&) override {}
    void onStopped(const zelMediaPlayerStateEvent& event) override;
    void onEndOfStream(const zelMediaPlayerCondEvent& event) override;
    void onError(const zelMediaPlayerCondEvent& event) override;
    void onCondition(const zelMediaPlayerCondEvent& event) override;

    zelPlayerServices::GuideFactory guideFactory();
    void adopt(zelRef<zelClientAppSession> session);
    void makeAdapter(zelClientSession& child);
    // Takes the adapter and its policy out; both go outside the queue's lock.
    void releaseAdapter();
    void playStateTold(zelInt32 state, zelInt32 previous);
    // Tells the policy of the held adapter a user's command (a seek asked, the rewind turned
    // on), under the queue's lock; nothing without an adapter.
    void tellPolicy(void (zelPlaybackPolicy::*news)());
    std::unique_ptr<zelPlaybackPolicy> makePolicy() const;

    zelPlayerEvents& m_events;
    const Options m_options;
    zelRef<zelClientAppSession> m_session;
    // The location opened, and the one open() was told to trust, read on the engine's threads
    // (the failures, the program guide).
    std::mutex m_locationMutex;
    std::string m_location;
    std::string m_trusted;
    std::atomic<bool> m_attached{false};
    std::atomic<bool> m_autoStart;
    zelRef<zelClientSession> m_child;          // the owner's thread

    zelMediaCommandRunner m_commands;
    // Under the queue's lock: the adapter of the attached presentation and the policy over it.
    std::unique_ptr<zelMediaPlayerAdapterImpl> m_adapter;
    std::unique_ptr<zelPlaybackPolicy> m_policy;
    bool m_policyHeard = false; // the policy has listened to an adapter

    std::vector<zelTimedCommand> m_schedule;
    std::size_t m_next = 0;
    bool m_outputTold = false; // the schedule's pauses, plays and stops told to the output
    bool m_lastStopAsked = false;
};
