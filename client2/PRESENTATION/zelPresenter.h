#pragma once

#include "client2/PRESENTATION/zelPresenterSession.h"
#include "client2/PRESENTATION/zelRenderMaps.h"
#include "client2/scene/zelSceneSession.h"
#include "runtime/zelMutex.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class zelAudioRenderer;
class zelDisplayVisitor;
class zelGraphicsEngine;
class zelInline;
class zelThread;
class zelThreadSignal;
class zelUserInterface;

// The render front end: its thread "presenter" draws the root Inline's scene once per frame
// period (or at once when a visual composer wakes it), then advances the scene time of the whole
// application session. While a frame changes nothing and the session's scenes do not follow the
// time (a still scene), it looks four times a second only; a picture, a scene command, a pointer
// event, a size change or a redraw asked ends such a wait at once. It owns the display visitor and
// the render maps, carries out output-size changes, full-screen switches and the recovery of a lost
// device, and frees a destroyed node's render resources.
//
// Locks: every frame takes the global scene lock, then the presenter lock. Mode and device
// changes from the window's thread, and a render state reset, take both in that order too (they
// are recursive, so a lost device met inside a frame is recovered there): they empty the render
// maps, whose entries a node that goes frees under the scene lock alone. A full-screen switch
// holds both while the widget changes, so it is made on the widget's own thread: from another,
// it would wait for that thread with both held, and a pointer event there waits for the scene
// lock. A new output size is the render thread's to carry out while it runs (a size told from
// another thread wakes it): the frame that meets it releases the old device under both locks
// and makes the new one under the presenter lock alone, out of the scene lock. Recovery retries
// stop with the presenter, so a device that never comes back cannot hold shutdown.
class zelPresenter : public zelPresenterHook, public zelFrameWakeup {
public:
    // Results.
    static constexpr int kNoDisplayVisitor = 10004;
    static constexpr int kNoRenderThread = 10006;

    zelPresenter();
    // Stops the thread (polling every 300 ms until it has ended), then frees what it owns.
    ~zelPresenter() override;
    zelPresenter(const zelPresenter&) = delete;
    zelPresenter& operator=(const zelPresenter&) = delete;

    virtual bool isFullScreen();

    int setGraphicsEngine(zelGraphicsEngine* engine);
    int setAudioRenderer(zelAudioRenderer* audio);
    void setUserInterface(zelUserInterface* userInterface) { m_userInterface = userInterface; }
    void setSession(zelPresenterSession* session) { m_session = session; }
    // 0; 10004 without a display visitor, 10006 without a render thread object.
    int init();
    // Starts the render thread: 0, 20014 when it already runs, 20013 when it cannot start.
    int start();
    // The loop ends at its next check; device recovery gives up, here and in the engine.
    void stop();
    void wakeUp() override;
    void pictureChanged() override { requestRedraw(); }
    void pictureDue(zelInt64 time) override { m_pictureDue.store(time); }

    void setRootInline(zelInline* root) { m_rootInline = root; }
    zelInline* getRootInline() const { return m_rootInline; }
    zelGraphicsEngine* getGraphicsEngine() const { return m_engine; }
    // Held by every frame and by size, mode and device changes, after the scene lock.
    zelMutex& getLock() { return m_lock; }
    zelRenderMaps* getRenderMaps() { return &m_renderMaps; }
    zelDisplayVisitor* getDisplayVisitor() const { return m_visitor.get(); }

