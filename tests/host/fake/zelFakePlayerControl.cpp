/*
 * Builds a COM server with one class whose behaviour is scripted through its own dispatch
 * interface. The table in members() names what can be called, and invokeMember answers from the
 * object's fields. The Set members only store values, while the Fire members pass their arguments
 * on as events through m_events, which listeners reach by FindConnectionPoint. Play, Pause and
 * Stop change nothing but the record. The object map at the end ties the class to its factory and
 * its registration script.
 */
#include "control/zelPlayerControlIds.h"
#include "platform/com/zelComModule.h"
#include "platform/com/zelPersist.h"
#include "platform/registry/zelRegistrar.h"
#include "tests/tools/probe/server/zelTestControl.h"

#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

// A stand-in for the player control, registered under its class for the player program's
// tests: it answers the members the program calls from values the test sets, writes down
// every call in order ("Calls"), and fires each of the control's events on cue.
//
// Run inside the program itself (by a check from outside), it takes its cues from the
// environment: KEMRO_FAKE_CALLS names a file that gets each call as a line, and with
// KEMRO_FAKE_DURATION every new source plays at once with that duration.

namespace {

// The test's own members, beside the control's (control/zelPlayerControlIds.h).
enum : DISPID {
    // The ids count up from 1000 and share one switch with the control's ids in invokeMember, so
    // no value may occur in both sets; a clash would not compile.
    idCalls = 1000,
    idClearCalls,
    idSetDuration,
    idSetPosition,
    idSetFileType,
    idSetProgress,
    idFirePlayState,
    idFireError,
    idFireStatus,
    idFireLog,
    idFireVisualSize,
    idFireSrcChange,
    idSetAutoRewindValue,
};

using K = zelDispKind;

// Takes up args[0] in the members that list it, which is why a put of MediaPosition finds its
// value in args[1].
zelDispParam identifier() { return {"identifier", VT_BSTR, true, ""}; }

// Built once, on the first call, so the returned reference stays valid. A property that can be
// read and written has two rows with the same id, told apart by kind. invokeMember reads the
// arguments in the order given here, and a row without a case there ends in DISP_E_MEMBERNOTFOUND.
const zelDispInterface& members()
{
    static const zelDispInterface description = {
        "IMP4Player",
        IID_IMP4Player,
        {
            {"Src", DISPID_Src, K::propget, {}, VT_BSTR},
            {"Src", DISPID_Src, K::propput, {{"pVal", VT_BSTR}}},
            {"Play", DISPID_Play, K::method, {identifier()}},
            {"Stop", DISPID_Stop, K::method, {identifier()}},
            {"Pause", DISPID_Pause, K::method, {identifier()}},
            {"MediaPosition", DISPID_MediaPosition, K::propget, {identifier()}, VT_R8},
            {"MediaPosition", DISPID_MediaPosition, K::propput, {identifier(), {"pos", VT_R8}}},
            {"Duration", DISPID_Duration, K::propget, {identifier()}, VT_R8},
            {"DoMenuCommand", DISPID_DoMenuCommand, K::method, {{"cmd", VT_I4}}},
            {"AutoRewind", DISPID_AutoRewind, K::propput, {{"value", VT_VARIANT}}},
            {"AutoRewind", DISPID_AutoRewind, K::propget, {}, VT_I4},
            {"PIP", DISPID_PIP, K::propput, {{"value", VT_VARIANT}}},
            {"PIP", DISPID_PIP, K::propget, {}, VT_BOOL},
            {"FileType", DISPID_FileType, K::method, {}, VT_BOOL},
            {"ProgressPos", DISPID_ProgressPos, K::propget, {}, VT_UI4},
            {"Calls", idCalls, K::propget, {}, VT_BSTR},
            {"ClearCalls", idClearCalls, K::method, {}},
            {"SetDuration", idSetDuration, K::method, {{"seconds", VT_R8}, {"fails", VT_BOOL, true, "0"}}},
            {"SetPosition", idSetPosition, K::method, {{"seconds", VT_R8}}},
            {"SetFileType", idSetFileType, K::method, {{"value", VT_BOOL}}},
            {"SetProgress", idSetProgress, K::method, {{"percent", VT_I4}}},
            {"FirePlayState", idFirePlayState, K::method, {{"newState", VT_I4}, {"oldState", VT_I4}}},
            {"FireError", idFireError, K::method, {{"code", VT_I4}, {"text", VT_BSTR}}},
            {"FireStatus", idFireStatus, K::method, {{"text", VT_BSTR}}},
            {"FireLog", idFireLog, K::method, {{"text", VT_BSTR}}},
            {"FireVisualSize", idFireVisualSize, K::method,
             {{"pixelMetric", VT_BOOL}, {"width", VT_I4}, {"height", VT_I4}}},
            {"FireSrcChange", idFireSrcChange, K::method,
             {{"newSrc", VT_BSTR}, {"oldSrc", VT_BSTR}, {"origUrl", VT_BSTR}}},
            {"SetAutoRewindValue", idSetAutoRewindValue, K::method, {{"value", VT_I4}}},
        },
    };
    return description;
}

class FakePlayer : public zelTestControl<> {
public:
    FakePlayer() : zelTestControl(members()), m_events(this, DIID__IMP4PlayerEvents)
    {
        if (const char* path = std::getenv("KEMRO_FAKE_CALLS"))
            m_callFile = path;
        // Being set is enough to switch on playing at once: atof turns text that is no number into
        // 0, and the source then plays with duration 0.
        if (const char* seconds = std::getenv("KEMRO_FAKE_DURATION")) {
            m_duration = std::atof(seconds);
            m_playsAtOnce = true;
        }
    }

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        // The object has several COM bases, so a direct cast to IUnknown would be ambiguous. Going
        // through IDispatch settles that and gives the same pointer for every IUnknown query, as
        // COM identity demands.
        IDispatch* self = this;
        return zelQueryInterface(
            iid, object,
            {{IID_IUnknown, self},
             {IID_IMP4Player, self},
             {IID_IDispatch, self},
             {IID_IOleInPlaceObject, static_cast<IOleInPlaceObject*>(this)},
             {IID_IOleWindow, static_cast<IOleInPlaceObject*>(this)},
             {IID_IOleInPlaceActiveObject, static_cast<IOleInPlaceActiveObject*>(this)},
             {IID_IOleObject, static_cast<IOleObject*>(this)},
             {IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(this)}});
    }

    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        return zelFindConnectionPoint(iid, point, {&m_events});
    }

    // As the real control: Ctrl+O and Ctrl+M stay with the container, other presses are taken.
    HRESULT TranslateAccelerator(const zelKeyMessage* key) override
    {
        if (!key)
            return E_POINTER;
        if (key->message != 0x0100 && key->message != 0x0101)
            return S_FALSE;
        // The modifiers must match exactly: 'O' with 0x2 goes back to the container, but with 0x3
        // it is taken and, for message 0x0100, recorded as "Key 79/3".
        if (key->modifiers == 0x2 && (key->key == 'O' || key->key == 'M'))
            return S_FALSE;
        if (key->message == 0x0100) {
            char text[48];
            std::snprintf(text, sizeof text, "Key %u/%u", key->key, key->modifiers);
            record(text);
        }
        return S_OK;
    }

