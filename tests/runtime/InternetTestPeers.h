/*
 * Each server starts its work in its constructor and ends it in its destructor, so a test controls
 * it by scope, and a failed start leaves port() at 0. The HTTP server runs an accepting thread and
 * one thread per connection; they share the file table, the connection table and the request log
 * under one mutex, while the stop flag and the stall offset are atomics. A body is copied under
 * the mutex and sent outside it, so a reader that pauses holds up its own connection alone. The
 * FTP server reports its port through a pipe and its commands through a log file. The hashing and
 * download helpers build shell commands, so their paths and URLs must not contain a single quote.
 */
#pragma once

// Peers for the tests of files read over HTTP and FTP: a small HTTP/1.1 file server that
// honours byte ranges and records what it was asked, a pyftpdlib server in a child process,
// and curl as the reference reader.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// posix_spawnp takes the environment as an argument; passing this one gives the child the
// variables of the test process.
extern char** environ;

namespace testPeers {

// The standard fixes the output of mt19937 for a given seed, so the same size and seed give the
// same bytes on every run and a failure can be repeated.
inline std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string fileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lines longer than 255 characters arrive in several pieces, which the loop joins. The exit status
// is dropped, so a command that fails shows only through its output.
inline std::string commandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, pipe))
            output += chunk;
        pclose(pipe);
    }
    return output;
}

inline std::string sha256(const std::string& bytes, const std::string& scratchFile) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // sha256sum opens the file.
    std::ofstream(scratchFile, std::ios::binary) << bytes;
    // sha256sum prints the digest as 64 hex digits followed by the file name; the cut keeps the
    // digits.
    return commandOutput("sha256sum '" + scratchFile + "'").substr(0, 64);
}

// The bytes curl reads from the URL, never through a proxy.
inline std::string curlDownload(const std::string& url, const std::string& scratchFile) {
    // Removing an earlier result first means a failed download returns an empty string and not the
    // bytes of a previous one.
    std::remove(scratchFile.c_str());
    std::system(("curl -s --noproxy '*' -o '" + scratchFile + "' '" + url + "'").c_str());
    return fileContents(scratchFile);
}

// An HTTP/1.1 server for files held in memory, on 127.0.0.1 and a free port. It answers
// "Range: bytes=N-" with 206 and a Content-Range unless told to ignore ranges, keeps
// connections alive, and notes every request and the most responses it had in progress at once.
class httpServer {
public:
    struct request {
        std::string path;
        std::string range; // the Range header's value, empty when none
        std::string host;
        std::string agent;
        // The number acceptLoop gave the connection, counted from 1; requests with the same number
        // came over the same kept-alive connection.
        int connection;
        int activeResponses; // responses in progress when this one began, itself included
    };

    explicit httpServer(bool honourRanges = true) : m_honourRanges(honourRanges) {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        // The zeroed address leaves the port at 0, which makes bind choose a free one; getsockname
        // then reads back which it was. If a step fails, the port stays 0 and no thread is
        // started.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 ||
            bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_listener, 16) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    // The order matters. Shutting the listener down wakes the blocked accept, and joining the
    // acceptor ensures that no connection or worker is added afterwards. Shutting the connections
    // down then wakes workers blocked in recv, send or poll, so that they can be joined. The lock
    // is released before the joins because finish needs it.
    ~httpServer() {
        m_stopping = true;
        if (m_listener >= 0)
            shutdown(m_listener, SHUT_RDWR);
        if (m_acceptor.joinable())
            m_acceptor.join();
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            for (auto& entry : m_connections)
                shutdown(entry.second.fd, SHUT_RDWR);
        }
        for (std::thread& worker : m_workers)
            worker.join();
        if (m_listener >= 0)
            close(m_listener);
    }

    // The path is looked up without its query, so it must be given here without one. Putting a
    // path again replaces the body for later requests; a response already begun keeps its own
    // copy.
    void put(const std::string& path, const std::string& body) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_files[path] = body;
    }

    unsigned short port() const { return m_port; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

    // Returns a copy taken under the lock, so a caller can go through it while workers go on
    // logging.
    std::vector<request> requests() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

    // From now on every response whose body would pass the byte at this offset of its file
    // stops there and keeps its connection open without sending more, as a server that hangs
    // in the middle of a body. A negative offset ends the behaviour for later responses.
    void stallAt(long long offset) { m_stallAt = offset; }

    int maxActiveResponses() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The count rises only when a request begins, and each request records it at that moment,
        // so the largest recorded value is the peak.
        int most = 0;
        for (const request& r : m_requests)
            most = std::max(most, r.activeResponses);
        return most;
    }

