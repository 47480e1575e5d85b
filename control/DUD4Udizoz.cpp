/*
 * Presents an MPEG-4 player to an embedding container as an OLE control whose window is a Qt
 * widget. Two static tables describe the scriptable members and the events; a script's call enters
 * at Invoke, and invokeMember carries out the member whose table row it is given. DoVerb activates
 * the control in the container's window, InPlaceDeactivate undoes that, and m_inPlaceSite is set
 * just between the two, so it serves as the active flag. Saving and loading go through persisted
 * and restore, which share three property names. Menu choices and scripted commands meet in
 * onCommand.
 */
#include "control/DUD4Udizoz.h"

#include "client2/systems/zelMediaPlayerAdapter.h"
#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/systems/zelClientAppSession.h"
#include "control/zelWinAppSession.h"
#include "control/zelControlAbout.h"
#include "control/zelControlMenu.h"
#include "control/zelControlPostFilter.h"
#include "control/zelControlRegion.h"
#include "control/zelControlWindow.h"
#include "control/zelPlayerControlIds.h"
#include "control/zelWidgetImpl_activex.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QAction>
#include <QMenu>


#include <cstdlib>
#include <cstring>

// The automation surface of the control: its descriptions, the members, persistence and the
// embedding calls. The engine side lives in DUD4UdizozEngine.cpp.

namespace {

using K = zelDispKind;

// The optional stream name, empty when left out. It takes the first place in the rows that use it,
// which is why the setters of MediaPosition, StartTime and StopTime find their value in args[1]
// and not args[0].
zelDispParam identifier() { return {"identifier", VT_BSTR, true, ""}; }

} // namespace

