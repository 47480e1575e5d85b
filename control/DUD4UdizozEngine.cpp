#include "control/DUD4Udizoz.h"

#include "client2/systems/zelClientAppSession.h"
#include "client2/systems/zelClientSession.h"
#include "control/engine/zelPlayerServices.h"
#include "control/session/zelSoundNote.h"
#include "control/zelWinAppSession.h"
#include "control/zelControlEvents.h"
#include "control/zelControlMessageBox.h"
#include "control/zelControlPostFilter.h"
#include "control/zelControlSettings.h"
#include "control/zelControlWindow.h"
#include "control/zelPlayerControlIds.h"
#include "control/zelWidgetImpl_activex.h"
#include "runtime/zelTraceRegistry.h"
#include "runtime/zelUrl.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// The control's engine side: its session, opening and closing, the engine's notifications
// turned into events on the window thread, and the media command queue's run step.

namespace {

using zelControlEvents::Event;
namespace ev = zelControlEvents;

// How often the automatic rewind looks at the presentation's streams.
constexpr int playbackLookMs = 20;
// The looks for the note on the sound's output when nothing else looks: ten seconds' worth.
constexpr int soundLooks = 10000 / playbackLookMs;

std::string format(const char* fmt, va_list args)
{
    if (!fmt)
        return std::string();
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (length <= 0)
        return std::string();
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

LONG playStateOf(zelInt32 adapterState)
{
    switch (adapterState) {
    case zelMediaPlayerAdapter::stateStopped:
        return KPC_PLAY_STATE_STOPPED;
    case zelMediaPlayerAdapter::statePaused:
        return KPC_PLAY_STATE_PAUSED;
    case zelMediaPlayerAdapter::statePlaying:
        return KPC_PLAY_STATE_PLAYING;
    default:
        return KPC_PLAY_STATE_UNKNOWN;
    }
}

std::unique_ptr<Event> make(ev::Type type, int a = 0, int b = 0, std::string text = std::string())
{
    auto event = std::make_unique<Event>(type);
    event->a = a;
    event->b = b;
    event->text = std::move(text);
    return event;
}

} // namespace

DUD4Udizoz::DUD4Udizoz()
    : zelDispatchMembers(interfaceDescription()), m_events(this, DIID__IMP4PlayerEvents),
      m_propertyNotify(this, IID_IPropertyNotifySink), m_windowThread(std::this_thread::get_id())
{
    // The trace configuration file is optional: its absence is news only to one who traces.
    getTraceRegistry()->setAnnounceMissing(std::getenv("KEMRO_TRACE") != nullptr);
    LoadSettings();
}

DUD4Udizoz::~DUD4Udizoz()
{
    stopDownload();
    // Nothing the engine sends from now on waits for an answer.
    m_answerBoxesZero.store(true);
    answerPendingBoxes();
    m_frame.reset();
    m_document.reset();
    if (m_session) {
        m_session->close(true);
        waitForSession();
        // The process-wide delivery settings must not keep this control as their interface.
        m_player.forgetOuterUserInterface();
        m_session->setFullScreenHandler(nullptr);
        // The session ends with the controller's reference, after the adapter.
        m_session = nullptr;
        m_player.endSession();
    }
    {
        const std::lock_guard<std::mutex> guard(m_windowMutex);
        if (m_window)
            m_window->detachControl();
    }
    m_widget.reset();
    QWidget* window = m_window.data();
    {
        const std::lock_guard<std::mutex> guard(m_windowMutex);
        m_window = nullptr;
    }
    delete window;
    m_events.unadviseAll();
    m_propertyNotify.unadviseAll();
    // Nothing else would remove a temporary copy this control played.
    if (!m_tempFile.empty())
        ::unlink(m_tempFile.c_str());
}

bool DUD4Udizoz::onWindowThread() const { return std::this_thread::get_id() == m_windowThread; }

// --- Settings -----------------------------------------------------------------------------

void DUD4Udizoz::LoadSettings()
{
    const zelControlSettings::Delivery delivery = zelControlSettings::readDelivery();
    m_transportType = delivery.transportType;
    m_bufferingTime = delivery.bufferingTime;
}

zelPlayerController::Options DUD4Udizoz::playerOptions()
{
    zelPlayerController::Options options;
    // The automatic rewind goes on while the control plays, stopping through the command queue;
    // the stopped state's handler plays again when AutoStart is on.
    options.loops = zelPlaybackPolicy::endless;
    options.rewind = this;
    options.adapterOnAttach = true;
    options.autoStart = m_autoStart;
    return options;
}

void DUD4Udizoz::ConfigureDelivery()
{
    zelPlayerController::Delivery delivery;
    delivery.outerUserInterface = this;
    delivery.identify = true;
    delivery.transportType = m_transportType == 2 ? 2 : 1;
    delivery.bufferingTime = m_bufferingTime;
    m_player.configureDelivery(delivery);
}

void DUD4Udizoz::SetRTPTransportType(int type)
{
    m_transportType = type;
    if (!zelControlSettings::writeTransportType(type))
        return;
    m_player.setTransportType(type);
}

int DUD4Udizoz::GetRTPTransportType() const { return m_player.transportType(); }

void DUD4Udizoz::SetBufferingTime(float seconds)
{
    m_bufferingTime = seconds;
    if (!zelControlSettings::writeBufferingTime(seconds))
        return;
    m_player.setBufferingTime(seconds);
}

float DUD4Udizoz::GetBufferingTime() const { return m_player.bufferingTime(); }

void DUD4Udizoz::SetPostFilter(int value) { zelControlPostFilter::set(value); }

int DUD4Udizoz::GetPostFilter() const { return zelControlPostFilter::get(); }

// --- Window creation, opening and closing ---------------------------------------------------

void DUD4Udizoz::OnCreate()
{
    if (!m_widget) {
        m_surface = new zelQtSurface(m_window);
        m_window->setSurface(m_surface);
        m_surface->show();
        m_widget = std::make_unique<zelWidgetImpl_activex>(m_surface);
    }
    if (!m_session) {
        zelRef<zelWinAppSession> session =
            m_player.createSession<zelWinAppSession>(m_widget.get(), this);
        if (!session)
            return;
        m_session = std::move(session);
        // The engine's full-screen requests (a server command) go the way of the window's own.
        m_session->setFullScreenHandler([this] { fullScreenCommand(); });
        ConfigureDelivery();
        OpenSrc();
        if (!m_regionImageFile.empty())
            applyRegionImageFile();
    } else {
        m_session->setWidget(m_widget.get());
    }
}

HRESULT DUD4Udizoz::OpenSrc()
{
    if (m_open)
        return E_FAIL;
    if (!m_session || m_src.empty())
        return S_OK;
    std::string name = m_src;
    auto cut = name.rfind('/');
    if (cut == std::string::npos)
        cut = name.rfind('\\');
    if (cut != std::string::npos)
        name = name.substr(cut + 1);
    status("Opening %s", name.c_str());
    m_failures.begin(m_src);
    // The control trusts no data: URL the program guide has not announced.
    if (m_player.open(m_src) != 0) {
        status("");
        return E_FAIL;
    }
    m_open = true;
    return S_OK;
}

void DUD4Udizoz::waitForSession()
{
    // Sent boxes are answered 0 meanwhile, and the other notifications kept for after the
    // wait: the engine thread that sends one may be what the session waits for.
    const bool answering = m_answerBoxesZero.exchange(true);
    answerPendingBoxes();
    m_deferring = true;
    if (!m_session->isFinished()) {
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(100);
        QObject::connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
            if (m_session->isFinished())
                loop.quit();
        });
        poll.start();
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    m_deferring = false;
    m_answerBoxesZero.store(answering);
    std::vector<std::unique_ptr<QEvent>> kept;
    kept.swap(m_deferred);
    const std::lock_guard<std::mutex> guard(m_windowMutex);
    for (auto& event : kept)
        if (m_window)
            QCoreApplication::postEvent(m_window, event.release());
}

