/*
 * Provides a scriptable COM control for exercising the code that hosts such controls. The class
 * map at the end ties the class id to createTestControl, which hands out an instance through
 * QueryInterface. Two static tables describe the incoming members and the outgoing events: member
 * calls arrive in invokeMember, which switches on the ids of the first table, and events leave
 * through m_events with the ids of the second. Property calls and both forms of persistence work
 * on the same fields, and persisted and restore together decide what is saved.
 */
#include "tests/tools/probe/server/zelProbeTestControl.h"
#include "tests/tools/probe/server/zelTestControl.h"

#include "platform/com/zelComModule.h"
#include "platform/com/zelPersist.h"
#include "platform/registry/zelRegistrar.h"

#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

// A control with a member of every kind for the probe and the layer's tests: properties of each
// variant type (one read-only, one with an argument), methods with optional parameters and
// defaults, events fired at once and later, a status text for the frame, a modal dialog, a
// label widget while in place, and persistence through property bags and streams.

namespace {

// These ids tie the rows of members() to the cases of invokeMember. Counting starts at 1 because
// dispatch id 0 means an object's default member. Inserting a name in the middle renumbers those
// after it for clients that keep ids.
enum : DISPID {
    idText = 1,
    idCount,
    idRatio,
    idEnabled,
    idSize,
    idAdd,
    idGreet,
    idItem,
    idFireEvents,
    idFireLater,
    idShowDialog,
    idSetStatus,
    idLastKey,
    idNothing,
    idWidgetSize,
};

// Event ids may repeat member ids (evChanged and idText are both 1), since they are sent to the
// client's sink under another interface.
enum : DISPID { evChanged = 1, evToggled, evMeasured, evPing };

using K = zelDispKind;

const zelDispInterface& members()
{
    // A writable property takes two rows with the same name and id, one to get and one to put. An
    // optional parameter carries its default as text: with b left out, Add(5) is meant to give 15,
    // and "-1" is VARIANT_TRUE.
    static const zelDispInterface description = {
        "IProbeTestControl",
        IID_IProbeTestControl,
        {
            {"Text", idText, K::propget, {}, VT_BSTR, "A text"},
            {"Text", idText, K::propput, {{"value", VT_BSTR}}, VT_EMPTY, "A text"},
            {"Count", idCount, K::propget, {}, VT_I4},
            {"Count", idCount, K::propput, {{"value", VT_I4}}},
            {"Ratio", idRatio, K::propget, {}, VT_R8},
            {"Ratio", idRatio, K::propput, {{"value", VT_R8}}},
            {"Enabled", idEnabled, K::propget, {}, VT_BOOL},
            {"Enabled", idEnabled, K::propput, {{"value", VT_BOOL}}},
            {"Size", idSize, K::propget, {}, VT_UI4, "Read-only"},
            {"Add", idAdd, K::method, {{"a", VT_I4}, {"b", VT_I4, true, "10"}}, VT_I4},
            {"Greet", idGreet, K::method,
             {{"name", VT_BSTR}, {"excited", VT_BOOL, true, "-1"}, {"suffix", VT_BSTR, true, ""}},
             VT_BSTR},
            {"Item", idItem, K::propget, {{"index", VT_I4}}, VT_BSTR},
            {"FireEvents", idFireEvents, K::method, {}},
            {"FireLater", idFireLater, K::method, {{"ms", VT_I4}}},
            {"ShowDialog", idShowDialog, K::method,
             {{"title", VT_BSTR, true, "Probe"}, {"text", VT_BSTR, true, "Continue?"}}, VT_BSTR},
            {"SetStatus", idSetStatus, K::method, {{"text", VT_BSTR}}},
            {"LastKey", idLastKey, K::propget, {}, VT_BSTR},
            {"Nothing", idNothing, K::method, {}},
            {"WidgetSize", idWidgetSize, K::propget, {}, VT_BSTR},
        },
    };
    return description;
}

const zelDispInterface& events()
{
    // The parameter order here has to agree with the argument lists passed to m_events.fire, which
    // are written out by hand.
    static const zelDispInterface description = {
        "_ProbeTestControlEvents",
        DIID_ProbeTestControlEvents,
        {
            {"Changed", evChanged, K::method, {{"count", VT_I4}, {"text", VT_BSTR}}},
            {"Toggled", evToggled, K::method, {{"state", VT_BOOL}}},
            {"Measured", evMeasured, K::method, {{"value", VT_R8}}},
            {"Ping", evPing, K::method, {{"text", VT_BSTR}}},
        },
    };
    return description;
}

class TestControl : public zelTestControl<IPersistPropertyBag, IPersistStreamInit, IProvideClassInfo2,
                                          zelObjectSafetyImpl> {
public:
    TestControl()
        : zelTestControl(members(), {5080, 5080}, 0x20191),
          m_events(this, DIID_ProbeTestControlEvents), m_propertyNotify(this, IID_IPropertyNotifySink)
    {
    }

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        // COM identity needs one and the same pointer for every IUnknown request, but the class
        // inherits IUnknown along many paths, so one path is fixed here. IOleWindow and IPersist
        // are likewise bases of several interfaces, and each is reached through one chosen derived
        // interface. An interface added to the class must also get a row here before clients can
        // ask for it.
        IDispatch* self = this;
        return zelQueryInterface(
            iid, object,
            {{IID_IUnknown, self},
             {IID_IProbeTestControl, self},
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

    // IProvideClassInfo2
    HRESULT GetClassInfo(ITypeInfo** out) override
    {
        // The type information is made from the same tables that describe the members and events,
        // so what a client reads about the control follows any change to them.
        if (!out)
            return E_POINTER;
        *out = zelCreateClassTypeInfo(members(), &events());
        return S_OK;
    }
    HRESULT GetGUID(DWORD kind, GUID* out) override
    {
        if (!out)
            return E_POINTER;
        if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID)
            return E_INVALIDARG;
        *out = DIID_ProbeTestControlEvents;
        return S_OK;
    }

    // IConnectionPointContainer
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        // Both points are members of the control, so a sink is looked up among objects that live
        // exactly as long as it does.
        return zelFindConnectionPoint(iid, point, {&m_events, &m_propertyNotify});
    }

    // IOleInPlaceActiveObject
    HRESULT TranslateAccelerator(const zelKeyMessage* key) override
    {
        if (!key)
            return E_POINTER;
        char text[96];
        std::snprintf(text, sizeof text, "key 0x%02X modifiers %u message 0x%04X", key->key,
                      key->modifiers, key->message);
        // The key is recorded whether or not it is then claimed, for LastKey to report. Key 0x41
        // pressed without modifiers gives "key 0x41 modifiers 0 message 0x0100".
        m_lastKey = text;
        // S_OK tells the host that the control used the key; S_FALSE leaves the message to the
        // host.
        return key->message == WM_KEYDOWN || key->message == WM_KEYUP ? S_OK : S_FALSE;
    }

    // IPersist, IPersistPropertyBag, IPersistStreamInit
    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_ProbeTestControl;
        return S_OK;
    }
    HRESULT InitNew() override { return S_OK; }
    HRESULT Load(IPropertyBag* bag, IErrorLog* log) override;
    HRESULT Save(IPropertyBag* bag, BOOL, BOOL) override;
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL) override;
    HRESULT GetSizeMax(std::uint64_t* size) override
    {
        if (!size)
            return E_POINTER;
        *size = 0;
        return E_NOTIMPL;
    }