const zelDispInterface& DUD4Udizoz::interfaceDescription()
{
    // Built on the first call and shared from then on. A readable and writable property has two
    // rows with one id, told apart by the kind, which invokeMember tests. The order of a row's
    // parameters is the order in which invokeMember indexes args, so moving a parameter here means
    // changing the index there. FrameGeometry and MenuItems have a propput row alone, and their
    // cases therefore skip the test of the kind.
    static const zelDispInterface description = {
        "IMP4Player",
        IID_IMP4Player,
        {
            {"Src", DISPID_Src, K::propget, {}, VT_BSTR, "URL to MPEG-4 content"},
            {"Src", DISPID_Src, K::propput, {{"pVal", VT_BSTR}}, VT_EMPTY, "URL to MPEG-4 content"},
            {"Play", DISPID_Play, K::method, {identifier()}, VT_EMPTY, "Play the primary media stream"},
            {"Stop", DISPID_Stop, K::method, {identifier()}, VT_EMPTY, "Stop the primary media stream"},
            {"Pause", DISPID_Pause, K::method, {identifier()}, VT_EMPTY, "Pause the primary media stream"},
            {"PlayState", DISPID_PlayState, K::propget, {identifier()}, VT_I4, "Play state"},
            {"MediaPosition", DISPID_MediaPosition, K::propget, {identifier()}, VT_R8,
             "Current media position in seconds"},
            {"MediaPosition", DISPID_MediaPosition, K::propput,
             {identifier(), {"pPosition", VT_R8}}, VT_EMPTY, "Current media position in seconds"},
            {"Duration", DISPID_Duration, K::propget, {identifier()}, VT_R8, "Duration in seconds"},
            {"StopTime", DISPID_StopTime, K::propget, {identifier()}, VT_R8, "Media stop time in seconds"},
            {"StopTime", DISPID_StopTime, K::propput, {identifier(), {"pStopTime", VT_R8}}, VT_EMPTY,
             "Media stop time in seconds"},
            {"StartTime", DISPID_StartTime, K::propget, {identifier()}, VT_R8,
             "Media start time in seconds"},
            {"StartTime", DISPID_StartTime, K::propput, {identifier(), {"pStartTime", VT_R8}},
             VT_EMPTY, "Media start time in seconds"},
            {"FullScreenMode", DISPID_FullScreenMode, K::propput, {{"pFullScreenMode", VT_VARIANT}},
             VT_EMPTY, "Full-screen mode"},
            {"FullScreenMode", DISPID_FullScreenMode, K::propget, {}, VT_BOOL, "Full-screen mode"},
            {"ToggleFullScreenMode", DISPID_ToggleFullScreenMode, K::method, {}, VT_EMPTY,
             "Toggle full-screen mode"},
            {"FrameGeometry", DISPID_FrameGeometry, K::propput, {{"geometry", VT_BSTR}}, VT_EMPTY,
             "Change geometry of toplevel window"},
            {"Quit", DISPID_Quit, K::method, {}, VT_EMPTY, "Quit the current application"},
            {"Version", DISPID_Version, K::propget, {}, VT_BSTR, "Version"},
            {"pixelMetric", DISPID_pixelMetric, K::propget, {}, VT_BOOL,
             "True if scene is using pixel metrics"},
            {"ShowHelp", DISPID_ShowHelp, K::method, {}, VT_EMPTY, "Show the help window"},
            {"DoMenuCommand", DISPID_DoMenuCommand, K::method, {{"cmd", VT_I4}}, VT_EMPTY,
             "Execute a menu command"},
            {"DownloadAndPlay", DISPID_DownloadAndPlay, K::method,
             {{"url", VT_BSTR}, {"temporary", VT_VARIANT, true, "-1"},
              {"localFilename", VT_BSTR, true, ""}},
             VT_EMPTY, "Download an MPEG-4 file and play it"},
            {"RegionImageFile", DISPID_RegionImageFile, K::propput, {{"pFilename", VT_BSTR}},
             VT_EMPTY, "Skin outline image file"},
            {"RegionImageFile", DISPID_RegionImageFile, K::propget, {}, VT_BSTR,
             "Skin outline image file"},
            {"MenuItems", DISPID_MenuItems, K::propput, {{"items", VT_I4}}, VT_EMPTY,
             "The menu items that are enabled"},
            {"AutoStart", DISPID_AutoStart, K::propput, {{"pAutoStart", VT_VARIANT}}, VT_EMPTY,
             "Start playing an A/V stream automatically"},
            {"AutoStart", DISPID_AutoStart, K::propget, {}, VT_BOOL,
             "Start playing an A/V stream automatically"},
            {"RegionTransparentColor", DISPID_RegionTransparentColor, K::propput,
             {{"pRgb", VT_BSTR}}, VT_EMPTY, "Transparent color for RegionImageFile"},
            {"RegionTransparentColor", DISPID_RegionTransparentColor, K::propget, {}, VT_BSTR,
             "Transparent color for RegionImageFile"},
            {"AutoRewind", DISPID_AutoRewind, K::propput, {{"pAutoRewind", VT_VARIANT}}, VT_EMPTY,
             "Automatically rewind when we reach end of stream"},
            {"AutoRewind", DISPID_AutoRewind, K::propget, {}, VT_BOOL,
             "Automatically rewind when we reach end of stream"},
            {"PIP", DISPID_PIP, K::propput, {{"pPip", VT_VARIANT}}, VT_EMPTY,
             "Show content without frame in upper left corner always on top"},
            {"PIP", DISPID_PIP, K::propget, {}, VT_BOOL,
             "Show content without frame in upper left corner always on top"},
            {"FileType", DISPID_FileType, K::method, {}, VT_BOOL, ""},
            {"ProgressPos", DISPID_ProgressPos, K::propget, {}, VT_UI4, "Show porgress bar"},
        },
    };
    return description;
}

const zelDispInterface& DUD4Udizoz::eventDescription()
{
    // The outgoing counterpart of the table above, also built once. GetClassInfo publishes both
    // together, and GetGUID names this interface as the default event source, so the id here and
    // the one returned there must stay the same.
    static const zelDispInterface description = {
        "_IMP4PlayerEvents",
        DIID__IMP4PlayerEvents,
        {
            {"PlayStateChange", DISPID_PlayStateChange, K::method,
             {{"newstate", VT_I4}, {"oldstate", VT_I4}}, VT_EMPTY,
             "signalled when a change in play state occurs"},
            {"Error", DISPID_Error, K::method, {{"error_code", VT_I4}, {"error_text", VT_BSTR}},
             VT_EMPTY, "signalled on error"},
            {"StatusText", DISPID_StatusText, K::method, {{"StatusText", VT_BSTR}}, VT_EMPTY,
             "sets the status text"},
            {"LogText", DISPID_LogText, K::method, {{"LogText", VT_BSTR}}, VT_EMPTY,
             "called to write text to an external log"},
            {"VisualSizeChange", DISPID_VisualSizeChange, K::method,
             {{"pixelMetric", VT_BOOL}, {"width", VT_I4}, {"height", VT_I4}}, VT_EMPTY,
             "signalled when the content changes the window size"},
            {"SrcChange", DISPID_SrcChange, K::method,
             {{"newSrc", VT_BSTR}, {"oldSrc", VT_BSTR}, {"orig_url", VT_BSTR}}, VT_EMPTY,
             "signalled when the content source changes"},
            {"EndOfStream", DISPID_EndOfStream, K::method, {{"identifier", VT_BSTR}}, VT_EMPTY,
             "signalled when End Of Stream occurs"},
        },
    };
    return description;
}

