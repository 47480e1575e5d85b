/*
 * Runs the real main window with the fake control inside and checks both directions between them.
 * fire() makes the control raise an event, and the test looks at the window; a command or key goes
 * into the window, and calls() returns what arrived at the control as one text joined by
 * semicolons. clearCalls() has to come right before the step under test, since that text is
 * compared whole. Settings pass through the profile, which a window reads when it starts and
 * writes when it closes, so tests prepare it before building a Frame.
 */
#include "host/CKemroContentBrowserDlg.h"
#include "host/CKemroDialogBar.h"
#include "host/CKemroLogWindow.h"
#include "host/CKemroContentBrowserDlg.h"
#include "host/CKemroTerminalView.h"
#include "host/CMainFrame.h"
#include "host/CSplashWnd.h"
#include "host/zelHostIds.h"
#include "tests/host/HostTestApp.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBrowser>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <vector>

// The main window around the fake control: titles, status texts and sizes from the control's
// events, the bar's buttons, slider and labels, the progress bar, keys and the profile.

namespace {

using namespace hostTest;

// Registers the control and sets the splash before the window is created, because both matter
// during creation. Closing in the destructor makes the window write its profile.
struct Frame {
    explicit Frame(bool splash = false)
    {
        registerFakeControl();
        CSplashWnd::enable(splash);
        frame = std::make_unique<CMainFrame>();
        // An EXPECT because the ASSERT macros contain a return and cannot be used in a
        // constructor.
        EXPECT_EQ(frame->createFrame(), S_OK);
        frame->show();
        waitUntil([this] { return frame->isVisible(); });
        // Kept as a plain pointer and not released here; use it only while the frame exists.
        control = frame->view()->player().dispatch();
    }
    ~Frame()
    {
        if (frame)
            frame->close();
    }
    void fire(const char* name, std::vector<zelVariant> args) { call(control, name, std::move(args)); }
    // Qualified because the member's own name hides the helper in hostTest.
    std::string calls() { return hostTest::calls(control); }
    void clearCalls() { call(control, "ClearCalls"); }

    std::unique_ptr<CMainFrame> frame;
    IDispatch* control = nullptr;
};

zelVariant text(const char* t) { return zelVariant::fromText(t); }
zelVariant i4(LONG v) { return zelVariant::fromI4(v); }

} // namespace

TEST(MainFrame, FirstStartShowsA640By480VideoAreaTheVersionAndNoPanels)
{
    Frame f;
    // The size is that of the view alone; the window around it is larger by its bars.
    EXPECT_EQ(f.frame->view()->size(), QSize(640, 480));
    // The version may arrive only once events run, so it is waited for.
    EXPECT_TRUE(waitUntil([&] { return f.frame->messagePane()->text() == "3.0.5"; }));
    EXPECT_FALSE(f.frame->mediaBar()->isVisible());
    EXPECT_FALSE(f.frame->logWindow()->isVisible());
    EXPECT_FALSE(f.frame->contentBrowser()->isVisible());
    EXPECT_EQ(f.frame->windowTitle(), "Kemro Lumora Player");
    EXPECT_EQ(f.frame->pos(), QPoint(0, 0));
}

TEST(MainFrame, TitlesTheWindowAfterTheSourcesFileName)
{
    Frame f;
    struct Case {
        const char* newSrc;
        const char* origUrl;
        const char* title;
    };
    // The original address, when there is one, wins over the new source: b.mp4, not a.mp4. Slashes
    // and backslashes both end a folder name, and without a source the title is the program's name
    // alone.
    const Case cases[] = {
        {"/media/clips/a.mp4", "", "a.mp4 - Kemro Lumora Player"},
        {"/media/clips/a.mp4", "rtsp://h/live/b.mp4", "b.mp4 - Kemro Lumora Player"},
        {"C:\\clips\\c.mp4", "", "c.mp4 - Kemro Lumora Player"},
        {"", "", "Kemro Lumora Player"},
    };
    for (const Case& c : cases) {
        f.fire("FireSrcChange", {text(c.newSrc), text("old"), text(c.origUrl)});
        EXPECT_EQ(f.frame->windowTitle().toStdString(), c.title) << c.newSrc;
    }
}

