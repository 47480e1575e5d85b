#pragma once

// Peers of the download tests: python3's http.server on 127.0.0.1 (download_server.py), serving
// the files of a scratch folder plainly, slowly, chunked without a length, a reply that ends
// short of its announced length, an endless one and a redirection loop; scratch folders for the
// per-user download folders; and a limit on the size of the files this process writes.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace downloadPeers {

inline std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

inline std::string fileContents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline bool exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

inline unsigned modeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The names in a folder, hidden ones among them.
inline std::set<std::string> filesIn(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        ::closedir(dir);
    }
    return names;
}

// Whether this process may make files in a folder whose write permission is taken away (root
// may): such a folder then stands for no read-only one.
inline bool permissionsBindUs()
{
    return ::geteuid() != 0;
}

// While it lives, the files this process writes stop at bytes: a write past the limit fails
// with EFBIG (SIGXFSZ is ignored meanwhile), as a write on a full disk fails with ENOSPC.
class fileSizeLimit {
public:
    explicit fileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_before;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~fileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_handler);
    }
    fileSizeLimit(const fileSizeLimit&) = delete;
    fileSizeLimit& operator=(const fileSizeLimit&) = delete;

private:
    rlimit m_before {};
    void (*m_handler)(int) = SIG_DFL;
};

// The MD5 of a file, as md5sum prints it.
inline std::string md5Of(const std::string& path)
{
    std::string output;
    if (FILE* pipe = popen(("md5sum '" + path + "'").c_str(), "r")) {
        char chunk[128];
        while (std::fgets(chunk, sizeof chunk, pipe))
            output += chunk;
        pclose(pipe);
    }
    return output.substr(0, 32);
}

// A scratch folder, removed with its contents at the end.
class scratchFolder {
public:
    scratchFolder()
    {
        char pattern[] = "/tmp/kemro_download_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        m_path = made ? made : "";
    }
    ~scratchFolder()
    {
        if (!m_path.empty())
            std::system(("chmod -R u+rwx '" + m_path + "' 2>/dev/null; rm -rf '" + m_path + "'").c_str());
    }
    scratchFolder(const scratchFolder&) = delete;
    scratchFolder& operator=(const scratchFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The user's folders of one test: XDG_CACHE_HOME and XDG_DOWNLOAD_DIR in a scratch folder.
class userFolders {
public:
    userFolders()
    {
        ::setenv("XDG_CACHE_HOME", (m_root.path() + "/cache").c_str(), 1);
        ::mkdir((m_root.path() + "/downloads").c_str(), 0700);
        ::setenv("XDG_DOWNLOAD_DIR", (m_root.path() + "/downloads").c_str(), 1);
    }
    std::string temporaryFolder() const { return m_root.path() + "/cache/Kemro/downloads"; }
    std::string downloadFolder() const { return m_root.path() + "/downloads"; }

private:
    scratchFolder m_root;
};

// download_server.py in a child process serving the files of a folder; stopped at the end.
class httpServer {
public:
    explicit httpServer(const std::string& folder)
    {
        int input[2];
        int output[2];
        if (::pipe(input) != 0 || ::pipe(output) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        const std::string script = KEMRO_TEST_DATA_DIR "/../control/download_server.py";
        char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                        const_cast<char*>(folder.c_str()), nullptr};
        if (posix_spawnp(&m_child, "python3", &actions, nullptr, argv, environ) != 0)
            m_child = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        FILE* out = ::fdopen(output[0], "r");
        char line[64] = {};
        if (out && std::fgets(line, sizeof line, out))
            std::sscanf(line, "PORT %d", &m_port);
        if (out)
            std::fclose(out);
    }
    ~httpServer()
    {
        if (m_input >= 0)
            ::close(m_input);
        if (m_child > 0) {
            ::kill(m_child, SIGTERM);
            int status = 0;
            ::waitpid(m_child, &status, 0);
        }
    }
    httpServer(const httpServer&) = delete;
    httpServer& operator=(const httpServer&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    pid_t m_child = -1;
    int m_input = -1;
    int m_port = 0;
};

} // namespace downloadPeers