private:
    struct connection {
        int fd;
        // Set when a request is logged and cleared after its body is sent, or earlier when another
        // request finds that the reader has hung up.
        bool responding = false;
    };

    void acceptLoop() {
        for (int id = 1; !m_stopping; ++id) {
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // A small send buffer keeps a response in progress while its reader pauses.
            const int sendBuffer = 64 * 1024;
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
            // The lock is held across both steps so that the connection is in the table before its
            // worker can log a request or remove the entry.
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_connections[id] = connection{fd};
            m_workers.emplace_back([this, fd, id] { serve(fd, id); });
        }
    }

    // A zero timeout makes this a check that does not wait. POLLRDHUP reports a peer that has
    // closed its sending side even if unread data is still queued, which a plain read would return
    // first.
    static bool hungUp(int fd) {
        pollfd entry{fd, POLLRDHUP, 0};
        return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }

    static std::string headerValue(const std::string& head, const std::string& name) {
        std::size_t at = 0;
        // The search starts at the first line break, so the request line is skipped. Comparing the
        // name together with its colon keeps a longer header that begins with the same letters
        // from matching.
        while ((at = head.find("\r\n", at)) != std::string::npos) {
            at += 2;
            if (strncasecmp(head.c_str() + at, (name + ":").c_str(), name.size() + 1) == 0) {
                std::size_t start = at + name.size() + 1;
                while (start < head.size() && head[start] == ' ')
                    ++start;
                return head.substr(start, head.find("\r\n", start) - start);
            }
        }
        return {};
    }

    // send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
    // turns a reader that has gone into a false result; otherwise SIGPIPE could end the whole test
    // process. A size of 0 succeeds at once.
    static bool sendAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    void serve(int fd, int id) {
        // Bytes received beyond the current request head stay here and begin the next request on
        // this connection.
        std::string pending;
        for (;;) {
            std::size_t end;
            while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
                char chunk[4096];
                const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    return finish(fd, id);
                pending.append(chunk, static_cast<std::size_t>(got));
            }
            // Keeping the first two of the four end bytes leaves each header line with its own
            // line break, which headerValue relies on to find where a value ends. The erase then
            // removes all four.
            const std::string head = pending.substr(0, end + 2);
            pending.erase(0, end + 4);
            const std::size_t pathStart = head.find(' ') + 1;
            const std::string path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
            const std::string range = headerValue(head, "Range");

            std::string body;
            bool found = false;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                // Starts at 1 for this request. A worker may still be blocked in send for a reader
                // that has closed, so such connections are found by polling and not counted;
                // otherwise an abandoned transfer would look like one still in use.
                int active = 1;
                for (auto& entry : m_connections) {
                    if (entry.first == id || !entry.second.responding)
                        continue;
                    if (hungUp(entry.second.fd))
                        entry.second.responding = false;
                    else
                        ++active;
                }
                m_connections[id].responding = true;
                m_requests.push_back({path, range, headerValue(head, "Host"),
                                      headerValue(head, "User-Agent"), id, active});
                const auto file = m_files.find(path.substr(0, path.find('?')));
                if (file != m_files.end()) {
                    found = true;
                    // A copy, so that sending needs no lock and a later put cannot change the body
                    // halfway.
                    body = file->second;
                }
            }

            std::string status = "200 OK";
            std::string extra;
            std::size_t from = 0;
            if (!found) {
                status = "404 Not Found";
                body = "no such file";
            } else if (m_honourRanges && range.compare(0, 6, "bytes=") == 0) {
                // The conversion stops at the dash, and an end offset after it is not read. For
                // "bytes=2000-" and a body of 200000 bytes the answer is "bytes
                // 2000-199999/200000" with a length of 198000.
                from = std::strtoull(range.c_str() + 6, nullptr, 10);
                // An offset equal to the size is refused too, since no byte is left to send.
                // Clearing the body and the offset makes the length below 0.
                if (from >= body.size()) {
                    status = "416 Range Not Satisfiable";
                    extra = "Content-Range: bytes */" + std::to_string(body.size()) + "\r\n";
                    body.clear();
                    from = 0;
                } else {
                    status = "206 Partial Content";
                    extra = "Content-Range: bytes " + std::to_string(from) + "-" +
                            std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) +
                            "\r\n";
                }
            }
            const std::string answer =
                "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size() - from) +
                "\r\n" + extra + "Content-Type: application/octet-stream\r\n\r\n";
            // Read once, so that the decision to stall, the cut and the later wait use the same
            // offset even if a test changes it meanwhile.
            const long long stallAt = m_stallAt;
            // With an offset of 1000, a response from byte 0 of a 5000-byte body sends 1000 bytes
            // while its header promises 5000. A response that starts at 2000 is past the offset
            // and is sent whole, as is a body of 1000 bytes or fewer.
            const bool stalls = found && stallAt >= 0 &&
                                static_cast<std::size_t>(stallAt) >= from &&
                                static_cast<std::size_t>(stallAt) < body.size();
            const std::size_t bodyEnd = stalls ? static_cast<std::size_t>(stallAt) : body.size();
            const bool sent = sendAll(fd, answer.data(), answer.size()) &&
                              sendAll(fd, body.data() + from, bodyEnd - from);
            if (sent && stalls) {
                // Silent until told to send again (the rest of the body then follows on this
                // connection, as a server that only paused would send it), the reader hangs up or
                // the server goes away.
                if (!silentWhileStalled(fd, stallAt) ||
                    !sendAll(fd, body.data() + bodyEnd, body.size() - bodyEnd))
                    return finish(fd, id);
            }
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_connections[id].responding = false;
            }
            if (!sent)
                return finish(fd, id);
        }
    }

    // False when the connection ended while the server was silent.
    bool silentWhileStalled(int fd, long long stallAt) {
        char ignored[256];
        // The offset is checked again at least about every 20 ms, so a changed value is noticed
        // without a signal. Incoming bytes are read and dropped; a result of 0 or less means the
        // reader hung up or the destructor shut the socket down.
        while (m_stallAt == stallAt) {
            pollfd watched{fd, POLLIN, 0};
            const int ready = poll(&watched, 1, 20);
            if (ready < 0 && errno != EINTR)
                return false;
            if (ready > 0 && recv(fd, ignored, sizeof ignored, 0) <= 0)
                return false;
        }
        return true;
    }

    void finish(int fd, int id) {
        // Removing the entry and closing the descriptor under one lock keeps the destructor from
        // shutting down a number that the system has already given to another socket.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.erase(id);
        close(fd);
    }

    const bool m_honourRanges;
    // Any negative value means no stall. Workers read it without the mutex, hence the atomic.
    std::atomic<long long> m_stallAt{-1};
    int m_listener = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    // Filled by the acceptor thread alone and read by the destructor after that thread has been
    // joined, so it needs no lock.
    std::vector<std::thread> m_workers;
    // Guards the file table, the connection table and the request log below.
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_files;
    std::map<int, connection> m_connections;
    std::vector<request> m_requests;
};

