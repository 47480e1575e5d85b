// What a multicast downlink does about its announcement when the server has
// no announcer, and what other downlinks do.

#include "server/mediaSvc/downlink.h"
#include "server/mediaSvc/uplink.h"

#include <gtest/gtest.h>

using zel::mediaSvc::downlink;

namespace {

zel::config::params downlinkOf(const std::string& type, bool announce) {
    zel::config::params c;
    c.set("/type", type);
    c.set("/sap/announce/enable", announce);
    return c;
}

TEST(DownlinkAnnouncement, NeedsAnAnnouncerOnlyForAnnouncedMulticast) {
    struct Case {
        const char* type;
        bool announce;
        bool withSession;
        int started;
    };
    const Case cases[] = {
        {"unicast", true, true, 0},     {"Multicast", true, true, 0},  // not multicast: other case
        {"multicast", false, true, 0},  {"multicast", true, false, 1}, // nothing to announce
        {"multicast", true, true, -11},                                // no announcer
    };
    for (const Case& c : cases) {
        downlink output(downlinkOf(c.type, c.announce), 1);
        if (c.withSession) {
            zelSdpSessionList sessions;
            sessions.push_back(std::make_unique<zelSdpSession>("news", 1, 3));
            zelSdpDescription description;
            description.setSessions(std::move(sessions));
            // The description is the downlink's own; prepare is what fills it,
            // so a stand-in source describes it here.
            struct source : zel::mediaSvc::uplink {
                explicit source(const zelSdpDescription& d) : uplink({}), text(d) {}
                zelRef<zel::mediaSvc::trackReader> createTrackReader(zelUInt32) override {
                    return nullptr;
                }
                int describe(zelSdpDescription& out) override {
                    out = text;
                    return 0;
                }
                int start() override { return 0; }
                int stop() override { return 0; }
                zelSdpDescription text;
            } described(description);
            output.prepare(described);
        }
        EXPECT_EQ(output.startAnnouncement(), c.started) << c.type << " " << c.announce;
        EXPECT_EQ(output.getAnnouncementId(), 0);
        EXPECT_EQ(output.stopAnnouncement(), 0);
    }
}

} // namespace
