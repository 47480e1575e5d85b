#include "OffscreenFixture.h"
#include "PictureFiles.h"

#include "client2/engine/zelNativeWidget.h"
#include "client2/gre/zelD3DRenderingEngine.h"
#include "runtime/zelThread.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An X server of its own on a free display number, stopped with the test.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            const std::string fd = std::to_string(ready[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        if (m_pid < 0) {
            close(ready[0]);
            return;
        }
        char number[16] = {};
        ssize_t got = 0;
        while (got < static_cast<ssize_t>(sizeof number) - 1) {
            const ssize_t n =
                read(ready[0], number + got, sizeof number - 1 - static_cast<size_t>(got));
            if (n <= 0) {
                break;
            }
            got += n;
            if (number[got - 1] == '\n') {
                break;
            }
        }
        close(ready[0]);
        if (got > 0) {
            m_name = ":" + std::to_string(std::atoi(number));
        }
    }
    ~VirtualDisplay() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    const std::string& name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

bool commandExists(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

// How a frame reaches the window: through shared memory the X server maps (the default where the
// server shares memory), or through the EGL window surface's swap.
struct WindowPath {
    const char* name;
    bool windowSurface;
};

class X11WindowPaths : public ::testing::TestWithParam<WindowPath> {};

TEST_P(X11WindowPaths, DrawsAFrameAnXScreenshotShowsTheRightWayUp) {
    if (!commandExists("Xvfb") || !commandExists("xwd")) {
        GTEST_SKIP() << "Xvfb and xwd are needed";
    }
    const WindowPath path = GetParam();
    if (path.windowSurface)
        setenv("KEMRO_GL_WINDOW_SURFACE", "1", 1);
    else
        unsetenv("KEMRO_GL_WINDOW_SURFACE");
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    const std::unique_ptr<zelWidget> widget =
        createNativeWidget(display.name().c_str(), 200, 150, "kemro graphics engine");
    ASSERT_NE(widget, nullptr);
    ASSERT_NE(widget->nativeWindow().window, 0u);

    zelD3DRenderingEngine engine;
    ASSERT_TRUE(engine.init(widget.get(), 200, 150, false));
    unsetenv("KEMRO_GL_WINDOW_SURFACE");
    ASSERT_EQ(engine.getLastError(), 0);
    const std::string shotPath = pictureFolder() + "/x11_screen_" + path.name + ".xwd";
    zelTestPicture screen;
    zelTestPicture drawn;
    drawn.width = 200;
    drawn.height = 150;
    drawn.rgba.resize(200u * 150u * 4u);
    bool shown = false;
    // The server shows the frame once it has taken it; try a few frames.
    for (int attempt = 0; attempt < 10 && !shown; ++attempt) {
        engine.setClearColor(0.2f, 0.4f, 0.6f, 1.0f);
        ASSERT_TRUE(engine.startScene());
        ASSERT_TRUE(engine.clear(greClearColor | greClearDepth));
        engine.disable(greLighting);
        engine.enter2DMode();
        engine.setMatrixMode(greProjection);
        engine.loadIdentity();
        engine.ortho2D(0, 200, 0, 150);
        engine.setMatrixMode(greModelView);
        engine.loadIdentity();
        engine.drawRect(50, 50, 150, 100);
        // A bar near the bottom of the frame (y up): an upside-down frame shows it on top.
        engine.drawRect(20, 10, 60, 30);
        ASSERT_TRUE(engine.finishScene());
        ASSERT_TRUE(engine.device().readBackBuffer(drawn.rgba.data(), 200, 150));
        ASSERT_FALSE(engine.present());
        ASSERT_EQ(engine.getLastError(), 0);
        sleepMs(100);
        const std::string command =
            "xwd -root -silent -display " + display.name() + " -out " + shotPath;
        ASSERT_EQ(std::system(command.c_str()), 0);
        ASSERT_TRUE(readXwd(shotPath, screen));
        shown = pixelNear(screen, 100, 75, 255, 255, 255, 0) &&
                pixelNear(screen, 10, 10, 51, 102, 153, 1);
    }
    std::remove(shotPath.c_str());
    savePng(screen, std::string("X11Window_DrawsAFrame_") + path.name);
    // Without a window manager the window sits at the top left of the screen.
    EXPECT_TRUE(pixelNear(screen, 10, 10, 51, 102, 153, 1));
    EXPECT_TRUE(pixelNear(screen, 199, 149, 51, 102, 153, 1));
    EXPECT_TRUE(pixelNear(screen, 50, 50, 255, 255, 255, 0)); // rows from the top: 50..99
    EXPECT_TRUE(pixelNear(screen, 149, 99, 255, 255, 255, 0));
    EXPECT_TRUE(pixelNear(screen, 150, 75, 51, 102, 153, 1));
    EXPECT_TRUE(pixelNear(screen, 100, 100, 51, 102, 153, 1));
    EXPECT_TRUE(pixelNear(screen, 40, 130, 255, 255, 255, 0)); // the bar, rows 120..139
    EXPECT_TRUE(pixelNear(screen, 40, 20, 51, 102, 153, 1));   // not at the top
    EXPECT_TRUE(pixelNear(screen, 250, 200, 0, 0, 0, 0));      // the screen outside the window
    // The window shows what the frame read back holds, pixel for pixel.
    int differing = 0;
    for (int y = 0; y < 150; ++y) {
        for (int x = 0; x < 200; ++x) {
            const zelUInt8* p = drawn.at(x, y);
            if (!pixelNear(screen, x, y, p[0], p[1], p[2], 0))
                ++differing;
        }
    }
    EXPECT_EQ(differing, 0);
    engine.release();
}

// Through shared memory the engine hears the server drop the window's content (another window
// mapped over it and gone, as xrefresh does), and says nothing when nothing happened; through the
// window surface it cannot tell.
TEST_P(X11WindowPaths, TellsWhenTheServerDroppedTheWindowsContent) {
    if (!commandExists("Xvfb") || !commandExists("xrefresh")) {
        GTEST_SKIP() << "Xvfb and xrefresh are needed";
    }
    const WindowPath path = GetParam();
    if (path.windowSurface)
        setenv("KEMRO_GL_WINDOW_SURFACE", "1", 1);
    else
        unsetenv("KEMRO_GL_WINDOW_SURFACE");
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    const std::unique_ptr<zelWidget> widget =
        createNativeWidget(display.name().c_str(), 200, 150, "kemro graphics engine");
    ASSERT_NE(widget, nullptr);
    zelD3DRenderingEngine engine;
    ASSERT_TRUE(engine.init(widget.get(), 200, 150, false));
    unsetenv("KEMRO_GL_WINDOW_SURFACE");
    using exposure = zelGraphicsEngine::exposure;
    if (path.windowSurface) {
        EXPECT_EQ(engine.takeExposure(), exposure::unknown);
        engine.release();
        return;
    }
    EXPECT_EQ(engine.takeExposure(), exposure::none) << "nothing happened to the window yet";
    const std::string command = "xrefresh -display " + display.name();
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The server's events come on the engine's connection some time after xrefresh is gone.
    exposure told = exposure::none;
    for (int attempt = 0; attempt < 200 && told == exposure::none; ++attempt) {
        told = engine.takeExposure();
        if (told == exposure::none)
            sleepMs(25);
    }
    EXPECT_EQ(told, exposure::exposed);
    EXPECT_EQ(engine.takeExposure(), exposure::none) << "told once";
    engine.release();
}

INSTANTIATE_TEST_SUITE_P(Paths, X11WindowPaths,
                         ::testing::Values(WindowPath{"SharedMemory", false},
                                           WindowPath{"WindowSurface", true}),
                         [](const ::testing::TestParamInfo<WindowPath>& info) {
                             return std::string(info.param.name);
                         });