HRESULT DUD4Udizoz::ServiceDetach()
{
    HRESULT result = S_OK;
    if (m_session && m_open) {
        m_session->close(false);
        status("Closing the current MPEG-4 presentation. Please wait...");
        const zelInt32 cursor = m_widget ? m_widget->getCursor() : 0;
        if (m_widget)
            m_widget->setCursor(2);
        waitForSession();
        if (m_widget)
            m_widget->setCursor(cursor);
        status("");
        m_open = false;
        m_playing = false;
        followPlayback();
    }
    if (!m_tempFile.empty()) {
        ::unlink(m_tempFile.c_str());
        m_tempFile.clear();
    }
    return result;
}

HRESULT DUD4Udizoz::putSrc(const std::string& text)
{
    // The surface, hidden while the logo shows, shows what is opened, whichever way it came
    // (the property, the open dialogs, a finished download).
    if (m_surface && !text.empty())
        m_surface->show();
    const std::string old = m_src;
    ServiceDetach();
    m_src = text.empty() ? std::string() : zelUrl(text.c_str()).getUrl().getText();
    const HRESULT hr = m_src.empty() ? S_OK : OpenSrc();
    if (m_window && m_session) {
        std::unique_ptr<Event> change = make(ev::srcChange, 0, 0, m_src);
        change->caption = old;
        if (m_download)
            change->third = m_download->getSourceUrl(); // a finished download plays
        post(std::move(change));
    }
    return hr;
}

