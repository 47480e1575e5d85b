#pragma once

#include "client2/engine/zelUserInterface.h"
#include "client2/systems/zelHostListeners.h"
#include "client2/systems/zelMediaPlayerAdapter.h"
#include "control/session/zelFailureText.h"
#include "control/session/zelMediaCommandRunner.h"
#include "control/session/zelPlaybackPolicy.h"
#include "control/session/zelPlayerController.h"
#include "control/zelControlInput.h"
#include "control/zelDisplayWatcher.h"
#include "control/zelDownloadWorker.h"
#include "control/zelScreenSaverInhibitor.h"
#include "control/zelStatisticsDialog.h"
#include "platform/com/zelConnectionPoint.h"
#include "platform/com/zelDispatch.h"
#include "platform/com/zelOle.h"
#include "platform/com/zelPersist.h"
#include "runtime/zelRef.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QTimer;
class zelWinAppSession;
class zelWidgetImpl_activex;
class zelQtSurface;
class zelControlWindow;
namespace zelControlEvents {
class Answer;
class Event;
}

// The player control: coclass MP4Player with its dual interface IMP4Player, its events, its
// persistence ("_cx", "_cy", "SRC"), its window and the engine session behind it.
//
// Threads: every member and every event runs on the thread that created the control (its window
// thread). Engine threads reach it only through zelUserInterface and the listener interfaces,
// which post events to the control's window; a message box is sent (the engine thread waits for
// the answer), shown at once when the engine calls on the window thread. While the control
// waits for its session to finish (a detach, its destruction) sent boxes are answered 0 and the
// other notifications are kept until the wait is over.
//
// The player behind it (the session, the adapter of the attached presentation, the playback
// policy and the media command queue) is the player controller that kemrotool play drives too;
// the control adds its COM members, its window and its events.
class DUD4Udizoz : public zelComImpl<IDispatch, IOleObject, IOleInPlaceObject,
                                     IOleInPlaceActiveObject, IConnectionPointContainer,
                                     IPersistPropertyBag, IPersistStreamInit, IProvideClassInfo2,
                                     zelObjectSafetyImpl, zelNotImplementedOle>,
                   private zelDispatchMembers,
                   public zelUserInterface,
                   private zelPlayerEvents,
                   private zelControlInput::Host,
                   private zelStatisticsReset,
                   private zelMediaCommandPoster,
                   private zelRewindActions {
public:
    DUD4Udizoz();
    ~DUD4Udizoz() override;

    static const zelDispInterface& interfaceDescription();
    static const zelDispInterface& eventDescription();
    static HRESULT create(REFIID iid, void** object);

    HRESULT QueryInterface(REFIID iid, void** object) override;

    // IDispatch
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, UINT* argError) override;

    // IProvideClassInfo2
    HRESULT GetClassInfo(ITypeInfo** out) override;
    HRESULT GetGUID(DWORD kind, GUID* out) override;

    // IConnectionPointContainer
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

    // IOleObject
    HRESULT SetClientSite(IOleClientSite* site) override;
    HRESULT GetClientSite(IOleClientSite** site) override;
    HRESULT Close(DWORD) override;
    HRESULT DoVerb(LONG verb, const zelKeyMessage*, IOleClientSite* site, LONG, QWidget* parent,
                   const zelOleRect* position) override;
    HRESULT SetExtent(DWORD, const zelSize* size) override;
    HRESULT GetExtent(DWORD, zelSize* size) override;
    HRESULT GetMiscStatus(DWORD, DWORD* status) override;

    // IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject
    HRESULT GetWindow(QWidget** widget) override;
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT InPlaceDeactivate() override;
    HRESULT UIDeactivate() override { return S_OK; }
    HRESULT SetObjectRects(const zelOleRect* position, const zelOleRect*) override;
    HRESULT TranslateAccelerator(const zelKeyMessage* key) override;
    HRESULT OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT OnDocWindowActivate(BOOL) override { return S_OK; }

    // IPersist, IPersistPropertyBag, IPersistStreamInit
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT InitNew() override { return S_OK; }
    HRESULT Load(IPropertyBag* bag, IErrorLog* log) override;
    HRESULT Save(IPropertyBag* bag, BOOL, BOOL) override;
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL) override;
    HRESULT GetSizeMax(std::uint64_t* size) override;

    // zelUserInterface, on any thread.
    int messageBox(const char* text, const char* caption, zelInt32 style) override;
    // The engine's text, then the location opened and its cause, in the tool's words.
    int failureBox(const char* text, const char* cause, const char* caption,
                   zelInt32 style) override;
    int statistics(const std::vector<zelChannelStats*>& stats) override;
    int error(zelInt32 code, const char* format, ...) override;
    int status(const char* format, ...) override;
    void log(const char* format, ...) override;
    int storeValue(zelInt32 value) override;

    // Settings the preferences pages change.
    void SetRTPTransportType(int type);
    int GetRTPTransportType() const;
    void SetBufferingTime(float seconds);
    float GetBufferingTime() const;
    void SetPostFilter(int value);
    int GetPostFilter() const;

    // The control's window calls these on the window thread. handleEvent takes the control's own
    // events (true) and lets every other pass (false).
    bool handleEvent(QEvent* event);
    void windowResized(int width, int height);
    void contextMenu(const QPoint& globalPosition);
    // Whether the window shows the logo: nothing has been opened yet (no presenter).
    bool showsLogo() const;

    // Keys and mouse of the control's window and of its surface (also while that shows full
    // screen by itself); true when the event is the control's to keep.
    bool windowInput(QEvent* event);
    // The sent events this file's window handling answers (statistics, full screen); false for
    // every other, and while the control waits for its session (handleEvent answers them 0).
    bool windowEvent(QEvent* event);
    // The engine's statistics, for the statistics window while it exists (any thread).
    int sendStatistics(const std::vector<zelChannelStats*>& stats);

    // The full-screen command (2777). From the window thread it runs at once; from another
    // thread (the engine's full-screen server command) it waits for the window thread, which
    // answers it without switching while the control waits for its session.
    void fullScreenCommand();
    // Asks for full screen on or off: nothing while switching or when the display is already
    // so; otherwise the full-screen command.
    void setFullScreen(bool on);

    // Completes the head command when it was queued before the notification that completes
    // it (newest: the queue's pushedCount at that time); the kind removed, 0 for none. Runs on
    // the window thread: an engine thread that notifies holds the session's stream locks, which
    // the window thread's adapter calls take under the queue's lock.
    int CompleteMediaCommand(unsigned long newest);

