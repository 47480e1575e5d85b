/*
 * Checks the plain value types of the delivery code: the client's settings, the texts for error
 * codes, and the records for attaching and for channels. Settings below a lower bound are raised
 * to it, and assignment carries them over to another object. The records are checked for the
 * result they start with, for the input they refuse, and for the counts and lengths they report.
 */
#include "client2/delivery/zelClientDeliveryConfig.h"
#include "client2/delivery/zelDeliveryErrors.h"
#include "client2/delivery/zelDmifRecords.h"

#include <gtest/gtest.h>

#include <string>

TEST(ClientDeliveryConfig, RaisesEachSettingToItsLowerBound) {
    struct Case {
        zelFloat32 buffering;
        zelUInt32 timeout;
        zelUInt32 third;
        zelFloat32 wantBuffering;
        zelUInt32 wantTimeout;
        zelUInt32 wantThird;
    };
    // The rows lie below, above and exactly on the bounds 0.25, 10 and 29. In the first, 0.1, 5
    // and 3 all rise to them; the other two must come back unchanged.
    const Case cases[] = {
        {0.1f, 5, 3, 0.25f, 10, 29},
        {5.0f, 30, 10000, 5.0f, 30, 10000},
        {0.25f, 10, 29, 0.25f, 10, 29},
    };
    for (const Case& c : cases) {
        const zelClientDeliveryConfig config(c.buffering, c.timeout, c.third, false);
        EXPECT_FLOAT_EQ(config.getBufferingTime(), c.wantBuffering);
        EXPECT_EQ(config.getRequestTimeout(), c.wantTimeout);
        EXPECT_EQ(config.getThirdLimit(), c.wantThird);
        EXPECT_EQ(config.getTransportType(), 1);
    }
    zelClientDeliveryConfig config(5.0f, 30, 10000, false);
    // The setter keeps the constructor's bound: 0 becomes 0.25, while 7.5 passes.
    config.setBufferingTime(0.0f);
    EXPECT_FLOAT_EQ(config.getBufferingTime(), 0.25f);
    config.setBufferingTime(7.5f);
    EXPECT_FLOAT_EQ(config.getBufferingTime(), 7.5f);
}

TEST(ClientDeliveryConfig, KeepsTheTemplateFlagOnAnEmptyPath) {
    zelClientDeliveryConfig config(5.0f, 30, 10000, false);
    EXPECT_EQ(config.setTemplatePath(""), -1);
    EXPECT_FALSE(config.isTemplateSet());
    EXPECT_EQ(config.setTemplatePath("/opt/kemro/defaultPresTemplate.sdp"), 0);
    EXPECT_TRUE(config.isTemplateSet());
    // A refused path must not undo the one set before, so the flag stays true.
    EXPECT_EQ(config.setTemplatePath(nullptr), -1);
    EXPECT_TRUE(config.isTemplateSet());
}

TEST(ClientDeliveryConfig, CopiesEveryFieldAndFallsBackToItselfAsUserInterface) {
    // The four constructor values differ from those that copy starts with, so an assignment that
    // misses one of them shows up below.
    zelClientDeliveryConfig config(2.0f, 12, 40, true);
    EXPECT_EQ(config.getUserInterface(), &config);
    config.setSendPlayerInfo(true);
    config.setPlayerId("p1");
    config.setTransportType(2);
    config.setTemplatePath("t.sdp");
    zelClientDeliveryConfig outer(5.0f, 30, 10000, false);
    config.setOuterUserInterface(&outer);
    zelClientDeliveryConfig copy(5.0f, 30, 10000, false);
    copy = config;
    EXPECT_FLOAT_EQ(copy.getBufferingTime(), 2.0f);
    EXPECT_EQ(copy.getRequestTimeout(), 12u);
    EXPECT_EQ(copy.getThirdLimit(), 40u);
    EXPECT_TRUE(copy.getDropInput());
    EXPECT_TRUE(copy.getSendPlayerInfo());
    EXPECT_STREQ(copy.getPlayerId().getText(), "p1");
    EXPECT_EQ(copy.getTransportType(), 2);
    EXPECT_STREQ(copy.getTemplatePath().getText(), "t.sdp");
    EXPECT_EQ(copy.getUserInterface(), &outer);
}

TEST(DeliveryErrorText, GivesTheFixedTextsAndOneForEveryOtherCode) {
    struct Case {
        zelInt32 code;
        const char* text;
    };
    // 16 is the last code here with a text of its own; 17 and -1 show that codes on either side of
    // the range share one fallback.
    const Case cases[] = {
        {0, "Success"},
        {1, "Error in delivery layer"},
        {7, "Failed to parse the SDP received from server"},
        {14, "Requested file was not found"},
        {15, "Service or channel unavailable"},
        {16, "The session has no MPEG-4 initial object descriptor"},
        {17, "An unknown error occurred"},
        {-1, "An unknown error occurred"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(getDeliveryErrorText(c.code), c.text) << c.code;
}

TEST(DmifRecords, CutCommandTextsAt128Characters) {
    zelDmifChannelInfo info;
    EXPECT_EQ(info.result, 1);
    const std::string longText(300, 'P');
    info.setText(longText.c_str());
    EXPECT_EQ(info.textLength, 128);
    EXPECT_EQ(std::string(info.getText()), longText.substr(0, 128));
    zelDmifChannelInfo copy;
    copy = info;
    EXPECT_EQ(copy.textLength, 128);
    // The reference names copy itself, so source and target of the assignment are one object and
    // its length must survive.
    const zelDmifChannelInfo& same = copy;
    copy = same; // a copy onto itself
    EXPECT_EQ(copy.textLength, 128);
}

TEST(DmifRecords, StartInTheirDocumentedStates) {
    zelDmifAttachParams attach;
    // A null pointer with a length and a pointer with length 0 are both refused with 1.
    EXPECT_EQ(attach.setIod(nullptr, 3), 1);
    const zelUInt8 bytes[] = {2, 3, 4};
    EXPECT_EQ(attach.setIod(bytes, 0), 1);
    EXPECT_EQ(attach.setIod(bytes, 3), 0);
    EXPECT_EQ(attach.getIodLength(), 3u);

    const zelDmifChannelIdArray deletes(2);
    ASSERT_EQ(deletes.getCount(), 2);
    EXPECT_EQ(deletes.entries[1].result, 1);

    // The first argument is the call id and the last the number of entries. With 3 entries the
    // indexes are 0 to 2, so at(3) gives null.
    zelDmifChannelList list(9, 0, 0, 3);
    EXPECT_EQ(list.callId, 9u);
    EXPECT_EQ(list.getCount(), 3);
    EXPECT_EQ(list.at(3), nullptr);
    EXPECT_EQ(list.resize(1), 0);
    EXPECT_EQ(list.getCount(), 1);
}
