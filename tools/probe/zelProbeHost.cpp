/*
 * Runs text commands from standard input against one hosted control and writes results, events and
 * dialogs as lines on standard output. readInput queues whole lines, pump takes them in order and
 * execute parses each and starts its step. A step that has to wait sets m_waiting and the one
 * timer, which holds the pump until the timer fires or stopWaiting ends the wait early. A call
 * into the control may run an event loop of its own; m_callDepth then lets only press lines
 * through. The run ends once input has ended and nothing is queued, waiting or still in a call.
 */
#include "tools/probe/zelProbeHost.h"

#include "platform/com/zelComCreate.h"
#include "tools/probe/zelProbeText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>

namespace {

constexpr int kDefaultExpectMs = 5000;
constexpr int kPressWaitMs = 10000;

// Flushed line by line, because standard output is buffered in blocks on a pipe and a reader there
// would otherwise see nothing while a call is held in a dialog.
void writeLine(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The whole text must be the number: "12" passes, while "", "+5" and "12x" fail. The last still
// leaves 12 in value, so value counts only when the result is true.
bool parseInt(const std::string& text, int& value)
{
    auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
}

bool sameText(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    // The casts keep bytes above 127, as UTF-8 text has, from reaching tolower as negative values,
    // which it does not allow.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Each part brings its own leading space, so the result can follow a name directly: "1" and "2"
// give " 1 2", and no parts give nothing.
std::string join(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& part : parts)
        out += " " + part;
    return out;
}

// A token read and written back as the probe prints values, so that expectations compare like
// with like.
bool normalise(const std::string& token, std::string& out)
{
    zelVariant value;
    if (!zelProbeParseValue(token, value))
        return false;
    out = zelProbeFormat(value);
    return true;
}

// A button's text without its mnemonic marks ("&OK" is "OK").
std::string withoutMnemonics(const std::string& text)
{
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Skips the mark and takes the next character as it is, so "Save && E&xit" becomes "Save &
        // Exit". A mark at the very end is kept.
        if (text[i] == '&' && i + 1 < text.size())
            ++i;
        plain += text[i];
    }
    return plain;
}

std::string buttonText(const QAbstractButton* button) { return withoutMnemonics(button->text().toStdString()); }

} // namespace

zelProbeHost::zelProbeHost(bool show)
{
    m_window.setWindowTitle("kemroprobe");
    m_window.resize(320, 240);
    if (show)
        m_window.show();
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        // The wait's state is cleared before the callback runs, so a callback could start a new
        // wait without losing it here. The wait command gives no callback: its timeout only lets
        // the queue go on.
        auto onTimeout = std::move(m_onTimeout);
        m_onTimeout = nullptr;
        m_waiting = false;
        if (onTimeout)
            onTimeout();
        schedulePump();
    });
    zelSiteWindow window;
    window.widget = &m_window;
    // Worked out at each call, so the site sees the window's size after a resize too.
    window.area = [this] { return zelOleRect{0, 0, m_window.width(), m_window.height()}; };
    window.frame = [this] { return m_window.window(); };
    m_site = zelComPtr<zelContainerSite>::adopt(new zelContainerSite(
        std::move(window), [](const std::string& text) { writeLine("STATUS " + zelProbeQuote(text)); }));
}

zelProbeHost::~zelProbeHost()
{
    // The filter goes first, so that windows shown during the release are no longer reported. The
    // site is reference counted and its functions capture this host, so it is detached last, while
    // the host still exists and after the control has let go of it.
    qApp->removeEventFilter(this);
    releaseControl();
    m_site->detach();
}

void zelProbeHost::start()
{
    qApp->installEventFilter(this);
    // Without O_NONBLOCK the loop in readInput would block in read once the input is drained, and
    // the event loop with it.
    fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    QObject::connect(m_input, &QSocketNotifier::activated, this, [this] { readInput(); });
}

void zelProbeHost::readInput()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            m_partial.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            m_eof = true;
            // At its end the descriptor stays readable, so the notifier would fire again and
            // again.
            m_input->setEnabled(false);
        }
        break;
    }
    // A line cut between two reads stays in m_partial until its newline arrives; only the end of
    // input turns an unfinished rest into a line.
    std::size_t end;
    while ((end = m_partial.find('\n')) != std::string::npos) {
        m_lines.push_back(m_partial.substr(0, end));
        m_partial.erase(0, end + 1);
    }
    if (m_eof && !m_partial.empty()) {
        m_lines.push_back(m_partial);
        m_partial.clear();
    }
    pump();
}

