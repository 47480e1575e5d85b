/*
 * Answers the calls that an embedded control makes to its container and passes on the events it
 * fires. During in-place activation the site hands out the host widget, itself as the frame and
 * the area to fill; it holds the control's active object until deactivation and sends status texts
 * to a callback. The sink copies the arguments of an event into a vector and gives them to one
 * handler.
 */
#include "host/zelHostSite.h"

#include <QWidget>

HRESULT zelHostSite::QueryInterface(REFIID iid, void** object)
{
    // The bases each bring their own IUnknown, so a cast picks one; IID_IUnknown must give the
    // same pointer every time, because COM compares objects by it.
    return zelQueryInterface(iid, object,
                             {{IID_IUnknown, static_cast<IOleClientSite*>(this)},
                              {IID_IOleClientSite, static_cast<IOleClientSite*>(this)},
                              {IID_IOleWindow, static_cast<IOleInPlaceSite*>(this)},
                              {IID_IOleInPlaceSite, static_cast<IOleInPlaceSite*>(this)},
                              {IID_IOleInPlaceUIWindow, static_cast<IOleInPlaceFrame*>(this)},
                              {IID_IOleInPlaceFrame, static_cast<IOleInPlaceFrame*>(this)}});
}

HRESULT zelHostSite::GetWindow(QWidget** widget)
{
    if (!widget)
        return E_POINTER;
    *widget = m_host;
    return m_host ? S_OK : E_FAIL;
}

HRESULT zelHostSite::OnInPlaceDeactivate()
{
    m_active.reset();
    return S_OK;
}

HRESULT zelHostSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                      zelRect* position, zelRect* clip, zelFrameInfo* info)
{
    if (!frame || !document || !position || !clip)
        return E_POINTER;
    if (!m_host)
        return E_FAIL;
    // One reference for each of the two pointers handed out; the caller releases both.
    AddRef();
    *frame = this;
    AddRef();
    *document = this;
    *position = {0, 0, m_host->width(), m_host->height()};
    *clip = *position;
    if (info) {
        info->fMDIApp = 0;
        info->frame = m_host->window();
    }
    return S_OK;
}

HRESULT zelHostSite::SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR)
{
    // A null object leaves activeObject() null.
    m_active = zelComPtr<IOleInPlaceActiveObject>(object);
    return S_OK;
}

HRESULT zelHostSite::SetStatusText(LPCOLESTR text)
{
    if (m_onStatus)
        m_onStatus(zelBstrToUtf8(text));
    return S_OK;
}

HRESULT zelHostSink::QueryInterface(REFIID iid, void** object)
{
    IDispatch* self = this;
    return zelQueryInterface(iid, object, {{IID_IUnknown, self}, {IID_IDispatch, self}, {m_events, self}});
}

HRESULT zelHostSink::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT zelHostSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                            EXCEPINFO*, UINT*)
{
    std::vector<zelVariant> args;
    // COM stores arguments last first, so the walk runs from cArgs - 1 down to 0: for f(a, b) the
    // array holds b, a and args becomes a, b. With cArgs 0 the body does not run.
    if (params && params->rgvarg)
        for (UINT i = params->cArgs; i-- > 0;) {
            args.emplace_back();
            VariantCopy(&args.back(), &params->rgvarg[i]);
        }
    if (result)
        VariantInit(result);
    // After disconnect() the handler is empty, and events are accepted but dropped.
    if (m_handler)
        m_handler(id, args);
    return S_OK;
}