HRESULT DUD4Udizoz::create(REFIID iid, void** object)
{
    // The nothrow form turns a failed allocation into a null pointer, so that the caller gets an
    // error code and no exception crosses the COM boundary.
    DUD4Udizoz* control = new (std::nothrow) DUD4Udizoz;
    if (!control)
        return E_OUTOFMEMORY;
    const HRESULT hr = control->QueryInterface(iid, object);
    // Gives up the reference held since construction. After a successful query the caller's
    // reference keeps the object alive; after a failed one nothing does, and the control is
    // destroyed here.
    control->Release();
    return hr;
}

HRESULT DUD4Udizoz::QueryInterface(REFIID iid, void** object)
{
    // COM compares objects by their IUnknown pointer, so that query has to give the same address
    // each time. With this many interface bases there are several candidates; the IDispatch one is
    // chosen and also answers for IMP4Player. The casts in the list matter as well: each selects
    // the base whose method table the asker expects, and a parent interface such as IOleWindow or
    // IPersist is reached through one fixed descendant.
    IDispatch* self = this;
    return zelQueryInterface(
        iid, object,
        {{IID_IUnknown, self},
         {IID_IMP4Player, self},
         {IID_IDispatch, self},
         {IID_IViewObjectEx, static_cast<IViewObjectEx*>(this)},
         {IID_IViewObject2, static_cast<IViewObject2*>(this)},
         {IID_IViewObject, static_cast<IViewObject*>(this)},
         {IID_IOleInPlaceObjectWindowless, static_cast<IOleInPlaceObjectWindowless*>(this)},
         {IID_IOleInPlaceObject, static_cast<IOleInPlaceObject*>(this)},
         {IID_IOleWindow, static_cast<IOleInPlaceObject*>(this)},
         {IID_IOleInPlaceActiveObject, static_cast<IOleInPlaceActiveObject*>(this)},
         {IID_IOleControl, static_cast<IOleControl*>(this)},
         {IID_IOleObject, static_cast<IOleObject*>(this)},
         {IID_IPersistStreamInit, static_cast<IPersistStreamInit*>(this)},
         {IID_IPersist, static_cast<IPersistStreamInit*>(this)},
         {IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(this)},
         {IID_ISpecifyPropertyPages, static_cast<ISpecifyPropertyPages*>(this)},
         {IID_IQuickActivate, static_cast<IQuickActivate*>(this)},
         {IID_IPersistStorage, static_cast<IPersistStorage*>(this)},
         {IID_IDataObject, static_cast<IDataObject*>(this)},
         {IID_IProvideClassInfo, static_cast<IProvideClassInfo2*>(this)},
         {IID_IProvideClassInfo2, static_cast<IProvideClassInfo2*>(this)},
         {IID_IObjectSafety, static_cast<IObjectSafety*>(this)},
         {IID_IPersistPropertyBag, static_cast<IPersistPropertyBag*>(this)}});
}

// --- IDispatch, class information, connection points --------------------------------------

HRESULT DUD4Udizoz::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT DUD4Udizoz::GetTypeInfo(UINT index, LCID, ITypeInfo** info)
{
    return getTypeInfo(index, info);
}

HRESULT DUD4Udizoz::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    return getIDsOfNames(names, count, ids);
}

HRESULT DUD4Udizoz::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO*, UINT* argError)
{
    return invoke(id, flags, params, result, argError);
}

HRESULT DUD4Udizoz::GetClassInfo(ITypeInfo** out)
{
    if (!out)
        return E_POINTER;
    *out = zelCreateClassTypeInfo(interfaceDescription(), &eventDescription());
    return S_OK;
}

HRESULT DUD4Udizoz::GetGUID(DWORD kind, GUID* out)
{
    if (!out)
        return E_POINTER;
    // Just the default event interface can be asked for; with another kind the out value stays
    // unwritten.
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID)
        return E_INVALIDARG;
    *out = DIID__IMP4PlayerEvents;
    return S_OK;
}

HRESULT DUD4Udizoz::FindConnectionPoint(REFIID iid, IConnectionPoint** point)
{
    // A container can subscribe to two things: the control's own events, which fire sends through
    // m_events, and property change notices.
    return zelFindConnectionPoint(iid, point, {&m_events, &m_propertyNotify});
}

void DUD4Udizoz::fire(DISPID id, const std::vector<zelVariant>& args) { m_events.fire(id, args); }

