#pragma once

#include "platform/com/zelUnknown.h"

// The embedding interfaces between a control and its container, reduced to what the player's
// control and its hosts call: the client site, in-place activation with a parent widget, the
// frame that shows status texts, UI activation, deactivation, key pre-translation and verbs,
// plus object safety. Widgets are Qt's, known here only by a forward declaration, so this layer
// needs no Qt header.
//
// The remaining interfaces a control answers (views, windowless in-place, control, property
// pages, quick activation, storage, data object) are declared with the calls they would take;
// the player's hosts never call them and the control answers them with E_NOTIMPL
// (zelNotImplementedOle).

class QWidget;
class IOleInPlaceActiveObject;

struct zelOleRect {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct zelSize {
    LONG cx;
    LONG cy;
};

// A key event offered to the active control before the container handles it.
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT ZEL_KEY_SHIFT = 0x1;
constexpr UINT ZEL_KEY_CONTROL = 0x2;
constexpr UINT ZEL_KEY_ALT = 0x4;

struct zelKeyMessage {
    UINT message;   // WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN or WM_SYSKEYUP
    UINT key;       // virtual-key code (VK_RETURN 0x0D, 'A'..'Z', VK_F1 0x70...)
    UINT modifiers; // ZEL_KEY_ flags held
    bool repeat;    // auto-repeat of a key held down
};

constexpr LONG OLEIVERB_PRIMARY = 0;
constexpr LONG OLEIVERB_SHOW = -1;
constexpr LONG OLEIVERB_OPEN = -2;
constexpr LONG OLEIVERB_HIDE = -3;
constexpr LONG OLEIVERB_UIACTIVATE = -4;
constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;

constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
constexpr DWORD OLECLOSE_NOSAVE = 1;

constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x1;
constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x2;

#define ZEL_OLE_IID(name, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
    inline constexpr IID name = {d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}}