// A server on 127.0.0.1 and a free port that accepts connections and never answers or reads
// them; they close when the server goes away.
class silentServer {
public:
    silentServer() {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 ||
            bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_listener, 16) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] {
            for (;;) {
                const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0 && errno == EINTR)
                    continue;
                if (fd < 0)
                    return;
                const std::lock_guard<std::mutex> lock(m_mutex);
                // Keeping the descriptor holds the connection open; closing it here would give the
                // client an end of stream instead of silence.
                m_accepted.push_back(fd);
            }
        });
    }

    // The acceptor is joined first, so the list of descriptors can no longer grow and is read
    // without the lock.
    ~silentServer() {
        if (m_listener >= 0)
            shutdown(m_listener, SHUT_RDWR);
        if (m_acceptor.joinable())
            m_acceptor.join();
        for (const int fd : m_accepted)
            close(fd);
        if (m_listener >= 0)
            close(m_listener);
    }

    unsigned short port() const { return m_port; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // Lets a test find out that a client has got as far as connecting, since nothing is ever
    // answered.
    std::size_t accepted() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_accepted.size();
    }

private:
    int m_listener = -1;
    unsigned short m_port = 0;
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<int> m_accepted;
};

// A pyftpdlib server in a child process on 127.0.0.1 and a free port, serving a folder to the
// anonymous user and to the user "kemro" with the password "secret". Its command log is kept in
// a file. Not available when Python or pyftpdlib is missing.
class ftpServer {
public:
    ftpServer(const std::string& root, const std::string& logFile) : m_logFile(logFile) {
        const std::string python = findPython();
        if (python.empty())
            return;
        // Port 0 lets the system choose, and the script prints the choice. The flush is needed
        // because Python buffers output to a pipe, and the parent would otherwise wait for a line
        // held back in the child. Logging goes to standard error, which is redirected to the log
        // file below.
        const std::string script = "import logging, sys\n"
                                   "from pyftpdlib.authorizers import DummyAuthorizer\n"
                                   "from pyftpdlib.handlers import FTPHandler\n"
                                   "from pyftpdlib.servers import FTPServer\n"
                                   "logging.basicConfig(level=logging.DEBUG, stream=sys.stderr)\n"
                                   "a = DummyAuthorizer()\n"
                                   "a.add_anonymous(sys.argv[1])\n"
                                   "a.add_user('kemro', 'secret', sys.argv[1])\n"
                                   "FTPHandler.authorizer = a\n"
                                   "FTPHandler.auth_failed_timeout = 0\n"
                                   "s = FTPServer(('127.0.0.1', 0), FTPHandler)\n"
                                   "print(s.address[1], flush=True)\n"
                                   "s.serve_forever()\n";
        int out[2];
        // Both ends close on exec, so the child keeps only the duplicate made as its standard
        // output.
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        const char* argv[] = {python.c_str(), "-c", script.c_str(), root.c_str(), nullptr};
        const int spawned = posix_spawnp(&m_pid, python.c_str(), &actions, nullptr,
                                         const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its copy of the writing end; otherwise a child that dies early
        // would not produce an end of file and the read loop would wait for its timeout.
        close(out[1]);
        if (spawned != 0) {
            m_pid = -1;
            close(out[0]);
            return;
        }
        // The child writes its port once it listens.
        std::string line;
        pollfd entry{out[0], POLLIN, 0};
        // Reads until a whole line is there, since the digits may arrive in pieces. Each wait
        // lasts at most 20 seconds. If the child ends or stays silent, the text is empty and the
        // port becomes 0.
        while (line.find('\n') == std::string::npos && poll(&entry, 1, 20000) > 0) {
            char chunk[32];
            const ssize_t got = ::read(out[0], chunk, sizeof chunk);
            if (got <= 0)
                break;
            line.append(chunk, static_cast<std::size_t>(got));
        }
        close(out[0]);
        m_port = static_cast<unsigned short>(std::atoi(line.c_str()));
    }

    ~ftpServer() {
        // The id stays -1 when nothing was started, and kill with -1 would signal every process
        // the user may signal. Waiting afterwards collects the child so that it does not remain as
        // a zombie.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }

    // Runs the interpreter check anew on each call, so it costs the start of a Python process.
    static bool available() { return !findPython().empty(); }
    unsigned short port() const { return m_port; }
    // The account goes in unchanged before the host, so it must bring its own "@", as in
    // "name:password@".
    std::string url(const std::string& path, const std::string& account = "") const {
        return "ftp://" + account + "127.0.0.1:" + std::to_string(m_port) + path;
    }
    // Reads the file as it stands now; the child may still be adding to it.
    std::string log() const { return fileContents(m_logFile); }

private:
    // Debian's own Python carries pyftpdlib; another python3 on the PATH may not.
    static std::string findPython() {
        for (const char* candidate : {"/usr/bin/python3", "python3"}) {
            const std::string check =
                std::string(candidate) + " -c 'import pyftpdlib' >/dev/null 2>&1";
            // Trying the import itself covers both a missing interpreter and a missing module, as
            // either gives a nonzero status.
            if (std::system(check.c_str()) == 0)
                return candidate;
        }
        return {};
    }

    std::string m_logFile;
    pid_t m_pid = -1;
    unsigned short m_port = 0;
};

} // namespace testPeers
