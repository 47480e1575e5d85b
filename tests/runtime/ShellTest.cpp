/*
 * Tests running programs, opening a URL in a browser, finding the application data folder, joining
 * paths and splitting command lines. The Shell fixture writes a script that plays the browser;
 * tests name it in BROWSER, call openUrlInBrowser and read back the arguments it recorded. The
 * script runs in a process of its own, so browserArguments waits for its output file. Environment
 * variables belong to the whole process, so tests change them through scopedEnv, which restores
 * them at the end of its scope.
 */
#include "runtime/zelShell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Sets an environment variable for the lifetime of the object, then restores it.
class scopedEnv {
public:
    // A null value removes the variable, which is not the same as setting it to an empty text; the
    // data folder test needs both.
    scopedEnv(const char* name, const char* value) : m_name(name) {
        // Copied at once, since a later setenv may invalidate the pointer that getenv returned.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~scopedEnv() {
        // An empty optional means the variable was not set before; a variable that was set but
        // empty is restored as empty.
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

class Shell : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kemro-shell-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        // A stand-in browser that records its arguments, one per line.
        m_stub = path("browser");
        // The script collects its arguments in args.tmp and renames that at the end, so args
        // appears only when complete and a waiting test cannot read half a list.
        std::ofstream(m_stub) << "#!/bin/sh\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \""
                              << path("args.tmp") << "\"; done\n"
                              << "mv \"" << path("args.tmp") << "\" \"" << path("args") << "\"\n";
        chmod(m_stub.c_str(), 0755);
    }
    void TearDown() override { std::system(("rm -rf '" + m_folder + "'").c_str()); }

    std::string path(const std::string& name) const { return m_folder + "/" + name; }