// --- IOleObject and in-place activation -----------------------------------------------------

HRESULT DUD4Udizoz::SetClientSite(IOleClientSite* site)
{
    m_site = zelComPtr<IOleClientSite>(site);
    return S_OK;
}

HRESULT DUD4Udizoz::GetClientSite(IOleClientSite** site)
{
    if (!site)
        return E_POINTER;
    *site = zelComPtr<IOleClientSite>(m_site).detach();
    return S_OK;
}

// The save option is ignored, and closing is no more than deactivating: the client site, the
// source and the window stay, so a later DoVerb can activate the control again.
HRESULT DUD4Udizoz::Close(DWORD) { return InPlaceDeactivate(); }

HRESULT DUD4Udizoz::SetExtent(DWORD, const zelSize* size)
{
    if (!size)
        return E_POINTER;
    // Only remembered, for GetExtent and for persistence as _cx and _cy. The window's size comes
    // from SetObjectRects instead.
    m_extent = *size;
    return S_OK;
}

HRESULT DUD4Udizoz::GetExtent(DWORD, zelSize* size)
{
    if (!size)
        return E_POINTER;
    *size = m_extent;
    return S_OK;
}

HRESULT DUD4Udizoz::GetMiscStatus(DWORD, DWORD* status)
{
    if (!status)
        return E_POINTER;
    *status = 0x20191;
    return S_OK;
}

HRESULT DUD4Udizoz::GetWindow(QWidget** widget)
{
    if (!widget)
        return E_POINTER;
    *widget = m_window.data();
    // Before the first activation there is no window: the caller then gets a null widget together
    // with E_FAIL.
    return m_window ? S_OK : E_FAIL;
}

HRESULT DUD4Udizoz::DoVerb(LONG verb, const zelKeyMessage*, IOleClientSite* site, LONG,
                           QWidget* parent, const zelOleRect* position)
{
    // The four accepted verbs share one activation, and OLEIVERB_UIACTIVATE adds the focus at the
    // end. Other verbs are turned away before any state changes.
    if (verb != OLEIVERB_PRIMARY && verb != OLEIVERB_SHOW && verb != OLEIVERB_INPLACEACTIVATE &&
        verb != OLEIVERB_UIACTIVATE)
        return E_NOTIMPL;
    // Once active, a further verb skips this whole block, so the window is not set up twice and
    // the observers are not added again.
    if (!m_inPlaceSite) {
        // The site passed with the call goes before the one stored by SetClientSite.
        zelComPtr<IOleInPlaceSite> inPlace =
            zelComPtr<IOleInPlaceSite>::query(site ? site : m_site.get(), IID_IOleInPlaceSite);
        if (!inPlace)
            return E_NOINTERFACE;
        if (inPlace->CanInPlaceActivate() != S_OK)
            return E_FAIL;
        inPlace->OnInPlaceActivate();
        if (!parent && FAILED(inPlace->GetWindow(&parent)))
            return E_FAIL;
        // These 100 by 100 rectangles hold if the site's GetWindowContext leaves them as they are.
        // A position passed by the caller replaces the site's, but the clip rectangle does not
        // follow it.
        zelOleRect pos = {0, 0, 100, 100};
        zelOleRect clip = pos;
        zelFrameInfo info = {sizeof(zelFrameInfo), 0, nullptr};
        m_frame.reset();
        m_document.reset();
        inPlace->GetWindowContext(m_frame.put(), m_document.put(), &pos, &clip, &info);
        if (position)
            pos = *position;
        // Set only after the checks above, so an activation refused by them leaves the control
        // inactive and the next DoVerb starts over.
        m_inPlaceSite = inPlace;
        if (!m_window) {
            // Made outside the lock: a new widget already receives events, which meet it.
            auto* window = new zelControlWindow(*this, parent);
            const std::lock_guard<std::mutex> guard(m_windowMutex);
            m_window = window;
        } else {
            // The window kept from an earlier activation moves to the new parent. Qt hides a
            // widget when its parent changes, so the show() below is needed on this path too.
            m_window->setParent(parent);
        }
        // Comes after the parent is settled, because a child widget's geometry is relative to its
        // parent.
        SetObjectRects(&pos, &clip);
        m_window->show();
        OnCreate();
        // The engine's start gave the decoders an empty parameter tree: the stored setting again.
        zelControlPostFilter::applyStored();
        // Without a session there is no key manager to feed and nothing to watch; the activation
        // still counts as successful.
        if (m_session) {
            m_input.keyboard().addObserver(m_session->getKeyManager());
            watchDisplay();
            watchPlayback();
        }
        // The logo shows on the window itself until something is opened.
        if (m_surface && m_src.empty() && showsLogo())
            m_surface->hide();
    }
    // Runs for a fresh activation and for a control that was already active, so a container may
    // show the control first and give it the focus later.
    if (verb == OLEIVERB_UIACTIVATE && m_inPlaceSite) {
        m_inPlaceSite->OnUIActivate();
        // The keys are the scene's: the control's window takes the focus, its surface none.
        if (m_surface)
            m_surface->setFocusPolicy(Qt::NoFocus);
        if (m_window)
            m_window->setFocus(Qt::OtherFocusReason);
        if (m_frame)
            m_frame->SetActiveObject(this, nullptr);
    }
    return S_OK;
}

