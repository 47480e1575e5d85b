#pragma once

#include "platform/com/zelOle.h"
#include "platform/com/zelConnectionPoint.h"
#include "platform/com/zelVariant.h"

#include <functional>
#include <string>
#include <vector>

// A container's side of embedding one control: the client site, in-place site and frame the
// control is activated in, and the sink that receives the control's events. The layer knows
// windows only by pointer: the container says which widget the control lives in, how large its
// area is and which top-level window holds it.
struct zelSiteWindow {
    QWidget* widget = nullptr;               // the control's parent
    std::function<zelOleRect()> area;        // the control's area, in the widget's coordinates
    std::function<QWidget*()> frame;         // the top-level window around the widget
};

class zelContainerSite : public zelComImpl<IOleClientSite, IOleInPlaceSite, IOleInPlaceFrame> {
public:
    zelContainerSite(zelSiteWindow window, std::function<void(const std::string&)> onStatus)
        : m_window(std::move(window)), m_onStatus(std::move(onStatus))
    {
    }

    HRESULT QueryInterface(REFIID iid, void** object) override;

    // IOleClientSite
    HRESULT SaveObject() override { return E_NOTIMPL; }
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow (site and frame alike: the container's widget)
    HRESULT GetWindow(QWidget** widget) override;
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    HRESULT CanInPlaceActivate() override { return m_window.widget ? S_OK : S_FALSE; }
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

    IOleInPlaceActiveObject* activeObject() const { return m_active.get(); }
    bool isInPlaceActive() const { return m_inPlace; }
    // Forgets the container's widget (it is going away): the control's later calls fail.
    void detach();

private:
    zelSiteWindow m_window;
    std::function<void(const std::string&)> m_onStatus;
    zelComPtr<IOleInPlaceActiveObject> m_active;
    bool m_inPlace = false;
};

// Receives the control's events as IDispatch calls (by the event interface's id or as
// IDispatch) and hands their arguments over in declaration order.
class zelEventSink : public zelComImpl<IDispatch> {
public:
    using Handler = std::function<void(DISPID, const std::vector<zelVariant>&)>;
    zelEventSink(REFIID events, Handler handler) : m_events(events), m_handler(std::move(handler)) {}

    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, UINT*) override;
    // Stops handing events over (the receiver is going away).
    void disconnect() { m_handler = nullptr; }

private:
    IID m_events;
    Handler m_handler;
};
