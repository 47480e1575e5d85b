// The RTSP connection framing over a real loopback connection: the input arrives in pieces
// whose sizes its first bytes choose, and the server side frames, parses and checks it.

#include "protocols/handlers/zelRTSPHandler.h"

#include "common/utils/sockets.h"
#include "common/utils/zelSocketApi.h"

#include <cstddef>
#include <cstdint>
#include <memory>

using zel::common::utils::inetAddress;
using zel::common::utils::streamSocket;

namespace {

class sink : public zelRTSPHandler {
public:
    using zelRTSPHandler::zelRTSPHandler;

protected:
    void handleMessage(std::unique_ptr<zelRTSPMessage>) override {}
    void handleInterleaved(std::vector<zelUInt8>, zelUInt32) override {}
    // Hands the same message back for whatever error is reported, and asks to close only on
    // errorTooLarge, so input after other errors can still be framed.
    std::unique_ptr<zelRTSPMessage> handleError(std::unique_ptr<zelRTSPMessage> message,
                                                zelUInt8 code, bool& close) override {
        close = code == errorTooLarge;
        return message;
    }
};

struct loopback {
    streamSocket listener;
    inetAddress where;
    loopback() {
        // Port 0 lets the system pick a free port, so the address must be read back after binding
        // for peers to connect to.
        listener.bind(inetAddress(0, "127.0.0.1"));
        listener.listen(4);
        listener.getLocalAddress(where);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static loopback server;
    // Two bytes choose the piece size and at least one must remain, since data[0] is read again
    // below.
    if (size < 3)
        return 0;
    // Ranges from 1 to 4096: bytes 2 and 5 give 1 + 128 + 5 = 134.
    const std::size_t piece = 1 + (data[0] % 64) * 64 + data[1] % 64;
    data += 2;
    size -= 2;
    streamSocket peer;
    if (peer.connect(server.where) != 0)
        return 0;
    auto* accepted = new streamSocket();
    inetAddress from;
    if (server.listener.accept(*accepted, &from) != 0) {
        delete accepted;
        return 0;
    }
    // This is now the input's third byte: its low bit sets the flag, and it is also sent as the
    // first byte of the stream.
    sink handler(accepted, true, from, server.where, data[0] & 1);
    std::size_t sent = 0;
    zelInt8 result = 1;
    while (sent < size && result > 0) {
        const std::size_t n = std::min(piece, size - sent);
        if (peer.send(data + sent, n) != static_cast<long>(n))
            break;
        sent += n;
        std::size_t got = 0;
        // Takes in the whole piece before the next is sent, so pieces don't merge in the socket. A
        // poll that times out ends only this loop, while a result of zero or less ends both.
        while (got < n && result > 0) {
            zel::sys::pollEntry entry{handler.getHandle(), zel::sys::pollRead, 0};
            if (zel::sys::pollSockets(&entry, 1, 1000) <= 0)
                break;
            zelUInt32 received = 0;
            result = handler.handleInput(received);
            got += received;
        }
    }
    zelUInt32 written = 0;
    handler.handleOutput(written);
    return 0;
}
