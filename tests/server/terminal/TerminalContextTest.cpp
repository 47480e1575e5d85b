/*
 * Takes the terminal's context through start and stop in a temporary configuration folder,
 * checking what it starts, what it returns and what it writes. The terminal and client contexts
 * are single objects shared by the tests, so each test that starts them stops them again. A test's
 * presentation context lives on its stack and is detached before it goes. The folder is declared
 * first and so outlives both, because stop writes the configuration file into it.
 */
#include "client2/systems/zelClientContext.h"
#include "config/params.h"
#include "server/terminal/zelTerminalContext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A configuration folder of the test's own, with the user's left alone.
class configHome {
public:
    // The process number keeps test processes running at once apart, and leftovers of an earlier
    // one with the same number are cleared. The old variable is copied before setenv, which may
    // invalidate the pointer getenv gave.
    configHome() {
        m_root = fs::temp_directory_path() / ("kemro-terminal-" + std::to_string(getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        const char* old = std::getenv("XDG_CONFIG_HOME");
        m_hadOld = old != nullptr;
        if (old)
            m_old = old;
        setenv("XDG_CONFIG_HOME", m_root.c_str(), 1);
    }
    // A variable that was not set is removed again rather than set to nothing, since the two can
    // be told apart.
    ~configHome() {
        if (m_hadOld)
            setenv("XDG_CONFIG_HOME", m_old.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(m_root);
    }
    fs::path file() const { return m_root / "Kemro" / "kemroconfig.txt"; }
    fs::path folder() const { return m_root / "Kemro"; }

private:
    fs::path m_root;
    std::string m_old;
    bool m_hadOld = false;
};

// A file that can't be opened reads as empty text, so the checks on its content fail and not the
// read.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts its starts and stops and answers with a set result.
class countingContext : public zel::config::context {
public:
    int starts = 0;
    int stops = 0;
    // Returned by both hooks. The test of a failing start sets it to 0.
    int result = 1;

protected:
    int onStart(const zel::config::params&) override {
        ++starts;
        return result;
    }
    int onStop() override {
        ++stops;
        return result;
    }
};

} // namespace

TEST(TerminalContext, FindsItsFileInTheProductFolderOfTheUsersConfiguration) {
    configHome home;
    std::string path;
    ASSERT_EQ(zel::terminal::getConfigurationPath(path), 0);
    EXPECT_EQ(path, home.file().string());
    EXPECT_TRUE(fs::is_directory(home.folder()));
}

TEST(TerminalContext, StartsWithAnEmptyTreeOnTheFirstRunAndWritesTheFileAtStop) {
    configHome home;
    zel::config::params tree;
    // With no file yet, loading returns 1 and the run goes on with the empty tree.
    EXPECT_EQ(zel::terminal::loadConfiguration(tree), 1);

    countingContext presentation;
    zel::terminal::context* terminal = zel::terminal::context::instance();
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(terminal, zel::terminal::context::instance());
    terminal->setPresentationContext(&presentation);
    terminal->start(tree);
    EXPECT_EQ(terminal->getState(), contextStarted);
    EXPECT_EQ(presentation.starts, 1);
    EXPECT_EQ(zel::terminal::clContext()->getState(), contextStarted);

    // What the program guide hands back at the end of the session.
    zel::config::params guide;
    guide.set("/sap/listen/address", std::string("224.2.127.254:9875"));
    // The tree given to start was empty, so an address found in the file later can only have come
    // through this copy, which has to precede stop.
    terminal->getConfiguration().copySubtree("/", "/", guide);
    terminal->stop();
    terminal->setPresentationContext(nullptr);
    EXPECT_EQ(terminal->getState(), contextStopped);
    EXPECT_EQ(presentation.stops, 1);
    EXPECT_EQ(zel::terminal::clContext()->getState(), contextStopped);

    const std::string text = readFile(home.file());
    EXPECT_EQ(text.rfind("# Kemro Configuration File v1.0.0.0", 0), 0u) << text;
    EXPECT_NE(text.find("/sap/listen/address"), std::string::npos) << text;
    EXPECT_NE(text.find("224.2.127.254:9875"), std::string::npos) << text;

    // A second tree filled from the disk shows that the saved text can be read back, now with a
    // result of 0.
    zel::config::params again;
    EXPECT_EQ(zel::terminal::loadConfiguration(again), 0);
    std::string value;
    EXPECT_TRUE(again.get("/sap/listen/address", value));
    EXPECT_EQ(value, "224.2.127.254:9875");
}

TEST(TerminalContext, StartsTheClientContextEvenWithoutAPresentationContext) {
    configHome home;
    zel::terminal::context* terminal = zel::terminal::context::instance();
    terminal->setPresentationContext(nullptr);
    EXPECT_EQ(terminal->start(zel::config::params()), 0);
    EXPECT_EQ(zel::terminal::clContext()->getState(), contextStarted);
    EXPECT_EQ(terminal->stop(), 0);
    EXPECT_EQ(zel::terminal::clContext()->getState(), contextStopped);
    // Stop writes the file even when the tree has nothing in it.
    EXPECT_TRUE(fs::exists(home.file()));
}

TEST(TerminalContext, ReportsAPresentationContextThatFailsToStart) {
    configHome home;
    countingContext presentation;
    presentation.result = 0;
    zel::terminal::context* terminal = zel::terminal::context::instance();
    terminal->setPresentationContext(&presentation);
    // The result is 0 here as it is with no presentation context, so the count of starts is what
    // shows that onStart was reached.
    EXPECT_EQ(terminal->start(zel::config::params()), 0);
    EXPECT_EQ(presentation.starts, 1);
    // Stopped even after the failed start, so that the shared context is not left running for the
    // next test.
    terminal->stop();
    terminal->setPresentationContext(nullptr);
}

TEST(TerminalContext, FailsToLoadOrSaveWithoutAConfigurationFolder) {
    configHome home;
    // No folder can be made under /proc.
    setenv("XDG_CONFIG_HOME", "/proc/no-such-folder", 1);
    zel::config::params tree;
    tree.set("a", std::string("b"));
    // Both return 1, the same value loading gives when the file doesn't exist yet.
    EXPECT_EQ(zel::terminal::saveConfiguration(tree), 1);
    EXPECT_EQ(zel::terminal::loadConfiguration(tree), 1);
}
