// kemrotool live: runs one live channel (an encoder board's) in the in-process server.

#include "tools/kemrotool.h"

#include "config/marshaller.h"
#include "server/mediaSvc/mediaManager.h"
#include "server/zelClientRTSPServer.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Set by the signal handler and polled by the wait loop in runLive.
std::atomic<bool> stopAsked{false};

// Does nothing but store the flag; the actual shutdown runs in normal code once the loop sees it.
void askStop(int) {
    stopAsked.store(true);
}

int runLive(int argc, char** argv) {
    if (argc < 2)
        return failWith("live: CHANNEL.cfg is missing");
    // Negative means no time limit; the option itself rejects negative values.
    long seconds = -1;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            char* end = nullptr;
            seconds = std::strtol(argv[++i], &end, 10);
            // A character left after the digits, as in "10s", makes the argument invalid.
            if (*end != '\0' || seconds < 0)
                return failWith("live: bad number of seconds \"%s\"", argv[i]);
        } else {
            return failWith("live: unknown argument \"%s\"", argv[i]);
        }
    }
    zel::config::iosFstreamMarshaller marshaller;
    zel::config::params channel;
    const bool read = marshaller.load(argv[1], channel);
    std::fputs(marshaller.getErrors().c_str(), stderr);
    // A load that reports failure but still filled some of the tree is accepted, with its errors
    // already printed above.
    if (!read && channel.isEmpty())
        return failWith("live: cannot read %s", argv[1]);
    std::string name = "(unknown)";
    channel.get("/channelName", name);

    zelClientRTSPServer server;
    server.create(0);
    if (!server.start())
        return failWith("live: the server cannot start");

    // Installed before the channel is added, so a signal that arrives meanwhile ends the wait at
    // its first check.
    struct sigaction action {};
    action.sa_handler = askStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    zelUInt32 handle = 0;
    int probed = 0;
    int started = 0;
    const int added = server.mediaManager()->addChannel(channel, handle, &probed, &started);
    std::printf("live %s probe %d\n", name.c_str(), probed);
    if (probed == 0)
        std::printf("live %s start %d\n", name.c_str(), started);
    std::fflush(stdout);
    if (added == 0) {
        // With seconds at -1 this time is already past, but the loop tests seconds < 0 first and
        // ignores it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!stopAsked.load() && (seconds < 0 || std::chrono::steady_clock::now() < end))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The channel is removed while the server is still running; the shutdown below also runs
        // when adding failed.
        server.mediaManager()->removeChannel(handle);
        std::printf("live %s stop\n", name.c_str());
    }
    server.stop();
    server.deleteServices();
    return added == 0 ? 0 : 1;
}

const kemroCommandRegistrar registrar({"live", "CHANNEL.cfg [--seconds N]",
                                       "run an encoder board's live channel", runLive,
                                       "--seconds="});

} // namespace