// --- Notifications from the engine -----------------------------------------------------------

void DUD4Udizoz::post(std::unique_ptr<Event> event)
{
    const std::lock_guard<std::mutex> guard(m_windowMutex);
    // Qt's queue owns a posted event.
    if (m_window)
        QCoreApplication::postEvent(m_window, event.release());
}

void DUD4Udizoz::answerPendingBoxes()
{
    std::vector<std::weak_ptr<ev::Answer>> pending;
    {
        const std::lock_guard<std::mutex> guard(m_pendingMutex);
        pending.swap(m_pendingBoxes);
    }
    for (auto& weak : pending)
        if (auto answer = weak.lock())
            answer->set(0);
}

int DUD4Udizoz::messageBox(const char* text, const char* caption, zelInt32 style)
{
    const std::string body = text ? text : "";
    const std::string title = caption ? caption : kPlayerProductName;
    // A box before the presentation attached tells why the open failed: the status bar says
    // so too, instead of the open it began with.
    if (!m_player.attached() && !m_answerBoxesZero.load())
        status("%s", body.c_str());
    if (onWindowThread())
        return m_answerBoxesZero.load() || !m_window ? 0 : showMessageBox(body, title, style);
    auto answer = std::make_shared<ev::Answer>();
    {
        const std::lock_guard<std::mutex> guard(m_windowMutex);
        if (!m_window || m_answerBoxesZero.load())
            return 0;
        {
            const std::lock_guard<std::mutex> pending(m_pendingMutex);
            m_pendingBoxes.push_back(answer);
        }
        std::unique_ptr<Event> event = make(ev::messageBox, 0, style, body);
        event->caption = title;
        event->answer = answer;
        QCoreApplication::postEvent(m_window, event.release());
    }
    return answer->wait();
}

int DUD4Udizoz::failureBox(const char* text, const char* cause, const char* caption,
                           zelInt32 style)
{
    const std::string own = cause ? cause : "";
    m_failures.note(own);
    return messageBox(m_failures.describe(text ? text : "", own).c_str(), caption, style);
}