private:
    QWidget* createWidget(QWidget* parent) override
    {
        auto* widget = new QWidget(parent);
        widget->setObjectName(QStringLiteral("FakePlayerWindow"));
        widget->setFocusPolicy(Qt::StrongFocus);
        return widget;
    }

    // Joins the calls with semicolons and puts none at the end, as in "Play;Pause;Stop". The file
    // is closed after each call, so another process can read the line at once; if it cannot be
    // opened, the call is still kept in m_calls.
    void record(const std::string& call)
    {
        if (!m_calls.empty())
            m_calls += ";";
        m_calls += call;
        if (!m_callFile.empty())
            if (std::FILE* file = std::fopen(m_callFile.c_str(), "a")) {
                std::fprintf(file, "%s\n", call.c_str());
                std::fclose(file);
            }
    }

    HRESULT invokeMember(const zelDispMember& member, std::vector<zelVariant>& args, VARIANT& result) override
    {
        const bool put = member.kind == K::propput;
        // VariantCopy clears the target first and makes its own copy of a string, so the local
        // value can be freed on return. It needs result to be a valid VARIANT on entry.
        auto set = [&result](zelVariant value) {
            VariantCopy(&result, &value);
            return S_OK;
        };
        switch (member.id) {
        case DISPID_Src:
            if (put) {
                m_src = args[0].text();
                record("Src=" + m_src);
                if (m_playsAtOnce) {
                    // Playing from stopped, once the program's call has returned.
                    AddRef();
                    // The lambda holds a bare this, so the AddRef above keeps the object alive
                    // until the event loop runs it. The matching Release comes last because it may
                    // delete the object.
                    QTimer::singleShot(0, [this] {
                        m_events.fire(DISPID_PlayStateChange,
                                      {zelVariant::fromI4(KPC_PLAY_STATE_PLAYING),
                                       zelVariant::fromI4(KPC_PLAY_STATE_STOPPED)});
                        Release();
                    });
                }
                return S_OK;
            }
            return set(zelVariant::fromText(m_src));
        case DISPID_Play:
            record("Play");
            return S_OK;
        case DISPID_Pause:
            record("Pause");
            return S_OK;
        case DISPID_Stop:
            record("Stop");
            return S_OK;
        case DISPID_MediaPosition:
            if (put) {
                // A seek is only recorded: m_position keeps the value from SetPosition, so reading
                // the property back does not show the new place.
                record("MediaPosition=" + zelFormatDouble(args[1].dblVal));
                return S_OK;
            }
            return set(zelVariant::fromR8(m_position));
        case DISPID_Duration:
            if (m_durationFails)
                return E_FAIL;
            return set(zelVariant::fromR8(m_duration));
        case DISPID_DoMenuCommand:
            record("DoMenuCommand " + std::to_string(args[0].lVal));
            return S_OK;
        case DISPID_AutoRewind:
            if (put) {
                // The value is declared as a VARIANT and may come in another type, so it is
                // converted first; the text "2" is stored and recorded as 2.
                zelVariant number;
                VariantChangeType(&number, &args[0], 0, VT_I4);
                m_autoRewind = number.lVal;
                record("AutoRewind=" + std::to_string(m_autoRewind));
                return S_OK;
            }
            return set(zelVariant::fromI4(m_autoRewind));
        case DISPID_PIP:
            if (put) {
                zelVariant number;
                VariantChangeType(&number, &args[0], 0, VT_I4);
                // Any nonzero number counts as on, while the record keeps the number: a put of 5
                // stores true and writes PIP=5.
                m_pip = number.lVal != 0;
                record("PIP=" + std::to_string(number.lVal));
                return S_OK;
            }
            return set(zelVariant::fromBool(m_pip));
        case DISPID_FileType:
            return set(zelVariant::fromBool(m_fileType));
        case DISPID_ProgressPos:
            return set(zelVariant::fromUI4(static_cast<ULONG>(m_progress)));
        case idCalls:
            return set(zelVariant::fromText(m_calls));
        case idClearCalls:
            m_calls.clear();
            return S_OK;
        case idSetDuration:
            m_duration = args[0].dblVal;
            // Each call sets both fields, so a later call with fails off also ends an earlier
            // failure. A COM true is -1, hence the test against 0.
            m_durationFails = args[1].boolVal != 0;
            return S_OK;
        case idSetPosition:
            m_position = args[0].dblVal;
            return S_OK;
        case idSetFileType:
            m_fileType = args[0].boolVal != 0;
            return S_OK;
        case idSetProgress:
            m_progress = args[0].lVal;
            return S_OK;
        case idSetAutoRewindValue:
            // Unlike a put of AutoRewind this leaves no entry in the record, so a test can change
            // what the program reads without disturbing the list of calls.
            m_autoRewind = args[0].lVal;
            return S_OK;
        case idFirePlayState:
            // Passes new and old state on as given; no field remembers them, so any sequence can
            // be fired, even the same state twice.
            m_events.fire(DISPID_PlayStateChange, {args[0], args[1]});
            return S_OK;
        case idFireError:
            m_events.fire(DISPID_Error, {args[0], args[1]});
            return S_OK;
        case idFireStatus:
            m_events.fire(DISPID_StatusText, {args[0]});
            return S_OK;
        case idFireLog:
            m_events.fire(DISPID_LogText, {args[0]});
            return S_OK;
        case idFireVisualSize:
            m_events.fire(DISPID_VisualSizeChange, {args[0], args[1], args[2]});
            return S_OK;
        case idFireSrcChange:
            m_events.fire(DISPID_SrcChange, {args[0], args[1], args[2]});
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

    zelConnectionPoint m_events;
    std::string m_calls;
    std::string m_callFile;
    bool m_playsAtOnce = false;
    std::string m_src;
    double m_duration = 0;
    bool m_durationFails = false;
    double m_position = 0;
    bool m_fileType = true;
    int m_progress = 0;
    LONG m_autoRewind = 0;
    bool m_pip = false;
};

HRESULT createFakePlayer(REFIID iid, void** object)
{
    FakePlayer* player = new FakePlayer;
    // On success the caller gets its own reference and the Release below drops the one from new.
    // When the interface is unknown, that Release is the last one and destroys the object.
    const HRESULT hr = player->QueryInterface(iid, object);
    player->Release();
    return hr;
}

const zelRegScript* fakeRegistration()
{
    // Uses the player's class id and both of its ProgIDs, so a program that looks up any of them
    // gets this class.
    static const zelRegScript script = zelStandardClassScript(
        CLSID_MP4Player, "Fake player control", kPlayerProgId, kPlayerVersionIndependentProgId, true);
    return &script;
}

const zelComClass objectMap[] = {
    {&CLSID_MP4Player, &createFakePlayer, &fakeRegistration},
};

} // namespace

KEMRO_COM_SERVER_EXPORTS(objectMap)