private:
    HRESULT invokeMember(const zelDispMember& member, std::vector<zelVariant>& args,
                         VARIANT& result) override;
    zelPropertyList persisted() const;
    void restore(const std::string& name, const zelVariant& value);

    // Opening and closing.
    void LoadSettings();
    void OnCreate();
    void ConfigureDelivery();
    HRESULT OpenSrc();
    HRESULT ServiceDetach();
    HRESULT putSrc(const std::string& text);
    // Waits, dispatching, until the session has finished; notifications are kept meanwhile.
    void waitForSession();

    // Members that need the adapter, under the queue's lock.
    HRESULT playState(LONG& state);
    template <typename Call> HRESULT withAdapter(Call call);

    // Commands and playback.
    HRESULT queueCommand(int kind, double position);
    HRESULT stopNow();
    void runMediaCommand();
    // The run step, posted to the window thread.
    void postMediaCommand() override;
    void postMediaCommandLater(int delayMs) override;
    // zelPlayerEvents, on the engine's threads: posted to the window thread.
    void sceneSize(bool pixelMetric, zelInt32 width, zelInt32 height) override;
    void playState(zelInt32 state, zelInt32 previous, unsigned long completeUpTo) override;
    void endOfStream(bool presentationEnded) override;
    void streamError(zelInt32 code, const std::string& location) override;
    void mediaCondition(zelInt32 code) override;

    // Notifications.
    // Hands the event to the window thread (dropped once the window has gone).
    void post(std::unique_ptr<zelControlEvents::Event> event);
    void fire(DISPID id, const std::vector<zelVariant>& args);
    void statusOnWindowThread(const std::string& text);
    void onMessage(zelControlEvents::Event& event);
    int showMessageBox(const std::string& text, const std::string& caption, int style);
    void answerPendingBoxes();
    bool onWindowThread() const;
    HRESULT doMenuCommand(LONG command);
    void onCommand(int id);
    // Display modes and the statistics window (DUD4UdizozWindow.cpp).
    void toggleFullScreen();
    void togglePip();
    void showStatisticsDialog(bool show);
    void refreshStatistics(const std::vector<zelChannelStats*>* stats);
    void displayChanged();
    // The scene's own size: the window takes it once the display is windowed (a size the scene
    // only prefers, while windowed only).
    void contentSize(int width, int height, bool preferred = false);
    void watchDisplay();
    // The automatic rewind: a look at the presentation's streams every few milliseconds, while
    // the rewind is on and the presentation plays (a still scene, a pause or a stop wait for
    // nothing; the play state that follows starts the looks again).
    void watchPlayback();
    void followPlayback();
    void stepPlayback();
    void sayHowItSounds();
    // zelRewindActions: the stop goes through the command queue, and the play after it comes
    // from the stopped state's handler when AutoStart is on.
    int stopForRewind(zelMediaPlayerAdapter& adapter) override;
    void playAfterRewind(zelMediaPlayerAdapter&) override {}
    // zelControlInput::Host
    zelControlKeyRouter::Display display() const override;
    void fullScreenCommand(bool posted) override;
    void leavePipAndClose() override;
    void pointerEvent(const zelEvent& event) override;
    void applyCursor() override;
    void passHeldMoveLater(int delayMs) override;
    zelInt64 nowMs() override;
    // zelStatisticsReset
    void resetStatistics() override;

    HRESULT frameGeometry(const std::string& text);
    HRESULT applyRegionImageFile();
    QWidget* topLevel() const;

    // Downloads (the worker's messages arrive on the window thread).
    HRESULT downloadAndPlay(const std::string& url, bool temporary, const std::string& localName);
    void onDownloadMessage(zelControlEvents::Event& event);
    // Stops a running download and removes its temporary copy; at destruction.
    void stopDownload();
    // The dialogs of the open, download and preferences commands.
    void runUrlDialog(int command);
    void runPreferences();

    zelConnectionPoint m_events;
    zelConnectionPoint m_propertyNotify;
    zelComPtr<IOleClientSite> m_site;
    zelComPtr<IOleInPlaceSite> m_inPlaceSite;
    zelComPtr<IOleInPlaceFrame> m_frame;
    zelComPtr<IOleInPlaceUIWindow> m_document;
    zelSize m_extent = {5080, 5080};

    // Properties.
    std::string m_src;
    std::string m_regionImageFile;
    std::string m_regionTransparentColor = "#000000";
    LONG m_menuItems = 1;
    bool m_autoStart = true;
    bool m_autoRewind = false;
    // The last play state told was playing (the window thread's).
    bool m_playing = false;
    bool m_pip = false;
    std::atomic<bool> m_pixelMetric{false};
    std::atomic<zelUInt32> m_progressPos{0};
    std::string m_frameGeometry;

    // Engine side.
    std::thread::id m_windowThread;
    QPointer<zelControlWindow> m_window;
    std::mutex m_windowMutex; // guards posting to m_window against its end
    zelQtSurface* m_surface = nullptr;
    std::unique_ptr<zelWidgetImpl_activex> m_widget;
    // The player's session as the window's session (its display modes), made and ended by the
    // player controller.
    zelRef<zelWinAppSession> m_session;
    std::string m_tempFile;
    std::unique_ptr<zelDownloadWorker> m_download;
    zelDownloadProgress m_downloadProgress;
    bool m_open = false;
    // The location of the open and the causes the engine told of it, for the failures' texts.
    zelFailureCauses m_failures;
    bool m_deactivating = false; // InPlaceDeactivate is waiting for the session
    int m_transportType = 1;
    float m_bufferingTime = 5.0f;

    // Notification state.
    bool m_srcChangePending = false;
    bool m_deferredFullScreen = false;
    bool m_rewindPending = false;
    bool m_retryScheduled = false;
    bool m_soundTold = false; // the note on the sound's output was said
    int m_soundLooks = 0;     // looks made for it alone, the rewind off
    // The looks' timer, a child of the window (gone with it); started and stopped by
    // followPlayback.
    QPointer<QTimer> m_playbackLooks;

    // Waiting for the session: sent boxes are answered 0, the rest kept for later.
    std::atomic<bool> m_answerBoxesZero{false};
    bool m_deferring = false;
    std::vector<std::unique_ptr<QEvent>> m_deferred;
    std::mutex m_pendingMutex;
    std::vector<std::weak_ptr<zelControlEvents::Answer>> m_pendingBoxes;

    // Window pieces.
    zelControlInput m_input{*this};
    QPointer<zelStatisticsDialog> m_statistics;
    std::atomic<bool> m_statisticsShown{false};
    std::unique_ptr<zelScreenSaverInhibitor> m_screenSaver;
    std::unique_ptr<zelDisplayWatcher> m_displayWatcher;
    // Picture-in-picture: the window's place before it, and the ancestors it hid.
    QPointer<QWidget> m_pipParent;
    QRect m_pipGeometry;
    std::vector<QPointer<QWidget>> m_pipHidden;

    // The player: its session, the adapter of the attached presentation, the automatic rewind
    // (stepped on the window thread, stopping through the command queue) and the commands.
    zelPlayerController m_player{*this, *this, playerOptions()};
    zelPlayerController::Options playerOptions();
};

template <typename Call> HRESULT DUD4Udizoz::withAdapter(Call call)
{
    return m_player.commands().withAdapter(
        [&](zelMediaPlayerAdapter& adapter) -> HRESULT { return call(adapter); },
        static_cast<HRESULT>(E_FAIL));
}