int DUD4Udizoz::showMessageBox(const std::string& text, const std::string& caption, int style)
{
    const int answer = zelControlMessageBox::showMessageBox(
        m_window ? m_window->window() : nullptr, QString::fromStdString(text),
        QString::fromStdString(caption), zelControlMessageBox::windowsStyle(static_cast<zelUInt32>(style)));
    return zelControlMessageBox::askAnswer(answer);
}

int DUD4Udizoz::statistics(const std::vector<zelChannelStats*>& stats)
{
    return sendStatistics(stats);
}

int DUD4Udizoz::error(zelInt32 code, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const std::string text = format(fmt, args);
    va_end(args);
    const std::lock_guard<std::mutex> guard(m_windowMutex);
    if (!m_window)
        return 1;
    std::unique_ptr<Event> event = make(ev::error, code, 0, text);
    QCoreApplication::postEvent(m_window, event.release());
    return 0;
}

int DUD4Udizoz::status(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const std::string text = format(fmt, args);
    va_end(args);
    if (onWindowThread() && m_frame) {
        const std::u16string wide = zelUtf8ToUtf16(text);
        m_frame->SetStatusText(wide.c_str());
    }
    // From another thread the frame hears of it on the window thread.
    post(make(ev::statusText, onWindowThread() ? 1 : 0, 0, text));
    return 0;
}

void DUD4Udizoz::log(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const std::string text = format(fmt, args);
    va_end(args);
    post(make(ev::logText, 0, 0, text));
}

int DUD4Udizoz::storeValue(zelInt32 value)
{
    m_progressPos.store(static_cast<zelUInt32>(value));
    return 0;
}

void DUD4Udizoz::sceneSize(bool pixelMetric, zelInt32 width, zelInt32 height)
{
    m_pixelMetric.store(pixelMetric);
    if (width > 0 && height > 0) {
        // The window takes the scene's size: a scene in pixel metrics is drawn at that size
        // only; one in meter metrics starts at it and follows the window afterwards (its size
        // is not worth leaving full screen for).
        std::unique_ptr<Event> content = make(ev::contentSize, width, height);
        content->number = pixelMetric ? 0 : 1;
        post(std::move(content));
        post(make(ev::visualSize, pixelMetric ? 1 : 0, (width & 0xFFFF) | (height << 16)));
    } else {
        const int clientWidth = m_widget ? m_widget->clientWidth() : 0;
        const int clientHeight = m_widget ? m_widget->clientHeight() : 0;
        post(make(ev::visualSize, 0, (clientWidth & 0xFFFF) | (clientHeight << 16)));
    }
}

void DUD4Udizoz::playState(zelInt32 state, zelInt32 previous, unsigned long completeUpTo)
{
    // The completion comes first: the play-state handler may queue a play (the rewind), which
    // this notification must not complete.
    std::unique_ptr<Event> complete = make(ev::completeCommand);
    complete->number = completeUpTo;
    post(std::move(complete));
    post(make(ev::playState, playStateOf(state), playStateOf(previous)));
}

void DUD4Udizoz::endOfStream(bool presentationEnded)
{
    // One event for each end of the presentation, with its last main stream's end (the policy
    // hears every end, and rewinds once the main streams have ended).
    if (presentationEnded)
        post(make(ev::endOfStream));
}

void DUD4Udizoz::streamError(zelInt32, const std::string&)
{
    error(1, "%s", m_failures.describe("Media Player Adapter Error").c_str());
}

void DUD4Udizoz::mediaCondition(zelInt32 code) { post(make(ev::mediaCondition, 0, code)); }

// --- The window thread's handlers ------------------------------------------------------------

bool DUD4Udizoz::handleEvent(QEvent* event)
{
    // Meet the poster on the lock it posted under, so that what it wrote into the event is
    // seen here whatever Qt's queue does inside.
    { const std::lock_guard<std::mutex> meet(m_windowMutex); }
    if (!ev::isOurs(event))
        return false;
    auto* ours = static_cast<Event*>(event);
    if (m_deferring) {
        if (ours->answer) {
            ours->answer->set(0);
        } else {
            m_deferred.emplace_back(ours->clone());
        }
        return true;
    }
    onMessage(*ours);
    return true;
}

