/*
 * Tests the Qt widget against a real X server by asking that server, through command line tools,
 * where windows are and what colour the screen shows. VirtualScreen starts the server and then the
 * one widget host; the fixture makes a new widget from that host for each test. Window changes
 * take effect only while events are processed, so a test calls settle() between asking for a
 * change and checking it. Without a server the tests are skipped, not failed.
 */
#include "client2/PRESENTATION/zelPresenter.h"
#include "client2/engine/zelWidgetHost.h"
#include "client2/gre/zelD3DRenderingEngine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;

// An X server of its own (Xvfb on a free display number) for the whole program, and the Qt host
// on it. DISPLAY names it for Qt, EGL and the X tools the tests ask.
class VirtualScreen : public ::testing::Environment {
public:
    void SetUp() override {
        // An X server that another starting at the same moment took the display of exits at
        // once: start again until one answers (Qt cannot be asked twice).
        for (int attempt = 0; attempt < 5 && display.empty(); ++attempt) {
            startServer();
        }
        if (!display.empty()) {
            // Has to be set before the host is made, since Qt picks its display when the
            // application starts.
            setenv("DISPLAY", display.c_str(), 1);
            host = createQtWidgetHost();
        }
    }
    void TearDown() override {
        // The host goes first, while the X server still answers; Qt would otherwise lose its
        // connection under a live application.
        host.reset();
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

    static inline std::string display;
    static inline std::unique_ptr<zelWidgetHost> host;

private:
    // Makes one attempt. On success display is set and m_pid is the server to stop later. On
    // failure display stays empty, and a child that was started has been ended and reaped, so the
    // next attempt starts afresh.
    void startServer() {
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            // The child keeps the pipe's write end open across exec, and Xvfb writes the display
            // number it chose to that descriptor.
            const std::string fd = std::to_string(ready[1]);
            const std::string screen =
                std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            // Reached only when Xvfb could not be started. _exit leaves without running the exit
            // handlers copied from the parent.
            _exit(127);
        }
        // The parent has to drop its copy of the write end. Otherwise the read below would not see
        // the end of the pipe when the child dies, and would wait forever.
        close(ready[1]);
        char number[16] = {};
        size_t got = 0;
        // The number may come in pieces, so reading goes on until its newline. One byte of the
        // buffer is kept as the terminating zero for atoi.
        while (m_pid > 0 && got < sizeof number - 1) {
            const ssize_t n = read(ready[0], number + got, sizeof number - 1 - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
            if (number[got - 1] == '\n') {
                break;
            }
        }
        close(ready[0]);
        const std::string name = ":" + std::to_string(std::atoi(number));
        // An empty answer would turn into ":0", which may be the user's own display, so it is
        // ruled out first. xdpyinfo then confirms that the server really accepts connections.
        if (got > 0 &&
            std::system(("xdpyinfo -display " + name + " >/dev/null 2>&1").c_str()) == 0) {
            display = name;
            return;
        }
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    pid_t m_pid = -1;
};

// Output of a shell command.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
            out += buffer;
        }
        pclose(pipe);
    }
    return out;
}

// A number after a label in xwininfo's report ("Absolute upper-left X:  10").
int field(const std::string& report, const std::string& label) {
    // A missing label gives -1, the same value an unfilled WindowInfo has.
    const size_t at = report.find(label);
    return at == std::string::npos ? -1 : std::atoi(report.c_str() + at + label.size());
}

struct WindowInfo {
    int x = -1, y = -1, width = -1, height = -1;
    std::string parent;
};

WindowInfo windowInfo(zelUInt64 window) {
    const std::string id = std::to_string(window);
    // If the window does not exist, the report is empty and the fields stay at -1, which the size
    // checks then catch.
    const std::string report = run("xwininfo -id " + id + " 2>/dev/null");
    WindowInfo info;
    info.x = field(report, "Absolute upper-left X:");
    info.y = field(report, "Absolute upper-left Y:");
    info.width = field(report, "Width:");
    info.height = field(report, "Height:");
    const std::string tree = run("xwininfo -tree -id " + id + " 2>/dev/null");
    const size_t at = tree.find("Parent window id: ");
    if (at != std::string::npos) {
        // 18 is the length of "Parent window id: "; the id runs from there to the next space.
        info.parent = tree.substr(at + 18, tree.find(' ', at + 18) - at - 18);
    }
    return info;
}

