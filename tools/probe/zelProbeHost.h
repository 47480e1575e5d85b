#pragma once

#include "platform/com/zelDispatch.h"
#include "platform/com/zelPersist.h"
#include "platform/com/zelContainerSite.h"

#include <QObject>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

// Hosts one control in a window of its own and drives it with commands read line by line from
// standard input, inside the Qt event loop: a member call that waits in a modal dialog keeps the
// loop running, so a later "press" reaches that dialog. While a call is running only "press"
// commands are taken; "wait" and "expect" hold the commands after them until they are done.
// Everything the probe sees is written to standard output, one line per item.
class zelProbeHost : public QObject {
public:
    explicit zelProbeHost(bool show);
    ~zelProbeHost() override;

    // Starts reading standard input; the application's loop ends when input and commands are.
    void start();
    int exitCode() const { return m_failed ? 1 : 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Event {
        DISPID id;
        std::string name;
        std::vector<std::string> args;
    };
    struct Expectation {
        std::string name;
        std::vector<std::string> args;
    };

    void readInput();
    void pump();
    void schedulePump();
    void execute(const std::string& line);
    void malformed(const std::string& line);
    void result(const std::string& member, HRESULT hr, const std::string& value = std::string());
    void finish();

    void create(const std::string& name);
    void releaseControl();
    void activate();
    void deactivate();
    void resize(int width, int height);
    void invoke(const std::vector<std::string>& tokens, WORD flags);
    void key(const std::string& name);
    void press(const std::string& text);
    // Clicks the button of that text in a shown window that is not modal.
    void click(const std::string& text);
    // Prints the text of the shown label of that object name.
    void label(const std::string& name);
    bool tryPress();
    void expect(const Expectation& expectation, int withinMs);
    bool matchExpectation();
    void waitFor(int ms, std::function<void()> onTimeout);
    void stopWaiting();
    void onEvent(DISPID id, const std::vector<zelVariant>& args);

    QWidget m_window;
    QSocketNotifier* m_input = nullptr;
    std::string m_partial;
    bool m_eof = false;
    std::deque<std::string> m_lines;
    int m_callDepth = 0;
    bool m_waiting = false;
    bool m_finished = false;
    bool m_failed = false;
    QTimer m_timer;
    std::function<void()> m_onTimeout;

    zelComPtr<zelContainerSite> m_site;
    zelComPtr<IUnknown> m_object;
    zelComPtr<IDispatch> m_dispatch;
    zelComPtr<IConnectionPoint> m_events;
    DWORD m_cookie = 0;
    zelComPtr<ITypeInfo> m_eventInfo;
    const zelDispInterface* m_eventDescription = nullptr;
    zelComPtr<zelPropertyBag> m_bag;

    std::vector<Event> m_unmatched; // events no expectation has taken yet
    std::unique_ptr<Expectation> m_expectation;
    std::string m_pendingPress;
    bool m_pressPending = false;
};
