#pragma once

#include "client2/delivery/zelDeliveryStream.h"
#include "client2/systems/zelEngineClock.h"
#include "client2/systems/zelSLConfig.h"
#include "client2/systems/zelSLDecoder.h"
#include "runtime/zelFirstFixed.h"
#include "runtime/zelMediaTime.h"
#include "runtime/zelRef.h"
#include "runtime/zelRefCounted.h"
#include "runtime/zelTypes.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class zelChannelStats;
class zelDecodeStage;
class zelSLConfigDescriptor;

// What the delivery says of one payload: its times in milliseconds (the delivery's 64-bit times
// as they stand), its media time (in seconds, and with its time base when the delivery gives
// one), and whether it is an SL packet (kind bit 0) or a complete access unit.
struct zelSlPacketInfo {
    static constexpr zelUInt8 slPacket = 0x1;

    zelInt64 decodingTime = 0;
    zelInt64 compositionTime = 0;
    double mediaTime = 0.0;
    zelMediaTime media; // unknown unless the delivery gives it
    double playStart = -1.0; // the media time its play starts at; -1 not known
    zelUInt8 kind = 0;
    // The play of the channel it was received in (currentPlay then); see zelAccessUnit::play.
    zelUInt32 play = zelDeliveryTimeRecord::anyPlay;
};

// The time line the streams of one play command share: the engine time at which their media
// time 0 is due, fixed by whichever stream's first unit comes first (it is due at once, as a
// stream alone would be) and taken by the others as they come, so that equal media times are due
// at the same engine time on all of them however far apart their first units arrive. Any thread.
class zelSharedTimeLine : public zelRefCounted {
public:
    // The media base: the one already fixed, or `proposed` when this call fixes it.
    zelInt64 settle(zelInt64 proposed) { return m_base.settle(proposed); }
    // How much later than its base the line runs (ms): a sound that came too late for it keeps
    // the line of its own arrival, and the others move on by as much to play with it.
    zelInt64 moved() const { return m_moved.load(std::memory_order_acquire); }
    void moveLater(zelInt64 by) {
        zelInt64 seen = m_moved.load(std::memory_order_relaxed);
        while (by > seen && !m_moved.compare_exchange_weak(seen, by, std::memory_order_acq_rel)) {
        }
    }
    // False while no stream of the command had a unit.
    bool base(zelInt64& out) const { return m_base.fixed(out); }
    // A command with a sound starts its line this long (ms) after the first unit that fixes
    // it, not at once: the sound output renders ahead of the device, and the sound's first
    // units would have had their time there before they were decoded. Set before any unit
    // comes; a play after a stop (a loop's next pass) goes on without it.
    void leadStart(zelInt64 ms) { m_startLead.store(ms, std::memory_order_release); }
    zelInt64 startLead() const { return m_startLead.load(std::memory_order_acquire); }

private:
    zelFirstFixed m_base;
    std::atomic<zelInt64> m_startLead{0};
    std::atomic<zelInt64> m_moved{0};
};

// One channel's input from the delivery: complete access units, or SL packets that its SL
// decoder reassembles, become units with times on the engine clock and go to the channel's
// decode stage.
//
// Complete units run on the channel's time base, the engine time of the first unit, so a unit
// with decoding time 0 is due at once. A stop ends the time line: the first unit of the next
// play (one the delivery received after the stop) starts a new one, due at once too, whatever
// times the delivery carried on with from the play before, so that the streams of the play
// that follows start together on the line their command shares, as at their first start. A pause moves the time line on by its length: the play
// that ends it shifts everything the decode stage and its composer hold by (play time - pause
// time) before they run again, and the next payload shifts the time base, the SL clock and the
// unit under construction by the same length. A payload that comes during the pause (one in
// flight at the pause) shifts all of them by the pause so far (now - pause time) at once. The time base moves by
// the part of the pause the delivery's own times do not carry: a delivery that hands media times
// (a file) moved nothing, one that hands times on its play-out line (RTP, whose line runs on
// through the pause) moved them by about the pause already. What a delivery moved shows in its
// composition time less its normal play time, which stays put while it plays.
//
// onPacket runs on the delivery's threads while the play state changes arrive from the control
// worker: the play state, the rebase request, the pause time and the shift left to the delivery's
// thread are atomic words; the pause time is published before the rebase request that makes it
// read, and whichever side takes the request does the stage's shift. A payload is handed over
// whole under the stage's lock, and the pause and the play take and make their requests under it:
// a unit comes before the play's shift (and moves with what waits) or after it (and takes the
// shift left to it), never between the two. A payload before the pause's own time does not take
// the request; one during the pause moves the line by the pause so far, and the play moves it by
// the rest.
class zelSyncLayer : public zelSlInputSession {
public:
    // Play-state codes.
    enum : zelInt32 { initial = 1, playing = 8, stopped = 16, paused = 32, seeking = 128 };