HRESULT DUD4Udizoz::SetObjectRects(const zelOleRect* position, const zelOleRect*)
{
    if (!position)
        return E_POINTER;
    // The rectangle holds edges while Qt wants a size: left 10 and right 110 give a width of 100.
    // The clip rectangle is ignored. With no window yet the call succeeds and the position is not
    // kept.
    if (m_window)
        m_window->setGeometry(position->left, position->top, position->right - position->left,
                              position->bottom - position->top);
    return S_OK;
}

HRESULT DUD4Udizoz::TranslateAccelerator(const zelKeyMessage* key)
{
    // Nothing is carried out here; the result only tells the container whether the key is taken.
    // S_OK keeps it from the container's accelerators, S_FALSE lets the container have it.
    if (!key)
        return E_POINTER;
    // Keys go to the scene, never to the container's accelerators, except Ctrl+O and Ctrl+M
    // (with no other modifier), chords the container owns for opening a file and its media
    // bar; Alt+Enter switches the display. The window itself receives them from the display
    // (zelControlInput).
    if ((key->message == WM_KEYDOWN || key->message == WM_KEYUP) &&
        key->modifiers == ZEL_KEY_CONTROL && (key->key == 'O' || key->key == 'M'))
        return S_FALSE;
    // The modifiers above are compared for equality, so Ctrl+O is passed on there, while
    // Ctrl+Shift+O reaches this line and is kept.
    if (key->message == WM_KEYDOWN || key->message == WM_KEYUP)
        return S_OK;
    // Only the first press of Alt+Enter is claimed. Its automatic repeats, and other system keys
    // such as Alt+F4, fall through to the container.
    if (key->message == WM_SYSKEYDOWN && key->key == 0x0D && !key->repeat)
        return S_OK;
    return S_FALSE;
}

HRESULT DUD4Udizoz::InPlaceDeactivate()
{
    // The wait for the session dispatches the container's work, which may ask to deactivate
    // (or close) again: the deactivation under way answers for it.
    if (!m_inPlaceSite || m_deactivating)
        return S_OK;
    m_deactivating = true;
    // Comes first, while the window and the site are still in place, since this is the wait during
    // which calls can come back in. The flag around it is what turns those calls away.
    ServiceDetach();
    m_deactivating = false;
    // The window and its surface stay (hidden, out of the container) for a later activation:
    // the session keeps drawing on the one widget it was given.
    if (m_window) {
        m_window->hide();
        // A Qt parent deletes its children, so a window left under the container's widget would be
        // destroyed along with it.
        m_window->setParent(nullptr);
    }
    if (m_frame)
        m_frame->SetActiveObject(nullptr, nullptr);
    m_frame.reset();
    m_document.reset();
    // The member is given up before the callback, so a container that calls InPlaceDeactivate
    // again from OnInPlaceDeactivate meets the inactive answer at the top. The local pointer keeps
    // the site alive until the callback returns.
    zelComPtr<IOleInPlaceSite> site = std::move(m_inPlaceSite);
    site->OnInPlaceDeactivate();
    return S_OK;
}

// --- Persistence --------------------------------------------------------------------------

HRESULT DUD4Udizoz::GetClassID(CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = CLSID_MP4Player;
    return S_OK;
}

// The one list of what is saved. Its names must match those restore compares with; a property
// added here alone would be written but ignored on loading.
zelPropertyList DUD4Udizoz::persisted() const
{
    return {{"_cx", zelVariant::fromUI4(static_cast<ULONG>(m_extent.cx))},
            {"_cy", zelVariant::fromUI4(static_cast<ULONG>(m_extent.cy))},
            {"SRC", zelVariant::fromText(m_src)}};
}

