#pragma once

#include "client2/are/zelAREStream.h"
#include "client2/scene/zelComposerInterface.h"
#include "runtime/zelRef.h"

#include <atomic>
#include <limits>

class zelARESourceListener;
struct zelCompositionUnit;
class zelScene;

// An AudioSource or AudioClip node: on the driver's thread it reads the decoded units of its
// stream's audio composer, places each unit at the stream offset of its time stamp (a unit whose
// stamp follows on the previous one's end continues the stream seamlessly), copies the part that
// falls into the requested window into its voices, drops units whose place on the output has
// already been rendered (a unit whose start has, plays from the window on: it is late) and
// reports its timing to its listeners (the driver, which resynchronises when a source finds
// itself more than 200 frames away from where it expected to be).
//
// The driver's thread never takes the global scene lock (the render thread holds it while it
// takes the driver's lock), so the composer is resolved on the render thread by
// updateMediaObject() and held with a reference; a looping stream's restart is posted to the
// scene's session from there too.
class zelARESource : public zelAREStream {
public:
    zelARESource(zelARESink* root, zelUserInterface* log, zelScene* scene, zelInt32 objectId);
    ~zelARESource() override;

    // Adds the root's driver to the listeners, then the stream open step.
    int open(const zelAREFormat* format) override;
    zelUInt32 render(zelUInt64 position, zelUInt32 frames, zelUInt32 voiceCount,
                     const zelUInt32* voiceIds, const zelUInt32* voiceFlags,
                     zelUInt8* const* voiceBuffers) override;
    zelInt32 getObjectId() const override { return m_objectId; }
    // A muted source or one without a stream says nothing.
    void collectStates(zelAREStreamStates& states) const override;

    // Render thread, with the global scene lock held or free: takes the scene's media object for
    // the stream when it changed, and posts a pending loop restart (play from 0) to the session.
    void updateMediaObject();
    // Render thread: the source plays on for a node of this scene, which replaced the one it
    // played for (false, and nothing changes, when the scene has other media under its id).
    bool adoptScene(zelScene* scene);

    void setLoop(bool loop) { m_loop.store(loop, std::memory_order_relaxed); }
    void setMuted(bool muted) { m_muted.store(muted, std::memory_order_relaxed); }
    bool isMuted() const { return m_muted.load(std::memory_order_relaxed); }

    void addListener(zelARESourceListener* listener);
    void removeListener(zelARESourceListener* listener);

    // Where the source writes next (0 before its first unit placed it).
    zelInt64 getNextPosition() const { return m_next; }
    // Counters since creation (for tools and tests).
    zelUInt32 getUnitsFetched() const { return m_fetched.load(std::memory_order_relaxed); }
    zelUInt32 getUnitsDropped() const { return m_dropped.load(std::memory_order_relaxed); }
    zelUInt32 getUnitsLate() const { return m_late.load(std::memory_order_relaxed); }
    // The stream offset the first unit that sounded was placed at (-1 before one did), and that
    // unit's time: the units before it were dropped.
    zelInt64 getFirstPlacedOffset() const { return m_firstPlaced.load(std::memory_order_acquire); }
    zelInt64 getFirstPlacedTime() const { return m_firstPlacedTime.load(std::memory_order_relaxed); }
    bool isRestartPending() const { return m_restartPending.load(); }

private:
    void report(zelInt64 expected, zelInt64 actual);
    // Sound written at stream offsets [start, end): true when silence lies between it and the
    // sound before (a gap, counted with its length in the run's counts).
    bool noteSound(zelUInt64 start, zelUInt64 end);
    // A timed window at `position`: one that starts before the last one's end starts the
    // output's timeline again, and the stream's places move with its offsets.
    void followWindow(zelUInt64 position, zelUInt32 frames);
    // Adds units lost in a pass to the source's counts and the run's.
    void countLost(zelUInt32 dropped, zelUInt32 late);
    void releaseCurrent();
    // Whether a looping stream's pass has played all its units (driver thread).
    bool passComplete(zelInt64 now) const;
    // A looping stream's pass is kept as it is taken; once whole, the loop plays on from it.
    void keepForLoop(const zelCompositionUnit& unit);
    // Writes the copy from m_loopPos into frames [from, frames) of the window, wrapping at its
    // end while the source loops: the frames written.
    zelUInt32 fillFromLoop(zelUInt32 from, zelUInt32 frames, zelUInt32 voiceCount,
                           const zelUInt32* voiceIds, zelUInt8* const* voiceBuffers);
    zelUInt32 renderLocalLoop(zelUInt64 position, zelUInt32 frames, zelUInt32 voiceCount,
                              const zelUInt32* voiceIds, zelUInt8* const* voiceBuffers);
    void fadeIn(zelUInt32 voiceCount, const zelUInt32* voiceIds, zelUInt8* const* buffers,
                zelUInt32 offset, zelUInt32 frames);
    // Fades the `frames` frames before byte `end` of the window out to silence; with `ramp`, as
    // the last of a ramp that long, the frame before `end` at 1/(ramp+1).
    void fadeOut(zelUInt32 voiceCount, const zelUInt32* voiceIds, zelUInt8* const* buffers,
                 zelUInt32 end, zelUInt32 frames, zelUInt32 ramp = 0) const;
    void writeVoices(zelUInt32 voiceCount, const zelUInt32* voiceIds, zelUInt8* const* buffers,
                     zelUInt32 offset, const zelUInt8* data, zelUInt32 length) const;

