/*
 * Checks the SDP text produced from in-memory sessions, media and fmtp records by comparing it
 * with literal strings, so line order, number format and CRLF endings count as much as the values.
 * The whole-session tests start from fixedSession and go through sessionText, while narrower tests
 * call the rtpmap, fmtp or media writer directly with tables of cases. The last test hands a list
 * of sessions to a description object and checks that its text, origin line and base64 data URL
 * agree with what the session writer gives.
 */
#include "protocols/sdp/Base64Coder.h"
#include "protocols/sdp/zelSdpDescription.h"
#include "protocols/sdp/zelSdpWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Fixes the origin numbers so that the o= line is the same on every run; the negative -5 also
// shows that the second number is printed signed. The info text is left at its default, which the
// first test then meets as "i=MPEG-4 presentation".
std::unique_ptr<zelSdpSession> fixedSession() {
    auto session = std::make_unique<zelSdpSession>();
    session->setOrigin("-", 1234, -5, "localhost");
    session->name = "clip.mp4";
    return session;
}

std::string sessionText(const zelSdpSession& session) {
    std::string out;
    writeSdpSession(session, out);
    return out;
}

} // namespace

TEST(SdpWriter, WritesTheSessionLinesInOrder) {
    auto session = fixedSession();
    session->uri = "http://localhost/kemro/clip.htm";
    session->email = "streaming@kemro.example";
    session->phone = "+1 555 0100";
    session->bandwidth = {128, zelSdpBandwidth::applicationSpecific};
    // Six numbers go in, but the expected line reads "1,1.0,1": the final 7 does not appear in the
    // text.
    session->isma = {1, 1, 1, 0, 1, 7};
    // Three bytes fill exactly one base64 group, so "abc" becomes "YWJj" with no padding.
    session->iod = {'a', 'b', 'c'};
    session->setControl("*");
    session->range = 12.5;
    session->attribute = "X-extra:1";
    auto media = std::make_unique<zelSdpMedia>(sdpVideo, sdpRtpAvp, 97, 0);
    media->info = "MPEG-4 Video stream";
    media->rtpMaps.push_back({97, "MP4V-ES", 90000, 0});
    zelSdpFmtp fmtp;
    fmtp.format = 97;
    fmtp.streamtype = 4;
    fmtp.profileLevelId = 1;
    fmtp.config = "000001b0";
    // Stream type 4 gets no mode and no SizeLength in the fmtp line, so this value and the 13
    // below must be missing from the expected text.
    fmtp.mode = "ignored";
    fmtp.sizeLength = 13;
    media->fmtps.push_back(fmtp);
    media->control = "group1/trackid=3";
    media->esId = 3;
    // For a media block zero is a real duration and gives "npt=0-0.000". The next test shows that
    // a zero range on the session gives no line.
    media->range = 0;
    session->media.push_back(std::move(media));
    EXPECT_EQ(sessionText(*session),
              "v=0\r\n"
              "o=- 1234 -5 IN IP4 localhost\r\n"
              "s=clip.mp4\r\n"
              "i=MPEG-4 presentation\r\n"
              "u=http://localhost/kemro/clip.htm\r\n"
              "e=streaming@kemro.example\r\n"
              "p=+1 555 0100\r\n"
              "c=IN IP4 0.0.0.0\r\n"
              "b=AS:128\r\n"
              "t=0 0\r\n"
              "a=ISMA-compliance:1,1.0,1\r\n"
              "a=mpeg4-iod:\"data:application/mpeg4-iod;base64,YWJj\"\r\n"
              "a=control:*\r\n"
              "a=range:npt=0-12.500\r\n"
              "a=X-extra:1\r\n"
              "m=video 0 RTP/AVP 97\r\n"
              "i=MPEG-4 Video stream\r\n"
              "c=IN IP4 0.0.0.0\r\n"
              "a=rtpmap:97 MP4V-ES/90000\r\n"
              "a=fmtp:97 streamtype=4; profile-level-id=1; config=000001b0;\r\n"
              "a=control:group1/trackid=3\r\n"
              "a=mpeg4-esid:3\r\n"
              "a=range:npt=0-0.000\r\n");
}

TEST(SdpWriter, LeavesOutWhatTheGrammarWouldNotReadBack) {
    auto session = fixedSession();
    session->info.clear();
    session->email.clear();
    session->phone.clear();
    // The line break is dropped and the two halves are joined as "twolines". Were it kept, the
    // rest of the name would start a line of its own and break the line structure.
    session->name = "two\r\nlines";
    session->control = "group1";
    // The flag decides, not the text: with hasControl at 0 no a=control line appears although
    // control holds "group1".
    session->hasControl = 0;
    session->range = 0;
    session->bandwidth = {5, zelSdpBandwidth::other};
    // Nothing is left of this value once its line break is removed, so the whole a= line has to go
    // and not just its content.
    session->attribute = "\r\n";
    EXPECT_EQ(sessionText(*session), "v=0\r\n"
                                     "o=- 1234 -5 IN IP4 localhost\r\n"
                                     "s=twolines\r\n"
                                     "c=IN IP4 0.0.0.0\r\n"
                                     "t=0 0\r\n");
    // SDP requires the s= line, so a name that ends up empty is written as a single space instead
    // of being left out.
    session->name = "\n";
    EXPECT_NE(sessionText(*session).find("\r\ns= \r\n"), std::string::npos);
}