private:
    QWidget* createWidget(QWidget* parent) override
    {
        // The parent owns the label. Starting from m_text shows a text that was set or loaded
        // before the widget existed.
        auto* label = new QLabel(QString::fromStdString(m_text), parent);
        label->setObjectName("ProbeTestControl");
        return label;
    }

    HRESULT invokeMember(const zelDispMember& member, std::vector<zelVariant>& args,
                         VARIANT& result) override;
    zelPropertyList persisted() const;
    void restore(const std::string& name, const zelVariant& value);

    zelConnectionPoint m_events;
    zelConnectionPoint m_propertyNotify;
    std::string m_text;
    LONG m_count = 0;
    // The ratio and the enabled flag are not in persisted(), so saving leaves them out and loading
    // does not touch them.
    double m_ratio = 0.5;
    bool m_enabled = false;
    std::string m_lastKey;
};

zelPropertyList TestControl::persisted() const
{
    // A new persistent value needs an entry here and a branch of the same name in restore. The
    // casts to unsigned are undone there, so even an extent of -1 would come back as -1.
    return {{"_cx", zelVariant::fromUI4(static_cast<ULONG>(m_extent.cx))},
            {"_cy", zelVariant::fromUI4(static_cast<ULONG>(m_extent.cy))},
            {"Text", zelVariant::fromText(m_text)},
            {"Count", zelVariant::fromI4(m_count)}};
}