    // Draws a frame and ticks the scene time.
    void renderFrame();
    // The frame loop draws a frame only when something may have changed since the last one
    // drawn: a picture (wakeUp), a field of the scene, a node gone, the root, a size, mode or
    // device change, a pointer event, or this request. Otherwise it only ticks the scene time.
    void requestRedraw();
    // Every frame period shows a frame, changed or not (frame captures read each frame back): an
    // unchanged one is shown again from the engine where it still holds it, else drawn again.
    void setDrawUnchanged(bool on) { m_drawUnchanged.store(on); }
    // Whether the frame loop showed a frame in its last tick, drawn or shown again (its frame
    // observers see every tick).
    bool lastFrameDrawn() const { return m_lastDrawn.load(); }
    // Whether the last frame drawn held the scene back, its output not yet of the size the
    // scene wants (it drew the scene's sounds only).
    bool lastFrameHeldBack() const { return m_heldBack.load(); }
    // Whether the frame loop waits the longer idle period after its last tick.
    bool idle() const { return m_idle.load(); }
    // The wait between two ticks of a presenter with nothing to do.
    static constexpr zelInt64 kIdleWaitMs = 250;
    // The output takes the new size: from another thread while the render thread runs, that
    // thread carries it out at once (following the widget's own size where it tells one);
    // otherwise here.
    void resize(zelInt32 width, zelInt32 height);
    // No arguments: the engine is re-made on its own widget and mode.
    void resetDevice();
    void enterFullScreenMode();
    void enterWindowedMode();
    void toggleFullScreen();
    void resetRenderState();
    void resetViewportState();
    void setDisplaySize(bool fixed, zelInt32 width, zelInt32 height);
    void setUseOverlay(bool on);
    bool getUseOverlay() const;
    bool sceneHasSize() const;
    // Frees every render resource the node has, in the maps and the engines. No lock: nodes are
    // destroyed under the global scene lock, so the render thread is not drawing them.
    void releaseNode(const zelNode* node) override;
    // The same, but a sound the node played is parked till the next frame is drawn: a node
    // drawn in its place that plays the same media carries it on (a seek applies the scene's
    // first unit again, replacing its nodes or the whole scene), and the sound never breaks.
    void releaseDestroyedNode(const zelNode* node) override;
    void setSpareFlag(bool flag) { m_spareFlag = flag; }

    // The render thread's body, given the presenter.
    static unsigned frameLoop(void* presenter);
    // The render thread's entry: the frame loop, in the system's real-time round where the
    // process may put a thread there.
    static unsigned renderThread(void* presenter);

    // Seams for the frame loop's timing: the clock the loop measures frames with (the engine
    // clock by default) and the wait between frames (the wake-up signal by default).
    void setClock(std::function<zelInt64()> now) { m_now = std::move(now); }
    void setFrameWait(std::function<void(zelInt32 milliseconds)> wait) { m_wait = std::move(wait); }
    // Recovery: the pause between attempts (1000 ms) and how many attempts before the presenter
    // gives up and tells the user interface.
    void setRecoveryPolicy(zelInt32 intervalMs, zelInt32 attempts) {
        m_retryIntervalMs = intervalMs;
        m_retryAttempts = attempts;
    }

    // Whether the render thread runs in the system's real-time round (it asks as it starts).
    bool inRealTime() const { return m_realTime.load(); }

