#pragma once

#include "runtime/zelTypes.h"

#include <memory>

class zelComposerInterface;
class zelDecoderConfigDescriptor;
struct zelAccessUnit;

// The decoder configurations a decode stage is configured with: the channel's own, and later
// those of the streams that depend on it.
struct zelDecoderConfigList {
    zelInt32 count = 0;
    const zelDecoderConfigDescriptor* configs[8] = {};
};

// What a channel and its sync layer need of the stage that decodes the channel's units on the
// task workers at their decoding times. The stage kinds implement it.
//
// Lock order: the stage's lock comes before the composer's and the channel's.
class zelDecodeStage {
public:
    virtual ~zelDecodeStage() = default;

    // Takes a complete unit. Called on the delivery's threads; the stage locks itself.
    virtual int submit(std::unique_ptr<zelAccessUnit> unit) = 0;
    // The stage's own lock, held around shiftTimes and around a unit's hand-over. Re-entrant:
    // its holder may submit and shift under it.
    virtual void lock() = 0;
    virtual void unlock() = 0;
    // Moves every time the stage holds (its pending times, the due times of its queued tasks,
    // its composer's units) by delta ms; the caller holds the stage's lock.
    virtual void shiftTimes(zelInt64 delta) = 0;
    // A play-state code (8 play, 16 stop, 32 pause, 128 seek): a request moves the stage into
    // the matching pending state, the confirmation completes it.
    virtual int handleEvent(zelInt32 code) = 0;
    // A seek told ahead of its time: the play before it is presented up to that time. What of
    // it is still queued and would be presented before `presentedBy` (an engine time; a unit is
    // presented `offset` ms after its composition time) is decoded now, in order, however late
    // the worker runs: the seek's request drops the rest. Called just before that request.
    virtual void decodeBefore(zelInt64 /*presentedBy*/, zelInt64 /*offset*/) {}
    virtual int configure(const zelDecoderConfigList& configs) = 0;
    // Unconfigured: everything is discarded from then on.
    virtual void unconfigure() = 0;
    virtual void outputOff() = 0;
    virtual void outputOn() = 0;
    // The area of the last picture in pixels, or -1.
    virtual zelInt32 pictureArea() = 0;
    virtual void setComposer(zelComposerInterface* composer) = 0;
    // Bytes of one decoded unit of the stage's decoder; 0 without a decoder.
    virtual zelUInt32 decoderOutputSize() const = 0;
    virtual zelInt32 streamType() const = 0;
    // Its task queue is not running.
    virtual bool isIdle() const = 0;
    // Which play of its channel the stage is in (zelEsChannel::playGeneration); a unit that
    // was received in another play is dropped when it comes (zelAccessUnit::play).
    // 0xFFFFFFFF when the stage does not count plays. Any thread.
    virtual zelUInt32 playGeneration() const { return 0xFFFFFFFFu; }
    // Called by the owner just before it deletes the stage: from then on no task of the stage
    // runs (one running now ends first), so none meets a stage half destroyed.
    virtual void retire() {}
};

// Keeps a stage locked for one scope.
class zelDecodeStageLock {
public:
    explicit zelDecodeStageLock(zelDecodeStage& stage) : m_stage(stage) { m_stage.lock(); }
    ~zelDecodeStageLock() { m_stage.unlock(); }
    zelDecodeStageLock(const zelDecodeStageLock&) = delete;
    zelDecodeStageLock& operator=(const zelDecodeStageLock&) = delete;

private:
    zelDecodeStage& m_stage;
};