TEST(MainFrame, ShowsErrorsAndStatusTextsInTheMessagePane)
{
    Frame f;
    // The value is negative as a LONG, yet the pane shows it as eight unsigned hexadecimal digits.
    f.fire("FireError", {i4(static_cast<LONG>(0x80004005u)), text("x")});
    EXPECT_EQ(f.frame->messagePane()->text(), "Error code 80004005 - x");
    f.fire("FireStatus", {text("Buffering 40%")});
    EXPECT_EQ(f.frame->messagePane()->text(), "Buffering 40%");
}

TEST(MainFrame, LocksThePixelContentSizeAndFreesItAgain)
{
    Frame f;
    // The leading true asks for a fixed size, which shows as equal minimum and maximum sizes. With
    // false the window still takes the new size once, and its minimum falls back to 100 by 100.
    f.fire("FireVisualSize", {zelVariant::fromBool(true), i4(320), i4(240)});
    EXPECT_EQ(f.frame->view()->size(), QSize(320, 240));
    EXPECT_EQ(f.frame->minimumSize(), f.frame->maximumSize());
    f.fire("FireVisualSize", {zelVariant::fromBool(false), i4(400), i4(300)});
    EXPECT_EQ(f.frame->view()->size(), QSize(400, 300));
    EXPECT_EQ(f.frame->minimumSize(), QSize(100, 100));
}

TEST(MainFrame, HidingTheStatusBarOrShowingTheMediaBarKeepsTheVideoArea)
{
    Frame f;
    const QSize area = f.frame->view()->size();
    const int height = f.frame->height();
    // The window gives up or gains the bar's height so that the video area keeps its size; that is
    // why the frame must get shorter here.
    f.frame->runCommand(zelHost::cmdStatusBar);
    EXPECT_FALSE(f.frame->statusBar()->isVisible());
    EXPECT_EQ(f.frame->view()->size(), area);
    EXPECT_LT(f.frame->height(), height);
    f.frame->runCommand(zelHost::cmdMediaControl);
    EXPECT_TRUE(f.frame->mediaBar()->isVisible());
    EXPECT_EQ(f.frame->view()->size(), area);
    f.frame->runCommand(zelHost::cmdStatusBar);
    EXPECT_TRUE(f.frame->statusBar()->isVisible());
    EXPECT_EQ(f.frame->view()->size(), area);
}

TEST(MainFrame, TheMediaBarsControlsPromptInTheStatusBar)
{
    Frame f;
    f.frame->runCommand(zelHost::cmdMediaControl);
    CKemroDialogBar* bar = f.frame->mediaBar();
    const struct {
        QWidget* control;
        const char* prompt;
    } cases[] = {
        {bar->playButton(), "Play the media"},
        {bar->pauseButton(), "Pause the media"},
        {bar->stopButton(), "Stop the media and go back to its start"},
        {bar->slider(), "Change media position"},
        {bar->positionLabel(), "Current media time (HH:MM:SS)"},
        {bar->durationLabel(), "Media duration (HH:MM:SS)"},
    };
    for (const auto& c : cases) {
        // The buttons are disabled while nothing plays: their prompts show all the same.
        QEvent enter(QEvent::Enter);
        // sendEvent() delivers before it returns, so the prompt can be read on the next line
        // without a mouse or a turn of the event loop.
        QApplication::sendEvent(c.control, &enter);
        EXPECT_EQ(f.frame->statusBar()->currentMessage().toStdString(), c.prompt);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(c.control, &leave);
        EXPECT_TRUE(f.frame->statusBar()->currentMessage().isEmpty()) << c.prompt;
    }
}

