#pragma once

#include "platform/com/zelConnectionPoint.h"
#include "platform/com/zelOle.h"

#include <functional>
#include <string>
#include <vector>

// The probe's side of the embedding: the client site, in-place site and frame the control is
// activated in (its window is the probe's host widget; status texts go to a callback), and the
// sink that receives the control's events.

class zelProbeSite : public zelComImpl<IOleClientSite, IOleInPlaceSite, IOleInPlaceFrame> {
public:
    zelProbeSite(QWidget* host, std::function<void(const std::string&)> onStatus)
        : m_host(host), m_onStatus(std::move(onStatus))
    {
    }

    HRESULT QueryInterface(REFIID iid, void** object) override;

    // IOleClientSite
    HRESULT SaveObject() override { return E_NOTIMPL; }
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow (site and frame alike: the host widget)
    HRESULT GetWindow(QWidget** widget) override;
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    HRESULT CanInPlaceActivate() override { return S_OK; }
    HRESULT OnInPlaceActivate() override;
    HRESULT OnUIActivate() override { return S_OK; }
    HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                             zelOleRect* position, zelOleRect* clip, zelFrameInfo* info) override;
    HRESULT OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT OnInPlaceDeactivate() override;
    HRESULT OnPosRectChange(const zelOleRect*) override { return S_OK; }

    // IOleInPlaceUIWindow, IOleInPlaceFrame
    HRESULT SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) override;
    HRESULT SetStatusText(LPCOLESTR text) override;
    HRESULT TranslateAccelerator(const zelKeyMessage*, WORD) override { return S_FALSE; }

    bool isInPlaceActive() const { return m_inPlace; }
    IOleInPlaceActiveObject* activeObject() const { return m_active.get(); }

private:
    QWidget* m_host;
    std::function<void(const std::string&)> m_onStatus;
    bool m_inPlace = false;
    zelComPtr<IOleInPlaceActiveObject> m_active;
};

// Receives the control's events: the event interface's id, or IDispatch.
class zelProbeSink : public zelComImpl<IDispatch> {
public:
    using Handler = std::function<void(DISPID, const std::vector<zelVariant>&)>;
    zelProbeSink(REFIID events, Handler handler) : m_events(events), m_handler(std::move(handler)) {}

    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    // Hands the arguments over in declaration order.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, UINT*) override;

private:
    IID m_events;
    Handler m_handler;
};