// The zero timer runs the pump from the event loop, after the present caller has returned.
// stopWaiting can be reached from inside an event the control is firing, where starting the next
// command would call back into the control.
void zelProbeHost::schedulePump()
{
    QTimer::singleShot(0, this, [this] { pump(); });
}

void zelProbeHost::pump()
{
    while (!m_lines.empty() && !m_waiting && !m_finished) {
        // Reached again from the event loop of a dialog that a call has opened. With "call X",
        // "press OK" and "get Y" queued, the press runs inside the call, and the get stays queued
        // until the call returns and the outer loop goes on.
        if (m_callDepth > 0 && m_lines.front().compare(0, 6, "press ") != 0)
            return;
        // Copied and removed before it runs, because execute can re-enter the pump, which takes
        // lines from the same queue.
        const std::string line = m_lines.front();
        m_lines.pop_front();
        execute(line);
    }
    if (!m_lines.empty() || !m_eof || m_waiting)
        return;
    if (m_callDepth == 0) {
        finish();
    } else if (QWidget* modal = QApplication::activeModalWidget()) {
        // Input has ended with a call waiting in a dialog nothing will press: close it, so that
        // the call returns and the probe ends, failed.
        std::fprintf(stderr, "kemroprobe: input ended with a dialog open; closing it\n");
        m_failed = true;
        modal->close();
    }
}

void zelProbeHost::finish()
{
    if (m_finished)
        return;
    // Set before the release, so that a pump run from an event during the release starts no
    // command and does not finish twice.
    m_finished = true;
    releaseControl();
    QCoreApplication::exit(exitCode());
}

// Does not stop the run: the lines after it still execute, but m_failed stays set.
void zelProbeHost::malformed(const std::string& line)
{
    std::fprintf(stderr, "kemroprobe: malformed command: %s\n", line.c_str());
    std::fflush(stderr);
    m_failed = true;
}

// A failed HRESULT is only printed here and does not fail the run; press and click set m_failed
// themselves.
void zelProbeHost::result(const std::string& member, HRESULT hr, const std::string& value)
{
    writeLine("RESULT " + member + " " + zelProbeHresult(hr) + (value.empty() ? "" : " " + value));
}

void zelProbeHost::execute(const std::string& line)
{
    std::vector<std::string> tokens;
    if (!zelProbeSplit(line, tokens))
        return malformed(line);
    if (tokens.empty() || tokens[0][0] == '#')
        return;
    const std::string& command = tokens[0];
    const std::size_t count = tokens.size();
    // Counts and ranges are part of the conditions below, so a known command with wrong arguments,
    // such as "resize 10 -1", falls through to the last branch and is malformed.
    int a = 0, b = 0;
    if (command == "create" && count == 2) {
        create(tokens[1]);
    } else if (command == "bag" && count >= 2) {
        // Filled aside and kept only when every pair was read, so a malformed line leaves the
        // earlier bag in place. It has to come between create and activate, since create drops the
        // bag through releaseControl.
        auto bag = zelComPtr<zelPropertyBag>::adopt(new zelPropertyBag);
        for (std::size_t i = 1; i < count; ++i) {
            // The first equals sign splits the token, so a value may contain more of them; an
            // empty name is refused.
            const std::size_t equals = tokens[i].find('=');
            zelVariant value;
            if (equals == 0 || equals == std::string::npos ||
                !zelProbeParseValue(tokens[i].substr(equals + 1), value))
                return malformed(line);
            bag->set(tokens[i].substr(0, equals), value);
        }
        m_bag = bag;
        result("bag", S_OK);
    } else if (command == "activate" && count == 1) {
        activate();
    } else if (command == "deactivate" && count == 1) {
        deactivate();
    } else if (command == "resize" && count == 3 && parseInt(tokens[1], a) && parseInt(tokens[2], b) && a >= 0 && b >= 0) {
        resize(a, b);
    } else if (command == "put" && count == 3) {
        invoke(tokens, DISPATCH_PROPERTYPUT);
    } else if (command == "get" && count >= 2) {
        invoke(tokens, DISPATCH_PROPERTYGET);
    } else if (command == "call" && count >= 2) {
        invoke(tokens, DISPATCH_METHOD);
    } else if (command == "key" && count == 2) {
        key(tokens[1]);
    } else if (command == "press" && count >= 2) {
        std::string text;
        for (std::size_t i = 1; i < count; ++i) {
            zelVariant value;
            if (!zelProbeParseValue(tokens[i], value))
                return malformed(line);
            text += (i > 1 ? " " : "") + value.text();
        }
        press(text);
    } else if (command == "click" && count == 2) {
        zelVariant value;
        if (!zelProbeParseValue(tokens[1], value))
            return malformed(line);
        click(withoutMnemonics(value.text()));
    } else if (command == "label" && count == 2) {
        label(tokens[1]);
    } else if (command == "screen-change" && count == 1) {
        // What Qt tells after the display's mode changed; the virtual server cannot change it.
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            emit screen->geometryChanged(screen->geometry());
            result("screen-change", S_OK);
        } else {
            result("screen-change", E_FAIL);
        }
    } else if (command == "expect" && count >= 2) {
        Expectation expectation;
        expectation.name = tokens[1];
        // Marks where the arguments end. "expect E 1 within 200" has five tokens, so last becomes
        // 3, only "1" is an argument and the limit is 200 ms.
        std::size_t last = count;
        int within = kDefaultExpectMs;
        if (count >= 4 && tokens[count - 2] == "within") {
            if (!parseInt(tokens[count - 1], within) || within < 0)
                return malformed(line);
            last = count - 2;
        }
        for (std::size_t i = 2; i < last; ++i) {
            std::string arg;
            if (!normalise(tokens[i], arg))
                return malformed(line);
            expectation.args.push_back(arg);
        }
        expect(expectation, within);
    } else if (command == "wait" && count == 2 && parseInt(tokens[1], a) && a >= 0) {
        waitFor(a, nullptr);
    } else if (command == "release" && count == 1) {
        releaseControl();
        result("release", S_OK);
    } else {
        malformed(line);
    }
}