TEST(SdpWriter, WritesRtpMapsByTheirChannelsAndRate) {
    struct Case {
        zelSdpRtpMap map;
        const char* line;
    };
    // A channel count appears from 1 to 7 here, while 0 and 8 leave it out. A zero rate is dropped
    // when nothing follows it, but stays as "/0" when channels do, because "96 mpeg4-generic/2"
    // would make the 2 read as the rate.
    const Case cases[] = {
        {{97, "MP4V-ES", 90000, 0}, "a=rtpmap:97 MP4V-ES/90000\r\n"},
        {{96, "mpeg4-generic", 0, 2}, "a=rtpmap:96 mpeg4-generic/0/2\r\n"},
        {{96, "mpeg4-generic", 48000, 7}, "a=rtpmap:96 mpeg4-generic/48000/7\r\n"},
        {{96, "mpeg4-generic", 48000, 8}, "a=rtpmap:96 mpeg4-generic/48000\r\n"},
        {{20, "X-MP4JPEG", 0, 0}, "a=rtpmap:20 X-MP4JPEG\r\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        writeSdpRtpMap(c.map, out);
        EXPECT_EQ(out, c.line);
    }
}

TEST(SdpWriter, WritesModeAndAuHeaderLengthsForAudioOnly) {
    zelSdpFmtp audio;
    audio.format = 96;
    audio.streamtype = 5;
    audio.profileLevelId = 15;
    audio.mode = "AAC-hbr";
    audio.config = "1190";
    audio.sizeLength = 13;
    audio.indexLength = 3;
    audio.indexDeltaLength = 3;
    audio.profile = 1;
    std::string out;
    writeSdpFmtp(audio, out);
    EXPECT_EQ(out, "a=fmtp:96 streamtype=5; profile-level-id=15; mode=AAC-hbr; config=1190; "
                   "SizeLength=13; IndexLength=3; IndexDeltaLength=3; Profile=1;\r\n");

    // The three length fields still hold 13, 3 and 3 from the first half, yet celp-CBR writes
    // ConstantSize in their place. The emptied config loses its entry, and the three further
    // lengths appear now that they are set.
    audio.mode = "celp-CBR";
    audio.constantSize = 20;
    audio.config.clear();
    audio.ctsDeltaLength = 2;
    audio.dtsDeltaLength = 3;
    audio.auxiliaryDataSizeLength = 4;
    out.clear();
    writeSdpFmtp(audio, out);
    EXPECT_EQ(out, "a=fmtp:96 streamtype=5; profile-level-id=15; mode=celp-CBR; ConstantSize=20; "
                   "CTSDeltaLength=2; DTSDeltaLength=3; AuxiliaryDataSizeLength=4;\r\n");

    // An unset profileLevelId is left out, but in an AAC mode the unset lengths are written as 0
    // and the unset profile as 4294967295, which is -1 seen as an unsigned 32-bit number.
    zelSdpFmtp noProfile;
    noProfile.format = 96;
    noProfile.streamtype = 5;
    noProfile.mode = "AAC-lbr";
    out.clear();
    writeSdpFmtp(noProfile, out);
    EXPECT_EQ(out, "a=fmtp:96 streamtype=5; mode=AAC-lbr; SizeLength=0; IndexLength=0; "
                   "IndexDeltaLength=0; Profile=4294967295;\r\n");

    // Even a valid AAC mode is ignored for stream type 4, and SizeLength goes with it.
    // CTSDeltaLength does not depend on the mode and stays.
    zelSdpFmtp video;
    video.format = 97;
    video.streamtype = 4;
    video.mode = "AAC-hbr";
    video.sizeLength = 13;
    video.ctsDeltaLength = 1;
    out.clear();
    writeSdpFmtp(video, out);
    EXPECT_EQ(out, "a=fmtp:97 streamtype=4; CTSDeltaLength=1;\r\n");
}

TEST(SdpWriter, WritesMediaRangesOnlyForDurations) {
    struct Case {
        double range;
        const char* line; // null: no range line
    };
    // Zero is the lowest range that is written. Negative values and infinity, which has no decimal
    // form to print, give no line.
    const Case cases[] = {{-1.0, nullptr},
                          {0, "a=range:npt=0-0.000\r\n"},
                          {7.5, "a=range:npt=0-7.500\r\n"},
                          {-8, nullptr},
                          {1.0 / 0.0, nullptr}};
    for (const Case& c : cases) {
        zelSdpMedia media(sdpAudio, sdpRtpAvp, 96, 0);
        media.range = c.range;
        std::string out;
        writeSdpMedia(media, out);
        const bool hasRange = out.find("a=range") != std::string::npos;
        EXPECT_EQ(hasRange, c.line != nullptr) << c.range;
        if (c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << c.range;
        }
    }
}

TEST(SdpDescription, RendersTextDataUrlAndOriginLine) {
    zelSdpDescription description;
    // Starting from old content shows that getText replaces the string even when there are no
    // sessions. That case still returns 0, while getOriginLine returns -1.
    std::string text = "stale";
    EXPECT_EQ(description.getText(text), 0);
    EXPECT_EQ(text, "");
    std::string line;
    EXPECT_EQ(description.getOriginLine(line), -1);

    zelSdpSessionList list;
    list.push_back(fixedSession());
    list.push_back(fixedSession());
    description.setSessions(std::move(list));
    description.getText(text);
    const std::string one = sessionText(*fixedSession());
    // The sessions follow one another with no separator, so two equal sessions give exactly twice
    // the text of one.
    EXPECT_EQ(text, one + one);

    EXPECT_EQ(description.getOriginLine(line), 0);
    EXPECT_EQ(line, "o=- 1234 -5 IN IP4 localhost\r\n");

    std::string url;
    EXPECT_EQ(description.getDataUrl(url), 0);
    const std::string prefix = "data:application/sdp;base64,";
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. It is an ASSERT because the decoding below skips prefix.size() characters.
    ASSERT_EQ(url.rfind(prefix, 0), 0u);
    Base64Coder coder;
    coder.decode(url.c_str() + prefix.size());
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(coder.getDecoded()), coder.getDecodedLength()),
        text);
}