void TestControl::restore(const std::string& name, const zelVariant& value)
{
    // Values may come in another type than the field's, such as the text "12" for Count, hence the
    // conversion to a scratch variant. If it fails, or the name is unknown, the field keeps its
    // value.
    zelVariant v;
    if (name == "_cx" && SUCCEEDED(VariantChangeType(&v, &value, 0, VT_UI4)))
        m_extent.cx = static_cast<LONG>(v.ulVal);
    else if (name == "_cy" && SUCCEEDED(VariantChangeType(&v, &value, 0, VT_UI4)))
        m_extent.cy = static_cast<LONG>(v.ulVal);
    else if (name == "Text")
        m_text = value.text();
    else if (name == "Count" && SUCCEEDED(VariantChangeType(&v, &value, 0, VT_I4)))
        m_count = v.lVal;
}

HRESULT TestControl::Load(IPropertyBag* bag, IErrorLog* log)
{
    // A property bag cannot list its contents, so the current properties are passed along to say
    // which names to ask for. The stream form below needs no such list.
    return zelLoadProperties(bag, log, persisted(),
                             [this](const std::string& name, const zelVariant& value) {
                                 restore(name, value);
                             });
}

HRESULT TestControl::Save(IPropertyBag* bag, BOOL, BOOL) { return zelSaveProperties(bag, persisted()); }

HRESULT TestControl::Load(IStream* stream)
{
    return zelLoadProperties(stream, [this](const std::string& name, const zelVariant& value) {
        restore(name, value);
    });
}

HRESULT TestControl::Save(IStream* stream, BOOL) { return zelWriteProperties(stream, persisted()); }