void zelProbeHost::create(const std::string& name)
{
    // The earlier control goes even when the new one then cannot be created.
    releaseControl();
    CLSID clsid;
    HRESULT hr = zelCLSIDFromText(name, &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, m_object.putVoid());
    if (FAILED(hr)) {
        result("create", hr);
        return;
    }
    m_dispatch = zelComPtr<IDispatch>::query(m_object.get(), IID_IDispatch);
    if (auto ole = zelComPtr<IOleObject>::query(m_object.get(), IID_IOleObject))
        ole->SetClientSite(m_site.get());
    // Events: the default event interface the class names, with its member names.
    auto classInfo = zelComPtr<IProvideClassInfo2>::query(m_object.get(), IID_IProvideClassInfo2);
    auto container = zelComPtr<IConnectionPointContainer>::query(m_object.get(), IID_IConnectionPointContainer);
    GUID events = GUID_NULL;
    // Events are optional: a control without class information or connection points is still
    // created, and the result printed below is that of the creation alone.
    if (classInfo && container && SUCCEEDED(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events))) {
        zelComPtr<ITypeInfo> info;
        if (SUCCEEDED(classInfo->GetClassInfo(info.put())) &&
            SUCCEEDED(info->GetRefTypeInfo(1, m_eventInfo.put())))
            m_eventInfo->GetDispInterface(&m_eventDescription);
        if (SUCCEEDED(container->FindConnectionPoint(events, m_events.put()))) {
            auto sink = zelComPtr<zelEventSink>::adopt(new zelEventSink(
                events, [this](DISPID id, const std::vector<zelVariant>& args) { onEvent(id, args); }));
            // A set m_events thus means that m_cookie is valid, which releaseControl relies on for
            // Unadvise.
            if (FAILED(m_events->Advise(static_cast<IDispatch*>(sink.get()), &m_cookie)))
                m_events.reset();
        }
    }
    result("create", hr);
}

// Also runs with no control, at the first create and in the destructor after finish. The sink is
// disconnected first, so closing the control reports no more events, and the description is
// cleared before the type information it came from.
void zelProbeHost::releaseControl()
{
    if (m_events) {
        m_events->Unadvise(m_cookie);
        m_events.reset();
    }
    if (auto ole = zelComPtr<IOleObject>::query(m_object.get(), IID_IOleObject)) {
        ole->Close(OLECLOSE_NOSAVE);
        ole->SetClientSite(nullptr);
    }
    m_eventDescription = nullptr;
    m_eventInfo.reset();
    m_dispatch.reset();
    m_object.reset();
    m_bag.reset();
}