TEST(MainFrame, MenuCommandsReachTheControlAsMenuCommands)
{
    Frame f;
    f.clearCalls();
    // The commands are listed in the program's order; the control has its own numbers for them, 7
    // for opening a file and 2 for About. The expected text follows this array, so the two have to
    // be changed together.
    const int commands[] = {zelHost::cmdOpenFile, zelHost::cmdOpenUrl, zelHost::cmdDownloadUrl,
                            zelHost::cmdStatistics, zelHost::cmdPreferences, zelHost::cmdFullScreen,
                            zelHost::cmdHelpTopics, zelHost::cmdSupport, zelHost::cmdAbout};
    for (int command : commands)
        f.frame->runCommand(command);
    EXPECT_EQ(f.calls(), "DoMenuCommand 7;DoMenuCommand 8;DoMenuCommand 9;DoMenuCommand 4;"
                         "DoMenuCommand 10;DoMenuCommand 6;DoMenuCommand 1;DoMenuCommand 3;"
                         "DoMenuCommand 2");
    f.clearCalls();
    // With an address pending, the open command sets it as the source instead of asking the
    // control for its dialog (8). The full screen flag then adds command 6, after the source.
    f.frame->setPendingOpen("rtsp://127.0.0.1/x");
    f.frame->setFullScreenFlag(true);
    f.frame->runCommand(zelHost::cmdOpenUrl);
    EXPECT_TRUE(waitUntil([&] { return f.calls() == "Src=rtsp://127.0.0.1/x;DoMenuCommand 6"; })) << f.calls();
    f.clearCalls();
    f.frame->runCommand(zelHost::cmdPip);
    // -1 is the true value of COM booleans.
    EXPECT_EQ(f.calls(), "PIP=-1");
}

TEST(MainFrame, OffersKeysToTheControlBeforeItsShortcuts)
{
    Frame f;
    f.frame->activateWindow();
    // Shortcuts and focus work only in an active window, so the test cannot go on without it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.frame.get()));
    f.clearCalls();
    QWidget* target = f.frame->view()->findChild<QWidget*>("FakePlayerWindow");
    ASSERT_NE(target, nullptr);
    target->setFocus();
    QTest::keyClick(target, Qt::Key_A);
    // 65 is the key code of A, and the 0 after it says that no modifier was down.
    EXPECT_EQ(f.calls(), "Key 65/0");
    f.clearCalls();
    // The modifier's own press is the control's; the chord is the program's.
    QTest::keyClick(target, Qt::Key_O, Qt::ControlModifier);
    // Of the chord only the press of Ctrl shows as a key; the O turns into command 7, the one for
    // opening a file.
    EXPECT_EQ(f.calls(), "Key 17/2;DoMenuCommand 7");
    QTest::keyClick(target, Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(f.frame->mediaBar()->isVisible());
    QTest::keyClick(target, Qt::Key_M, Qt::ControlModifier);
    EXPECT_FALSE(f.frame->mediaBar()->isVisible());
}

namespace {

// The key presses that reach a widget.
class KeyPresses : public QObject {
public:
    // In order of arrival, so a press delivered twice shows as two entries.
    std::vector<int> keys;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress)
            keys.push_back(static_cast<QKeyEvent*>(event)->key());
        // False lets the event go on, so watching does not change where keys go.
        return false;
    }
};

} // namespace

TEST(MainFrame, AKeyTheControlTakesReachesTheControlsWindowOnce)
{
    Frame f;
    f.frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.frame.get()));
    QWidget* window = f.frame->view()->findChild<QWidget*>("FakePlayerWindow");
    ASSERT_NE(window, nullptr);
    KeyPresses reached;
    // The filter sits on the control's window in both cases, whichever widget the key is sent to.
    window->installEventFilter(&reached);
    // Sent to the control's window it goes on there; sent elsewhere in the main window (the
    // focus on the media bar), a copy is handed to the control's window.
    const struct {
        const char* where;
        QWidget* target;
    } cases[] = {{"the control's window", window}, {"the client area around it", f.frame->centralWidget()}};
    for (const auto& c : cases) {
        f.clearCalls();
        reached.keys.clear();
        QTest::keyClick(c.target, Qt::Key_A);
        EXPECT_EQ(f.calls(), "Key 65/0") << c.where;
        // Comparing the whole list catches a lost press as well as one handed over twice.
        EXPECT_EQ(reached.keys, std::vector<int>{Qt::Key_A}) << c.where;
    }
    // A key the control leaves goes where it was sent.
    reached.keys.clear();
    // The control does not take Alt+X, so no copy of it may turn up at the control's window.
    QTest::keyClick(f.frame->centralWidget(), Qt::Key_X, Qt::AltModifier);
    EXPECT_TRUE(reached.keys.empty());
    window->removeEventFilter(&reached);
}