// The screen's colour at (x, y) as "#RRGGBB", from a screenshot (ImageMagick import) kept
// under the given name in the test's folder.
std::string screenColour(const std::string& name, int x, int y) {
    const std::string file = name + ".png";
    run("import -display " + VirtualScreen::display + " -window root " + file);
    const std::string text = run("convert " + file + " -crop 1x1+" + std::to_string(x) + "+" +
                                 std::to_string(y) + " -depth 8 txt:- 2>/dev/null");
    const size_t line = text.find('\n'); // past the "# ImageMagick pixel enumeration" header
    // The header line itself starts with '#', so the search for the colour begins after the first
    // newline. An empty result means that no pixel was read.
    const size_t hash = line == std::string::npos ? line : text.find('#', line);
    return hash == std::string::npos ? std::string() : text.substr(hash, 7);
}

class QtWidget : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VirtualScreen::host) {
            // Skipping in SetUp also keeps the test body from running, so the tests can use widget
            // without checking it.
            GTEST_SKIP() << "no X server for the widget";
        }
        widget = VirtualScreen::host->createWidget(40, 30, 320, 240);
        settle();
    }
    // Lets Qt handle pending events, with 150 passed as the time, so that posted changes reach the
    // window.
    void settle() { VirtualScreen::host->processEvents(150); }

    std::unique_ptr<zelWidget> widget;
};

// Draws one frame of a clear colour through the engine.
void drawClear(zelGraphicsEngine& engine, float r, float g, float b) {
    ASSERT_TRUE(engine.startScene());
    engine.setClearColor(r, g, b, 1);
    engine.clear(greClearColor | greClearDepth);
    engine.finishScene();
    EXPECT_FALSE(engine.present());
}

} // namespace

TEST_F(QtWidget, ResizesOneDimensionAndKeepsTheOtherForMinusOne) {
    EXPECT_EQ(widget->clientWidth(), 320);
    EXPECT_EQ(widget->clientHeight(), 240);
    widget->resize(400, -1);
    settle();
    EXPECT_EQ(widget->clientWidth(), 400);
    EXPECT_EQ(widget->clientHeight(), 240);
    widget->resize(-1, -1);
    settle();
    EXPECT_EQ(widget->clientWidth(), 400);
    EXPECT_EQ(widget->clientHeight(), 240);
    // Asks the X server as well, because the widget's own numbers could change without the window
    // following.
    const WindowInfo info = windowInfo(widget->nativeWindow().window);
    EXPECT_EQ(info.width, 400);
    EXPECT_EQ(info.height, 240);
}

TEST_F(QtWidget, PostsAResizeFromAnotherThreadWithoutWaitingForTheWindow) {
    // The GUI thread is not processing events while the other thread asks: the call still returns.
    std::thread render([this] { widget->resize(200, 100); });
    render.join();
    // The width is still 320 after the other thread has finished: its request is only queued and
    // is carried out by the settle() that follows.
    EXPECT_EQ(widget->clientWidth(), 320);
    settle();
    EXPECT_EQ(widget->clientWidth(), 200);
    EXPECT_EQ(widget->clientHeight(), 100);
}

TEST_F(QtWidget, ReadsBackTheCursorItWasGiven) {
    struct Case {
        zelInt32 set, read;
    };
    // Values 1 and 2 read back as set, while 7 and -1 fall back to 0.
    const Case cases[] = {{2, 2}, {1, 1}, {7, 0}, {0, 0}, {-1, 0}};
    for (const Case& c : cases) {
        widget->setCursor(c.set);
        EXPECT_EQ(widget->getCursor(), c.read) << "setCursor(" << c.set << ")";
    }
}

