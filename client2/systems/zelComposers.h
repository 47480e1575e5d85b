#pragma once

#include "client2/systems/zelPipelineComposer.h"
#include "runtime/zelMutex.h"
#include "runtime/zelTypes.h"

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>

class zelEsChannel;

// A decoded sound unit's shape: 16-bit little-endian frames after the composition unit's header
// (channels at byte 2, the rate at byte 4, bits per sample at byte 14). False for any other.
struct zelSoundShape {
    zelUInt32 rate = 0;
    zelUInt32 frameBytes = 0;
    zelUInt32 frames = 0;
};
bool zelSoundShapeOf(const zelUInt8* unit, zelUInt32 size, zelSoundShape& shape);

class zelTask;
class zelTaskFifo;
class zelTaskGroup;

// What the visual and audio composers share: the composer lock, the
// channel (until it goes), the composition offset, the media time of the last presented unit,
// the end flag, the play state and the composer's task queue.
//
// The lock is recursive (presenting a unit runs the channel's end-of-stream check, which asks
// the composer again) and comes after the decode stage's lock and before the channel's pool
// lock. The task queue is touched only under it. It lives apart from the composer, shared with
// the composer's tasks, so that a task still posted when the composer goes finds it gone.
class zelComposerBase : public zelPipelineComposer {
public:
    explicit zelComposerBase(zelEsChannel* channel);

    bool isUsable() const override { return m_ownerAlive.load(); }
    bool isPlaying() const override;
    double getMediaTime() const override;
    double getDuration() const override;
    bool isEnded() const override { return m_ended.load(); }
    void setEnded(bool ended) override { m_ended.store(ended); }
    bool formatFlag() const override { return m_formatFlag.load(); }
    void setFormatFlag(bool flag) override { m_formatFlag.store(flag); }
    void setPresenter(bool, void*) override {}
    void setStateTime(zelInt64 time) override { m_stateTime.store(time); }
    zelInt64 getStateTime() const override { return m_stateTime.load(); }
    void disable() override;
    void ownerGone() override;

    zelInt32 playState() const;
    // Units presented so far, not counting those marked skip.
    zelUInt32 presentedCount() const { return m_presented.load(); }
    zelInt32 offset() const { return m_offset; }
    zelInt64 lateness() const { return m_lateness; }
    // Where the composer posts its tasks; the runtime's data-plane group unless set.
    void setTaskGroup(zelTaskGroup* group) { m_taskGroup = group; }

    // Run by a composer task on its worker: presents its unit, or ends the stream without one.
    // A task made before the queue was last cleared (a stop or a seek) belongs to the play that
    // ended: it only lets the queue go on. An end-of-stream task ends the channel's play
    // `streamGeneration`, and nothing once a newer play began.
    void runTask(std::unique_ptr<zelChannelUnit>& unit, bool endOfStreamTask, zelInt64 start,
                 zelInt64 due, zelUInt32 generation, zelUInt32 streamGeneration);

protected:
    struct anchor {
        // The sound's thread reads the audio composer's copies under it.
        zelPriorityLock mutex{true};
        zelComposerBase* composer = nullptr;
    };
    using guard = std::lock_guard<zelPriorityLock>;

    ~zelComposerBase() override;
    // The last handle went: tasks waiting for the lock must find the composer gone first.
    void lastReferenceReleased() override;

    // Presenting one unit, under the lock: skipped, stopped and disabled units go back to the
    // pool; the others to present.
    void presentUnit(std::unique_ptr<zelChannelUnit> unit);
    virtual void present(std::unique_ptr<zelChannelUnit> unit) = 0;
    void returnUnit(std::unique_ptr<zelChannelUnit> unit);
    // The task category whose workers run this composer's tasks: the data plane's.
    virtual int taskCategory() const;
    // A task of this composer for the unit (null: an end-of-stream task), due at dueTime.
    zelTask* makeTask(std::unique_ptr<zelChannelUnit> unit, zelInt64 dueTime);
    // Drops the queued tasks. The one already handed to the worker cannot be taken back: it
    // still runs at its time, and the new generation tells it that its play has ended.
    void clearTasks();
    zelInt64 now() const;

    std::shared_ptr<anchor> m_anchor;
    zelEsChannel* m_channel; // null once the owner went
    zelInt32 m_offset = 300;
    zelInt64 m_lateness = 0;
    bool m_enabled = true;
    // Written under the lock, read without it: the scene's tick asks them every frame on the
    // render thread, which must not wait for a task that holds the lock while the machine
    // keeps its thread from running.
    std::atomic<zelInt32> m_playState{16};
    std::atomic<zelInt64> m_stateTime{0};
    std::atomic<double> m_mediaTime{0.0};
    std::unique_ptr<zelTaskFifo> m_tasks;
    zelTaskGroup* m_taskGroup = nullptr;
    zelUInt32 m_generation = 0; // under the lock: how many times the queue was cleared

private:
    std::atomic<zelUInt32> m_presented{0};
    std::atomic<bool> m_ownerAlive{true};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_formatFlag{true};
};