TEST(MainFrame, ShowsTheProgressBarOnlyBetweenNothingAndDone)
{
    Frame f;
    struct Case {
        int percent;
        bool visible;
    };
    // Anything from 100 up counts as done, so 150 hides the bar; the second 40 checks that it can
    // come back.
    const Case cases[] = {{0, false}, {40, true}, {99, true}, {150, false}, {40, true}, {0, false}};
    for (const Case& c : cases) {
        call(f.control, "SetProgress", {i4(c.percent)});
        // Called directly instead of waiting for the timer, which makes each row exactly one tick.
        f.frame->progressTick();
        EXPECT_EQ(f.frame->progressBar()->isVisible(), c.visible) << c.percent;
        if (c.visible) {
            const int w = f.frame->width();
            // A quarter of the window's width, ending 24 pixels before the right edge: at a width
            // of 640 it is 160 wide at x 456.
            EXPECT_EQ(f.frame->progressBar()->geometry(), QRect(w - w / 4 - 24, 2, w / 4, 16));
            EXPECT_EQ(f.frame->progressBar()->value(), c.percent);
        }
    }
    // The last row went back to 0, and the hidden bar must not keep the earlier 40.
    EXPECT_EQ(f.frame->progressBar()->value(), 0);
}

TEST(MainFrame, TheProgressTimerRunsOnlyWhileALoadingGoesOn)
{
    Frame f;
    // The first open starts it; a loading that went to nothing again, or to full, stops it.
    f.frame->runCommand(zelHost::cmdOpenUrl);
    EXPECT_TRUE(f.frame->progressTimerActive());
    struct Step {
        const char* what;
        int percent;
        bool statusFirst; // a status text comes before the tick
        bool running;     // after the tick
    };
    // The rows build on each other. 0 percent keeps the timer running in the first row, as no
    // progress has been seen yet, but stops it in the third, after 40. The status text in the
    // fourth row starts it again and the same 0 is once more only "nothing yet"; 100 ends the
    // loading.
    const Step steps[] = {
        {"nothing yet", 0, false, true},   {"loading", 40, false, true},
        {"done", 0, false, false},         {"a status text", 0, true, true},
        {"loading again", 60, false, true}, {"full", 100, false, false},
    };
    for (const Step& step : steps) {
        call(f.control, "SetProgress", {i4(step.percent)});
        if (step.statusFirst)
            f.fire("FireStatus", {text("rebuffering...")});
        f.frame->progressTick();
        EXPECT_EQ(f.frame->progressTimerActive(), step.running) << step.what;
    }
    // A loading that tells nothing is looked for two seconds (200 ticks), then left.
    call(f.control, "SetProgress", {i4(0)});
    f.frame->runCommand(zelHost::cmdOpenUrl);
    // 199 ticks leave the timer running and the next one stops it. No event loop runs in between,
    // so the timer adds no ticks of its own to the count.
    for (int tick = 1; tick < 200; ++tick)
        f.frame->progressTick();
    EXPECT_TRUE(f.frame->progressTimerActive());
    f.frame->progressTick();
    EXPECT_FALSE(f.frame->progressTimerActive());
}