    bool isRunning() const { return m_running.load(); }
    zelInt32 getFrameCounter() const { return m_frameCounter.load(); }
    // The clock's time when the frame being drawn (or the last one drawn) took the scene: what
    // it shows is the scene as it stood then.
    zelInt64 frameStartedAt() const { return m_frameStartedAt.load(); }
    // Read by the frame thread while a resize on the control's thread sets them.
    zelInt32 getOutputWidth() const { return m_outputWidth.load(std::memory_order_relaxed); }
    zelInt32 getOutputHeight() const { return m_outputHeight.load(std::memory_order_relaxed); }
    // Recoveries that gave up since construction.
    zelInt32 getFailedRecoveries() const { return m_failedRecoveries.load(); }

private:
    void releaseNodeResources(const zelNode* node, bool parkAudio);
    void releaseGraphics();
    // After a switch between full screen and the window: the scene is drawn again.
    void redrawAfterSwitch();
    void clearToBlack();
    // Every engine use outside the frame loop ends with this: the render thread draws next.
    void releaseEngineThread();
    zelInt64 now();
    // The loop's wait after a frame that ended at `now` and took `drawing`: longer where its
    // next frame would still be drawn when the active stream's next picture is due.
    zelInt64 waitBesidePicture(zelInt64 now, zelInt64 drawing, zelInt64 wait) const;
    // Re-initialises until it works, the presenter stops or the attempts run out; false then.
    bool retryInit(const std::function<bool()>& init);
    // Sleeps in short steps, ending early when the presenter stops.
    void pause(zelInt32 milliseconds);
    bool stopping() const;
    // A frame: drawn when asked (always) or when something changed, then the tick. fromLoop:
    // run by the frame loop, which holds no lock between frames.
    void runFrame(bool always, bool fromLoop);
    // The drawing area's new size, when the output is to change before this frame is drawn (the
    // presenter lock held): in the window, a widget whose size changed since the last frame, or
    // a size asked from another thread, so that the first frame after the change is drawn at
    // the new size, whenever the resize the window system tells reaches the presenter; full
    // screen, the picture's size. The output takes it at once.
    bool takeNewSize(zelInt32& width, zelInt32& height);
    // Releases the graphics resources and makes the engine anew with a drawing area of width x
    // height (in full screen, the picture's, scaled onto the screen); the next frames draw.
    // Called with the presenter lock held, and the scene lock too where outOfSceneLock (each
    // held once, by the frame loop): the new device is then made with the scene lock let go,
    // and both are held again on return.
    void remakeEngine(zelInt32 width, zelInt32 height, bool outOfSceneLock);
    // Something asked for a frame from outside the frame loop: an idle wait ends now.
    void nudge();

    std::unique_ptr<zelDisplayVisitor> m_visitor;
    zelUInt32 m_frameRate = 15;
    std::unique_ptr<zelThread> m_thread;
    zelMutexObj m_lock;
    zelInline* m_rootInline = nullptr;
    zelGraphicsEngine* m_engine = nullptr;
    zelAudioRenderer* m_audio = nullptr;
    zelUserInterface* m_userInterface = nullptr;
    std::atomic<zelInt32> m_outputWidth{0};
    std::atomic<zelInt32> m_outputHeight{0};
    // A size asked from another thread for the render thread to make the device for (width in
    // the high half, height in the low one; 0 for none).
    std::atomic<zelUInt64> m_askedSize{0};
    // The widget's size as the last frame found it (render thread).
    zelInt32 m_widgetWidth = 0;
    zelInt32 m_widgetHeight = 0;
    // Full screen, the drawing area the picture asked for; 0 while it is the widget's (under
    // the presenter lock).
    zelInt32 m_fullScreenWidth = 0;
    zelInt32 m_fullScreenHeight = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_spareFlag{false};
    zelPresenterSession* m_session = nullptr;
    zelRenderMaps m_renderMaps;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_realTime{false};
    std::atomic<std::thread::id> m_renderThreadId{};
    std::unique_ptr<zelThreadSignal> m_wakeUp;
    zelInt32 m_frameModulus = 30;
    std::atomic<zelInt32> m_frameCounter{0};
    std::atomic<zelInt64> m_frameStartedAt{0};
    std::atomic<bool> m_modeSwitch{false};
    std::atomic<bool> m_redraw{true};
    std::atomic<bool> m_drawUnchanged{false};
    std::atomic<bool> m_lastDrawn{false};
    std::atomic<bool> m_heldBack{false};
    std::atomic<bool> m_idle{false};
    // When the active stream's next picture is due (0: none told).
    std::atomic<zelInt64> m_pictureDue{0};
    // What the last frame drawn saw: the scene's change count and its root.
    zelUInt32 m_drawnChanges = 0;
    const zelInline* m_drawnRoot = nullptr;
    zelInt64 m_drawnAt = 0;
    static constexpr zelInt32 kSettleFrames = 15;
    std::atomic<zelInt32> m_settleFrames{0};
    static constexpr zelInt64 kRedrawAtLeastMs = 1000;
    bool m_useOverlay = false;

    std::function<zelInt64()> m_now;
    std::function<void(zelInt32)> m_wait;
    zelInt32 m_retryIntervalMs = 1000;
    zelInt32 m_retryAttempts = 30;
    std::atomic<zelInt32> m_failedRecoveries{0};
};
