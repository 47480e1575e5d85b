// kemrotool guide: the program guide as the player's top session runs it.

#include "tools/kemrotool.h"

#include "config/params.h"
#include "server/terminal/receiverHttpServer.h"
#include "server/terminal/zelTerminalContext.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Blocks SIGINT and SIGTERM in this thread and every thread started after,
// so that waitForSignal receives them.
sigset_t blockStopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    return stops;
}

int runGuide(int argc, char** argv) {
    std::string file;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc)
            file = argv[++i];
        else
            return failWith("guide: unknown argument \"%s\"", argv[i]);
    }
    const sigset_t stops = blockStopSignals();
    if (!file.empty())
        zel::terminal::setConfigurationFile(file);

    zel::terminal::context* terminal = zel::terminal::context::instance();
    zel::config::params tree;
    zel::terminal::loadConfiguration(tree); // a first run starts empty
    // No presentation runs in this tool: the terminal starts the client side only.
    terminal->start(tree);

    int result = 0;
    zel::config::params settings;
    {
        zel::terminal::receiverHttpServer guide;
        if (guide.configure(terminal->getConfiguration()) != 0 || guide.open() != 0) {
            result = failWith("guide: cannot listen on the configured bindAddress");
        } else {
            const auto& address = guide.getListenAddress();
            std::printf("guide http://%s:%u/\n", address.getHostText().c_str(),
                        static_cast<unsigned>(address.getPort()));
            std::fflush(stdout);
            int signal = 0;
            sigwait(&stops, &signal);
        }
        settings = guide.getConfiguration();
        guide.close();
    }
    terminal->getConfiguration().copySubtree("/", "/", settings);
    terminal->stop();
    return result;
}

const kemroCommandRegistrar registrar({"guide", "[--config FILE]",
                                       "serve the program guide until SIGINT or SIGTERM", runGuide,
                                       "--config="});

} // namespace
