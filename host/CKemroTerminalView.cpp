/*
 * Hosts the player control inside a widget and links it with the main frame. createControl makes
 * the object, gives it a site, connects its events and activates it; destroyControl undoes this.
 * Commands go to the control through m_player, and its events return through onEvent, which passes
 * them to the frame as messages, titles, sizes and play states. Resizes and keys are forwarded
 * through the control's in-place interfaces.
 */
#include "host/CKemroTerminalView.h"

#include "control/zelPlayerControlIds.h"
#include "host/CMainFrame.h"
#include "platform/com/zelComCreate.h"
#include "platform/com/zelPersist.h"
#include "runtime/zelUrl.h"

#include <QKeyEvent>

namespace {

// The virtual-key code of a Qt key; 0 for keys without one.
UINT virtualKey(int key)
{
    // For letters and digits Qt's key values and the virtual-key codes are both the ASCII codes,
    // so they pass unchanged: A is 0x41 in each.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return static_cast<UINT>(key);
    // The function keys are consecutive in both sets: F5 is 4 after F1 and gives 0x74.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return 0x70 + static_cast<UINT>(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_Tab: return 0x09;
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Delete: return 0x2E;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_End: return 0x23;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_Plus: return 0xBB;
    case Qt::Key_Minus: return 0xBD;
    case Qt::Key_Shift: return 0x10;
    case Qt::Key_Control: return 0x11;
    case Qt::Key_Alt: return 0x12;
    // offerKey takes 0 as a sign not to offer the key at all.
    default: return 0;
    }
}

} // namespace

CKemroTerminalView::CKemroTerminalView(CMainFrame* frame) : m_frame(frame)
{
    setObjectName(QStringLiteral("KemroTerminalView"));
    setMinimumSize(1, 1);
    zelSiteWindow window;
    window.widget = this;
    // Measured at each call, so the site gets the view's present size and not the one at
    // construction.
    window.area = [this] { return zelOleRect{0, 0, width(), height()}; };
    // The local variable window hides the widget's method of that name, hence the explicit this.
    window.frame = [this] { return this->window(); };
    m_site = zelComPtr<zelContainerSite>::adopt(new zelContainerSite(
        std::move(window), [this](const std::string& text) { m_frame->setMessageText(text); }));
}

// The control goes first, while its site is still attached, since closing it may call back into
// the site.
CKemroTerminalView::~CKemroTerminalView()
{
    destroyControl();
    m_site->detach();
}

// The order matters: the site is set and the events are connected before InitNew and activation,
// so that what the control asks or reports during those steps finds a receiver. Failure to create
// the object or to get a dispatch interface is returned; the remaining steps are optional and
// their failure still gives S_OK.
HRESULT CKemroTerminalView::createControl()
{
    HRESULT hr = CoCreateInstance(CLSID_MP4Player, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  m_object.putVoid());
    if (FAILED(hr))
        return hr;
    // The player's own interface is preferred, with plain IDispatch as the fallback. With neither
    // the control could not be driven, so the object is released again.
    auto dispatch = zelComPtr<IDispatch>::query(m_object.get(), IID_IMP4Player);
    if (!dispatch)
        dispatch = zelComPtr<IDispatch>::query(m_object.get(), IID_IDispatch);
    if (!dispatch) {
        m_object.reset();
        return E_NOINTERFACE;
    }
    m_player = zelHostPlayer(dispatch);
    auto ole = zelComPtr<IOleObject>::query(m_object.get(), IID_IOleObject);
    if (ole)
        ole->SetClientSite(m_site.get());
    if (auto container = zelComPtr<IConnectionPointContainer>::query(m_object.get(),
                                                                     IID_IConnectionPointContainer)) {
        if (SUCCEEDED(container->FindConnectionPoint(DIID__IMP4PlayerEvents, m_events.put()))) {
            m_sink = zelComPtr<zelEventSink>::adopt(new zelEventSink(
                DIID__IMP4PlayerEvents,
                [this](DISPID id, const std::vector<zelVariant>& args) { onEvent(id, args); }));
            // m_events stays set only when Advise succeeded, so destroyControl can take it as
            // proof that m_cookie is valid.
            if (FAILED(m_events->Advise(static_cast<IDispatch*>(m_sink.get()), &m_cookie)))
                m_events.reset();
        }
    }
    // Under COM's persistence rules a new object that loads no saved state is initialised with
    // InitNew instead.
    if (auto persist = zelComPtr<IPersistStreamInit>::query(m_object.get(), IID_IPersistStreamInit))
        persist->InitNew();
    if (ole) {
        // The size at this moment; later ones reach the control through resizeEvent.
        const zelOleRect position = {0, 0, width(), height()};
        ole->DoVerb(OLEIVERB_UIACTIVATE, nullptr, m_site.get(), 0, this, &position);
    }
    return S_OK;
}

// Takes the connections down from the outside in. The sink is disconnected first, ahead of the
// calls that end the subscription and close the control, and the site is withdrawn only after
// Close. The view's main reference to the object is dropped near the end because the steps before
// it still query it.
void CKemroTerminalView::destroyControl()
{
    if (m_sink)
        m_sink->disconnect();
    if (m_events) {
        m_events->Unadvise(m_cookie);
        m_events.reset();
    }
    m_player.reset();
    if (auto ole = zelComPtr<IOleObject>::query(m_object.get(), IID_IOleObject)) {
        ole->Close(OLECLOSE_NOSAVE);
        ole->SetClientSite(nullptr);
    }
    m_object.reset();
    m_sink.reset();
}

void CKemroTerminalView::openUrl(const std::string& url)
{
    // Without an address the control runs its own open-URL menu command; otherwise the source is
    // set directly.
    if (url.empty())
        m_player.doMenuCommand(KPC_MENU_CMD_OPEN_URL);
    else
        m_player.setSrc(url);
}