// Visual streams: each picture is presented by a task on the presentation worker (in the
// real-time round where the system lets it) at its composition time plus the visual composition
// offset. The renderer locks the current picture
// while it draws it; a picture that arrives meanwhile waits as the pending one (replacing, unseen,
// any earlier pending picture) and becomes current when the renderer unlocks.
class zelVisualComposer : public zelComposerBase {
public:
    explicit zelVisualComposer(zelEsChannel* channel);

    int onUnit(std::unique_ptr<zelChannelUnit> unit) override;
    zelCompositionUnit* lockCurrent(zelUInt32 readerId) override;
    void unlockCurrent(zelUInt32 readerId) override;
    void releaseUnit(zelCompositionUnit* unit) override;
    void shiftTimes(zelInt64 delta) override;
    int endOfStream() override;
    bool isIdle() const override;
    void loadOffset() override;
    void onPlayState(zelInt32 code) override;

    // The pictures given up without the renderer having locked them.
    zelUInt32 unseenCount() const;
    // The current and the pending picture, when no frame has drawn them, count as unseen.
    void countUnshown() override;
    // Composer tasks waiting in the queue (not the one posted).
    zelInt32 queuedCount() const;

protected:
    ~zelVisualComposer() override;
    void present(std::unique_ptr<zelChannelUnit> unit) override;
    int taskCategory() const override;

private:
    void giveUp(std::unique_ptr<zelChannelUnit> unit);
    // Tells the frame loop when the active stream's next picture is due.
    void tellNextPicture(zelInt64 due);

    bool m_locked = false;
    std::unique_ptr<zelChannelUnit> m_current;
    std::unique_ptr<zelChannelUnit> m_pending;
    zelUInt32 m_unseen = 0;
};

// Audio streams: every decoded unit is presented at once on the decoding thread as a copy
// stamped with its composition time plus the audio composition offset, so the pool is free
// again at once while the audio engine's readers (each by an id of its own) read the copies in
// order. A copy goes when every reader has read it, none holds it and the next unit's time has
// come; without readers, copies go as their time passes, so an unread stream stays bounded.
class zelAudioComposer : public zelComposerBase {
public:
    explicit zelAudioComposer(zelEsChannel* channel);

    int onUnit(std::unique_ptr<zelChannelUnit> unit) override;
    zelCompositionUnit* lockCurrent(zelUInt32 readerId) override;
    void unlockCurrent(zelUInt32 readerId) override;
    void removeReader(zelUInt32 readerId) override;
    void releaseUnit(zelCompositionUnit* unit) override;
    int endOfStream() override;
    bool isIdle() const override { return true; }
    void loadOffset() override;
    void onPlayState(zelInt32 code) override;
    // A resume after a pause: the copies not yet played sound as much later as the pause lasted.
    void shiftTimes(zelInt64 delta) override;
    zelInt64 getTimeShift() const override;
    bool isPaused() const override;
    bool isHalted() const override;
    bool isCutAsked() const override;
    zelUInt32 cutCount() const override;
    bool isStopped() const override;

    zelUInt32 takeUnreadDrops() override;
    size_t copyCount() const;

protected:
    ~zelAudioComposer() override;
    void present(std::unique_ptr<zelChannelUnit> unit) override;

private:
    // Whether the first copy may go: the next one's time has come, no reader holds it and every
    // reader has had it.
    bool firstDone() const;
    void dropFirst();
    void dropPassed();
    // A seek told ahead of its time: the copies no reader has taken yet end at `cutAt`, fading
    // out over the last 5 ms up to it, and the new play's first copy starts there, fading in.
    void cutAhead(zelInt64 cutAt);
    // The new play's first copy after such a cut: what lies before the cut goes; false when
    // nothing of it is left.
    bool startAfterCut(zelChannelUnit& copy);
    // Goes on with a fade in that the copies before held too few frames for.
    void fadeInOn(zelChannelUnit& copy);

    std::list<std::unique_ptr<zelChannelUnit>> m_copies;
    // Where a reader stands in the copies: the next it gets, and whether it holds the one before
    // (locked and not yet unlocked). An unlock of a reader that holds nothing (its lock found
    // nothing new) leaves every count alone: the copy before it may be held by another reader.
    struct Reader {
        size_t position = 0;
        bool holding = false;
    };
    std::map<zelUInt32, Reader> m_readers; // by reader id
    // Copies gone before the first reader came: a stream that never had one is not listened to
    // and loses nothing, but the one its reader came late for lost them.
    bool m_hadReader = false;
    zelUInt32 m_unreadDrops = 0;
    zelInt64 m_timeShift = 0;
    zelUInt32 m_cuts = 0; // stops and seeks so far
    // Seeking with the sound before the seek kept up to its time: the stream still sounds.
    bool m_timedCut = false;
    zelInt64 m_cutAt = 0;
    bool m_cutHeadPending = false;
    // Frames of the new sound's fade in done so far when its first copy held fewer than the
    // fade: the next copies go on with it. 0 when no fade in is under way.
    zelUInt32 m_fadeInDone = 0;
};