// Called for one property at a time. Names are case-sensitive and unknown ones are skipped; an
// extent that cannot be converted leaves the present one. The unsigned form is cast back, so a
// saved -1, stored as 4294967295, returns as -1. SRC goes through putSrc as a script's assignment
// does, but without showing the surface, and its result is dropped.
void DUD4Udizoz::restore(const std::string& name, const zelVariant& value)
{
    zelVariant v;
    if (name == "_cx" && SUCCEEDED(VariantChangeType(&v, &value, 0, VT_UI4)))
        m_extent.cx = static_cast<LONG>(v.ulVal);
    else if (name == "_cy" && SUCCEEDED(VariantChangeType(&v, &value, 0, VT_UI4)))
        m_extent.cy = static_cast<LONG>(v.ulVal);
    else if (name == "SRC")
        putSrc(value.text());
}

HRESULT DUD4Udizoz::Load(IPropertyBag* bag, IErrorLog* log)
{
    // A property bag can only be read by name, so this load is handed the persisted list. The
    // stream load further down passes just the callback.
    return zelLoadProperties(bag, log, persisted(),
                             [this](const std::string& name, const zelVariant& value) {
                                 restore(name, value);
                             });
}

// Both flags are ignored: the complete list is written each time, whether or not something
// changed.
HRESULT DUD4Udizoz::Save(IPropertyBag* bag, BOOL, BOOL) { return zelSaveProperties(bag, persisted()); }

HRESULT DUD4Udizoz::Load(IStream* stream)
{
    return zelLoadProperties(stream, [this](const std::string& name, const zelVariant& value) {
        restore(name, value);
    });
}

HRESULT DUD4Udizoz::Save(IStream* stream, BOOL) { return zelWriteProperties(stream, persisted()); }

HRESULT DUD4Udizoz::GetSizeMax(std::uint64_t* size)
{
    if (!size)
        return E_POINTER;
    *size = 0;
    return E_NOTIMPL;
}

// --- The members ----------------------------------------------------------------------------

namespace {

// The setters' booleans: true only for -1, whatever the caller's type (a 1 counts as false).
// They take their value as it comes, so that no coercion turns a 1 into true first.
LONG booleanValue(const zelVariant& value)
{
    zelVariant number;
    // The standard conversion makes VARIANT_TRUE -1, and the text "-1" also gives -1, while a
    // number 1 stays 1 and so is not true. A value that cannot be converted gives 0 and cannot be
    // told from a plain false.
    if (FAILED(VariantChangeType(&number, &value, 0, VT_I4)))
        return 0;
    return number.lVal;
}

bool isTrue(const zelVariant& value) { return booleanValue(value) == -1; }

} // namespace

// The outermost window around the control, which may belong to the container. Quit closes this one
// and not just the control's own widget.
QWidget* DUD4Udizoz::topLevel() const { return m_window ? m_window->window() : nullptr; }

HRESULT DUD4Udizoz::doMenuCommand(LONG command)
{
    // Scripts use their own command numbers, translated here to the ids onCommand understands; 0
    // means there is no such command. S_OK says only that the number was translated, not that the
    // command had an effect. The MenuItems mask is not consulted.
    const int id = zelControlMenu::commandIdFor(command);
    if (id == 0)
        return E_NOTIMPL;
    onCommand(id);
    return S_OK;
}

void DUD4Udizoz::onCommand(int id)
{
    switch (id) {
    case ID_HELP:
        launchInBrowser(helpFile(controlModuleFolder()));
        break;
    case ID_ABOUT: {
        zelAboutBox about(QString::fromLatin1(kPlayerVersion), m_window ? m_window.data() : nullptr);
        // Modal: events go on being handled inside exec, but this call returns only once the box
        // is closed.
        about.exec();
        break;
    }
    case ID_FULL_SCREEN:
        fullScreenCommand();
        break;
    case ID_STATISTICS:
        if (m_session)
            showStatisticsDialog(true);
        break;
    case ID_PIP:
        togglePip();
        break;
    case ID_OPEN_FILE:
    case ID_OPEN_URL:
    case ID_DOWNLOAD_URL:
        // The three commands share one dialog, which gets the id to tell them apart.
        runUrlDialog(id);
        break;
    case ID_PREFERENCES:
        runPreferences();
        break;
    default:
        // The support page is not wired to the window yet.
        break;
    }
}

