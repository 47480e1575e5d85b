// rtsp_load: many concurrent interleaved RTSP sessions against `kemrotool serve`.
//
// usage: rtsp_load KEMROTOOL FOLDER FILE SESSIONS SECONDS [SERVER ARGUMENTS...]
//
// Starts the server over FOLDER (KEMROTOOL is run as `KEMROTOOL serve FOLDER` and must print
// "serve rtsp://HOST:PORT/ ..."; the arguments after SECONDS follow FOLDER, such as
// --max-connections above SESSIONS so that the once-a-second newcomer fits;
// bench/gst_rtsp_serve.py starts GStreamer's server so, for a
// comparison), measures its idle CPU and memory for 3 s, then opens SESSIONS connections that
// each DESCRIBE, SETUP both tracks of FILE interleaved and PLAY, timing how long opening them
// all takes, and reads them for SECONDS after the last has opened. A session is read from its
// PLAY's answer on, by one of a few reader threads, so that neither the opening of the others
// nor one thread's share of the reading holds its stream back. Every RTP sequence number is
// checked per stream, and each session sends an RTCP receiver report every 5 s as a client
// would. Once a second a new connection asks for OPTIONS, and the longest and the median wait for
// its answer are told. It prints the packets lost, each session's rate against the file's, the
// server's CPU (% of one core) and resident memory per session next to its idle cost, and how long
// the server took to end after SIGTERM. Exit status 1 when a packet was lost or a session fell
// behind.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using clockType = std::chrono::steady_clock;

// How long a connect, a read or a write waits for the server at most.
constexpr int waitLimitSeconds = 30;

struct stream {
    bool seen = false;
    unsigned lastSeq = 0;
    unsigned long long packets = 0;
    unsigned long long lost = 0;
};

struct session {
    int fd = -1;
    std::mutex lock; // the reader thread's, and the opener's until the session is handed over
    std::string in;
    int cseq = 0;
    std::string id;
    bool playing = false;
    unsigned long long bytes = 0; // counted while the reading is timed
    unsigned long long lostSeen = 0;
    stream streams[4];
    clockType::time_point lastReport;
};

double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double residentMegabytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