void zelProbeHost::activate()
{
    auto ole = zelComPtr<IOleObject>::query(m_object.get(), IID_IOleObject);
    if (!ole)
        return result("activate", m_object ? E_NOINTERFACE : E_UNEXPECTED);
    HRESULT hr = S_OK;
    // The control gets its state before it is activated, from the bag or else through InitNew.
    // With a bag but no IPersistPropertyBag the activation ends in E_NOINTERFACE and the verb is
    // not run.
    if (m_bag) {
        auto persist = zelComPtr<IPersistPropertyBag>::query(m_object.get(), IID_IPersistPropertyBag);
        hr = persist ? persist->Load(m_bag.get(), nullptr) : E_NOINTERFACE;
    } else if (auto persist = zelComPtr<IPersistStreamInit>::query(m_object.get(), IID_IPersistStreamInit)) {
        persist->InitNew();
    }
    if (SUCCEEDED(hr)) {
        const zelOleRect position = {0, 0, m_window.width(), m_window.height()};
        hr = ole->DoVerb(OLEIVERB_UIACTIVATE, nullptr, m_site.get(), 0, &m_window, &position);
    }
    result("activate", hr);
}

void zelProbeHost::deactivate()
{
    auto inPlace = zelComPtr<IOleInPlaceObject>::query(m_object.get(), IID_IOleInPlaceObject);
    result("deactivate", inPlace ? inPlace->InPlaceDeactivate() : E_UNEXPECTED);
}

void zelProbeHost::resize(int width, int height)
{
    // The window changes first, so the site already gives the new area if the control asks for it
    // during SetObjectRects.
    m_window.resize(width, height);
    auto inPlace = zelComPtr<IOleInPlaceObject>::query(m_object.get(), IID_IOleInPlaceObject);
    const zelOleRect position = {0, 0, width, height};
    result("resize", inPlace ? inPlace->SetObjectRects(&position, &position) : E_UNEXPECTED);
}

void zelProbeHost::invoke(const std::vector<std::string>& tokens, WORD flags)
{
    std::vector<zelVariant> args;
    for (std::size_t i = 2; i < tokens.size(); ++i) {
        args.emplace_back();
        if (!zelProbeParseValue(tokens[i], args.back()))
            return malformed(join(tokens));
    }
    if (!m_dispatch)
        return result(tokens[1], E_UNEXPECTED);
    zelVariant value;
    // Raised only around the call, which may not return until a dialog is pressed. Events and
    // dialogs during the call print their lines before its RESULT.
    ++m_callDepth;
    const HRESULT hr = zelDispatchCall(m_dispatch.get(), tokens[1], flags, std::move(args), &value);
    --m_callDepth;
    result(tokens[1], hr, SUCCEEDED(hr) ? zelProbeFormat(value) : std::string());
}

void zelProbeHost::key(const std::string& name)
{
    zelKeyMessage message;
    if (!zelProbeParseKey(name, message))
        return malformed("key " + name);
    // The active object known to the site is asked first, and the control itself only when there
    // is none.
    zelComPtr<IOleInPlaceActiveObject> active(m_site->activeObject());
    if (!active)
        active = zelComPtr<IOleInPlaceActiveObject>::query(m_object.get(), IID_IOleInPlaceActiveObject);
    result("key", active ? active->TranslateAccelerator(&message) : E_UNEXPECTED);
}

// False means only that no modal dialog is open and the press stays pending. True means the press
// is settled, also when the dialog has no such button, which fails the run.
bool zelProbeHost::tryPress()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal)
        return false;
    const auto buttons = modal->findChildren<QAbstractButton*>();
    QAbstractButton* chosen = nullptr;
    // An exact match wins over one that differs in case: with buttons "ok" and "OK", "press OK"
    // takes the second.
    for (QAbstractButton* button : buttons)
        if (buttonText(button) == m_pendingPress)
            chosen = button;
    for (QAbstractButton* button : buttons)
        if (!chosen && sameText(buttonText(button), m_pendingPress))
            chosen = button;
    // Cleared before the click, which may open another dialog; its Show event would otherwise use
    // the same press again. The RESULT line is likewise written before whatever the click sets
    // off.
    m_pressPending = false;
    if (!chosen) {
        m_failed = true;
        result("press", E_INVALIDARG);
        return true;
    }
    result("press", S_OK);
    chosen->click();
    return true;
}