    zelSyncLayer(zelUInt16 esId, zelChannelStats* stats,
                 zelEngineClock& clock = zelSystemEngineClock());
    ~zelSyncLayer() override;
    zelSyncLayer(const zelSyncLayer&) = delete;
    zelSyncLayer& operator=(const zelSyncLayer&) = delete;

    // Makes the SL decoder: 0, or 1 when memory runs out.
    int init();
    // The stream's SL configuration (null: every packet is a whole unit without a header).
    void setSLConfig(const zelSLConfigDescriptor* descriptor);
    void setSLConfig(const zelSLConfig& config);
    // The most bytes one unit may take (the decoder buffer size of the stream); 0 for the
    // default.
    void setUnitLimit(zelUInt32 bytes);
    void setOCR(bool usesOtherClock, zelUInt16 ocrEsId);
    // The sync layer of the stream named by the OCR ES id, or null.
    void setClockReference(zelSyncLayer* reference);
    void setDecodeStage(zelDecodeStage* stage) { m_stage.store(stage); }

    // Play (8) or seek (128); a stop (16) also starts the media time afresh, and the time
    // line with the next play's first complete unit.
    void onPlayState(zelInt32 code);
    // Pause (32) or stop (16) requested at engine time `time`; a play (8) that takes hold at
    // `time`: the line moves on by the pause up to then.
    void onPlayStateAt(zelInt32 code, zelInt64 time);

    // One payload from the delivery; the buffer is the sync layer's from here on. 0; 1 for an
    // SL packet without a decode stage, or a complete unit that memory could not hold.
    int onPacket(std::unique_ptr<zelUInt8[]> payload, zelUInt32 size, const zelSlPacketInfo& info,
                 zelUInt32 flags);
    // The same from a delivery stream: the low 32 bits of its times, its normal play time as the
    // media time, and bit 0 of its flags marking an SL packet.
    int onPacket(std::unique_ptr<zelUInt8[]> buffer, zelUInt32 size,
                 const zelDeliveryTimeRecord& time, zelUInt32 errorFlags) override;
    // The play its decode stage is in (anyPlay without a stage). Any thread.
    zelUInt32 currentPlay() const override;
    // Hands the delivery's news that the stream's source failed to the handler its channel set
    // before the delivery could call (nothing without one).
    void sourceFailed(const std::string& cause) override;
    void setSourceFailureHandler(std::function<void(const std::string&)> handler) {
        m_sourceFailureHandler = std::move(handler);
    }

    zelInt32 playState() const { return m_playState.load(); }
    // 0 until the first complete unit; read on the delivery's thread.
    zelInt64 timeBase() const { return m_timeBase; }
    zelUInt16 esId() const { return m_esId; }
    zelSLDecoder* slDecoder() const { return m_decoder.get(); }
    // The SL clock at engine time now (stream ms), 0 without one.
    zelInt64 clockNow(zelInt64 now) const { return m_decoder ? m_decoder->clockNow(now) : 0; }

