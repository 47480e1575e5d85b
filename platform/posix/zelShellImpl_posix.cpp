// Desktop connections on POSIX: programs start through posix_spawn without a shell, the browser
// through $BROWSER or xdg-open, and the per-user folder follows the XDG base directories.
#include "runtime/zelShell.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Holds the file actions and attributes of one spawn and destroys them with its scope; copying is
// off because a copy would destroy them a second time.
class spawnSettings {
public:
    spawnSettings() {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawnattr_init(&m_attributes);
        // The new program inherits no descriptor of ours beyond the standard three, and starts
        // with default signal handling and nothing blocked.
        posix_spawn_file_actions_addclosefrom_np(&m_actions, 3);
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&m_attributes, &all);
        posix_spawnattr_setsigmask(&m_attributes, &none);
        // Without these flags posix_spawn ignores the signal set and the mask given above.
        posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~spawnSettings() {
        posix_spawnattr_destroy(&m_attributes);
        posix_spawn_file_actions_destroy(&m_actions);
    }
    spawnSettings(const spawnSettings&) = delete;
    spawnSettings& operator=(const spawnSettings&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &m_actions; }
    const posix_spawnattr_t* attributes() const { return &m_attributes; }

private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
};

// Returns the exit code, or 128 plus the signal number for a program ended by a signal (signal 9
// gives 137), and -1 when waiting fails.
int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

bool hasPrefix(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

bool isBrowsableUrl(const char* url) {
    if (!url)
        return false;
    // The cast keeps bytes from 0x80 up, as in UTF-8, from comparing as negative and so being
    // taken for control characters.
    for (const char* c = url; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
            return false;
    return hasPrefix(url, "http://") || hasPrefix(url, "https://") || hasPrefix(url, "ftp://");
}

// One browser command of $BROWSER with the URL in place of "%s", or after it.
std::vector<std::string> browserArguments(const std::string& command, const std::string& url) {
    // The command is split before the URL goes in, so blanks or quotes in the URL cannot make
    // further arguments. Only the first "%s" is replaced; a command that splits to nothing stays
    // empty, and the caller drops it.
    std::vector<std::string> arguments = splitCommandLine(command);
    bool placed = false;
    for (std::string& argument : arguments) {
        const std::size_t at = argument.find("%s");
        if (at != std::string::npos && !placed) {
            argument.replace(at, 2, url);
            placed = true;
        }
    }
    if (!arguments.empty() && !placed)
        arguments.push_back(url);
    return arguments;
}

bool isFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool makeFolders(const std::string& path) {
    // For "/a/b" this makes "/a", then "/a/b"; the search starts at 1 to pass over the leading
    // slash. A part that exists is accepted whatever it is, and isFolder at the end refuses a path
    // that is no folder.
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (at == std::string::npos)
            break;
    }
    return isFolder(path);
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    // The entry's strings lie in this buffer, so the folder is copied into the returned string
    // before the buffer goes.
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

} // namespace

int runCommand(const std::vector<std::string>& arguments, bool wait, int* exitCode) {
    if (arguments.empty() || arguments.front().empty())
        return 1;
    // These pointers refer to the strings in arguments, which outlive the spawn; the list must end
    // with a null pointer.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const spawnSettings settings;
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], settings.actions(), settings.attributes(), argv.data(),
                     environ) != 0)
        return 1;
    // Once the program has started the result is 0; how it ended is told only through exitCode,
    // and only after a wait.
    if (wait) {
        const int code = waitFor(pid);
        if (exitCode)
            *exitCode = code;
        return 0;
    }
    // Nobody waits for a program left running; a small thread collects it when it ends.
    try {
        // The thread takes its own copy of pid because it outlives this call.
        std::thread([pid] { waitFor(pid); }).detach();
    } catch (...) {
    }
    return 0;
}

int runCommand(const char* commandLine, bool wait, int* exitCode) {
    return runCommand(splitCommandLine(commandLine ? commandLine : ""), wait, exitCode);
}

int openUrlInBrowser(const char* url) {
    if (!isBrowsableUrl(url))
        return 1;
    std::vector<std::vector<std::string>> commands;
    if (const char* browser = std::getenv("BROWSER")) {
        const std::string list = browser;
        std::size_t start = 0;
        // With "a:b" the entries span 0 to 1 and 2 to 3; start then becomes 4, past the size of 3,
        // and the loop ends. The last entry has no colon after it, so min puts its end at the
        // size.
        while (start <= list.size()) {
            const std::size_t end = std::min(list.find(':', start), list.size());
            std::vector<std::string> command =
                browserArguments(list.substr(start, end - start), url);
            if (!command.empty())
                commands.push_back(std::move(command));
            start = end + 1;
        }
    }
    commands.push_back({"xdg-open", url});
    // The first command that starts wins; what it then does with the URL is not checked.
    for (const auto& command : commands)
        if (runCommand(command, false, nullptr) == 0)
            return 0;
    return 1;
}

int getAppDataFolder(std::string& out) {
    std::string base;
    // A relative XDG_CONFIG_HOME is passed over in favour of .config in the home folder.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        base = config;
    } else {
        const std::string home = homeFolder();
        if (home.empty())
            return 1;
        joinPath(home, ".config", base);
    }
    std::string folder;
    joinPath(base, "Kemro", folder);
    if (!makeFolders(folder))
        return 1;
    // The caller's string changes only once the folder is known to exist.
    out = folder;
    return 0;
}
