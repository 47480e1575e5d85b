/*
 * Picks the process's local media server and carries the RTSP client's connections over its socket
 * service. Making one asks the registered factory first and falls back to a server that only runs
 * sockets. Opening a connection resolves the host, tries its addresses in turn and hands the
 * connected socket, wrapped in a handler, to the service; the handle and service it gets back are
 * what sending and closing use later. Each of these steps asks networking() anew and gives -1 when
 * that is null.
 */
#include "client2/delivery/session/zelDeliveryLocalServer.h"

#include "client2/delivery/session/zelClientRTSPClient.h"
#include "client2/delivery/zelLocationCause.h"
#include "common/utils/sockets.h"
#include "common/utils/zelSockMgrService.h"
#include "common/utils/zelSocketApi.h"
#include "runtime/zelMutex.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

using zel::common::utils::inetAddress;
using zel::common::utils::streamSocket;

namespace {

// Five shared socket threads, as the media server runs them.
constexpr zelUInt8 sharedSocketServices = 5;

// Port 0 and the two refusals tell callers that no files or locations are served. The connection
// methods are inherited, so they run over m_networking.
class networkingOnly : public zelDeliveryLocalServer {
public:
    networkingOnly() : m_networking(sharedSocketServices, 0) {}
    int start() override { return m_networking.start(nullptr); }
    void stop() override { m_networking.shutdown(); }
    zelSockMgrService* networking() override { return &m_networking; }
    std::string hostName() const override { return "localhost"; }
    zelUInt16 port() const override { return 0; }
    bool addFile(const std::string&) override { return false; }
    bool addLocation(const std::string&) override { return false; }

private:
    zelSockMgrService m_networking;
};

zelMutex& factoryLock() {
    // Allocated once and never deleted, so the lock still works for code that runs during static
    // destruction.
    static zelMutexObj* const lock = new zelMutexObj();
    return *lock;
}

// Callers hold factoryLock() while they use the reference.
zelDeliveryLocalServer::factory& theFactory() {
    static auto* const f = new zelDeliveryLocalServer::factory();
    return *f;
}

} // namespace

// Reaches only later make() calls; servers already made stay as they are.
void zelDeliveryLocalServer::setFactory(factory make) {
    const zelMutexGuard guard(factoryLock());
    theFactory() = std::move(make);
}

std::unique_ptr<zelDeliveryLocalServer> zelDeliveryLocalServer::make() {
    factory f;
    {
        // Only the copy is made under the lock. The factory runs after its release, so it may take
        // its time or call setFactory itself without a deadlock.
        const zelMutexGuard guard(factoryLock());
        f = theFactory();
    }
    if (f)
        if (auto server = f())
            return server;
    return std::unique_ptr<zelDeliveryLocalServer>(new (std::nothrow) networkingOnly());
}

int zelDeliveryLocalServer::openConnection(zelClientRTSPClient& client, const std::string& host,
                                           zelUInt16 port, zelRTSPConnection& connection,
                                           inetAddress& remote, std::string& cause) {
    zelSockMgrService* const sockets = networking();
    if (!sockets)
        return -1;
    // A name may stand for addresses of both families (localhost: 127.0.0.1 and ::1), or of
    // IPv6 alone: each is tried in the system's order until one answers.
    const std::string name = host.size() > 2 && host.front() == '[' && host.back() == ']'
                                 ? host.substr(1, host.size() - 2)
                                 : host;
    // The brackets are gone by now: "[::1]" is looked up as "::1", while "[]" is too short and
    // stays as it is.
    std::vector<inetAddress> addresses;
    if (!zel::sys::lookupHostAddresses(name.c_str(), port, addresses)) {
        cause = "names a host that cannot be found";
        return -1;
    }
    std::unique_ptr<streamSocket> socket;
    // Gives the cause an error to name even when no attempt sets errno.
    int lastError = ECONNREFUSED;
    for (const inetAddress& address : addresses) {
        auto attempt = std::make_unique<streamSocket>();
        // Cleared because a call need not reset errno, and an older error would be taken for this
        // attempt's.
        errno = 0;
        if (attempt->connect(address) == 0) {
            remote = address;
            socket = std::move(attempt);
            break;
        }
        if (errno != 0)
            lastError = errno;
    }
    // With several addresses, the cause comes from the last attempt that set errno.
    if (!socket) {
        cause = zel::delivery::unreachableCause(lastError);
        return -1;
    }
    inetAddress local;
    socket->getLocalAddress(local);
    std::unique_ptr<zelClientRTSPHandler> handler(
        new (std::nothrow) zelClientRTSPHandler(client, std::move(socket), local, remote));
    // From here on a failure is not the location's fault, so cause stays untouched.
    if (!handler)
        return -1;
    const zelHandlerAddress address = sockets->registerHandler(std::move(handler), false);
    if (!address.isValid())
        return -1;
    if (sockets->setHandlerEvents(address, true) != 0) {
        // The service owns the handler by now, and the caller gets no handle on failure, so it
        // must be closed here.
        sockets->closeHandler(address);
        return -1;
    }
    connection = {address.handle, address.service};
    return 0;
}

int zelDeliveryLocalServer::sendOnConnection(zelRTSPConnection connection,
                                             const std::string& text) {
    zelSockMgrService* const sockets = networking();
    if (!sockets)
        return -1;
    auto* data = static_cast<char*>(std::malloc(text.size()));
    auto* buffers = new (std::nothrow) zelSockBuffer[1];
    if (!data || !buffers) {
        // Either allocation may have failed alone; freeing a null pointer does nothing, so both
        // are released without a check.
        std::free(data);
        delete[] buffers;
        return -1;
    }
    std::memcpy(data, text.data(), text.size());
    buffers[0] = {data, static_cast<zelUInt32>(text.size())};
    return sockets->sendBuffers(connection.address(), buffers, 1) == 0 ? 0 : -1;
}

int zelDeliveryLocalServer::closeConnection(zelRTSPConnection connection) {
    zelSockMgrService* const sockets = networking();
    // A handle that is no longer valid gives -1 without reaching closeHandler.
    return sockets && sockets->isHandleValid(connection.address()) &&
                   sockets->closeHandler(connection.address()) == 0
               ? 0
               : -1;
}