TEST(MainFrame, WritesItsPlacementAndPanelsToTheProfileAtExit)
{
    {
        // The block destroys this window before the profile is read and before a second window
        // starts.
        Frame f;
        f.frame->runCommand(zelHost::cmdMediaControl);
        f.frame->runCommand(zelHost::cmdLogWindow);
        f.frame->move(40, 30);
        // Lets the move and the opening of the log window settle before their positions are saved.
        spin(50);
        f.frame->close();
    }
    zelRegProfile profile("Kemro", "Kemro Lumora Player");
    // The default of -1 differs from each expected value, so an entry that was not written fails
    // the check.
    EXPECT_EQ(profile.GetProfileInt("Settings", "MediaControlVisible", -1), 1);
    EXPECT_EQ(profile.GetProfileInt("Settings", "LogWindowVisible", -1), 1);
    EXPECT_EQ(profile.GetProfileInt("Settings", "ContentBrowserVisible", -1), 0);
    EXPECT_EQ(profile.GetProfileInt("Settings", "WindowPosX", -1), 40);
    EXPECT_EQ(profile.GetProfileInt("Settings", "WindowPosY", -1), 30);
    // The saved width is the whole window's, hence more than the 640 of the video area.
    EXPECT_GT(profile.GetProfileInt("Settings", "WindowPosCX", -1), 640);
    // The log window had no saved placement, so it opened, and was saved, at the default 400 by
    // 200.
    EXPECT_EQ(profile.GetProfileInt("Settings", "LogWindowCX", -1), 400);
    EXPECT_EQ(profile.GetProfileInt("Settings", "LogWindowCY", -1), 200);

    // The next start shows what the profile holds, at the saved position.
    Frame again;
    EXPECT_TRUE(again.frame->mediaBar()->isVisible());
    EXPECT_TRUE(waitUntil([&] { return again.frame->logWindow()->isVisible(); }));
    EXPECT_EQ(again.frame->pos(), QPoint(40, 30));
}

TEST(MainFrame, StartsAtTheScreensCornerWhenTheSavedPositionIsOff)
{
    zelRegProfile profile("Kemro", "Kemro Lumora Player");
    registerFakeControl();
    // Written after registerFakeControl(), which sets up the test's own folders, and before Frame,
    // which reads the position as it starts.
    profile.WriteProfileInt("Settings", "WindowPosX", -5);
    profile.WriteProfileInt("Settings", "WindowPosY", 20);
    Frame f;
    // Y was a valid 20, but one bad coordinate sends both to 0.
    EXPECT_EQ(f.frame->pos(), QPoint(0, 0));
}

TEST(MainFrame, OpensAToolWindowSavedOffTheScreenAtTheClientArea)
{
    zelRegProfile profile("Kemro", "Kemro Lumora Player");
    registerFakeControl();
    // 5000 puts all corners of the log window off the screen.
    for (const char* name : {"LogWindowX", "LogWindowY"})
        profile.WriteProfileInt("Settings", name, 5000);
    profile.WriteProfileInt("Settings", "LogWindowCX", 300);
    profile.WriteProfileInt("Settings", "LogWindowCY", 100);
    Frame f;
    f.frame->runCommand(zelHost::cmdLogWindow);
    ASSERT_TRUE(f.frame->logWindow()->isVisible());
    // The saved 300 by 100 is dropped together with the position.
    EXPECT_EQ(f.frame->logWindow()->size(), QSize(400, 200));
    // It is the frame's corner, title bar included, that meets the client area's corner.
    EXPECT_EQ(f.frame->logWindow()->frameGeometry().topLeft(),
              f.frame->centralWidget()->mapToGlobal(QPoint(0, 0)));
    f.frame->runCommand(zelHost::cmdLogWindow);
    EXPECT_FALSE(f.frame->logWindow()->isVisible());
}

TEST(MainFrame, LogTextsThatCameWhileHiddenShowWhenTheWindowOpens)
{
    Frame f;
    // The log window has not been shown yet; its box has to collect the texts all the same.
    f.fire("FireLog", {text("first line\n")});
    f.fire("FireLog", {text("second\n")});
    f.frame->runCommand(zelHost::cmdLogWindow);
    EXPECT_EQ(f.frame->logWindow()->edit()->toPlainText(), "first line\nsecond\n");
}