HRESULT TestControl::invokeMember(const zelDispMember& member, std::vector<zelVariant>& args,
                                  VARIANT& result)
{
    // Getting and putting a property share an id, so the kind tells them apart. The cases index
    // args without checking its size and read the typed fields directly: the caller must already
    // have filled in defaults and converted each argument to its declared type.
    const bool put = member.kind == zelDispKind::propput;
    auto setResult = [&result](zelVariant value) {
        // VariantCopy clears the destination first, so result has to be an initialized variant. It
        // also duplicates strings, which leaves result independent of the local value.
        VariantCopy(&result, &value);
        return S_OK;
    };
    switch (member.id) {
    case idText:
        if (put) {
            m_text = args[0].text();
            // Without a widget the cast gives null and only m_text changes; createWidget picks the
            // text up later.
            if (auto* label = qobject_cast<QLabel*>(m_widget.data()))
                label->setText(QString::fromStdString(m_text));
            return S_OK;
        }
        return setResult(zelVariant::fromText(m_text));
    case idCount:
        if (put) {
            m_count = args[0].lVal;
            return S_OK;
        }
        return setResult(zelVariant::fromI4(m_count));
    case idRatio:
        if (put) {
            m_ratio = args[0].dblVal;
            return S_OK;
        }
        return setResult(zelVariant::fromR8(m_ratio));
    case idEnabled:
        if (put) {
            // VARIANT_TRUE is -1, so a raw 1 in the argument would count as false.
            m_enabled = args[0].boolVal == VARIANT_TRUE;
            return S_OK;
        }
        return setResult(zelVariant::fromBool(m_enabled));
    case idSize:
        // Counts the bytes of the UTF-8 text, not its characters: "é" has size 2.
        return setResult(zelVariant::fromUI4(static_cast<ULONG>(m_text.size())));
    case idAdd:
        return setResult(zelVariant::fromI4(args[0].lVal + args[1].lVal));
    case idGreet:
        // With "World", excited false and the suffix "x" this gives "Hello, World.x".
        return setResult(zelVariant::fromText("Hello, " + args[0].text() +
                                              (args[1].boolVal ? "!" : ".") + args[2].text()));
    case idItem:
        // Only negative indexes are refused; there is no upper limit, and 0 gives "item0".
        if (args[0].lVal < 0)
            return DISP_E_BADINDEX;
        return setResult(zelVariant::fromText("item" + std::to_string(args[0].lVal)));
    case idFireEvents:
        // Each event's arguments are read just before it is fired, so a handler that changes a
        // property during one event affects what the next reports.
        m_events.fire(evChanged, {zelVariant::fromI4(m_count), zelVariant::fromText(m_text)});
        m_events.fire(evToggled, {zelVariant::fromBool(m_enabled)});
        m_events.fire(evMeasured, {zelVariant::fromR8(m_ratio)});
        return S_OK;
    case idFireLater: {
        // The timer holds a reference, so the event comes even when the caller lets go first.
        AddRef();
        QTimer::singleShot(args[0].lVal, [this] {
            m_events.fire(evPing, {zelVariant::fromText("later")});
            // This may drop the last reference and delete the control, so nothing may use its
            // members afterwards. The timer only fires while the thread runs a Qt event loop.
            Release();
        });
        return S_OK;
    }
    case idShowDialog: {
        QMessageBox box(QMessageBox::Question, QString::fromStdString(args[0].text()),
                        QString::fromStdString(args[1].text()),
                        QMessageBox::Ok | QMessageBox::Cancel, m_widget ? m_widget->window() : nullptr);
        box.setWindowModality(Qt::ApplicationModal);
        // Runs a nested event loop: the caller waits for the answer while timers, including one
        // from FireLater, still fire. Closing the box without choosing OK counts as Cancel.
        const int answer = box.exec();
        return setResult(zelVariant::fromText(answer == QMessageBox::Ok ? "OK" : "Cancel"));
    }
    case idSetStatus: {
        if (!m_frame)
            return E_FAIL;
        // The converted text is kept in a local so that its pointer stays valid throughout the
        // call to the frame.
        const std::u16string text = zelUtf8ToUtf16(args[0].text());
        return m_frame->SetStatusText(text.c_str());
    }
    case idLastKey:
        return setResult(zelVariant::fromText(m_lastKey));
    case idNothing:
        return S_OK;
    case idWidgetSize:
        // The call succeeds even while there is no widget; a widget 300 wide and 200 high gives
        // "300x200".
        if (!m_widget)
            return setResult(zelVariant::fromText(""));
        return setResult(zelVariant::fromText(std::to_string(m_widget->width()) + "x" +
                                              std::to_string(m_widget->height())));
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

HRESULT createTestControl(REFIID iid, void** object)
{
    TestControl* control = new TestControl;
    const HRESULT hr = control->QueryInterface(iid, object);
    // Drops the reference from construction. After a successful QueryInterface the caller holds
    // the only one left; after a failed one this deletes the control.
    control->Release();
    return hr;
}

const zelRegScript* testControlRegistration()
{
    // Static because the caller gets a pointer to it, which must stay valid after the return.
    static const zelRegScript script = zelStandardClassScript(
        CLSID_ProbeTestControl, "Kemro probe test control", kProbeTestProgId,
        kProbeTestVersionIndependentProgId, true);
    return &script;
}

// Each row joins a class id, its factory and its registration; another class served from here
// needs its own row.
const zelComClass objectMap[] = {
    {&CLSID_ProbeTestControl, &createTestControl, &testControlRegistration},
};

} // namespace

// Stands outside the unnamed namespace because exported entry points need external linkage;
// objectMap is still visible here.
KEMRO_COM_SERVER_EXPORTS(objectMap)