void DUD4Udizoz::statusOnWindowThread(const std::string& text)
{
    if (m_frame) {
        const std::u16string wide = zelUtf8ToUtf16(text);
        m_frame->SetStatusText(wide.c_str());
    }
}

void DUD4Udizoz::onMessage(Event& event)
{
    // Keep the control alive while a sink runs: one may let go of it from inside its call.
    zelComPtr<IDispatch> alive(static_cast<IDispatch*>(this));
    switch (static_cast<int>(event.type())) {
    case ev::messageBox: {
        // A box answered while the control waited for its session is over: its sender has
        // gone on.
        if (event.answer && event.answer->isDone())
            break;
        const int answer = showMessageBox(event.text, event.caption, event.b);
        if (event.answer)
            event.answer->set(answer);
        break;
    }
    case ev::statusText:
        if (event.a == 0)
            statusOnWindowThread(event.text);
        fire(DISPID_StatusText, {zelVariant::fromText(event.text)});
        break;
    case ev::logText:
        fire(DISPID_LogText, {zelVariant::fromText(event.text)});
        break;
    case ev::error:
        fire(DISPID_Error, {zelVariant::fromI4(event.a), zelVariant::fromText(event.text)});
        break;
    case ev::visualSize:
        statusOnWindowThread("");
        fire(DISPID_StatusText, {zelVariant::fromText("")});
        fire(DISPID_VisualSizeChange, {zelVariant::fromBool(event.a != 0),
                                       zelVariant::fromI4(event.b & 0xFFFF),
                                       zelVariant::fromI4((event.b >> 16) & 0xFFFF)});
        m_srcChangePending = false;
        if (m_deferredFullScreen) {
            // The full-screen command asked while the source changed, now that its size has
            // been taken (the content size comes just before).
            m_deferredFullScreen = false;
            post(std::make_unique<ev::Event>(ev::fullScreen));
        }
        break;
    case ev::srcChange:
        m_srcChangePending = true;
        m_deferredFullScreen = false;
        fire(DISPID_SrcChange, {zelVariant::fromText(event.text), zelVariant::fromText(event.caption),
                                zelVariant::fromText(event.third)});
        break;
    case ev::playState:
        // A state told again (a play asked while playing, from a command or from the scene's
        // own media control) is no change to raise; the rewind below still hears it.
        if (event.a != event.b)
            fire(DISPID_PlayStateChange, {zelVariant::fromI4(event.a), zelVariant::fromI4(event.b)});
        // The looks follow the play: the rewind's stop ends them, and the play after it starts
        // them again (its first look lets the next pass begin).
        m_playing = event.a == KPC_PLAY_STATE_PLAYING;
        followPlayback();
        if (event.a == KPC_PLAY_STATE_STOPPED && m_rewindPending) {
            m_rewindPending = false;
            if (m_autoStart)
                queueCommand(zelMediaControlCommand::play, 0.0);
        }
        break;
    case ev::endOfStream:
        fire(DISPID_EndOfStream, {zelVariant::fromText("")});
        break;
    case ev::mediaCommand:
        runMediaCommand();
        break;
    case ev::completeCommand:
        CompleteMediaCommand(event.number);
        break;
    case ev::mediaCondition:
        m_player.setMediaCondition(event.b);
        break;
    case ev::contentSize:
        contentSize(event.a, event.b, event.number != 0);
        break;
    case ev::resizeView:
        if (m_session && event.a > 0 && event.b > 0)
            m_session->resize(event.a, event.b);
        break;
    case ev::downloadProgress:
    case ev::downloadComplete:
    case ev::downloadCancelled:
    case ev::downloadFailed:
        onDownloadMessage(event);
        break;
    default:
        break;
    }
}

