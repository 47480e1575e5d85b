#pragma once

#include "client2/delivery/zelDeliveryStream.h"
#include "client2/scene/zelCompositionUnit.h"
#include "client2/systems/zelChannelStats.h"
#include "client2/systems/zelDecodeStage.h"
#include "client2/systems/zelEngineClock.h"
#include "client2/systems/zelPipelineComposer.h"
#include "runtime/zelRef.h"
#include "runtime/zelTypes.h"

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

class zelClientSession;
class zelES_Descriptor;
class zelKeyManager;
class zelEsChannel;
class zelPipelineComposer;
class zelPipelineFactory;
class zelSyncLayer;

// What the delivery says of one stream when its channel is confirmed.
struct zelEsChannelInfo {
    zelUInt32 id = 0;
    double duration = 0.0; // seconds; -1 unknown
    bool replaceConfig = false;
    std::vector<zelUInt8> config; // decoder-specific bytes that replace the descriptor's
};

// A decoded unit of a channel's pool: its buffer belongs to the unit.
struct zelChannelUnit : zelCompositionUnit {
    // A unit that belongs to no play in particular: it counts toward the current one.
    static constexpr zelUInt32 anyPlay = zelDeliveryTimeRecord::anyPlay;

    std::unique_ptr<zelUInt8[]> buffer;
    zelUInt32 capacity = 0;
    double mediaTime = 0.0;
    zelUInt32 sequence = 0;
    bool skip = false;
    // Already counted as unseen (when the run ended with the unit not drawn).
    bool unseenCounted = false;
    // The play of the channel it was decoded in (see zelEsChannel::playGeneration).
    zelUInt32 generation = anyPlay;
};

// One notification of a channel's listeners: when, which channel, and its play state before
// (-1 for the end of the stream).
struct zelEsEvent {
    zelInt64 time = 0;
    zelEsChannel* channel = nullptr;
    zelInt32 previousState = 0;
};

class zelEsStateListener {
public:
    virtual ~zelEsStateListener() = default;
    virtual void paused(const zelEsEvent& event) = 0;
    virtual void playing(const zelEsEvent& event) = 0;
    virtual void seeking(const zelEsEvent& event) = 0;
    virtual void stopped(const zelEsEvent& event) = 0;
};

class zelEsConditionListener {
public:
    virtual ~zelEsConditionListener() = default;
    virtual void endOfStream(const zelEsEvent& event) = 0;
    // The decode stage met a request it cannot follow and decodes nothing until a stop.
    virtual void error(const zelEsEvent& /*event*/) {}
};

// The pipeline of one elementary stream: its sync layer, decode stage, composer and pool of
// decoded units, its statistics, its play state with its listeners, and the end of the stream.
//
// Play-state changes are two-phase. A request (requestPlayState) puts the decode stage into the
// matching pending state and leaves the channel waiting; the delivery's confirmation
// (confirmPlayState, or completePlay when the stage finishes a seek itself) performs the change
// and tells the listeners with the state before. A request while another is pending is refused:
// the confirmation of the first must not be mistaken for the second's.
//
// Lock order: the decode stage's lock, then the composer's, then the channel's (the pool).
// Requests and confirmations come from the control worker, and an interaction stream's requests
// for play also from the host window's thread (its keys); the end-of-stream check from where the
// composer presents.
class zelEsChannel {
public:
    enum : zelInt32 { initial = 1, playing = 8, stopped = 16, paused = 32, seeking = 128 };

    zelEsChannel(zelClientSession* session, zelInt32 deliveryChannelId, zelPipelineFactory& factory,
                 zelEngineClock& clock = zelSystemEngineClock());
    ~zelEsChannel();
    zelEsChannel(const zelEsChannel&) = delete;
    zelEsChannel& operator=(const zelEsChannel&) = delete;

    void setEsId(zelUInt16 esId);
    zelUInt16 esId() const { return m_esId; }
    // The stream's descriptor (its object descriptor keeps it) and the delivery's information.
    void setDescriptor(zelES_Descriptor* descriptor, const zelEsChannelInfo* info);
    // The channel keeps only the stream's sink link: the delivery may end the stream first.
    void setDeliveryStream(zelDeliveryStream* stream) {
        m_deliveryLink = stream != nullptr ? stream->sinkLink() : zelRef<zelDeliverySinkLink>();
    }
    // 0; 109 without a decode stage for the stream; 20006 when memory runs out.
    int setup();

