#include "DeliveryTestSupport.h"

#include "client2/delivery/session/zelClientDeliverySession.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace deliverytest;

namespace {

// A loopback port bound but not listening: a connection to it is refused, and no other test's
// server takes the port while this holds it.
struct refusingPort {
    int fd = -1;
    zelUInt16 port = 0;
    refusingPort() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~refusingPort() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The attach of each location fails with the delivery's result and what is wrong with it.
TEST(ClientDeliverySession, SaysWhatIsWrongWithALocationItCannotAttach) {
    const refusingPort refusing;
    ASSERT_NE(refusing.port, 0);
    scriptedServer server([](const std::string& r, int) { return response(r, 404, "Not Found"); });
    const struct {
        std::string location;
        zelInt32 result;
        std::string cause;
    } cases[] = {
        {"rtsp://127.0.0.1:" + std::to_string(refusing.port) + "/a.mp4", 2,
         "cannot be reached (Connection refused)"},
        {server.url("x.mp4"), 14, "was refused by its server (404 Not Found)"},
        {"data:application/sdp", 2, "is not a valid data URL (no comma before its data)"},
        {"data:application/sdp;base64,@@@@****", 7,
         "is not a valid data URL (its Base64 is malformed)"},
    };
    for (const auto& c : cases) {
        recordingObserver observer;
        zelClientDeliveryConfig config(0.25f, 30, 10000, false);
        config.setSendPlayerInfo(false);
        zelClientDeliverySession delivery(&observer, &config);
        zelDmifAttachParams attach;
        attach.url = c.location.c_str();
        ASSERT_EQ(delivery.serviceAttach(&attach, nullptr, 0), 0) << c.location;
        ASSERT_TRUE(observer.wait("attach")) << c.location;
        EXPECT_EQ(attach.result, c.result) << c.location;
        EXPECT_EQ(attach.cause, c.cause) << c.location;
    }
}

} // namespace