void DUD4Udizoz::contextMenu(const QPoint& globalPosition)
{
    // In full screen the menu's request leaves it instead.
    if (m_session && !m_session->isSwitchingFullScreen() &&
        m_session->isFullScreen()) {
        fullScreenCommand();
        return;
    }
    // The complete menu, built for the present picture-in-picture state, is cut down by the
    // MenuItems mask. If nothing is left, no menu opens.
    const std::vector<zelControlMenu::Item> items =
        zelControlMenu::filterMenu(zelControlMenu::fullMenu(m_pip), static_cast<zelUInt32>(m_menuItems));
    if (items.empty())
        return;
    std::unique_ptr<QMenu> menu = zelControlMenu::buildMenu(items, m_window);
    // exec returns null when the menu is dismissed without a choice. Otherwise the action carries
    // its command id as data, and the menu takes the same path as doMenuCommand.
    if (QAction* chosen = menu->exec(globalPosition))
        onCommand(chosen->data().toInt());
}

HRESULT DUD4Udizoz::frameGeometry(const std::string& text)
{
    // Stored before it is parsed, so the text is kept even if it turns out to be malformed and an
    // error is returned. With good text but no window the call succeeds and no region is set.
    m_frameGeometry = text;
    QRegion region;
    const HRESULT hr = zelControlRegion::frameGeometryRegion(text, &region);
    if (FAILED(hr))
        return hr;
    if (m_window)
        zelControlRegion::applyWindowRegion(m_window, region);
    return S_OK;
}

HRESULT DUD4Udizoz::applyRegionImageFile()
{
    if (!m_session)
        return S_OK; // window creation applies it
    QRegion region;
    // The transparent colour is read at this moment, and setting RegionTransparentColor does not
    // run this again. A script therefore has to set the colour first and the image file second.
    const HRESULT hr = zelControlRegion::imageFileRegion(
        QString::fromStdString(m_regionImageFile),
        zelControlRegion::transparentColor(QString::fromStdString(m_regionTransparentColor)), &region);
    if (FAILED(hr))
        return hr;
    return m_window && zelControlRegion::applyWindowRegion(m_window, region) ? S_OK : E_FAIL;
}

