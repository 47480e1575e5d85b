#pragma once

// The frames of `kemrotool play`: counted as the presenter shows them, and read back and named
// by presentation time for --frames, with the last one saved off screen.

#include "client2/are/zelARECounters.h"
#include "runtime/zelTypes.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class zelClientAppSession;
class zelDecodeStageBase;
class zelEsChannel;

namespace kemroplay {

class FrameCapture {
public:
    // `framesDir` empty: frames are counted, not kept; `everyMs` between named frames;
    // `slowFramesMs` holds the presenter that much longer after each frame.
    FrameCapture(zelClientAppSession& session, std::string framesDir, zelInt64 everyMs,
                 zelInt64 slowFramesMs);

    // Starts watching the session's presenter (after the open made it).
    void start(bool window);
    // Each channel of the presentation as the run's loop looks at them, then the end of a look:
    // the scene stream's time line gives the presentation's time 0.
    void seeChannel(zelEsChannel& channel);
    void endLook();
    // Writes the frames named since the last call.
    void writeCaptures();
    // The end of the run: the last frame read back (off screen), the names up to the end given.
    // `betweenFrames` runs as the frames stop being watched, with the presenter between two
    // frames: every frame drawn until then has been seen.
    void finish(bool window, const std::function<void()>& betweenFrames = nullptr);
    // Saves the last frame off screen, as last-frame.png in the frames' folder, else in the
    // user's cache folder ($XDG_CACHE_HOME/Kemro or ~/.cache/Kemro), and says where on standard
    // error.
    void saveLast(bool window);
    // Keeps, for each frame shown, the engine clock's time just after it was presented (once its
    // pixels are finished and read back, before the scene time advances), the time it took the
    // scene at, and its mean brightness (each frame is read back).
    void keepTimes() { m_keepTimes.store(true); }
    // Writes the frames' times and the sound's device blocks, one a line:
    //   frame PRESENTED_MS STARTED_MS BRIGHTNESS     device MS FIRST_FRAME FRAMES
    bool writeTimes(const std::string& path,
                    const std::vector<zel::are::DeviceBlock>& blocks) const;

    zelInt32 presented() const { return m_presented.load(); }
    // Steady milliseconds of the first frame shown, -1 before.
    zelInt64 firstFrameAt() const { return m_firstFrameAt.load(); }
    // The engine time of the presentation's time 0 (its scene stream's); false before it is known.
    bool origin(zelInt64& engineMs) const {
        engineMs = m_origin.load();
        return engineMs != unknownOrigin;
    }
    // The presentation's time (ms) as frames are named: on the scene stream's time line once
    // known, else since the first frame; -1 before the first frame.
    zelInt64 presentationMs(zelInt64 nowMs) const;
    // The run ends at presentation time `ms` (--seconds): no frame is named after it, however
    // long the run takes to stop watching the presenter.
    void endAt(zelInt64 ms) { m_endAt.store(ms); }

private:
    struct Capture {
        zelInt64 ms = 0;
        zelInt32 width = 0;
        zelInt32 height = 0;
        std::shared_ptr<const std::vector<zelUInt8>> rgba;
    };
    static constexpr zelInt64 unknownOrigin = std::numeric_limits<zelInt64>::min();

    void observe();

    bool m_finished = false;
    bool m_window = false;
    // The render thread's: whether the window's first frame was looked at.
    bool m_windowChecked = false;

    zelClientAppSession& m_session;
    const std::string m_framesDir;
    const zelInt64 m_everyMs;
    const zelInt64 m_slowFramesMs;
    struct Shown {
        double presentedMs;
        zelInt64 startedMs;
        double brightness;
    };
    std::atomic<bool> m_keepTimes{false};
    mutable std::mutex m_timesLock;
    std::vector<Shown> m_times;
    std::atomic<zelInt64> m_firstFrameAt{-1};
    std::atomic<zelInt32> m_presented{0};
    // Where the presentation's time 0 lies on the engine clock: the scene stream's media base,
    // taken once, when the run's loop first sees it. Frames are named and taken on this line, so
    // that the frame named T shows the scene as the presenter drew it at presentation time T,
    // however late the machine lets the run's loop or the files come.
    std::atomic<zelInt64> m_origin{unknownOrigin};
    // The scene stream's stage, while the run's loop sees its channel: a frame drawn before the
    // stage took a unit that was due shows the scene from before that unit, whatever the clock.
    std::atomic<const zelDecodeStageBase*> m_sceneStage{nullptr};
    bool m_sceneStageSeen = false;
    std::mutex m_mutex;
    std::deque<Capture> m_captures;
    zelInt64 m_nextCapture = 0;
    std::atomic<zelInt64> m_endAt{std::numeric_limits<zelInt64>::max()};
    // The frame drawn last, held until the next one tells until when it was shown: each name T
    // is given the last frame that took the scene at or before T (the first frame also stands
    // for the times before it).
    Capture m_held;
    bool m_holding = false;
    // The last frame is read back once, from the first frame drawn after the run asks for it.
    std::atomic<bool> m_lastWanted{false};
    std::condition_variable m_lastTaken;
    Capture m_last;
    // Names that share one frame share its file: the first is written, the others are links.
    std::shared_ptr<const std::vector<zelUInt8>> m_lastWritten;
    std::string m_lastWrittenPath;
};

} // namespace kemroplay