    // The engine time at which media time 0 of this stream is due, as its last complete unit
    // placed it (its time base plus its composition time less its normal play time); false
    // before a complete unit with a usable play time. Any thread.
    bool mediaBase(zelInt64& base) const;
    // A stream that starts on the time line of a stream already playing (its clock stream): its
    // first complete unit takes its time base from that stream's media base instead of from its
    // own arrival, so that equal media times are due at once on both. A delivery that numbers
    // each stream's times from its own first unit and one that hands media times both line up.
    // Control thread; it counts only before the first complete unit.
    //
    // A stream whose first unit comes when the start of its play was due more than
    // maximumJoinLatenessMs ago cannot be on that line (a server sending in real time delivers
    // nothing ahead, and the delivery holds what comes for its prebuffer): it starts its own
    // line at that unit rather than have every unit judged late, with lateJoinDelayMs for its
    // decoder to catch up with the units before its play's start, which come on its heels.
    // Streams that join together and are given one shared line (shareTimeLine) start that own
    // line together: the first of them to come fixes it, the others take it unless their first
    // unit comes more than maximumShareLatenessMs after their start on it.
    void joinTimeLine(zelInt64 mediaBase);
    // The same for a clock stream that was paused at engine time pausedAt: its time line stands
    // still until it plays again, and so does this one's until this stream's play is confirmed
    // (both plays go out together); the media base moves on by the length of the pause then.
    void joinPausedTimeLine(zelInt64 mediaBase, zelInt64 pausedAt);
    // Where a stream joined on a paused clock's time line stands (seconds, the media time its
    // clock stream was paused at); false when it joined none that way, or has played since.
    bool heldJoinPosition(double& seconds) const;
    // Forgets a join that has not taken effect (the stream starts on its own time line).
    void leaveTimeLine();
    // A stream that starts in a play command with others (its first, or the first after a
    // stop): its first complete unit takes its time base from the command's shared line (fixing
    // that line when it is the first of them),
    // so that the streams of one command play equal media times together. A first unit that
    // comes when its start was due on that line more than maximumShareLatenessMs ago keeps the
    // line of its own arrival instead: its units would all be late on the shared one, and a
    // decoder that starts late would drop them rather than show them. When only its first units
    // were late (held up on their way, the rest on their heels), one of them comes in time for
    // the shared line within shareMoveWindowMs of the first: the stream moves onto that line
    // then, with what its stage holds, so that it plays equal media times with the others
    // instead of that much after them (when its line lies no more than maximumJoinLatenessMs
    // after the shared one). A sound (setSound, set before) gives the line its start's lead
    // (zelSharedTimeLine::leadStart). Control thread; it counts only before the first unit.
    void shareTimeLine(zelRef<zelSharedTimeLine> line);
    // A sound stream: one that comes too late for its command's shared line keeps the line of
    // its own arrival, all of its sound heard, and the command's other streams move onto that
    // line (their pictures wait for it) instead of it moving onto theirs and losing its start.
    // Before the delivery sends.
    void setSound(bool sound) { m_sound = sound; }
    // A still picture (its one unit shown until another replaces it): when it comes before
    // the other streams of its command it is due at once and does not fix their shared line.
    // Before the delivery sends.
    void setStill(bool still) { m_still = still; }
    // The stream's length (seconds, as its delivery tells it; negative: not known). A joining
    // stream whose first unit is also its last (a still picture's only unit) has nothing on its
    // heels for its decoder to catch up with: when it comes too late for its clock's line it is
    // due at once, without lateJoinDelayMs. Before the delivery sends.
    void setLength(double seconds) { m_length.store(seconds, std::memory_order_relaxed); }
    // The engine time the stream was paused at; false when it is not paused. Any thread.
    bool pausedSince(zelInt64& time) const;
    // A seek was asked (after its stage began the new play). With `due` (an engine time, ms,
    // known ahead), the new play's start is presented then: its units' composition times move
    // so that the start's lands `presentationOffset` ms (the composer's offset) before it, or,
    // when the first unit comes too late for that, minimumSeekLeadMs after that unit. Their
    // decoding times stay, so nothing is decoded late for it; with `decodeAhead` (a sound, whose
    // output renders ahead of the device) those of a start presented less than
    // `presentationOffset` after its first unit move as much earlier, so that the new play is
    // decoded that far ahead of its presentation as any play is. 0 as due: the new play keeps
    // the times its units come with. Control thread.
    void expectSeek(zelInt64 due, zelInt64 presentationOffset, bool decodeAhead = false);

    static constexpr zelInt64 maximumJoinLatenessMs = 500;
    static constexpr zelInt64 lateJoinDelayMs = 500;
    static constexpr zelInt64 maximumShareLatenessMs = 100;
    // How long after its first unit a stream that kept its own line may still move onto the
    // shared one.
    static constexpr zelInt64 shareMoveWindowMs = 500;
    // A unit this close to the stream's length (seconds) is its last: the channel's end.
    static constexpr double lastUnitMargin = 0.1;
    // How far ahead of its first unit a seek's start can be presented at the soonest: the sound
    // output renders ahead of the device by 100 ms.
    static constexpr zelInt64 minimumSeekLeadMs = 150;
    // How long after the first unit the line of a command with a sound starts, for the same
    // reason (zelSharedTimeLine::leadStart).
    static constexpr zelInt64 soundStartLeadMs = minimumSeekLeadMs;

private:
    void changeState(zelInt32 code, zelInt64 resumeTime);
    // The first unit came too late for the shared line whose time base is `sharedBase`: the
    // stream keeps its own line, and may move onto the shared one for shareMoveWindowMs.
    void keepOwnLine(zelInt64 sharedBase, zelInt64 now);
    // Moves the stream and what its stage holds by delta (delivery thread, stage locked).
    void moveLine(zelInt64 delta);
    // The first unit of a joined stream comes after the start of its play was due on the
    // joined line (media time 0 due at joinedBase) by more than a join allows.
    static bool joinsTooLate(zelInt64 joinedBase, const zelSlPacketInfo& info, zelInt64 now);
    // How long ago (ms) the start of its play was due on that line at its first unit.
    static double lateness(zelInt64 joinedBase, const zelSlPacketInfo& info, zelInt64 now);
    // The time base a joined stream's media time 0 takes (delivery thread, first unit).
    zelInt64 joinedBase(zelInt64 now) const;
    // carried: how far the delivery's own times moved on over the pause (ms).
    void rebase(zelInt64 now, zelInt64 carried);
    // On the delivery's thread.
    void shiftBase(zelInt64 delta, zelInt64 carried);
    void catchUp(zelInt64 now, zelInt64 carried);
    // The unit's composition time less its normal play time (ms); false when the play time is
    // no usable number.
    static bool lineOffsetOf(const zelSlPacketInfo& info, zelInt64& offset);

