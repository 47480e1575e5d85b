#pragma once

#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelMediaPlayerAdapter.h"
#include "client2/systems/zelHostListeners.h"
#include "runtime/zelRef.h"

#include <limits>
#include <mutex>
#include <vector>

class zelClientSession;
class zelStreamObjectManager;

// The player control's adapter for one client session. It picks the presentation's main
// channel (the one MPEG-4 audio or visual stream, or of the two the one whose clock the other
// runs on), turns play, pause, stop and seek into stream control requests for the session's main
// object, answers play state, duration and position from that channel, and passes the main
// channels' play-state changes and conditions on to its listeners. It follows the session's
// object descriptor updates: an update starting drops the main channels, channels ready chooses
// them again.
//
// Threads: the control calls it on its window thread, the channels and the session notify it
// from the control worker and the delivery's threads. Its own lock guards the ids, the counter,
// the times and the listener lists and is never held while it calls out (listeners, channels,
// the session); channels are looked up again each time under the session's stream-table lock.
// Its destructor first leaves the session (waiting out an update notification in progress) and
// then the channels (waiting out their notifications), so it is never called once deleted.
class zelMediaPlayerAdapterImpl : public zelMediaPlayerAdapter,
                                  public zelEsConditionListener,
                                  public zelEsStateListener,
                                  public zelOdCommandListener {
public:
    explicit zelMediaPlayerAdapterImpl(zelClientSession* session);
    ~zelMediaPlayerAdapterImpl() override;
    zelMediaPlayerAdapterImpl(const zelMediaPlayerAdapterImpl&) = delete;
    zelMediaPlayerAdapterImpl& operator=(const zelMediaPlayerAdapterImpl&) = delete;

    // zelMediaPlayerAdapter.
    int pause() override;
    void setDueTime(zelInt64 time) override;
    int play() override;
    int stop() override;
    bool setAutoStart(bool on) override;
    bool getAutoStart() const override;
    int getDuration(double& seconds) override;
    int getPlayState(zelInt32& state) override;
    bool isStateChanging() override;
    int seek(double seconds) override;
    int getMediaPosition(double& seconds) override;
    int setStopTime(double seconds) override;
    int getStopTime(double& seconds) override;
    int setStartTime(double seconds) override;
    int getStartTime(double& seconds) override;
    bool addConditionListener(zelMediaPlayerCondListener* listener) override;
    bool removeConditionListener(zelMediaPlayerCondListener* listener) override;
    bool hasConditionListener(zelMediaPlayerCondListener* listener) override;
    bool addStateListener(zelMediaPlayerStateListener* listener) override;
    bool removeStateListener(zelMediaPlayerStateListener* listener) override;
    bool hasStateListener(zelMediaPlayerStateListener* listener) override;

    // The channels' notifications.
    void endOfStream(const zelEsEvent& event) override;
    void error(const zelEsEvent& event) override;
    void paused(const zelEsEvent& event) override;
    void playing(const zelEsEvent& event) override;
    void seeking(const zelEsEvent& event) override;
    void stopped(const zelEsEvent& event) override;

    // The session's notifications.
    void objectRemoved(const zelOdCommandCall& call) override;
    void updateStarting(const zelOdCommandCall& call) override;
    void channelsReady(const zelOdCommandCall& call) override;

    // The chosen main and second ES ids and OD ids (0 = none), and how many channels count.
    struct Choice {
        zelUInt32 mainEsId = 0;
        zelUInt32 mainObjectId = 0;
        zelUInt32 secondEsId = 0;
        zelUInt32 secondObjectId = 0;
        zelUInt32 count = 0;
    };
    Choice choice() const;
    // The adapter code of a channel play state.
    static zelInt32 adapterState(zelInt32 channelState);

private:
    enum class Kind { play, pause, stop, seek };
    enum class StateCall { paused, playing, stopped };

    bool hasChannel() const;
    int request(Kind kind, double seekTo = 0.0);
    // Runs call with the main channel under the stream-table lock: 1 when there is none.
    template <typename Call> int withMainChannel(Call call);
    bool chooseMainChannels();
    // Lets go of the channels it followed and chooses them again.
    void rechoose();
    void attachToChannels();
    void detachFromChannels();
    void dropChannels();
    void notifyCondition(zelInt32 code, zelInt64 time, int which, bool presentationEnded = false);
    // A main channel told a play state: a play that starts anew (not a pause's resume), a seek
    // or a stop clears its end.
    void clearEnd(const zelEsEvent& event, bool resumed);
    void notifyState(StateCall call, zelInt64 time, zelInt32 previous);
    void channelStateChanged(StateCall call, const zelEsEvent& event);
    static zelInt64 nowMs();

    zelRef<zelClientSession> m_session;

    mutable std::mutex m_mutex;
    double m_startTime = 0.0;
    double m_resumePosition = 0.0; // -1: continue from where the stream paused
    zelInt64 m_dueTime = 0;        // the next request's, taken by it
    double m_stopTime = std::numeric_limits<double>::max();
    std::vector<zelMediaPlayerCondListener*> m_conditionListeners;
    std::vector<zelMediaPlayerStateListener*> m_stateListeners;
    Choice m_choice;
    zelUInt32 m_stateEvents = 0;
    // The main and the second channel have told their end of the current play.
    bool m_mainEnded = false;
    bool m_secondEnded = false;
    bool m_autoStart = true;
    // Held while the listeners are called; removing a listener waits it out.
    std::recursive_mutex m_notifyMutex;
};