    // Not counted: the presentation destroys a source with its node, or by the next frame once
    // the node has gone; a node that replaces it takes it over with its own scene (adoptScene)
    // before the source uses it again. A count would keep the scene, its nodes and so the source
    // itself alive for ever.
    zelScene* m_scene;
    const zelInt32 m_objectId;
    const zelUInt32 m_readerId;
    zelRef<zelComposerInterface> m_composer;
    // A composer newly read: what it dropped before this source came is still to be counted.
    bool m_takeUnreadDrops = false;
    zelCompositionUnit* m_current = nullptr;
    zelInt64 m_next = 0;
    bool m_placed = false; // m_next is the stream's place (a unit placed it)
    // Where the last timed window ended (the output's offset), -1 before one.
    zelInt64 m_windowEnd = -1;
    zelInt64 m_unitTime = 0;
    zelUInt32 m_consumed = 0;
    std::atomic<bool> m_loop{false};
    std::atomic<bool> m_muted{false};
    zelInt64 m_lastReport = 0;
    bool m_reportPending = false;
    std::atomic<bool> m_restartPending{false};
    std::vector<zelARESourceListener*> m_listeners;
    std::atomic<zelUInt32> m_fetched{0};
    std::atomic<zelUInt32> m_dropped{0};
    std::atomic<zelInt64> m_firstPlaced{-1};
    std::atomic<zelInt64> m_firstPlacedTime{0};
    std::atomic<zelUInt32> m_late{0};
    double m_end = 0.0; // where the last unit's sound ends, in engine ms
    bool m_haveEnd = false;
    bool m_gap = false;
    // The stream offset where the sound written last ends (before 0 when it ended before the
    // timeline started again); noSound before any and after a cut.
    static constexpr zelInt64 noSound = std::numeric_limits<zelInt64>::min();
    zelInt64 m_soundEnd = noSound;
    zelInt64 m_fadedOutAt = -1; // the end of sound faded out for want of a unit
    zelUInt32 m_fadeInLeft = 0; // frames of a fade in still to come
    bool m_fadeAtNext = true;   // the next unit placed anew fades in (the first, after a cut)
    bool m_resumed = false;     // moved on by a pause; the first later unit not yet met
    double m_resumedUntil = 0.0; // the stream time up to which that unit may still come
    // A loop's restart asked for: what is left of the stream plays out, and the first unit of
    // the next pass (its times start afresh) follows on from the last one's end.
    bool m_restarting = false;
    bool m_restartHalted = false; // the stream went through its seek since the restart
    zelInt64 m_loopShift = 0;     // ms added to the times of the pass that plays
    bool m_loopFollows = false;   // the unit taken is such a first unit
    double m_passStart = 0.0;     // the time of the pass's first unit (engine ms)
    bool m_passStarted = false;
    // Engine ms at which the last unit was taken; long ago until one is, so a stream that ends
    // without a unit is quiet at once, however soon after the engine's start.
    zelInt64 m_lastUnitAt = std::numeric_limits<zelInt64>::min() / 4;
    // The sound of a looping stream's pass (the output's format) while it fits; once the pass
    // is whole the loop plays from it, m_loopPos frames in.
    std::vector<zelUInt8> m_copy;
    bool m_copyOk = false;
    bool m_localLoop = false;
    std::size_t m_loopPos = 0;
    zelInt64 m_seenShift = 0; // the composer's time shift when the last unit was taken // the stream's sound stopped short of a window since its last unit
};