// Needs args to be complete and in the table's order, with omitted optional parameters filled in
// and values in their declared types: the cases index args and read lVal and dblVal directly.
// Members that depend on the media adapter or the session fail when it is absent, while plain
// settings are stored at any time.
HRESULT DUD4Udizoz::invokeMember(const zelDispMember& member, std::vector<zelVariant>& args,
                                 VARIANT& result)
{
    const bool put = member.kind == zelDispKind::propput;
    // VariantCopy gives the result its own copy, so the local value can be released on return.
    // Because the lambda yields S_OK, a getter can return it directly.
    auto setResult = [&result](zelVariant value) {
        VariantCopy(&result, &value);
        return S_OK;
    };
    // Shared by the getters that read a number from the adapter, which report success as 0. On
    // failure the error is returned and the result stays unwritten.
    auto adapterValue = [&](int (zelMediaPlayerAdapter::*getter)(double&)) {
        double value = 0.0;
        const HRESULT hr = withAdapter([&](zelMediaPlayerAdapter& adapter) {
            return (adapter.*getter)(value) == 0 ? S_OK : E_FAIL;
        });
        if (FAILED(hr))
            return hr;
        return setResult(zelVariant::fromR8(value));
    };
    switch (member.id) {
    case DISPID_Src:
        if (put) {
            // Activation hides the surface while the logo is shown, so a non-empty source has to
            // bring it back before opening. Assigning an empty one leaves it as it is.
            if (m_surface && !args[0].text().empty())
                m_surface->show();
            return putSrc(args[0].text());
        }
        // An empty URL reads as "" rather than an unwritten value.
        return setResult(zelVariant::fromText(m_src));
    case DISPID_Play:
        // Play, pause and seek are queued, whereas Stop below is carried out directly. The number
        // is the seek position and has no meaning for play and pause.
        return queueCommand(zelMediaControlCommand::play, 0.0);
    case DISPID_Pause:
        return queueCommand(zelMediaControlCommand::pause, 0.0);
    case DISPID_Stop:
        return stopNow();
    case DISPID_PlayState: {
        LONG state = KPC_PLAY_STATE_UNKNOWN;
        const HRESULT hr = playState(state);
        if (hr == E_FAIL && state == -1)
            return E_FAIL; // no adapter: the out value stays untouched
        // Negative states are reported as unknown. If playState fails with a state other than -1,
        // the state is still written and the failure returned with it.
        setResult(zelVariant::fromI4(state < 0 ? KPC_PLAY_STATE_UNKNOWN : state));
        return hr;
    }
    case DISPID_MediaPosition:
        if (put)
            return queueCommand(zelMediaControlCommand::seek, args[1].dblVal);
        return adapterValue(&zelMediaPlayerAdapter::getMediaPosition);
    case DISPID_Duration:
        return adapterValue(&zelMediaPlayerAdapter::getDuration);
    case DISPID_StopTime:
        if (put)
            return withAdapter([&](zelMediaPlayerAdapter& adapter) {
                return adapter.setStopTime(args[1].dblVal) == 0 ? S_OK : E_FAIL;
            });
        return adapterValue(&zelMediaPlayerAdapter::getStopTime);
    case DISPID_StartTime:
        if (put)
            return withAdapter([&](zelMediaPlayerAdapter& adapter) {
                return adapter.setStartTime(args[1].dblVal) == 0 ? S_OK : E_FAIL;
            });
        return adapterValue(&zelMediaPlayerAdapter::getStartTime);
    case DISPID_FullScreenMode:
        if (!m_session)
            return E_FAIL;
        if (put) {
            // Only -1 enters full screen; any other value, 1 included, asks to leave it.
            setFullScreen(booleanValue(args[0]) == -1);
            return S_OK;
        }
        return setResult(zelVariant::fromBool(m_session->isFullScreen()));
    case DISPID_ToggleFullScreenMode:
        // Toggling inverts the current state, which is not settled while a switch is under way, so
        // the call is refused until then.
        if (!m_session || m_session->isSwitchingFullScreen())
            return E_FAIL;
        setFullScreen(!m_session->isFullScreen());
        return S_OK;
    case DISPID_FrameGeometry:
        return frameGeometry(args[0].text());
    case DISPID_Quit:
        // Queued, so the window closes from the event loop after this call has returned, not
        // underneath the script that made it. With no window, Quit does nothing and succeeds.
        if (QWidget* top = topLevel())
            QMetaObject::invokeMethod(top, &QWidget::close, Qt::QueuedConnection);
        return S_OK;
    case DISPID_Version:
        return setResult(zelVariant::fromText(kPlayerVersion));
    case DISPID_pixelMetric:
        return setResult(zelVariant::fromBool(m_pixelMetric.load()));
    case DISPID_ShowHelp:
        return doMenuCommand(KPC_MENU_CMD_HELP);
    case DISPID_DoMenuCommand:
        return doMenuCommand(args[0].lVal);
    case DISPID_DownloadAndPlay:
        // Leaving out the second argument gives its default "-1", which isTrue accepts, so
        // downloads are temporary unless the script says otherwise. Passing 1 counts as false.
        return downloadAndPlay(args[0].text(), isTrue(args[1]), args[2].text());
    case DISPID_RegionImageFile:
        if (put) {
            // Stored before it is applied: without a session, applyRegionImageFile succeeds at
            // once and the name waits for the window's creation.
            m_regionImageFile = args[0].text();
            return applyRegionImageFile();
        }
        return setResult(zelVariant::fromText(m_regionImageFile));
    case DISPID_MenuItems:
        // Takes effect the next time the context menu opens. The number is used as an unsigned
        // mask there, so -1 has every bit set.
        m_menuItems = args[0].lVal;
        return S_OK;
    case DISPID_AutoStart:
        if (put) {
            m_autoStart = isTrue(args[0]);
            // The player is told at once, unlike with AutoRewind below, where only the member is
            // set.
            m_player.setAutoStart(m_autoStart);
            return S_OK;
        }
        return setResult(zelVariant::fromBool(m_autoStart));
    case DISPID_RegionTransparentColor:
        if (put) {
            m_regionTransparentColor = args[0].text();
            return S_OK;
        }
        return setResult(zelVariant::fromText(m_regionTransparentColor));
    case DISPID_AutoRewind:
        if (put) {
            m_autoRewind = isTrue(args[0]);
            return S_OK;
        }
        return setResult(zelVariant::fromBool(m_autoRewind));
    case DISPID_PIP:
        if (put) {
            // togglePip only flips the state, so it is called just when the wanted state differs
            // from the present one. A 1 is neither on nor off and changes nothing, while a value
            // that cannot be converted reads as 0 and switches it off.
            const bool on = booleanValue(args[0]) == -1;
            const bool off = booleanValue(args[0]) == 0;
            if ((on && !m_pip) || (off && m_pip))
                togglePip();
            return S_OK;
        }
        return setResult(zelVariant::fromBool(m_pip));
    case DISPID_FileType:
        // Plain audio and/or video, as the decoded scenes' nodes tell.
        return setResult(zelVariant::fromBool(getSceneContentType() != 4));
    case DISPID_ProgressPos:
        return setResult(zelVariant::fromUI4(m_progressPos.load()));
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}