void DUD4Udizoz::windowResized(int width, int height)
{
    if (m_session && zelPlayerPresenterOf(*m_session))
        post(make(ev::resizeView, width, height));
}

// --- Media commands --------------------------------------------------------------------------

HRESULT DUD4Udizoz::playState(LONG& state)
{
    zelInt32 adapterState = 0;
    const int told = m_player.playState(adapterState);
    if (told < 0) {
        state = -1;
        return E_FAIL;
    }
    if (told != 0) {
        state = KPC_PLAY_STATE_UNKNOWN;
        return E_FAIL;
    }
    state = playStateOf(adapterState);
    return S_OK;
}

// --- Automatic rewind ------------------------------------------------------------------------

void DUD4Udizoz::watchPlayback()
{
    if (!m_window || m_playbackLooks)
        return;
    m_playbackLooks = new QTimer(m_window);
    m_playbackLooks->setObjectName(QStringLiteral("playback"));
    m_playbackLooks->setInterval(playbackLookMs);
    QObject::connect(m_playbackLooks, &QTimer::timeout, m_window, [this] { stepPlayback(); });
    followPlayback();
}

void DUD4Udizoz::followPlayback()
{
    QTimer* timer = m_playbackLooks;
    if (!timer)
        return;
    // While the rewind is on and the presentation plays; and, for the note on the sound's
    // output, over the first seconds played.
    const bool wanted = m_session && m_playing &&
                        (m_autoRewind || (!m_soundTold && m_soundLooks < soundLooks));
    if (wanted && !timer->isActive())
        timer->start();
    else if (!wanted)
        timer->stop();
}

void DUD4Udizoz::stepPlayback()
{
    if (!m_session || m_deferring)
        return;
    sayHowItSounds();
    if (!m_autoRewind) {
        // Looked at only for the note on the sound's output: the looks stop once it is said
        // or the output has had its time to open.
        ++m_soundLooks;
        followPlayback();
        return;
    }
    const zelInt64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
    m_player.look(now, -1, false);
}

void DUD4Udizoz::sayHowItSounds()
{
    // Once the sound's output has opened: said once in the log and the status bar when it did
    // not open where it was asked to (no sound device: the player plays silently).
    if (m_soundTold)
        return;
    const std::string note = zelSoundNote();
    if (note.empty())
        return;
    m_soundTold = true;
    log("%s\n", note.c_str());
    status("%s", note.c_str());
}

int DUD4Udizoz::stopForRewind(zelMediaPlayerAdapter&)
{
    // The stopped state's handler plays again when AutoStart is on.
    m_rewindPending = true;
    if (m_player.stopNow() != 0) {
        m_rewindPending = false;
        return 1;
    }
    return 0;
}

void DUD4Udizoz::postMediaCommand() { post(make(ev::mediaCommand)); }

void DUD4Udizoz::postMediaCommandLater(int delayMs)
{
    // One retry at a time, on the window thread, which goes on dispatching meanwhile.
    auto retry = [this, delayMs] {
        if (m_retryScheduled || !m_window)
            return;
        m_retryScheduled = true;
        QTimer::singleShot(delayMs, m_window, [this] {
            m_retryScheduled = false;
            postMediaCommand();
        });
    };
    if (onWindowThread()) {
        retry();
        return;
    }
    const std::lock_guard<std::mutex> guard(m_windowMutex);
    if (m_window)
        QMetaObject::invokeMethod(m_window, retry, Qt::QueuedConnection);
}

HRESULT DUD4Udizoz::queueCommand(int kind, double position)
{
    m_player.queue(kind, position);
    return S_OK;
}

HRESULT DUD4Udizoz::stopNow()
{
    m_player.stopNow();
    return S_OK;
}

void DUD4Udizoz::runMediaCommand() { m_player.runCommands(); }

int DUD4Udizoz::CompleteMediaCommand(unsigned long newest) { return m_player.completeCommand(newest); }