ZEL_OLE_IID(IID_IOleObject, 0x00000112, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
ZEL_OLE_IID(IID_IOleClientSite, 0x00000118, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
ZEL_OLE_IID(IID_IOleWindow, 0x00000114, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
ZEL_OLE_IID(IID_IOleInPlaceUIWindow, 0x00000115, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
ZEL_OLE_IID(IID_IOleInPlaceFrame, 0x00000116, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
ZEL_OLE_IID(IID_IOleInPlaceActiveObject, 0x00000117, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
ZEL_OLE_IID(IID_IOleInPlaceSite, 0x00000119, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
ZEL_OLE_IID(IID_IOleInPlaceObject, 0x00000113, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
ZEL_OLE_IID(IID_IViewObject, 0x0000010D, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
ZEL_OLE_IID(IID_IViewObject2, 0x00000127, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
ZEL_OLE_IID(IID_IViewObjectEx, 0x3AF24292, 0x0C96, 0x11CE, 0xA0, 0xCF, 0x00, 0xAA, 0x00, 0x60, 0x0A, 0xB8);
ZEL_OLE_IID(IID_IOleInPlaceObjectWindowless, 0x1C2056CC, 0x5EF4, 0x101B, 0x8B, 0xC8, 0x00, 0xAA, 0x00, 0x3E, 0x3B, 0x29);
ZEL_OLE_IID(IID_IOleControl, 0xB196B288, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
ZEL_OLE_IID(IID_ISpecifyPropertyPages, 0xB196B28B, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
ZEL_OLE_IID(IID_IQuickActivate, 0xCF51ED10, 0x62FE, 0x11CF, 0xBF, 0x86, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0x36);
ZEL_OLE_IID(IID_IPersistStorage, 0x0000010A, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
ZEL_OLE_IID(IID_IDataObject, 0x0000010E, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
ZEL_OLE_IID(IID_IObjectSafety, 0xCB5BDC81, 0x93C1, 0x11CF, 0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64);

#undef ZEL_OLE_IID

class IOleClientSite : public IUnknown {
public:
    virtual HRESULT SaveObject() = 0;
    virtual HRESULT ShowObject() = 0;
    virtual HRESULT OnShowWindow(BOOL show) = 0;
    virtual HRESULT RequestNewObjectLayout() = 0;

protected:
    ~IOleClientSite() = default;
};

class IOleWindow : public IUnknown {
public:
    // The widget of the window: the container's parent widget for a site, the control's own
    // widget for an in-place object.
    virtual HRESULT GetWindow(QWidget** widget) = 0;
    virtual HRESULT ContextSensitiveHelp(BOOL enter) = 0;

protected:
    ~IOleWindow() = default;
};

class IOleInPlaceUIWindow : public IOleWindow {
public:
    virtual HRESULT SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR name) = 0;

protected:
    ~IOleInPlaceUIWindow() = default;
};

class IOleInPlaceFrame : public IOleInPlaceUIWindow {
public:
    virtual HRESULT SetStatusText(LPCOLESTR text) = 0;
    // A key the control did not want, offered to the frame's own accelerators.
    virtual HRESULT TranslateAccelerator(const zelKeyMessage* key, WORD id) = 0;

protected:
    ~IOleInPlaceFrame() = default;
};

// What the frame tells the active control (a record of 20 bytes on the original platform).
struct zelFrameInfo {
    UINT cb;
    BOOL fMDIApp;
    QWidget* frame;
};

class IOleInPlaceSite : public IOleWindow {
public:
    virtual HRESULT CanInPlaceActivate() = 0;
    virtual HRESULT OnInPlaceActivate() = 0;
    virtual HRESULT OnUIActivate() = 0;
    virtual HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                     zelOleRect* position, zelOleRect* clip, zelFrameInfo* info) = 0;
    virtual HRESULT OnUIDeactivate(BOOL undoable) = 0;
    virtual HRESULT OnInPlaceDeactivate() = 0;
    virtual HRESULT OnPosRectChange(const zelOleRect* position) = 0;

protected:
    ~IOleInPlaceSite() = default;
};

class IOleInPlaceObject : public IOleWindow {
public:
    virtual HRESULT InPlaceDeactivate() = 0;
    virtual HRESULT UIDeactivate() = 0;
    virtual HRESULT SetObjectRects(const zelOleRect* position, const zelOleRect* clip) = 0;

protected:
    ~IOleInPlaceObject() = default;
};

class IOleInPlaceActiveObject : public IOleWindow {
public:
    // S_OK when the control took the key; S_FALSE to let the container handle it.
    virtual HRESULT TranslateAccelerator(const zelKeyMessage* key) = 0;
    virtual HRESULT OnFrameWindowActivate(BOOL activate) = 0;
    virtual HRESULT OnDocWindowActivate(BOOL activate) = 0;

protected:
    ~IOleInPlaceActiveObject() = default;
};

class IOleObject : public IUnknown {
public:
    virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
    virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
    virtual HRESULT Close(DWORD saveOption) = 0;
    // OLEIVERB_INPLACEACTIVATE / OLEIVERB_UIACTIVATE / OLEIVERB_SHOW make the control's widget a
    // child of parent (the site's window when null) at position (the site's when null).
    virtual HRESULT DoVerb(LONG verb, const zelKeyMessage* message, IOleClientSite* site,
                           LONG index, QWidget* parent, const zelOleRect* position) = 0;
    virtual HRESULT SetExtent(DWORD aspect, const zelSize* size) = 0;
    virtual HRESULT GetExtent(DWORD aspect, zelSize* size) = 0;
    virtual HRESULT GetMiscStatus(DWORD aspect, DWORD* status) = 0;

protected:
    ~IOleObject() = default;
};

class IObjectSafety : public IUnknown {
public:
    virtual HRESULT GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) = 0;
    virtual HRESULT SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) = 0;

protected:
    ~IObjectSafety() = default;
};

class IViewObject : public IUnknown {
public:
    virtual HRESULT Draw(DWORD aspect, QWidget* target, const zelOleRect* bounds) = 0;

protected:
    ~IViewObject() = default;
};

class IViewObject2 : public IViewObject {
public:
    virtual HRESULT GetExtent(DWORD aspect, zelSize* size) = 0;

protected:
    ~IViewObject2() = default;
};

class IViewObjectEx : public IViewObject2 {
public:
    virtual HRESULT GetViewStatus(DWORD* status) = 0;

protected:
    ~IViewObjectEx() = default;
};

// Reduced to its own call: the player's control is always windowed.
class IOleInPlaceObjectWindowless : public IUnknown {
public:
    virtual HRESULT OnWindowMessage(UINT message, std::uintptr_t wParam, std::intptr_t lParam,
                                    std::intptr_t* result) = 0;

protected:
    ~IOleInPlaceObjectWindowless() = default;
};

class IOleControl : public IUnknown {
public:
    virtual HRESULT OnAmbientPropertyChange(DISPID id) = 0;
    virtual HRESULT FreezeEvents(BOOL freeze) = 0;

protected:
    ~IOleControl() = default;
};

class ISpecifyPropertyPages : public IUnknown {
public:
    virtual HRESULT GetPages(ULONG* count) = 0;

protected:
    ~ISpecifyPropertyPages() = default;
};

class IQuickActivate : public IUnknown {
public:
    virtual HRESULT SetContentExtent(const zelSize* size) = 0;

protected:
    ~IQuickActivate() = default;
};

class IPersistStorage : public IUnknown {
public:
    virtual HRESULT GetClassID(CLSID* clsid) = 0;

protected:
    ~IPersistStorage() = default;
};

class IDataObject : public IUnknown {
public:
    virtual HRESULT QueryGetData(DWORD format) = 0;

protected:
    ~IDataObject() = default;
};

// The interfaces a windowed control answers without supporting their calls.
class zelNotImplementedOle : public IViewObjectEx,
                             public IOleInPlaceObjectWindowless,
                             public IOleControl,
                             public ISpecifyPropertyPages,
                             public IQuickActivate,
                             public IPersistStorage,
                             public IDataObject {
public:
    HRESULT Draw(DWORD, QWidget*, const zelOleRect*) override { return E_NOTIMPL; }
    HRESULT GetExtent(DWORD, zelSize*) override { return E_NOTIMPL; }
    HRESULT GetViewStatus(DWORD*) override { return E_NOTIMPL; }
    HRESULT OnWindowMessage(UINT, std::uintptr_t, std::intptr_t, std::intptr_t*) override
    {
        return E_NOTIMPL;
    }
    HRESULT OnAmbientPropertyChange(DISPID) override { return E_NOTIMPL; }
    HRESULT FreezeEvents(BOOL) override { return E_NOTIMPL; }
    HRESULT GetPages(ULONG*) override { return E_NOTIMPL; }
    HRESULT SetContentExtent(const zelSize*) override { return E_NOTIMPL; }
    HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT QueryGetData(DWORD) override { return E_NOTIMPL; }

protected:
    ~zelNotImplementedOle() = default;
};

// Object safety as the player's control declares it: safe for untrusted callers and data
// (options 3) on every interface; asking for anything else is refused with E_FAIL.
class zelObjectSafetyImpl : public IObjectSafety {
public:
    HRESULT GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) override;
    HRESULT SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) override;

protected:
    ~zelObjectSafetyImpl() = default;

private:
    DWORD m_enabled = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
};