bool sendAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until one response has come, passing interleaved frames by; the response's head.
std::string response(session& s) {
    char buffer[65536];
    for (;;) {
        while (!s.in.empty() && s.in[0] == '$' && s.in.size() >= 4) {
            const std::size_t length = (static_cast<unsigned char>(s.in[2]) << 8) |
                                       static_cast<unsigned char>(s.in[3]);
            if (s.in.size() < 4 + length)
                break;
            s.in.erase(0, 4 + length);
        }
        const std::size_t end = s.in.find("\r\n\r\n");
        if (!s.in.empty() && s.in[0] != '$' && end != std::string::npos) {
            std::string head = s.in.substr(0, end);
            // Header names are compared without case: servers write them as they like.
            std::string lower = head;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            std::size_t length = 0;
            const std::size_t at = lower.find("content-length: ");
            if (at != std::string::npos)
                length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
            while (s.in.size() < end + 4 + length) {
                const ssize_t n = ::recv(s.fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return std::string();
                s.in.append(buffer, static_cast<std::size_t>(n));
            }
            head = s.in.substr(0, end + 4 + length);
            s.in.erase(0, end + 4 + length);
            return head;
        }
        const ssize_t n = ::recv(s.fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return std::string();
        s.in.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string request(session& s, const std::string& method, const std::string& uri,
                    const std::string& headers = "") {
    std::ostringstream text;
    text << method << " " << uri << " RTSP/1.0\r\nCSeq: " << ++s.cseq << "\r\n" << headers
         << "\r\n";
    if (!sendAll(s.fd, text.str()))
        return std::string();
    return response(s);
}

// Connects the session to the server on 127.0.0.1: true once connected. Its blocking reads
// and writes, and the connect, give up after waitLimitSeconds, so that a server that stops
// answering or reading is counted as such instead of holding the load client for ever.
bool connectTo(session& s, int port) {
    s.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const timeval limit{waitLimitSeconds, 0};
    setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool open(session& s, int port, const std::string& url) {
    if (!connectTo(s, port))
        return false;
    const std::string described = request(s, "DESCRIBE", url);
    std::vector<std::string> tracks;
    // The media-level controls, relative to the presentation (an aggregate "*" is not one).
    const std::regex control("m=[^\\r\\n]*(?:\\r\\n[^m][^\\r\\n]*)*?\\r\\na=control:([^*\\r\\n][^\\r\\n]*)");
    for (auto it = std::sregex_iterator(described.begin(), described.end(), control);
         it != std::sregex_iterator(); ++it)
        tracks.push_back((*it)[1]);
    if (tracks.empty() || tracks.size() > 2)
        return false;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        std::string headers = "Transport: RTP/AVP/TCP;unicast;interleaved=" +
                              std::to_string(2 * i) + "-" + std::to_string(2 * i + 1) + "\r\n";
        if (!s.id.empty())
            headers += "Session: " + s.id + "\r\n";
        const std::string answer = request(s, "SETUP", url + "/" + tracks[i], headers);
        std::smatch match;
        if (!std::regex_search(answer, match,
                               std::regex("session: ([^;\\r]+)", std::regex::icase)))
            return false;
        s.id = match[1];
    }
    const std::string played = request(s, "PLAY", url, "Session: " + s.id + "\r\n");
    s.playing = played.rfind("RTSP/1.0 200", 0) == 0;
    s.lastReport = clockType::now();
    return s.playing;
}

// Takes every complete frame out of the buffer, checking RTP sequence numbers.
void consume(session& s) {
    std::size_t at = 0;
    while (s.in.size() - at >= 4 && s.in[at] == '$') {
        const auto channel = static_cast<unsigned char>(s.in[at + 1]);
        const std::size_t length = (static_cast<unsigned char>(s.in[at + 2]) << 8) |
                                   static_cast<unsigned char>(s.in[at + 3]);
        if (s.in.size() - at < 4 + length)
            break;
        if ((channel & 1) == 0 && channel < 4 && length >= 12) {
            stream& st = s.streams[channel];
            const unsigned seq = (static_cast<unsigned char>(s.in[at + 6]) << 8) |
                                 static_cast<unsigned char>(s.in[at + 7]);
            if (st.seen)
                st.lost += (seq - st.lastSeq - 1) & 0xffff;
            st.seen = true;
            st.lastSeq = seq;
            ++st.packets;
        }
        at += 4 + length;
    }
    if (at < s.in.size() && s.in[at] != '$') {
        // A response (there are none while playing): skip to the next frame.
        const std::size_t next = s.in.find('$', at);
        at = next == std::string::npos ? s.in.size() : next;
    }
    s.in.erase(0, at);
}

void receiverReport(session& s, unsigned ssrc) {
    std::string frame;
    for (int channel = 1; channel <= 3; channel += 2) {
        const unsigned char report[] = {0x80, 201, 0, 1, static_cast<unsigned char>(ssrc >> 24),
                                        static_cast<unsigned char>(ssrc >> 16),
                                        static_cast<unsigned char>(ssrc >> 8),
                                        static_cast<unsigned char>(ssrc)};
        frame += '$';
        frame += static_cast<char>(channel);
        frame += '\0';
        frame += static_cast<char>(sizeof report);
        frame.append(reinterpret_cast<const char*>(report), sizeof report);
    }
    sendAll(s.fd, frame);
}

// What the reader threads share with main.
struct reading {
    std::atomic<bool> counting{false}; // bytes count from when the last session has opened
    std::atomic<bool> done{false};
};

// One reader thread: reads the sessions handed to its epoll set as data comes, and sends each
// its receiver reports.
class reader {
public:
    reader() : m_set(epoll_create1(0)) {}
    ~reader() {
        if (m_set >= 0)
            close(m_set);
    }
    void add(session* s) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_sessions.push_back(s);
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = s;
        epoll_ctl(m_set, EPOLL_CTL_ADD, s->fd, &event);
    }
    void run(reading& shared, unsigned firstSsrc) {
        std::vector<epoll_event> events(256);
        std::vector<char> buffer(65536);
        while (!shared.done.load()) {
            const int ready = epoll_wait(m_set, events.data(), static_cast<int>(events.size()), 50);
            const bool counting = shared.counting.load();
            for (int i = 0; i < ready; ++i) {
                session& s = *static_cast<session*>(events[static_cast<std::size_t>(i)].data.ptr);
                std::lock_guard<std::mutex> guard(s.lock);
                const ssize_t n = ::recv(s.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n > 0) {
                    if (counting)
                        s.bytes += static_cast<unsigned long long>(n);
                    s.in.append(buffer.data(), static_cast<std::size_t>(n));
                    consume(s);
                } else if (n == 0) {
                    epoll_ctl(m_set, EPOLL_CTL_DEL, s.fd, nullptr);
                }
            }
            const auto now = clockType::now();
            std::vector<session*> mine;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                mine = m_sessions;
            }
            for (std::size_t i = 0; i < mine.size(); ++i) {
                session& s = *mine[i];
                std::lock_guard<std::mutex> guard(s.lock);
                if (now - s.lastReport >= std::chrono::seconds(5)) {
                    receiverReport(s, firstSsrc + static_cast<unsigned>(i));
                    s.lastReport = now;
                }
            }
        }
    }

private:
    int m_set;
    std::mutex m_lock;
    std::vector<session*> m_sessions;
};

// Seconds a new connection waits for the answer to an OPTIONS (-1: none came); its status line
// goes to `status`.
double probe(int port, const std::string& url, std::string& status) {
    session s;
    const auto asked = clockType::now();
    double waited = -1;
    if (connectTo(s, port)) {
        const std::string answer = request(s, "OPTIONS", url);
        if (answer.rfind("RTSP/1.0 ", 0) == 0) {
            waited = std::chrono::duration<double>(clockType::now() - asked).count();
            status = answer.substr(0, answer.find('\r'));
        }
    }
    close(s.fd);
    return waited;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: rtsp_load KEMROTOOL FOLDER FILE SESSIONS SECONDS [SERVER ARGUMENTS...]\n");
        return 2;
    }
    const std::string tool = argv[1];
    const std::string folder = argv[2];
    const std::string file = argv[3];
    const int count = std::atoi(argv[4]);
    const double seconds = std::atof(argv[5]);
    signal(SIGPIPE, SIG_IGN);

    struct stat info {};
    if (::stat((folder + "/" + file).c_str(), &info) != 0) {
        std::fprintf(stderr, "rtsp_load: no %s/%s\n", folder.c_str(), file.c_str());
        return 2;
    }
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return 2;
    const pid_t server = fork();
    if (server == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        std::vector<char*> arguments{const_cast<char*>(tool.c_str()), const_cast<char*>("serve"),
                                     const_cast<char*>(folder.c_str())};
        for (int i = 6; i < argc; ++i)
            arguments.push_back(argv[i]);
        arguments.push_back(nullptr);
        execv(tool.c_str(), arguments.data());
        _exit(127);
    }
    close(pipeFds[1]);
    char line[512] = {};
    ssize_t got = 0;
    while (got < static_cast<ssize_t>(sizeof line) - 1) {
        const ssize_t n = read(pipeFds[0], line + got, 1);
        if (n <= 0 || line[got] == '\n')
            break;
        got += n;
    }
    int port = 0;
    if (std::sscanf(line, "serve rtsp://%*[0-9.]:%d/", &port) != 1) {
        std::fprintf(stderr, "rtsp_load: server did not start: %s\n", line);
        kill(server, SIGTERM);
        return 2;
    }
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/" + file;

    const double idleCpu0 = cpuSeconds(server);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double idleCpu = (cpuSeconds(server) - idleCpu0) / 3.0 * 100.0;
    const double idleRss = residentMegabytes(server);

    std::vector<session> sessions(static_cast<std::size_t>(count));
    reading shared;
    const unsigned threads = std::clamp(static_cast<unsigned>(count) / 200u, 1u, 4u);
    std::vector<reader> readers(threads);
    std::vector<std::thread> running;
    for (unsigned t = 0; t < threads; ++t)
        running.emplace_back([&, t] { readers[t].run(shared, 0x1000u + t * 0x100000u); });
    int opened = 0;
    const auto opening = clockType::now();
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        session& s = sessions[i];
        bool playing = false;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            playing = open(s, port, url);
            if (playing)
                consume(s); // the frames that came with the answer
        }
        if (playing) {
            ++opened;
            readers[i % threads].add(&s);
        }
    }
    const auto begun = clockType::now();
    const double openSeconds = std::chrono::duration<double>(begun - opening).count();
    const double cpu0 = cpuSeconds(server);
    shared.counting = true;
    std::vector<double> answers;
    int unanswered = 0;
    std::string lastStatus;
    while (std::chrono::duration<double>(clockType::now() - begun).count() < seconds) {
        const auto asked = clockType::now();
        const double waited = probe(port, url, lastStatus);
        if (waited < 0)
            ++unanswered;
        else
            answers.push_back(waited);
        std::this_thread::sleep_until(asked + std::chrono::seconds(1));
    }
    std::sort(answers.begin(), answers.end());
    const double slowestAnswer = answers.empty() ? 0 : answers.back();
    const double medianAnswer = answers.empty() ? 0 : answers[answers.size() / 2];
    shared.counting = false;
    const double elapsed = std::chrono::duration<double>(clockType::now() - begun).count();
    const double cpu = (cpuSeconds(server) - cpu0) / elapsed * 100.0;
    const double rss = residentMegabytes(server);
    shared.done = true;
    for (std::thread& t : running)
        t.join();

    unsigned long long lost = 0;
    unsigned long long packets = 0;
    double slowest = 1e30;
    double fastest = 0;
    for (session& s : sessions) {
        for (const stream& st : s.streams) {
            lost += st.lost;
            packets += st.packets;
        }
        const double rate = static_cast<double>(s.bytes) * 8.0 / elapsed / 1000.0;
        slowest = std::min(slowest, rate);
        fastest = std::max(fastest, rate);
    }
    // The file's own rate, media bytes over its duration (from its size; the header is small).
    std::string probe = "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + folder +
                        "/" + file + "'";
    double duration = 0;
    if (FILE* p = popen(probe.c_str(), "r")) {
        if (std::fscanf(p, "%lf", &duration) != 1)
            duration = 0;
        pclose(p);
    }
    const double fileRate = duration > 0 ? static_cast<double>(info.st_size) * 8.0 / duration / 1000.0
                                         : 0;
    std::printf("sessions %d of %d playing, opened in %.1f s, read for %.1f s\n", opened, count,
                openSeconds, elapsed);
    std::printf("packets %llu, lost %llu\n", packets, lost);
    std::printf("a new client answered within %.3f s at most, %.3f s median (%d unanswered, "
                "last \"%s\")\n",
                slowestAnswer, medianAnswer, unanswered, lastStatus.c_str());
    std::printf("rate per session %.0f-%.0f kbit/s on the wire, file %.0f kbit/s, slowest/file %.3f\n",
                slowest, fastest, fileRate, fileRate > 0 ? slowest / fileRate : 0.0);
    std::printf("server idle: %.2f%% of a core, %.1f MB\n", idleCpu, idleRss);
    std::printf("server loaded: %.2f%% of a core, %.1f MB\n", cpu, rss);
    std::printf("per session: %.3f%% of a core, %.3f MB\n", (cpu - idleCpu) / count,
                (rss - idleRss) / count);

    // Every other session is torn down, every TEARDOWN out before any answer is read; the server
    // is stopped with the rest still playing.
    const auto tearing = clockType::now();
    for (std::size_t i = 0; i < sessions.size(); i += 2) {
        session& s = sessions[i];
        if (s.fd < 0)
            continue;
        std::ostringstream text;
        text << "TEARDOWN " << url << " RTSP/1.0\r\nCSeq: " << ++s.cseq << "\r\nSession: " << s.id
             << "\r\n\r\n";
        sendAll(s.fd, text.str());
    }
    int tornDown = 0;
    for (std::size_t i = 0; i < sessions.size(); i += 2) {
        session& s = sessions[i];
        if (s.fd >= 0 && response(s).rfind("RTSP/1.0 200", 0) == 0)
            ++tornDown;
    }
    const double tearSeconds = std::chrono::duration<double>(clockType::now() - tearing).count();
    const auto stopping = clockType::now();
    kill(server, SIGTERM);
    int status = 0;
    waitpid(server, &status, 0);
    for (session& s : sessions)
        if (s.fd >= 0)
            close(s.fd);
    std::printf("%d sessions torn down in %.1f s; the server ended %.2f s after SIGTERM\n",
                tornDown, tearSeconds,
                std::chrono::duration<double>(clockType::now() - stopping).count());
    // Interleaved framing adds a little; a session below 90% of the file's rate fell behind.
    const bool behind = fileRate > 0 && slowest < 0.9 * fileRate;
    return (opened == count && lost == 0 && !behind) ? 0 : 1;
}
