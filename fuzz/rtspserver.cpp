// Sends arbitrary bytes to the RTSP server as one client connection would: requests for any URL
// (mapped to the served folder), Transport headers with interleaved channels and ports, Ranges,
// Sessions, bodies and binary frames. The server answers or closes; it never crashes, leaks,
// hangs, or serves a file outside its folder.
//
// One server runs for the whole run, serving a copy of a small presentation of the test data.

#include "server/zelClientRTSPServer.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct servedFolder {
    servedFolder() {
        char pattern[] = "/tmp/kemro-fuzz-rtspserver-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr)
            std::abort();
        folder = made;
        const std::string copy = "cp " KEMRO_FUZZ_DATA_DIR "/m4ff/shapes2d.mp4 " +
                                 folder + "/a.mp4 && cp " KEMRO_FUZZ_DATA_DIR
                                 "/m4ff/media_video_audio.mp4 " + folder + "/v.mp4";
        if (std::system(copy.c_str()) != 0)
            std::abort();
        settings.baseDirectory = folder + "/";
        settings.rootFolder = folder;
        settings.bindAddress = "127.0.0.1";
        settings.port = 0;
        server = new zelClientRTSPServer(settings); // lives for the whole run
        server->create(0);
        if (!server->start())
            std::abort();
        port = server->getPort();
    }
    std::string folder;
    zelMediaServerSettings settings;
    zelClientRTSPServer* server = nullptr;
    zelUInt16 port = 0;
};

servedFolder& served() {
    static servedFolder instance;
    static const bool cleanedAtExit = [] {
        // The copies go with the run (the server itself is left running until the end).
        std::atexit([] {
            const std::string remove = "rm -rf '" + served().folder + "'";
            (void)std::system(remove.c_str());
        });
        return true;
    }();
    (void)cleanedAtExit;
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384)
        return 0;
    const zelUInt16 port = served().port;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t wrote = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (wrote <= 0)
            break;
        sent += static_cast<std::size_t>(wrote);
    }
    // The requests are all there: the server answers each, then sees the end and closes. A
    // stream it plays meanwhile is read and thrown away.
    ::shutdown(fd, SHUT_WR);
    char buffer[65536];
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 3000) != 1)
            break;
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
            break;
    }
    ::close(fd);
    return 0;
}
