#include "control/DUD4Udizoz.h"
#include "control/zelPlayerControlIds.h"
#include "platform/com/zelDispatch.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Status texts from several engine threads at once reach the control's window thread, every one
// of them, each thread's in its own order, and become StatusText events there.

extern "C" const char* __tsan_default_suppressions()
{
    // Qt's libraries are not built with the sanitizer: their own locks (futexes) and threads
    // are invisible to it. The control's hand-over to its window thread takes a lock of its own.
    return "called_from_lib:libQt6Core.so\ncalled_from_lib:libQt6Gui.so\n"
           "called_from_lib:libQt6Widgets.so\ncalled_from_lib:libQt6XcbQpa.so\n"
           "called_from_lib:libglib-2.0.so\ncalled_from_lib:libdbus-1.so\n"
           // Events posted to the window thread pass through Qt's own queue, whose lock the
           // sanitizer cannot see: reading an event there is ordered after its making.
           "race:DUD4Udizoz::windowEvent\n";
}
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }

namespace {

// The container's side: a site whose window is a plain widget.
class Site : public zelComImpl<IOleClientSite, IOleInPlaceSite> {
public:
    explicit Site(QWidget* host) : m_host(host) {}
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        return zelQueryInterface(iid, object,
                                 {{IID_IUnknown, static_cast<IOleClientSite*>(this)},
                                  {IID_IOleClientSite, static_cast<IOleClientSite*>(this)},
                                  {IID_IOleInPlaceSite, static_cast<IOleInPlaceSite*>(this)},
                                  {IID_IOleWindow, static_cast<IOleInPlaceSite*>(this)}});
    }
    HRESULT SaveObject() override { return E_NOTIMPL; }
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
    HRESULT GetWindow(QWidget** widget) override
    {
        *widget = m_host;
        return S_OK;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT CanInPlaceActivate() override { return S_OK; }
    HRESULT OnInPlaceActivate() override { return S_OK; }
    HRESULT OnUIActivate() override { return S_OK; }
    HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, zelOleRect*,
                             zelOleRect*, zelFrameInfo*) override
    {
        *frame = nullptr;
        *document = nullptr;
        return E_NOTIMPL;
    }
    HRESULT OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT OnInPlaceDeactivate() override { return S_OK; }
    HRESULT OnPosRectChange(const zelOleRect*) override { return S_OK; }

private:
    QWidget* m_host;
};

// Keeps the StatusText texts in the order they are raised.
class StatusSink : public zelComImpl<IDispatch> {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        return zelQueryInterface(iid, object, {{IID_IUnknown, this}, {IID_IDispatch, this},
                                               {DIID__IMP4PlayerEvents, this}});
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) override
    {
        EXPECT_EQ(std::this_thread::get_id(), m_thread);
        if (id == DISPID_StatusText && params && params->cArgs == 1)
            texts.push_back(static_cast<zelVariant&>(params->rgvarg[0]).text());
        events.push_back(id);
        return S_OK;
    }
    std::vector<std::string> texts;
    std::vector<DISPID> events;

private:
    std::thread::id m_thread = std::this_thread::get_id();
};

} // namespace

// One in-place active control in a plain host widget, on an application and a settings folder
// of its own, with a sink advised for its events.
class PlayerControlConcurrency : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_NE(mkdtemp(m_configDir), nullptr);
        setenv("XDG_CONFIG_HOME", m_configDir, 1);
        m_application = std::make_unique<QApplication>(m_argc, m_argv);
        m_host = std::make_unique<QWidget>();
        m_host->resize(320, 240);

        control = new DUD4Udizoz;
        m_site = zelComPtr<Site>::adopt(new Site(m_host.get()));
        sink = zelComPtr<StatusSink>::adopt(new StatusSink);
        zelComPtr<IConnectionPoint> point;
        ASSERT_EQ(control->FindConnectionPoint(DIID__IMP4PlayerEvents, point.put()), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink.get()), &cookie), S_OK);
        const zelOleRect position = {0, 0, 320, 240};
        ASSERT_EQ(control->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, m_site.get(), 0,
                                  m_host.get(), &position),
                  S_OK);
    }

    void TearDown() override
    {
        if (control) {
            control->InPlaceDeactivate();
            control->Release();
        }
        sink = nullptr;
        m_site = nullptr;
        m_host.reset();
        m_application.reset();
        std::system((std::string("rm -rf '") + m_configDir + "'").c_str());
    }

    DUD4Udizoz* control = nullptr;
    zelComPtr<StatusSink> sink;

private:
    char m_configDir[40] = "/tmp/kemro-control-concurrency-XXXXXX";
    // QApplication keeps a reference to its argument count: both live as long as it.
    int m_argc = 1;
    char m_name[5] = "test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_application;
    std::unique_ptr<QWidget> m_host;
    zelComPtr<Site> m_site;
};

TEST_F(PlayerControlConcurrency, StatusTextsFromFourThreadsAllArriveInEachThreadsOrder)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 2500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([control = control, t] {
            for (int i = 0; i < kEach; ++i)
                control->status("thread %d text %d", t, i);
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (sink->texts.size() < std::size_t(kThreads * kEach) &&
           std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (std::thread& thread : threads)
        thread.join();
    QCoreApplication::processEvents();

    ASSERT_EQ(sink->texts.size(), std::size_t(kThreads * kEach));
    std::map<int, int> next;
    for (const std::string& text : sink->texts) {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "thread %d text %d", &t, &i), 2) << text;
        EXPECT_EQ(i, next[t]) << "thread " << t;
        next[t] = i + 1;
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kEach);

}

// A message box an engine thread sends while the control waits for its closing presentation is
// answered 0 at once, and never shown afterwards: the thread that sent it may be what the
// closing waits for.
TEST_F(PlayerControlConcurrency, ABoxSentWhileThePresentationClosesIsAnsweredAndNeverShown)
{
    IDispatch* player = static_cast<IDispatch*>(control);
    ASSERT_EQ(zelDispatchCall(player, "AutoStart", DISPATCH_PROPERTYPUT, {zelVariant::fromI4(0)}, nullptr),
              S_OK);
    const std::string clip = std::string(KEMRO_TEST_DATA_DIR) + "/m4ff/media_video_audio.mp4";
    ASSERT_EQ(zelDispatchCall(player, "Src", DISPATCH_PROPERTYPUT, {zelVariant::fromText(clip)}, nullptr),
              S_OK);
    const auto attached = [this] {
        return std::find(sink->events.begin(), sink->events.end(), DISPID_VisualSizeChange) !=
               sink->events.end();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!attached() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(attached());

    // The box is on its way to the window thread when the source changes; the window thread
    // shows nothing in between.
    std::atomic<int> answer{-1};
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        sent.store(true);
        answer.store(control->messageBox("A box while closing", nullptr, 2056));
    });
    while (!sent.load())
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(zelDispatchCall(player, "Src", DISPATCH_PROPERTYPUT, {zelVariant::fromText("")}, nullptr),
              S_OK);
    sender.join();
    EXPECT_EQ(answer.load(), 0);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMessageBox*>(top) && top->isVisible())
            << "a box answered during the close was shown after it";

}
