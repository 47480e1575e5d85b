#pragma once

#include "platform/com/zelConnectionPoint.h"
#include "platform/com/zelOle.h"

#include <functional>
#include <string>
#include <vector>

// The program's side of the control's embedding: the client site, in-place site and frame
// (its window is the view; status texts go to a callback), and the sink of the control's
// events.
class zelHostSite : public zelComImpl<IOleClientSite, IOleInPlaceSite, IOleInPlaceFrame> {
public:
    zelHostSite(QWidget* host, std::function<void(const std::string&)> onStatus)
        : m_host(host), m_onStatus(std::move(onStatus))
    {
    }

    HRESULT QueryInterface(REFIID iid, void** object) override;

    HRESULT SaveObject() override { return E_NOTIMPL; }
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

    HRESULT GetWindow(QWidget** widget) override;
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    HRESULT CanInPlaceActivate() override { return S_OK; }
    HRESULT OnInPlaceActivate() override { return S_OK; }
    HRESULT OnUIActivate() override { return S_OK; }
    HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                             zelRect* position, zelRect* clip, zelFrameInfo* info) override;
    HRESULT OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT OnInPlaceDeactivate() override;
    HRESULT OnPosRectChange(const zelRect*) override { return S_OK; }

    HRESULT SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) override;
    HRESULT SetStatusText(LPCOLESTR text) override;
    HRESULT TranslateAccelerator(const zelKeyMessage*, WORD) override { return S_FALSE; }

    IOleInPlaceActiveObject* activeObject() const { return m_active.get(); }
    // Drops the host widget (it is going away).
    void detach() { m_host = nullptr; }

private:
    QWidget* m_host;
    std::function<void(const std::string&)> m_onStatus;
    zelComPtr<IOleInPlaceActiveObject> m_active;
};

// Receives the control's events as IDispatch calls; the arguments in declaration order.
class zelHostSink : public zelComImpl<IDispatch> {
public:
    using Handler = std::function<void(DISPID, const std::vector<zelVariant>&)>;
    zelHostSink(REFIID events, Handler handler) : m_events(events), m_handler(std::move(handler)) {}

    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, UINT*) override;
    void disconnect() { m_handler = nullptr; }

private:
    IID m_events;
    Handler m_handler;
};