void zelProbeHost::click(const std::string& text)
{
    // A button of a window the control shows without holding the caller (a modeless one).
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        for (QAbstractButton* button : top->findChildren<QAbstractButton*>()) {
            if (button->isVisible() && sameText(buttonText(button), text)) {
                result("click", S_OK);
                button->click();
                // Leaves at once, because the click may have destroyed widgets that both lists
                // still point to. Unlike press, click does not wait for a button to appear.
                return;
            }
        }
    }
    m_failed = true;
    result("click", E_INVALIDARG);
}

// The name is the label's Qt object name, not its text. Only the window has to be visible, and a
// label not found prints "none" without failing the run.
void zelProbeHost::label(const std::string& name)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        for (QLabel* text : top->findChildren<QLabel*>(QString::fromStdString(name))) {
            zelVariant value = zelVariant::fromText(text->text().toStdString());
            writeLine("LABEL " + name + " " + zelProbeFormat(value));
            return;
        }
    }
    writeLine("LABEL " + name + " none");
}

// Belongs after the call that opens the dialog. With no call running and no dialog coming, it
// holds the queue for the full ten seconds and then fails.
void zelProbeHost::press(const std::string& text)
{
    m_pendingPress = withoutMnemonics(text);
    m_pressPending = true;
    if (tryPress())
        return;
    // The dialog is still to come: its Show event tries again.
    waitFor(kPressWaitMs, [this] {
        m_pressPending = false;
        m_failed = true;
        result("press", E_FAIL);
    });
}

// Takes the oldest fitting event and removes it, so one event meets one expectation, and those
// passed over stay for later. After events A, B, A, "expect B" takes the second and two "expect A"
// the others. An expectation without arguments accepts any; otherwise number and text must agree
// exactly.
bool zelProbeHost::matchExpectation()
{
    for (auto it = m_unmatched.begin(); it != m_unmatched.end(); ++it) {
        if (!sameText(it->name, m_expectation->name))
            continue;
        if (!m_expectation->args.empty() && it->args != m_expectation->args)
            continue;
        m_unmatched.erase(it);
        m_expectation.reset();
        writeLine("EXPECT ok");
        return true;
    }
    return false;
}

void zelProbeHost::expect(const Expectation& expectation, int withinMs)
{
    m_expectation = std::make_unique<Expectation>(expectation);
    // Events that came before this command, such as those fired during the last call, count as
    // well.
    if (matchExpectation())
        return;
    waitFor(withinMs, [this] {
        m_expectation.reset();
        m_failed = true;
        writeLine("EXPECT timeout");
    });
}

// One timer and one callback serve all waits, so a second wait would replace the first; the pump
// prevents that by starting nothing while m_waiting is set.
void zelProbeHost::waitFor(int ms, std::function<void()> onTimeout)
{
    m_waiting = true;
    m_onTimeout = std::move(onTimeout);
    m_timer.start(ms);
}

// Ends a wait that got what it wanted, so the timeout callback is dropped without running.
void zelProbeHost::stopWaiting()
{
    m_timer.stop();
    m_onTimeout = nullptr;
    m_waiting = false;
    schedulePump();
}

void zelProbeHost::onEvent(DISPID id, const std::vector<zelVariant>& args)
{
    Event event;
    event.id = id;
    const zelDispMember* member =
        m_eventDescription ? m_eventDescription->find(id, zelDispKind::method) : nullptr;
    // Without a description of the event interface the event is still reported by number, and
    // "expect ?" would match it.
    event.name = member ? member->name : "?";
    for (const zelVariant& arg : args)
        event.args.push_back(zelProbeFormat(arg));
    writeLine("EVENT " + std::to_string(id) + " " + event.name + join(event.args));
    m_unmatched.push_back(event);
    if (m_expectation && matchExpectation())
        stopWaiting();
}

// Installed on the application, so it sees the Show events of all widgets. The press is put off by
// a zero timer because Show comes before the dialog's own event loop is running.
bool zelProbeHost::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && dialog->isWindow() && (dialog->isModal() || dialog->windowModality() != Qt::NonModal)) {
            std::string text;
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                text = box->text().toStdString();
            writeLine("DIALOG " + zelProbeQuote(dialog->windowTitle().toStdString()) + " " + zelProbeQuote(text));
            // A press already read, waiting or still queued behind the call, goes to this dialog.
            QTimer::singleShot(0, this, [this] {
                // An earlier press is still waiting, so its time limit is ended too. Otherwise the
                // pump runs a queued press, or closes the dialog when input has ended and a call
                // is held in it.
                if (m_pressPending && tryPress())
                    stopWaiting();
                else
                    pump();
            });
        }
    }
    return QObject::eventFilter(watched, event);
}
