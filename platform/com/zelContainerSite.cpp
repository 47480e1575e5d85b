/*
 * Answers a control's calls on its container and passes the control's events on. During activation
 * the control asks the site for a window and a frame; the same object serves as client site,
 * in-place site, document window and frame, so these roles share one window description and one
 * active-object pointer. The event sink is a separate object that turns each Invoke into one
 * handler call. Both can be cut off from their owner while the control still holds them, after
 * which calls find an empty window or handler.
 */
#include "platform/com/zelContainerSite.h"

#include "platform/com/zelBstr.h"

HRESULT zelContainerSite::QueryInterface(REFIID iid, void** object)
{
    // IUnknown and IOleWindow are each reachable through several bases, so every entry names its
    // path. IUnknown must give the same pointer each time, because COM compares it to decide
    // object identity.
    return zelQueryInterface(iid, object,
                             {{IID_IUnknown, static_cast<IOleClientSite*>(this)},
                              {IID_IOleClientSite, static_cast<IOleClientSite*>(this)},
                              {IID_IOleWindow, static_cast<IOleInPlaceSite*>(this)},
                              {IID_IOleInPlaceSite, static_cast<IOleInPlaceSite*>(this)},
                              {IID_IOleInPlaceUIWindow, static_cast<IOleInPlaceFrame*>(this)},
                              {IID_IOleInPlaceFrame, static_cast<IOleInPlaceFrame*>(this)}});
}

HRESULT zelContainerSite::GetWindow(QWidget** widget)
{
    if (!widget)
        return E_POINTER;
    *widget = m_window.widget;
    return m_window.widget ? S_OK : E_FAIL;
}

HRESULT zelContainerSite::OnInPlaceActivate()
{
    m_inPlace = true;
    return S_OK;
}

HRESULT zelContainerSite::OnInPlaceDeactivate()
{
    m_inPlace = false;
    m_active.reset();
    return S_OK;
}

HRESULT zelContainerSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                           zelOleRect* position, zelOleRect* clip, zelFrameInfo* info)
{
    if (!frame || !document || !position || !clip)
        return E_POINTER;
    *frame = nullptr;
    *document = nullptr;
    if (!m_window.widget)
        return E_FAIL;
    // One reference for each pointer handed out: frame and document are the same object, yet the
    // caller releases them separately.
    AddRef();
    *frame = this;
    AddRef();
    *document = this;
    *position = m_window.area ? m_window.area() : zelOleRect{0, 0, 0, 0};
    *clip = *position;
    if (info) {
        info->fMDIApp = 0;
        info->frame = m_window.frame ? m_window.frame() : m_window.widget;
    }
    return S_OK;
}

HRESULT zelContainerSite::SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR)
{
    m_active = zelComPtr<IOleInPlaceActiveObject>(object);
    return S_OK;
}

HRESULT zelContainerSite::SetStatusText(LPCOLESTR text)
{
    if (m_onStatus)
        m_onStatus(zelBstrToUtf8(text));
    return S_OK;
}

void zelContainerSite::detach()
{
    // With the widget null, GetWindow and GetWindowContext give E_FAIL and CanInPlaceActivate
    // gives S_FALSE. The active object and the in-place flag stay until OnInPlaceDeactivate.
    m_window = zelSiteWindow{};
    m_onStatus = nullptr;
}

HRESULT zelEventSink::QueryInterface(REFIID iid, void** object)
{
    IDispatch* self = this;
    return zelQueryInterface(iid, object, {{IID_IUnknown, self}, {IID_IDispatch, self}, {m_events, self}});
}

HRESULT zelEventSink::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT zelEventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO*, UINT*)
{
    std::vector<zelVariant> args;
    // Walks backwards because arguments arrive last first: for (a, b), rgvarg is {b, a}, so index
    // 1 then 0 yields a, b. Testing before decrementing keeps the unsigned index from wrapping at
    // zero.
    if (params && params->rgvarg)
        for (UINT i = params->cArgs; i-- > 0;) {
            args.emplace_back();
            VariantCopy(&args.back(), &params->rgvarg[i]);
        }
    if (result)
        VariantInit(result);
    if (m_handler)
        m_handler(id, args);
    return S_OK;
}