    // 0 when the request went out (or repeats the current state, which is only announced
    // again); 1 while another request waits for its confirmation.
    // `timed`: the change takes hold at engine time `time` (a pause or play asked for a given
    // time), not when the delivery confirms it.
    int requestPlayState(zelInt32 code, zelInt64 time, bool timed = false);
    // Tells the listeners the state the channel is in now, asking for no change: a command
    // with nothing to send for the stream. (A request for the state read a moment before would
    // ask for a change nobody confirms, should the state move on in between.)
    void announcePlayState();
    // The delivery confirmed: performs the change. 1 without a sync layer or decode stage.
    int confirmPlayState(zelInt32 code, zelInt64 time);
    // The delivery refused the request: the channel stops waiting and keeps its play state.
    void cancelRequest();
    // The stage found where a seek lands: the play completes at once.
    int completePlay();
    bool isRequestPending() const { return m_requestPending.load(); }
    // A stop or a seek was asked and waits for its confirmation. Any thread.
    bool isCutRequested() const;
    zelInt32 playState() const { return m_playState.load(); }

    // The pool of decoded units.
    void fillPool(zelInt32 extra);
    std::unique_ptr<zelChannelUnit> takeUnit();
    void returnUnit(std::unique_ptr<zelChannelUnit> unit);
    zelUInt32 poolCapacity() const;
    zelUInt32 poolFree() const;
    zelUInt32 poolUnitSize() const;

    // The composer presented a unit of play `generation`: the stream ends once its media time
    // is within a tenth of a second of the stream's duration.
    void checkEndOfStream(zelUInt32 generation = zelChannelUnit::anyPlay);
    // The stream's last unit of play `generation` went through its composer, whatever it showed
    // of it (a late decoder skips pictures, the last ones among them): the end is told once, as
    // above. The end of a play that has since been stopped or sought (an older generation) is
    // not the current play's: it is counted as stale and told to nobody. Nor is an end whose
    // media time lies further from where the play started than the play has had time to show
    // (a unit of the play before that came in with the new play's).
    void endOfStreamReached(zelUInt32 generation = zelChannelUnit::anyPlay);
    // Which play of the stream its units belong to: a new one begins each time the decode stage
    // discards what it held (a stop, a seek), so that whatever of the play before is still on
    // its way is told apart from the new play's units. Any thread.
    zelUInt32 playGeneration() const { return m_playGeneration.load(std::memory_order_acquire); }
    // The decode stage discarded its units, under its lock: the units queued from now on belong
    // to a new play.
    void beginPlayGeneration();
    // The decode stage queued a unit of the current play, under its lock: the play starts at the
    // earliest media time it shows (its `playStart` when known, else the unit's own).
    void noteUnitQueued(double mediaTime, double playStart);
    // The composer presented a unit of play `generation` due at engine time `time` (its
    // composition offset included), `lengthMs` long (-1: not known; a picture then lasts until
    // the next one was due, as the one before it did, and never past the stream's end). Units
    // of an older play are not counted.
    void notePresented(zelUInt32 generation, zelInt64 time, double mediaTime, zelInt64 lengthMs);
    // The presented units of the current play moved `delta` ms later (a pause): the play's start
    // moves with them, so that its span counts only what was presented.
    void shiftPresented(zelInt64 delta);
    // The span of the current play on the engine clock: when its first presented unit was due,
    // and when its last presented unit ends. Once the stream's end was told, the end is where its
    // last presented unit places the stream's end (the end is told a little before the last
    // units). False before the play presented anything. Any thread.
    bool presentedSpan(zelInt64& first, zelInt64& end) const;
    // Where the stream's end is due on the engine clock in the current play, as its latest
    // presented unit places it (its time, and the media left after it): known before the end is
    // told, and moved on by a pause as the span is; `whole` when that unit reaches the end (less
    // than half a unit of media is left after it), so that the play has nothing more to hand
    // over. False before the play presented anything or for a stream of unknown length. Any
    // thread.
    bool dueEnd(zelInt64& end, bool& whole) const;
    // When the stream last moved on the engine clock: a unit came to its decode stage, or its
    // composer presented one of the current play (-1 before either). A stream whose end has not
    // been told and that still moves is late, not lost. Any thread.
    zelInt64 movedAt() const { return m_movedAt.load(std::memory_order_relaxed); }
    // Ends reached by units of a play that had already been stopped or sought.
    zelUInt32 staleEnds() const { return m_staleEnds.load(std::memory_order_relaxed); }
    // Tells the condition listeners that the stream stopped decoding on an error.
    void reportError();
    zelEngineClock& clock() const { return m_clock; }

    // A removal waits out a notification in progress on another thread, so a listener that was
    // removed is never called again and may be deleted; a listener may remove itself (or another)
    // from inside a call. Whoever removes must not hold a lock the listeners take.
    bool addConditionListener(zelEsConditionListener* listener);
    bool removeConditionListener(zelEsConditionListener* listener);
    bool addStateListener(zelEsStateListener* listener);
    bool removeStateListener(zelEsStateListener* listener);