TEST_F(QtWidget, CoversTheScreenOnTopInFullScreenAndReturnsToItsPlace) {
    const zelUInt64 embedded = widget->nativeWindow().window;
    const WindowInfo before = windowInfo(embedded);
    ASSERT_EQ(before.width, 320);
    ASSERT_FALSE(before.parent.empty());

    widget->enterFullScreen();
    settle();
    // Asked for again instead of reusing the earlier id, since full screen may use a different
    // native window.
    const zelUInt64 full = widget->nativeWindow().window;
    const WindowInfo covering = windowInfo(full);
    EXPECT_EQ(covering.x, 0);
    EXPECT_EQ(covering.y, 0);
    EXPECT_EQ(covering.width, kScreenWidth);
    EXPECT_EQ(covering.height, kScreenHeight);
    EXPECT_EQ(widget->clientWidth(), kScreenWidth);
    EXPECT_NE(run("xprop -id " + std::to_string(full) + " _NET_WM_STATE").find("ABOVE"),
              std::string::npos);

    widget->leaveFullScreen();
    settle();
    const WindowInfo after = windowInfo(widget->nativeWindow().window);
    // The same parent shows that the window went back into its old place in the window tree, not
    // just to the same spot on the screen.
    EXPECT_EQ(after.parent, before.parent);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(after.width, 320);
    EXPECT_EQ(after.height, 240);
}

TEST_F(QtWidget, ShowsTheEnginesClearColourWindowedAndAfterThePresentersFullScreenSwitch) {
    zelD3DRenderingEngine engine;
    if (!engine.init(widget.get(), 320, 240, false)) {
        GTEST_SKIP() << "no EGL on the X server";
    }
    drawClear(engine, 0, 1, 0);
    settle();
    const WindowInfo place = windowInfo(widget->nativeWindow().window);
    // Offset 160, 120 is the centre of the 320 by 240 widget. Offset 400, 300 lies beyond its
    // edges, so green there would mean drawing outside the window.
    EXPECT_EQ(screenColour("windowed", place.x + 160, place.y + 120), "#00FF00");
    EXPECT_NE(screenColour("windowed_outside", place.x + 400, place.y + 300), "#00FF00");

    {
        zelPresenter presenter;
        presenter.setGraphicsEngine(&engine);
        ASSERT_EQ(presenter.init(), 0);
        presenter.enterFullScreenMode();
        settle();
        ASSERT_TRUE(presenter.isFullScreen());
        drawClear(engine, 0, 0, 1);
        settle();
        EXPECT_EQ(screenColour("fullscreen_centre", kScreenWidth / 2, kScreenHeight / 2),
                  "#0000FF");
        // Two pixels in from the far corner, at 798, 598: a picture left at its windowed size
        // would fill neither this point nor the whole screen.
        EXPECT_EQ(screenColour("fullscreen_corner", kScreenWidth - 2, kScreenHeight - 2),
                  "#0000FF");
        presenter.enterWindowedMode();
        settle();
        EXPECT_FALSE(presenter.isFullScreen());
        drawClear(engine, 1, 0, 0);
        settle();
        const WindowInfo back = windowInfo(widget->nativeWindow().window);
        EXPECT_EQ(back.x, place.x);
        // The place is read anew after the switch, and red has not been used before, so a leftover
        // green or blue frame cannot pass.
        EXPECT_EQ(screenColour("windowed_again", back.x + 160, back.y + 120), "#FF0000");
        presenter.stop();
    }
    // The presenter, which was given a pointer to the engine, is gone by the end of the block
    // above. The engine is released while the widget it draws into still exists.
    engine.release();
}

// The session bus library keeps a buffer for the life of the process; it is Qt's, not ours.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by name and ignores leaks whose call stack passes
    // through a module matching the pattern.
    return "leak:libdbus-1.so\n";
}

// The program's own main: the X server and Qt's application must outlive every test.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new VirtualScreen);
    // Runs the environment's SetUp and TearDown around all tests, so the host and the X server are
    // gone before main returns.
    return RUN_ALL_TESTS();
}
