/*
 * Runs the container side of an ActiveX-style control for tests, with a QWidget standing for the
 * in-place window. DoVerb finds the in-place site, gets its window and frame, has the derived
 * class create the widget and places it through SetObjectRects. InPlaceDeactivate undoes this, and
 * both Close and the destructor go through it. The state they share is m_inPlaceSite, which marks
 * an activation to be undone, and m_widget, which decides whether DoVerb has to build one.
 * Automation calls pass straight to the zelDispatchMembers base.
 */
#pragma once

#include "platform/com/zelConnectionPoint.h"
#include "platform/com/zelDispatch.h"
#include "platform/com/zelOle.h"

#include <QPointer>
#include <QWidget>

// What every test control has in common: automation through a member description, a client
// site, in-place activation into a widget of its own (made by createWidget) inside the site's
// window, UI activation through the frame, and the extent and window calls. A control adds its
// QueryInterface table, its members (invokeMember), its key handling and any further
// interfaces (EXTRA).
template <typename... Extra>
class zelTestControl : public zelComImpl<IDispatch, IOleObject, IOleInPlaceObject,
                                         IOleInPlaceActiveObject, IConnectionPointContainer,
                                         Extra..., zelNotImplementedOle>,
                       protected zelDispatchMembers {
public:
    explicit zelTestControl(const zelDispInterface& members, zelSize extent = {0, 0},
                            DWORD miscStatus = 0)
        : zelDispatchMembers(members), m_extent(extent), m_miscStatus(miscStatus)
    {
    }
    // The derived part is already destroyed when this runs, so a widget still in place is deleted
    // after the derived class's own members. Such a widget must not use them in its destructor.
    ~zelTestControl() override { zelTestControl::InPlaceDeactivate(); }

    // IDispatch
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override { return getTypeInfo(index, info); }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        return getIDsOfNames(names, count, ids);
    }
    // EXCEPINFO is never filled in; a caller learns of a failure from the HRESULT and argError
    // alone.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, UINT* argError) override
    {
        return invoke(id, flags, params, result, argError);
    }

    // IOleObject
    HRESULT SetClientSite(IOleClientSite* site) override
    {
        m_site = zelComPtr<IOleClientSite>(site);
        return S_OK;
    }
    HRESULT GetClientSite(IOleClientSite** site) override
    {
        // The copy is detached so that the caller receives a reference of its own to release. With
        // no site set, the result is null and still S_OK.
        if (!site)
            return E_POINTER;
        *site = zelComPtr<IOleClientSite>(m_site).detach();
        return S_OK;
    }
    HRESULT Close(DWORD) override { return InPlaceDeactivate(); }
    HRESULT DoVerb(LONG verb, const zelKeyMessage*, IOleClientSite* site, LONG, QWidget* parent,
                   const zelOleRect* position) override
    {
        if (verb != OLEIVERB_PRIMARY && verb != OLEIVERB_SHOW && verb != OLEIVERB_INPLACEACTIVATE &&
            verb != OLEIVERB_UIACTIVATE)
            return E_NOTIMPL;
        // An existing widget is kept, so a repeated show or primary verb changes nothing, and a
        // control already in place can still be UI activated below.
        if (!m_widget) {
            // A site passed with the verb takes precedence over the stored one for this
            // activation, but does not replace m_site.
            auto inPlace = zelComPtr<IOleInPlaceSite>::query(site ? site : m_site.get(),
                                                             IID_IOleInPlaceSite);
            if (!inPlace)
                return E_NOINTERFACE;
            if (inPlace->CanInPlaceActivate() != S_OK)
                return E_FAIL;
            inPlace->OnInPlaceActivate();
            if (!parent && FAILED(inPlace->GetWindow(&parent)))
                return E_FAIL;
            // These 100 x 100 defaults stand if the site leaves the rectangles alone. A position
            // given by the caller then overrides pos, but not clip.
            zelOleRect pos = {0, 0, 100, 100};
            zelOleRect clip = pos;
            zelFrameInfo info = {sizeof(zelFrameInfo), 0, nullptr};
            inPlace->GetWindowContext(m_frame.put(), m_document.put(), &pos, &clip, &info);
            if (position)
                pos = *position;
            // Set before createWidget, so an override can already reach the site and the frame.
            m_inPlaceSite = inPlace;
            m_widget = createWidget(parent);
            SetObjectRects(&pos, &clip);
            m_widget->show();
        }
        if (verb == OLEIVERB_UIACTIVATE && m_inPlaceSite) {
            m_inPlaceSite->OnUIActivate();
            if (m_frame)
                m_frame->SetActiveObject(this, nullptr);
        }
        return S_OK;
    }
    HRESULT SetExtent(DWORD, const zelSize* size) override
    {
        if (!size)
            return E_POINTER;
        // Only stored for GetExtent; the widget's size comes from SetObjectRects.
        m_extent = *size;
        return S_OK;
    }
    HRESULT GetExtent(DWORD, zelSize* size) override
    {
        if (!size)
            return E_POINTER;
        *size = m_extent;
        return S_OK;
    }
    HRESULT GetMiscStatus(DWORD, DWORD* status) override
    {
        if (!status)
            return E_POINTER;
        *status = m_miscStatus;
        return S_OK;
    }

    // IOleWindow
    HRESULT GetWindow(QWidget** widget) override
    {
        if (!widget)
            return E_POINTER;
        *widget = m_widget;
        return m_widget ? S_OK : E_FAIL;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceObject
    HRESULT InPlaceDeactivate() override
    {
        // Tests the site rather than the widget, so the site is still told when the widget has
        // already been destroyed by its parent.
        if (!m_inPlaceSite)
            return S_OK;
        delete m_widget.data();
        if (m_frame)
            m_frame->SetActiveObject(nullptr, nullptr);
        m_frame.reset();
        m_document.reset();
        // Moved to a local first, so a site that calls InPlaceDeactivate again from its
        // notification finds the member empty and gets S_OK at once.
        zelComPtr<IOleInPlaceSite> site = std::move(m_inPlaceSite);
        site->OnInPlaceDeactivate();
        return S_OK;
    }
    HRESULT UIDeactivate() override { return S_OK; }
    HRESULT SetObjectRects(const zelOleRect* position, const zelOleRect*) override
    {
        if (!position)
            return E_POINTER;
        // Edges become origin and size: {10, 20, 110, 70} gives a 100 x 50 widget at (10, 20).
        // Without a widget the rectangle is dropped, not remembered.
        if (m_widget)
            m_widget->setGeometry(position->left, position->top, position->right - position->left,
                                  position->bottom - position->top);
        return S_OK;
    }

    // IOleInPlaceActiveObject (TranslateAccelerator is the control's own)
    HRESULT OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT OnDocWindowActivate(BOOL) override { return S_OK; }

protected:
    // The control's widget while in place, a child of PARENT.
    virtual QWidget* createWidget(QWidget* parent) = 0;

    zelComPtr<IOleClientSite> m_site;
    zelComPtr<IOleInPlaceSite> m_inPlaceSite;
    zelComPtr<IOleInPlaceFrame> m_frame;
    zelComPtr<IOleInPlaceUIWindow> m_document;
    // The parent window may delete the widget first; QPointer then turns null, which makes the
    // delete in InPlaceDeactivate harmless.
    QPointer<QWidget> m_widget;
    zelSize m_extent;

private:
    DWORD m_miscStatus;
};