    void setPresenter(bool active, void* presenter);
    bool isActive() const { return m_active.load(); }
    void outputOff();
    void outputOn();
    // The stage discards everything and the composer presents nothing from now on.
    void disable();
    bool isIdle() const;

    double duration() const { return m_duration; }
    double mediaTime() const;
    zelInt32 streamType() const;
    zelUInt32 objectTypeIndication() const { return m_objectType; }
    bool usesOtherClock() const;
    zelUInt16 ocrEsId() const;
    zelUInt16 dependsOn() const { return m_dependsOn; }
    const zelDecoderConfigList& configList() const { return m_configs; }
    // The clock of this stream for its own ES id, else its clock reference's; 0 without one.
    zelInt64 clockNow(zelUInt16 esId, zelInt64 now) const;
    void setClockReference(zelEsChannel* channel);
    zelEsChannel* clockReference() const { return m_clockReference; }

    zelSyncLayer* syncLayer() const { return m_syncLayer.get(); }
    zelDecodeStage* decodeStage() const { return m_stage.get(); }
    zelPipelineComposer* composer() const { return m_composer.get(); }
    zelChannelStats& stats() { return m_stats; }
    zelES_Descriptor* descriptor() const { return m_descriptor; }
    zelInt32 deliveryChannelId() const { return m_deliveryChannelId; }
    zelClientSession* session() const { return m_session; }

private:
    void notifyState(zelInt32 code, zelInt32 previous);
    void registerWithKeyManager();
    bool growPool();

    zelClientSession* const m_session;
    const zelInt32 m_deliveryChannelId;
    zelPipelineFactory& m_factory;
    zelEngineClock& m_clock;
    zelUInt16 m_esId = 0;
    zelES_Descriptor* m_descriptor = nullptr;
    zelRef<zelDeliverySinkLink> m_deliveryLink;
    zelUInt16 m_dependsOn = 0;
    zelUInt32 m_objectType = 0;
    zelUInt32 m_streamType = 0;
    double m_duration = -1.0;
    zelDecoderConfigList m_configs;

    std::unique_ptr<zelSyncLayer> m_syncLayer;
    std::unique_ptr<zelDecodeStage> m_stage;
    zelRef<zelPipelineComposer> m_composer;
    zelEsChannel* m_clockReference = nullptr;
    zelKeyManager* m_keyManager = nullptr; // the one this interaction channel registered with
    zelChannelStats m_stats;

    std::atomic<zelInt32> m_playState{initial};
    std::atomic<bool> m_requestPending{false};
    std::atomic<zelInt64> m_requestTime{0};
    std::atomic<bool> m_requestTimed{false};
    std::atomic<zelInt32> m_requestCode{0}; // the pending request's state
    std::atomic<bool> m_active{false};
    std::atomic<zelUInt32> m_playGeneration{0};
    std::atomic<zelUInt32> m_staleEnds{0};
    std::atomic<zelInt64> m_movedAt{-1};
    // When the current play began on the engine clock (-1: the channel's first play), and the
    // media time (ms) it starts at, the largest value while no unit of it was queued.
    std::atomic<zelInt64> m_generationBeganAt{-1};
    // How much further than the time since the play began an end may seem to lie (the stream's
    // units are due on its own line, a little off the channel's clock).
    static constexpr zelInt64 implausibleEndMarginMs = 250;
    std::atomic<zelInt64> m_generationStartMs{std::numeric_limits<zelInt64>::max()};

    // The current play's presented span (see presentedSpan), under its own lock.
    struct PresentedSpan {
        zelUInt32 generation = 0;
        bool known = false;
        zelInt64 first = 0;
        zelInt64 end = 0;
        zelInt64 lastTime = 0;   // engine ms the latest presented unit was due
        double lastMedia = 0.0;  // its media time (s)
        double lastLength = 0.0; // how long it lasts (s)
    };
    mutable std::mutex m_spanMutex;
    PresentedSpan m_span;

    mutable std::mutex m_poolMutex;
    std::vector<std::unique_ptr<zelChannelUnit>> m_free;
    zelUInt32 m_poolCapacity = 0;
    zelUInt32 m_unitSize = 0;
    zelUInt32 m_nextSequence = 0;

    mutable std::mutex m_listenerMutex;
    // Held while listeners are called (before the list lock); removals take it to wait them out.
    std::recursive_mutex m_notifyMutex;
    std::vector<zelEsStateListener*> m_stateListeners;
    std::vector<zelEsConditionListener*> m_conditionListeners;
};
