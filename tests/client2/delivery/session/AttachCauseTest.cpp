/*
 * Checks the error reporting of a delivery session's attach for four bad locations: a refused
 * connection, a 404 answer and two malformed data URLs. Each case gets its own observer,
 * configuration and session, so no outcome carries over. The call itself returns 0 even for these,
 * and the failure is read from the attach parameters once the observer has seen the attach end.
 */
#include "DeliveryTestSupport.h"

#include "client2/delivery/session/zelClientDeliverySession.h"
#include "tests/client2/delivery/RefusingPort.h"

#include <gtest/gtest.h>

using namespace deliverytest;

namespace {

// The attach of each location fails with the delivery's result and what is wrong with it.
TEST(ClientDeliverySession, SaysWhatIsWrongWithALocationItCannotAttach) {
    const refusingPort refusing;
    ASSERT_NE(refusing.port, 0);
    scriptedServer server([](const std::string& r, int) { return response(r, 404, "Not Found"); });
    const struct {
        std::string location;
        // Not unique to a cause: the refused connection and the data URL without a comma both give
        // 2, so the text is compared too.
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
        // Borrows the string's characters, which stay valid because the cases array outlives each
        // session.
        attach.url = c.location.c_str();
        ASSERT_EQ(delivery.serviceAttach(&attach, nullptr, 0), 0) << c.location;
        // Stops the test if no attach is reported, since result and cause are only meaningful
        // after it.
        ASSERT_TRUE(observer.wait("attach")) << c.location;
        EXPECT_EQ(attach.result, c.result) << c.location;
        EXPECT_EQ(attach.cause, c.cause) << c.location;
    }
}

} // namespace
