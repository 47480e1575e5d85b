// kemrotool sap: announce an SDP file, or print the sessions announced on groups.

#include "tools/kemrotool.h"

#include "server/sap/sapAnnouncer.h"
#include "server/sap/sapListener.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

using zel::common::utils::inetAddress;

namespace {

// Announces an SDP file or prints announced sessions, in both cases until the process is told to
// stop. runSap picks the subcommand; each parses its arguments, blocks SIGINT and SIGTERM, starts
// its announcer or listener and then sits in sigwait. The block has to come before that start,
// because new threads inherit the mask of their creator and an unblocked one could take the signal
// and end the process before the orderly shutdown.
sigset_t blockStopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    return stops;
}

// Both callbacks print under one mutex, so lines stay whole if they come from different threads.
class printer : public zel::sap::iSapListenerObserver {
public:
    void onAnnouncement(const zel::sap::sapKey& key, const char* text, zelUInt32 length,
                        zelUInt32) override {
        const std::string sdp(text, length);
        std::string name;
        // The title line may open the text or follow a line feed, hence two tests. For
        // "v=0\r\ns=News\r\n" the match is at 4, the title starts at 7 and ends before 11, giving
        // "News". Without a title the name stays empty.
        const std::size_t s = sdp.compare(0, 2, "s=") == 0 ? 0 : sdp.find("\ns=");
        if (s != std::string::npos) {
            const std::size_t start = s == 0 ? 2 : s + 3;
            name = sdp.substr(start, sdp.find_first_of("\r\n", start) - start);
        }
        std::lock_guard<std::mutex> guard(m_lock);
        std::printf("sap new %s %s\n", key.toString().c_str(), name.c_str());
        std::fflush(stdout);
    }
    void onAnnouncementDeleted(const zel::sap::sapKey& key, zelUInt32) override {
        std::lock_guard<std::mutex> guard(m_lock);
        std::printf("sap deleted %s\n", key.toString().c_str());
        std::fflush(stdout);
    }

private:
    std::mutex m_lock;
};

int listen(int argc, char** argv) {
    zel::sap::addressSet groups;
    for (int i = 0; i < argc; ++i) {
        inetAddress group;
        if (!zel::common::utils::parseHostPort(argv[i], group))
            return failWith("sap listen: \"%s\" is not a host[:port]", argv[i]);
        // Port 0 counts as not given.
        if (group.getPort() == 0)
            group.setPort(zel::sap::sapAnnouncer::sapPort);
        groups.insert(group);
    }
    if (groups.empty())
        return failWith("sap listen: name at least one GROUP[:PORT]");
    const sigset_t stops = blockStopSignals();
    // Declared before the listener, which keeps a pointer to it, and so destroyed after it.
    printer out;
    zel::sap::sapListenerImpl listener(&out);
    listener.setAddresses(groups, 1);
    int signal = 0;
    // A stop signal that came after the block is still pending and ends this wait at once.
    sigwait(&stops, &signal);
    return 0;
}

int announce(int argc, char** argv) {
    if (argc < 2)
        return failWith("sap announce: FILE.sdp GROUP[:PORT] [--from ADDR] [--period S]");
    std::ifstream in(argv[0], std::ios::binary);
    if (!in)
        return failWith("sap announce: %s cannot be read", argv[0]);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string sdp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    inetAddress group;
    if (!zel::common::utils::parseHostPort(argv[1], group))
        return failWith("sap announce: \"%s\" is not a host[:port]", argv[1]);
    inetAddress from(0, "127.0.0.1");
    double period = 5.0;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--from") == 0 && i + 1 < argc) {
            if (!zel::common::utils::parseHostPort(argv[++i], from))
                return failWith("sap announce: \"%s\" is not an address", argv[i]);
        } else if (std::strcmp(argv[i], "--period") == 0 && i + 1 < argc) {
            period = std::atof(argv[++i]);
            // Text that atof can't read becomes 0 and is refused here; the negated form refuses
            // NaN too. The upper bound keeps period * 1000 within 32 bits.
            if (!(period > 0 && period < 86400))
                return failWith("sap announce: the period must be above 0 and below a day");
        } else {
            return failWith("sap announce: unknown argument \"%s\"", argv[i]);
        }
    }
    const sigset_t stops = blockStopSignals();
    zel::sap::sapAnnouncer announcer;
    if (announcer.start(nullptr) != 0)
        return failWith("sap announce: the announcer cannot start");
    // Handed to addAnnouncement, then used for the printed key and for the removal at the end.
    zelUInt16 identifier = 0;
    // GROUP:PORT sends to that port; a group alone to the SAP port.
    const int result = announcer.addAnnouncement(
        std::make_unique<zel::sap::sapTextEntry>(sdp), static_cast<zelUInt32>(period * 1000),
        group, from, identifier, zel::sap::sapAnnouncer::port::given);
    if (result != 0)
        return failWith("sap announce: cannot announce from %s (%d)", from.getIpText().c_str(),
                        result);
    std::printf("sap announce %s\n", (zel::sap::sapKey{from.getIp(), identifier}).toString().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stops, &signal);
    // Withdrawn while the announcer still runs, so before shutdown.
    announcer.removeAnnouncement(identifier);
    announcer.shutdown();
    return 0;
}

// Drops the command and subcommand names, so the handlers find their first operand at argv[0].
int runSap(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "listen") == 0)
        return listen(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "announce") == 0)
        return announce(argc - 2, argv + 2);
    return failWith(
        "sap: announce FILE.sdp GROUP[:PORT] [--from ADDR] [--period S] | listen GROUP[:PORT]...");
}

const kemroCommandRegistrar registrar({"sap", "announce FILE GROUP | listen GROUP...",
                                       "announce an SDP file, or print announced sessions", runSap,
                                       "--from= --period="});

} // namespace