    const zelUInt16 m_esId;
    zelChannelStats* const m_stats;
    zelEngineClock& m_clock;
    std::unique_ptr<zelSLDecoder> m_decoder;
    zelSLConfig m_config;
    zelUInt32 m_unitLimit = 0;
    std::atomic<zelDecodeStage*> m_stage{nullptr};
    std::function<void(const std::string&)> m_sourceFailureHandler;

    std::atomic<zelInt32> m_playState{initial};
    std::atomic<bool> m_rebasePending{false};
    std::atomic<zelInt64> m_pauseTime{0};
    // Where the line stands still from: the pause's time, moved on by payloads that come during
    // the pause.
    std::atomic<zelInt64> m_stoodSince{0};
    // How long before its time a pause was confirmed: the delivery's line stood still from the
    // confirm, so its times may carry that much more than the pause here.
    std::atomic<zelInt64> m_pauseLead{0};
    std::atomic<bool> m_baseShiftPending{false};
    std::atomic<zelInt64> m_baseShift{0};

    bool m_timeBaseSet = false;
    zelInt64 m_timeBase = 0;
    // The line offset of the last complete unit (delivery thread only).
    bool m_lineOffsetKnown = false;
    zelInt64 m_lineOffset = 0;
    // A seek's move of the composition times (see expectSeek), set at the new play's first unit.
    std::atomic<bool> m_seekArmed{false};
    std::atomic<zelInt64> m_seekDue{0};
    std::atomic<zelInt64> m_seekOffset{0};
    std::atomic<bool> m_seekDecodesAhead{false};
    zelInt64 m_compositionShift = 0; // delivery thread
    // A stream that kept the line of its own arrival, its first unit too late for the shared
    // one: how far its line lies after the shared line, and until when (engine time) it moves
    // onto that line once a unit comes in time for it (delivery thread; 0: no such move).
    zelInt64 m_behindSharedLine = 0;
    zelInt64 m_shareMoveUntil = 0;
    // The shared line this play's first unit took, and how far of its moves this stream has
    // followed (delivery thread).
    zelRef<zelSharedTimeLine> m_playLine;
    zelInt64 m_lineMoveFollowed = 0;
    bool m_sound = false;
    bool m_still = false;
    // The media base for other threads: the value first, then the flag that makes it read.
    std::atomic<zelInt64> m_mediaBase{0};
    std::atomic<bool> m_mediaBaseKnown{false};
    std::atomic<zelInt64> m_joinBase{0};
    std::atomic<bool> m_joinPending{false};
    std::atomic<double> m_length{-1.0};
    // A join on a paused clock: the pause time first, then the flag; the play's time is
    // published before the flag that makes it read. Whichever of the play's confirm and the
    // first unit comes first fixes when the line moved on again.
    std::atomic<zelInt64> m_joinPausedAt{0};
    std::atomic<bool> m_joinHeld{false};
    std::atomic<zelInt64> m_joinResumedAt{0};
    std::atomic<bool> m_joinResumed{false};
    // The play command's shared line until the first complete unit takes it.
    std::mutex m_sharedLock;
    zelRef<zelSharedTimeLine> m_shared;
    // A stop asks for a new time line: the play the stop ended first, then the request that
    // makes the delivery's thread read it. Only a unit of a later play takes the request.
    std::atomic<zelUInt32> m_stoppedPlay{zelDeliveryTimeRecord::anyPlay};
    std::atomic<bool> m_lineRestart{false};
};