    // The arguments the stub browser got; empty when it did not run within a generous time.
    std::vector<std::string> browserArguments() const {
        // 200 waits of 50 ms give the script about 10 seconds.
        for (int i = 0; i < 200 && access(path("args").c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<std::string> lines;
        std::ifstream in(path("args"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string m_folder;
    std::string m_stub;
};

TEST_F(Shell, GivesTheBrowserTheUrlAsOneArgumentWithoutAShell) {
    // The blank, semicolon, $(id) and backquotes all mean something to a shell; here they must
    // arrive unchanged in a single argument.
    const std::string url = "http://example.com/a b;touch " + path("pwned") + "?q=$(id)&x=`id`";
    // With no placeholder in the command, the URL goes after its other arguments.
    const scopedEnv browser("BROWSER", (m_stub + " --new-window").c_str());
    ASSERT_EQ(openUrlInBrowser(url.c_str()), 0);
    EXPECT_EQ(browserArguments(), (std::vector<std::string>{"--new-window", url}));
    EXPECT_NE(access(path("pwned").c_str(), F_OK), 0);
}

TEST_F(Shell, PutsTheUrlInPlaceOfThePlaceholderAndTriesEachBrowser) {
    // A colon separates the entries. The first program does not exist, so the second is tried; its
    // quotes are removed and %s is replaced inside the argument.
    const std::string list = "kemro-no-such-browser:" + m_stub + " '--url=%s' --flag";
    const scopedEnv browser("BROWSER", list.c_str());
    ASSERT_EQ(openUrlInBrowser("HTTPS://example.com/"), 0);
    EXPECT_EQ(browserArguments(),
              (std::vector<std::string>{"--url=HTTPS://example.com/", "--flag"}));
}

TEST_F(Shell, RefusesUrlsItShouldNotOpen) {
    const scopedEnv browser("BROWSER", m_stub.c_str());
    for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "http://a\nb", "http:x",
                            "ftp://a\x7f", "-http://a", ""})
        EXPECT_EQ(openUrlInBrowser(url), 1) << url;
    EXPECT_EQ(openUrlInBrowser(nullptr), 1);
    // A browser would start in the background, so its absence means something only after a short
    // wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(access(path("args").c_str(), F_OK), 0);
}

TEST_F(Shell, ReportsFailureWhenNoBrowserStarts) {
    mkdir(path("empty").c_str(), 0700);
    const scopedEnv browser("BROWSER", "/nonexistent/browser");
    // With PATH naming an empty folder, a browser installed on the machine cannot be found by name
    // and started by the test.
    const scopedEnv searchPath("PATH", path("empty").c_str());
    EXPECT_EQ(openUrlInBrowser("http://example.com/"), 1);
}

TEST_F(Shell, RunsProgramsAndReportsTheirExitCodes) {
    int code = -1;
    // The return value tells whether the program could be run; its own exit code arrives through
    // the pointer, which may be null.
    EXPECT_EQ(runCommand({"sh", "-c", "exit 3"}, true, &code), 0);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(runCommand("sh -c 'exit 4'", true, &code), 0);
    EXPECT_EQ(code, 4);
    // $$ is the process id of the shell, which thus ends itself with SIGTERM, signal 15; death by
    // a signal is reported as 128 plus its number.
    EXPECT_EQ(runCommand("sh -c \"kill -TERM $$\"", true, &code), 0);
    EXPECT_EQ(code, 128 + 15);
    EXPECT_EQ(runCommand("/nonexistent/program", true, &code), 1);
    EXPECT_EQ(runCommand("", true, &code), 1);
    EXPECT_EQ(runCommand(std::vector<std::string>{}, false, nullptr), 1);
    EXPECT_EQ(runCommand("true", true, nullptr), 0);
}

TEST_F(Shell, StartedProgramsInheritNoOpenFiles) {
    const int fd = ::open(path("inherited").c_str(), O_CREAT | O_WRONLY, 0600); // no close-on-exec
    // Descriptors 0 to 2 are the standard streams, so the test needs a higher one.
    ASSERT_GE(fd, 3);
    int code = -1;
    ASSERT_EQ(runCommand({"sh", "-c", "test -e /proc/self/fd/" + std::to_string(fd)}, true, &code),
              0);
    // test -e exits with 1 when the path is absent, which means the descriptor is not open in the
    // child.
    EXPECT_EQ(code, 1);
    ::close(fd);
}

TEST_F(Shell, FindsAndCreatesTheApplicationDataFolder) {
    // Stays set for the whole test, so the fallback below creates its folder here and not in the
    // real home.
    const scopedEnv home("HOME", path("home").c_str());
    {
        // Neither xdg nor deep exists yet, so missing parents must be created too.
        const scopedEnv config("XDG_CONFIG_HOME", path("xdg/deep").c_str());
        std::string folder;
        ASSERT_EQ(getAppDataFolder(folder), 0);
        EXPECT_EQ(folder, path("xdg/deep/Kemro"));
        struct stat info {};
        ASSERT_EQ(stat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(getAppDataFolder(folder), 0); // an existing folder is fine
    }
    // Unset, empty and relative values all fall back to .config under HOME.
    for (const char* config : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        const scopedEnv xdg("XDG_CONFIG_HOME", config);
        std::string folder;
        ASSERT_EQ(getAppDataFolder(folder), 0);
        EXPECT_EQ(folder, path("home/.config/Kemro"));
    }
    {
        const scopedEnv config("XDG_CONFIG_HOME", path("blocked").c_str());
        mkdir(path("blocked").c_str(), 0700);
        // A plain file takes the name the folder needs, so the call fails and must leave the
        // output string alone.
        std::ofstream(path("blocked/Kemro")) << "a file, not a folder";
        std::string folder = "unchanged";
        EXPECT_EQ(getAppDataFolder(folder), 1);
        EXPECT_EQ(folder, "unchanged");
    }
}

TEST(JoinPath, JoinsWithExactlyOneSeparatorOfTheRightKind) {
    struct Case {
        const char* first;
        const char* second;
        const char* joined;
    };
    const Case cases[] = {
        {"C:\\Users\\me\\AppData", "Kemro", "C:\\Users\\me\\AppData\\Kemro"},
        {"C:\\data\\", "sub/file", "C:\\data/sub/file"},
        {"", "Kemro", "\\Kemro"},
        {"", "/Kemro", "/Kemro"},
        {"/home/me/.config", "Kemro", "/home/me/.config/Kemro"},
        {"/home/me/", "/Kemro", "/home/me/Kemro"},
        {"/home/me", "\\Kemro", "/home/me/Kemro"},
        {"folder", "\\file", "folder\\file"},
        {"folder", "", "folder\\"},
    };
    for (const Case& c : cases) {
        std::string out;
        joinPath(c.first, c.second, out);
        EXPECT_EQ(out, c.joined) << c.first << " + " << c.second;
    }
}

TEST(SplitCommandLine, SplitsAtBlanksOutsideQuotes) {
    // Quotes may begin inside a word, so f"g h"i is the one argument fg hi. The other kind of
    // quote is kept inside a quoted part, and an empty pair gives an empty argument.
    EXPECT_EQ(splitCommandLine("  a  \"b c\" 'd \"e\"' f\"g h\"i \"\" "),
              (std::vector<std::string>{"a", "b c", "d \"e\"", "fg hi", ""}));
    EXPECT_TRUE(splitCommandLine(" \t ").empty());
}

} // namespace
