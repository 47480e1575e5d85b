// kemrotool serve: runs the in-process media server alone over a folder.

#include "tools/kemrotool.h"

#include "common/utils/inetAddress.h"
#include "server/zelClientRTSPServer.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <semaphore.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Runs the media server over one folder until SIGINT or SIGTERM arrives. runServe turns the
// options into settings, checks the folder, raises the descriptor limit and starts the server,
// then installs askStop and sleeps. The handler and the sleeping thread share a flag and a
// semaphore: the flag holds the decision, the semaphore only wakes the sleeper. The shutdown
// itself runs in runServe, outside the handler.
std::atomic<bool> stopAsked{false};
// Posted by the signal handler (a post is safe there), so that the stop begins as the signal
// comes instead of at the next look.
sem_t stopPosted;

// The flag is set before the post. The other way round, the waiter could wake, still read false
// and go back to sleep with no post left to wake it.
void askStop(int) {
    stopAsked.store(true);
    sem_post(&stopPosted);
}

// A whole positive decimal number that fits 32 bits.
bool readCount(const char* text, zelUInt32& out) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // strtoull accepts a minus sign and wraps the value, so the sign is tested on its own. "12x"
    // fails because end stops at the x, "4294967296" because it is one above the limit. A number
    // too large even for 64 bits comes back as the maximum and fails the same test. On failure,
    // out keeps its value.
    if (end == text || *end != '\0' || value == 0 || value > 0xFFFFFFFFull || text[0] == '-')
        return false;
    out = static_cast<zelUInt32>(value);
    return true;
}

int runServe(int argc, char** argv) {
    if (argc < 2)
        return failWith("serve: FOLDER is missing");
    zelMediaServerSettings settings;
    std::string folder = argv[1];
    for (int i = 2; i < argc; ++i) {
        // The i + 1 < argc test means that an option standing last without its value falls through
        // to the "unknown argument" branch. ++i consumes the value, so the loop does not take it
        // for an option.
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            const long port = std::strtol(argv[++i], nullptr, 10);
            // Text that does not start with a number gives 0 and is refused here too. The check
            // comes before the cast, which would otherwise cut 65537 down to 1.
            if (port <= 0 || port > 65535)
                return failWith("serve: bad port \"%s\"", argv[i]);
            settings.port = static_cast<zelUInt16>(port);
        } else if (std::strcmp(argv[i], "--bind") == 0 && i + 1 < argc) {
            settings.bindAddress = argv[++i];
        } else if (std::strcmp(argv[i], "--max-connections") == 0 && i + 1 < argc) {
            if (!readCount(argv[++i], settings.maxConnections))
                return failWith("serve: bad count \"%s\"", argv[i]);
        } else if (std::strcmp(argv[i], "--session-timeout") == 0 && i + 1 < argc) {
            if (!readCount(argv[++i], settings.sessionTimeoutSeconds))
                return failWith("serve: bad count \"%s\"", argv[i]);
        } else if (std::strcmp(argv[i], "--request-timeout-ms") == 0 && i + 1 < argc) {
            if (!readCount(argv[++i], settings.requestTimeoutMs))
                return failWith("serve: bad count \"%s\"", argv[i]);
        } else if (std::strcmp(argv[i], "--idle-timeout-ms") == 0 && i + 1 < argc) {
            if (!readCount(argv[++i], settings.idleTimeoutMs))
                return failWith("serve: bad count \"%s\"", argv[i]);
        } else if (std::strcmp(argv[i], "--max-sessions-per-connection") == 0 && i + 1 < argc) {
            if (!readCount(argv[++i], settings.maxSessionsPerConnection))
                return failWith("serve: bad count \"%s\"", argv[i]);
        } else if (std::strcmp(argv[i], "--rtp-threads") == 0 && i + 1 < argc) {
            // Worker counts run from 1 to 255: readCount refuses 0, the second test the upper end.
            if (!readCount(argv[++i], settings.rtpWorkers) || settings.rtpWorkers > 255)
                return failWith("serve: bad count \"%s\"", argv[i]);
        } else {
            return failWith("serve: unknown argument \"%s\"", argv[i]);
        }
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return failWith("serve: \"%s\" is not a folder", folder.c_str());
    // "/srv/media//" becomes "/srv/media", so baseDirectory ends in one slash. The size test keeps
    // a lone "/" from becoming empty.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    settings.baseDirectory = folder + "/";
    settings.rootFolder = folder;

    // Each connection and UDP stream takes descriptors: the server may use all it is allowed.
    rlimit files{};
    // A process may raise its soft limit up to the hard one without privileges. If that fails, the
    // server runs with the limit it had.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        static_cast<void>(::setrlimit(RLIMIT_NOFILE, &files));
    }

    zelClientRTSPServer server(settings);
    server.create(0);
    if (!server.start())
        return failWith("serve: cannot listen on %s", settings.bindAddress.c_str());

    // The semaphore must be ready before the handlers are installed, since askStop posts to it. It
    // starts at 0, so the first wait blocks.
    sem_init(&stopPosted, 0, 0);
    struct sigaction action {};
    action.sa_handler = askStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // The host as a URL writes it (an IPv6 address in brackets).
    zel::common::utils::inetAddress bound;
    // If the bind address cannot be parsed, it is printed as it was given.
    const std::string host = bound.set(settings.bindAddress.c_str()) == 0
                                 ? bound.getHostText()
                                 : settings.bindAddress;
    std::printf("serve rtsp://%s:%u/ %s\n", host.c_str(), server.getPort(), folder.c_str());
    // Output to a pipe is buffered, so without the flush a program waiting for this line would not
    // see it while the server runs.
    std::fflush(stdout);
    // A signal that lands between the test and the wait is not lost: its post stays counted and
    // sem_wait returns at once.
    while (!stopAsked.load())
        sem_wait(&stopPosted); // a signal also ends the wait early (EINTR)
    server.stop();
    server.deleteServices();
    std::printf("stopped\n");
    return 0;
}

// The option names here must match those compared in runServe. Each ends in "=" and takes a value.
const kemroCommandRegistrar registrar({"serve",
                                       "FOLDER [--port N] [--bind ADDR] [--max-connections N] "
                                       "[--max-sessions-per-connection N] "
                                       "[--session-timeout S] [--request-timeout-ms MS] "
                                       "[--idle-timeout-ms MS] [--rtp-threads N]",
                                       "serve a folder's MP4 files over RTSP", runServe,
                                       "--port= --bind= --max-connections= "
                                       "--max-sessions-per-connection= --session-timeout= "
                                       "--request-timeout-ms= --idle-timeout-ms= --rtp-threads="});

} // namespace