// The title is the part after the last slash, "a.mp4" for "/v/a.mp4", and empty without a path.
// The source is set last, so that a title or size the control reports in answer is not overwritten
// by the defaults set here.
void CKemroTerminalView::onInitialUpdate(const std::string& path)
{
    std::string title;
    if (!path.empty()) {
        const std::size_t slash = path.find_last_of('/');
        title = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    m_frame->setTitleName(title);
    m_frame->setContentSize(false, 0, 0);
    // Despite its name the flag is true once the first update has been done, so later updates keep
    // the window's current size.
    if (!m_firstUpdate) {
        resizeToContent(640, 480);
        m_firstUpdate = true;
    }
    if (!path.empty())
        m_player.setSrc(path);
}

void CKemroTerminalView::resizeToContent(int width, int height)
{
    m_frame->resizeViewTo(width, height);
}

void CKemroTerminalView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (auto inPlace = zelComPtr<IOleInPlaceObject>::query(m_object.get(), IID_IOleInPlaceObject)) {
        const zelOleRect position = {0, 0, this->width(), this->height()};
        // The first rectangle is the position and the second the clip; passing the same one for
        // both shows the control whole.
        inPlace->SetObjectRects(&position, &position);
    }
}

// In this platform's IOleWindow the window handle is a QWidget pointer. The result is null when
// the control lacks the interface or the call fails.
QWidget* CKemroTerminalView::controlWindow() const
{
    auto window = zelComPtr<IOleWindow>::query(m_object.get(), IID_IOleWindow);
    QWidget* widget = nullptr;
    if (!window || FAILED(window->GetWindow(&widget)))
        return nullptr;
    return widget;
}

// Lets the control handle a key before the program does; true means it used the key. The Qt event
// is translated to a key message with a virtual-key code and modifier bits, and false comes back
// wherever no such message can be made.
bool CKemroTerminalView::offerKey(QKeyEvent* event)
{
    // The object that registered itself with the site as active comes first; the control itself is
    // asked only when there is none.
    zelComPtr<IOleInPlaceActiveObject> active(m_site->activeObject());
    if (!active)
        active = zelComPtr<IOleInPlaceActiveObject>::query(m_object.get(), IID_IOleInPlaceActiveObject);
    if (!active)
        return false;
    zelKeyMessage message;
    const bool alt = event->modifiers() & Qt::AltModifier;
    // A shortcut override comes before its press and stands for it.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
        message.message = alt ? WM_SYSKEYDOWN : WM_KEYDOWN;
    else
        message.message = alt ? WM_SYSKEYUP : WM_KEYUP;
    if (message.message == WM_SYSKEYUP)
        return false; // only key down, key up and system key down are offered
    message.key = virtualKey(event->key());
    if (!message.key)
        return false;
    message.modifiers = 0;
    if (event->modifiers() & Qt::ShiftModifier)
        message.modifiers |= ZEL_KEY_SHIFT;
    if (event->modifiers() & Qt::ControlModifier)
        message.modifiers |= ZEL_KEY_CONTROL;
    if (alt)
        message.modifiers |= ZEL_KEY_ALT;
    message.repeat = event->isAutoRepeat();
    // Compared with S_OK rather than tested with SUCCEEDED, because S_FALSE, the answer for a key
    // not used, is a success code as well.
    return active->TranslateAccelerator(&message) == S_OK;
}

// Receives the control's events from the sink set up in createControl. Arguments are read by index
// through the two helpers below, so a missing one gives 0 or an empty text instead of an access
// outside the vector.
void CKemroTerminalView::onEvent(DISPID id, const std::vector<zelVariant>& args)
{
    auto number = [&args](std::size_t i) -> LONG {
        if (i >= args.size())
            return 0;
        zelVariant value;
        // A value that cannot be converted to a 32-bit integer also counts as 0.
        return SUCCEEDED(VariantChangeType(&value, &args[i], 0, VT_I4)) ? value.lVal : 0;
    };
    auto text = [&args](std::size_t i) { return i < args.size() ? args[i].text() : std::string(); };
    switch (id) {
    case DISPID_PlayStateChange:
        m_frame->onPlayStateChange(number(0), number(1));
        break;
    case DISPID_Error: {
        // The longest result fits: 11 characters of text, 8 hex digits, 3 more and the terminator
        // make 23 of the 32. The error's text is joined on afterwards and so is not limited by the
        // buffer.
        char line[32];
        std::snprintf(line, sizeof line, "Error code %x - ", static_cast<unsigned>(number(0)));
        m_frame->setMessageText(line + text(1));
        break;
    }
    case DISPID_StatusText:
        m_frame->setMessageText(text(0));
        m_frame->statusTold();
        break;
    case DISPID_LogText:
        m_frame->appendLog(text(0));
        break;
    case DISPID_VisualSizeChange: {
        const bool pixelMetric = number(0) != 0;
        // The first argument tells the metric; the second and third are width and height, used for
        // the view before the frame is told of them.
        resizeToContent(number(1), number(2));
        m_frame->setContentSize(pixelMetric, number(1), number(2));
        break;
    }
    case DISPID_SrcChange: {
        // The third argument is shown when it is not empty, else the first.
        std::string shown = text(2).empty() ? text(0) : text(2);
        const zelUrl url(shown.c_str());
        const zelString name = url.getFileName();
        // The file name's text can be null, and building a std::string from a null pointer is
        // undefined, so it becomes an empty title.
        m_frame->setTitleName(name.getText() ? std::string(name.getText()) : std::string());
        // The old source's times and buttons are cleared; the next play state change sets them for
        // the new one.
        m_frame->resetMediaControls();
        break;
    }
    default:
        break;
    }
}