TEST(MainFrame, ShowsTheSplashUntilAClickOrTwoSeconds)
{
    {
        Frame f(true);
        ASSERT_NE(CSplashWnd::current(), nullptr);
        EXPECT_EQ(CSplashWnd::current()->size(), QSize(435, 330));
        // The click goes to the video area of the main window, not to the splash itself.
        QTest::mouseClick(f.frame->view(), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([] { return CSplashWnd::current() == nullptr; }));
    }
    // Not clicked this time, so only the splash's own timer can remove it. The wait allows ten
    // seconds, so the test proves that it goes, not exactly when.
    Frame f(true);
    ASSERT_NE(CSplashWnd::current(), nullptr);
    EXPECT_TRUE(waitUntil([] { return CSplashWnd::current() == nullptr; }));
}

TEST(MainFrame, AnOpenedDocumentSetsTheSourceAndTitleWithoutResizing)
{
    Frame f;
    // The blank checks that the path reaches the source and the title unescaped.
    const std::string path = folder() + "/dropped clip.mp4";
    // An empty file will do: it has to be readable, and the fake control only records the source.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    // Gives the view a size other than the first 640 by 480, so that a reset on opening would
    // show.
    f.fire("FireVisualSize", {zelVariant::fromBool(false), i4(320), i4(240)});
    f.clearCalls();
    // What the window's drop handler does with a dropped local file.
    f.frame->openDocument(path);
    EXPECT_EQ(f.calls(), "Src=" + path);
    EXPECT_EQ(f.frame->windowTitle().toStdString(), "dropped clip.mp4 - Kemro Lumora Player");
    EXPECT_EQ(f.frame->view()->size(), QSize(320, 240));

    // A file that cannot be read leaves the source as it was.
    f.clearCalls();
    f.frame->openDocument(folder() + "/missing.mp4");
    // Nothing at all is recorded: the file is tested before the control is touched.
    EXPECT_EQ(f.calls(), "");
}

TEST(MainFrame, ProgramGuideShowsTheGuidePageAndItsSessionsPlay)
{
    Frame f;
    // A stand-in for the guide on its fixed port; skipped while something else holds the port.
    QTcpServer guide;
    if (!guide.listen(QHostAddress(QStringLiteral("127.0.0.1")), 22222))
        GTEST_SKIP() << "127.0.0.1:22222 is in use";
    std::string asked;
    QObject::connect(&guide, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = guide.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
            const QByteArray request = socket->readAll();
            // The request line reads "GET /programGuide HTTP/...", so the second field between
            // blanks is the path.
            asked = request.split(' ').value(1).toStdString();
            const QByteArray body = "<HTML><BODY><A HREF=\"data:application/sdp;base64,dj0w\">Session</A></BODY></HTML>";
            socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
            // Closes only after the pending bytes are written, so the reply goes out whole.
            socket->disconnectFromHost();
        });
    });
    f.frame->runCommand(zelHost::cmdProgramGuide);
    EXPECT_TRUE(f.frame->contentBrowser()->isVisible());
    // The page arrives over a socket served by this same thread, so the loop has to run until it
    // is in.
    ASSERT_TRUE(waitUntil([&] {
        return f.frame->contentBrowser()->view()->currentUrl() == "http://127.0.0.1:22222/programGuide";
    }));
    EXPECT_EQ(asked, "/programGuide");
    f.clearCalls();
    auto* text = f.frame->contentBrowser()->findChild<QTextBrowser*>("Browser");
    ASSERT_NE(text, nullptr);
    // Raises the signal a click on the session's link would raise. The browser must hand the
    // address to the control as its source instead of loading it as a page.
    emit text->anchorClicked(QUrl(QStringLiteral("data:application/sdp;base64,dj0w")));
    EXPECT_EQ(f.calls(), "Src=data:application/sdp;base64,dj0w");
}

TEST(MainFrame, RepeatCountsOnlyTheControlsTrueValue)
{
    Frame f;
    struct Case {
        LONG value;
        bool repeat;
    };
    // Only the COM true value counts, which is -1 in 16 bits. 0xFFFF has the same low 16 bits and
    // is true as well, while a plain 1 is not.
    const Case cases[] = {{-1, true}, {1, false}, {0, false}, {0xFFFF, true}};
    for (const Case& c : cases) {
        call(f.control, "SetAutoRewindValue", {i4(c.value)});
        EXPECT_EQ(f.frame->view()->player().isRepeat(), c.repeat) << c.value;
    }
}
