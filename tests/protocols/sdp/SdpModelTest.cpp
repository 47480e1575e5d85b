/*
 * Checks the session and media model and the queries and edits of a description on data built by
 * hand, without a movie. Most description tests start from the same sample, whose two media differ
 * on purpose in control form, connection, range and fmtp, so one of them can show success where
 * the other shows failure. Streams are addressed by a session index and a media index, both from
 * 0, and the calls report 0 for success and -1 for failure. Relative controls can be resolved only
 * after a base URL is set, and putting in new sessions clears that base.
 */
#include "protocols/sdp/zelSdpDescription.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// One session with two media: video (ES 3, trackID=1) and audio (ES 4, /abs).
zelSdpDescription sample() {
    auto session = std::make_unique<zelSdpSession>();
    // The arguments are the codes of the media type and protocol, the payload type and the port.
    // This medium gets no connection address and port 0, so its connection query fails until one
    // is set.
    auto video = std::make_unique<zelSdpMedia>(sdpVideo, sdpRtpAvp, 97, 0);
    video->esId = 3;
    video->control = "trackID=1";
    video->rtpMaps.push_back({97, "MP4V-ES", 90000, 0});
    zelSdpFmtp fmtp;
    fmtp.format = 97;
    fmtp.config = "1190";
    video->fmtps.push_back(fmtp);
    // The session's own range is left at its default of -1, so this value is the one reported at
    // first.
    video->range = 3.0;
    auto audio = std::make_unique<zelSdpMedia>(sdpAudio, sdpRtpAvp, 96, 5004);
    audio->esId = 4;
    audio->control = "/abs";
    // Written in capitals to show that the standard name is recognised whatever its case. This
    // medium has no fmtp, which the configuration tests rely on.
    audio->rtpMaps.push_back({96, "MPEG4-GENERIC", 48000, 2});
    audio->connection.address = "224.2.0.1";
    // Ownership passes to the session here, leaving the local pointers null, so the fields of both
    // media have to be set before this point.
    session->media.push_back(std::move(video));
    session->media.push_back(std::move(audio));
    session->setControl("*");
    zelSdpSessionList list;
    list.push_back(std::move(session));
    zelSdpDescription description;
    description.setSessions(std::move(list));
    return description;
}

} // namespace

TEST(SdpModel, NewSessionsHoldTheDefaults) {
    const zelSdpSession session;
    EXPECT_EQ(session.version, 0);
    EXPECT_EQ(session.origin.username, "-");
    EXPECT_EQ(session.origin.address, "localhost");
    EXPECT_EQ(session.origin.networkType, "IN");
    EXPECT_GT(session.origin.sessionId, 0);
    // The session id and version start out equal.
    EXPECT_EQ(session.origin.sessionId, session.origin.sessionVersion);
    EXPECT_FALSE(session.info.empty());
    // No contact line nobody gave.
    EXPECT_TRUE(session.email.empty());
    EXPECT_TRUE(session.phone.empty());
    EXPECT_TRUE(session.name.empty());
    EXPECT_TRUE(session.uri.empty());
    // -1 stands for no range, since 0 could be read as a length.
    EXPECT_EQ(session.range, -1.0);
    EXPECT_EQ(session.connection.address, "0.0.0.0");
    EXPECT_EQ(session.isma.present, 0);
    EXPECT_TRUE(session.iod.empty());
    EXPECT_TRUE(session.media.empty());
}

TEST(SdpModel, NamesAMovieSessionAfterItsFile) {
    struct Case {
        const char* fileName;
        const char* name;
    };
    // The name is what follows the last slash or backslash. Further dots, spaces and bytes outside
    // ASCII are kept as they are, and an empty path gives an empty name.
    const Case cases[] = {
        {"C:\\media\\clip.mp4", "clip.mp4"},
        {"/home/u/my clip.v2.mp4", "my clip.v2.mp4"},
        {"noext", "noext"},
        {"/x/a#b~c\xE9.mp4", "a#b~c\xE9.mp4"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const zelSdpSession session(c.fileName, 1, 7);
        EXPECT_EQ(session.name, c.name);
        // No page is named after the file: none is there.
        EXPECT_TRUE(session.uri.empty());
        EXPECT_EQ(session.hasControl, 1);
        EXPECT_EQ(session.clockEsId, 7u);
    }
    // The clock is kept only for a session that has a control: with the flag 0 the given 7 is
    // dropped.
    EXPECT_EQ(zelSdpSession("a.mp4", 0, 7).clockEsId, 0u);
}

TEST(SdpModel, StoresUrisTheGrammarReadsBack) {
    struct Case {
        std::string text;
        std::string uri;
    };
    // Spaces are escaped and a backslash becomes a slash. A semicolon or question mark survives in
    // an absolute address, and a semicolon also after a leading slash, but in a relative text they
    // are escaped. A percent sign is escaped unless two hex digits follow it. The limit applies to
    // the escaped text: the prefix has 9 characters, so 246 more make 255 and are accepted, while
    // 247 leave the URI empty. In the last case 254 characters grow to 256.
    const Case cases[] = {
        {"http://h/a b\\c", "http://h/a%20b/c"},
        {"http://h/p;x?y=1", "http://h/p;x?y=1"},
        {"rel;x?y", "rel%3bx%3fy"},
        {"/p;x", "/p;x"},
        {"*star", "%2astar"},
        {"http://h/100%", "http://h/100%25"},
        {"http://h/%41", "http://h/%41"},
        {"http://h/" + std::string(246, 'a'), "http://h/" + std::string(246, 'a')},
        {"http://h/" + std::string(247, 'a'), ""},
        {"http://h/" + std::string(244, 'a') + " ", ""}, // the escape passes 255 characters
    };
    for (const Case& c : cases) {
        zelSdpSession session;
        session.setUri(c.text);
        EXPECT_EQ(session.uri, c.uri) << c.text;
    }
}

TEST(SdpModel, SetsControlGroupAndOrigin) {
    zelSdpSession session;
    EXPECT_EQ(session.setControl(""), -1);
    EXPECT_EQ(session.hasControl, 0);
    // Choosing a group writes the control text but does not switch the session's control on; only
    // setControl does that. Group 0 resets the number and leaves the text of the earlier group in
    // place.
    session.setGroup(3);
    EXPECT_EQ(session.control, "group3");
    EXPECT_EQ(session.hasControl, 0);
    session.setGroup(0);
    EXPECT_EQ(session.groupNumber, 0u);
    EXPECT_EQ(session.control, "group3");
    EXPECT_EQ(session.setControl("*"), 0);
    EXPECT_EQ(session.hasControl, 1);

    // Null for the user name or the address leaves the default in place, while the numbers are
    // still taken.
    session.setOrigin(nullptr, 5, 6, nullptr);
    EXPECT_EQ(session.origin.username, "-");
    EXPECT_EQ(session.origin.address, "localhost");
    EXPECT_EQ(session.origin.sessionId, 5);
    session.setOrigin("user", -1, 2, "10.0.0.1");
    EXPECT_EQ(session.origin.username, "user");
    EXPECT_EQ(session.origin.address, "10.0.0.1");

    zelSdpMedia media(sdpAudio, sdpRtpAvp, 96, 0);
    // An ES id of 0 means there is no clock, so it must not mark the medium as having one.
    media.setSyncEsId(0);
    EXPECT_EQ(media.hasSyncSource, 0);
    media.setSyncEsId(9);
    EXPECT_EQ(media.hasSyncSource, 1);
    EXPECT_EQ(media.syncEsId, 9);
}

TEST(SdpModel, MapsMediaTypeAndProtocolCodes) {
    // An unknown media code gives an empty type, while an unknown protocol code falls back to
    // RTP/AVP.
    EXPECT_EQ(zelSdpMedia(0, 0, 0, 0).mediaType, "audio");
    EXPECT_EQ(zelSdpMedia(4, 1, 0, 0).mediaType, "control");
    EXPECT_EQ(zelSdpMedia(9, 1, 0, 0).mediaType, "");
    EXPECT_EQ(zelSdpMedia(0, 1, 0, 0).protocol, "udp");
    EXPECT_EQ(zelSdpMedia(0, 2, 0, 0).protocol, "RTP/AVP/TCP");
    EXPECT_EQ(zelSdpMedia(0, 3, 0, 0).protocol, "RTP/MP4");
    EXPECT_EQ(zelSdpMedia(0, 7, 0, 0).protocol, "RTP/AVP");
    EXPECT_EQ(sdpMediaTypeCode("video"), sdpVideo);
    // The lookup by name depends on case, and a name it does not know is reported as control.
    EXPECT_EQ(sdpMediaTypeCode("Video"), sdpControl);
    EXPECT_EQ(sdpMediaTypeCode("data"), sdpData);
}

TEST(SdpDescription, ResolvesControlUrlsAgainstTheBase) {
    zelSdpDescription description = sample();
    std::string url;
    EXPECT_EQ(description.getMediaControlURL(0, 0, url), -1); // no base yet
    // A base is refused if it is not an rtsp address, is null or has length 0. The second argument
    // is the length of the text, 11 characters here.
    EXPECT_EQ(description.setBaseURL("http://h/a/", 11), -1);
    EXPECT_EQ(description.setBaseURL(nullptr, 3), -1);
    EXPECT_EQ(description.setBaseURL("rtsp://h/a/", 0), -1);
    ASSERT_EQ(description.setBaseURL("rtsp://h/a/", 11), 0);
    EXPECT_EQ(description.getMediaControlURL(0, 0, url), 0);
    EXPECT_EQ(url, "rtsp://h/a/trackID=1");
    EXPECT_EQ(description.getMediaControlURL(0, 1, url), 0);
    // A control starting with a slash replaces the whole path of the base, while a plain one is
    // added after the base's last slash.
    EXPECT_EQ(url, "rtsp://h/abs");
    EXPECT_EQ(description.getSessionControlURL(0, url), 0);
    // The session's control is "*", which stands for the base itself.
    EXPECT_EQ(url, "rtsp://h/a/");
    EXPECT_EQ(description.getMediaControlURL(0, 2, url), -1);
    EXPECT_EQ(description.getMediaControlURL(1, 0, url), -1);

    struct Case {
        const char* base;
        const char* relative;
        int result;
        const char* url;
    };
    // A relative name replaces what follows the last slash, so b is dropped from the first base. A
    // base must have a scheme and a slash after the host; without either the call fails and leaves
    // the result empty.
    const Case cases[] = {
        {"rtsp://h/a/b", "c", 0, "rtsp://h/a/c"},
        {"rtsp://h/a/", "c", 0, "rtsp://h/a/c"},
        {"rtsp://h/a/b", "/x", 0, "rtsp://h/x"},
        {"rtsp://h", "/x", -1, ""},
        {"h/a", "/x", -1, ""},
        {"nobase", "c", -1, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(resolveRelativeURL(c.base, c.relative, out), c.result) << c.base;
        EXPECT_EQ(out, c.url) << c.base;
    }

    // A control text that is already absolute stays as it is, base or not.
    zelSdpDescription absolute = sample();
    // No base has been set on this description, so the success below can only come from the
    // control being absolute.
    absolute.getMedia(0, 0)->control = "rtsp://other/x";
    EXPECT_EQ(absolute.getMediaControlURL(0, 0, url), 0);
    EXPECT_EQ(url, "rtsp://other/x");
}

TEST(SdpDescription, PrefersTheSessionRange) {
    zelSdpDescription description = sample();
    double seconds = 0;
    EXPECT_EQ(description.getMediaRange(0, 0, seconds), 0);
    EXPECT_EQ(seconds, 3.0);
    // Once the session has a range it hides the medium's own 3.0.
    description.getSession(0)->range = 12.5;
    description.getMediaRange(0, 0, seconds);
    EXPECT_EQ(seconds, 12.5);
    EXPECT_EQ(description.getMediaRange(0, 5, seconds), -1);

    // A stream made open has no end by its session's range nor by its own.
    description.openRanges({3, 99});
    EXPECT_EQ(description.getSession(0)->range, -1.0);
    EXPECT_EQ(description.getMedia(0, 0)->range, -1.0);
    EXPECT_EQ(description.getMediaRange(0, 0, seconds), 0);
    EXPECT_EQ(seconds, -1.0);
}

TEST(SdpDescription, AnswersMediaQueries) {
    zelSdpDescription description = sample();
    EXPECT_EQ(description.getSessionCount(), 1);
    EXPECT_EQ(description.getMediaCount(0), 2);
    EXPECT_EQ(description.getMediaCount(1), 0);
    EXPECT_EQ(description.hasAggregateControl(0), 1);
    EXPECT_EQ(description.hasAggregateControl(-1), 0);

    int s = -1;
    int m = -1;
    EXPECT_EQ(description.findEsId(4, s, m), 0);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(description.findEsId(5, s, m), -1);
    zelUInt16 esId = 0;
    EXPECT_EQ(description.getEsId(0, 0, esId), 0);
    EXPECT_EQ(esId, 3);

    // Starts with a value the call does not return, so the checks below show that it was really
    // written.
    zelUInt8 flag = 9;
    EXPECT_EQ(description.hasStandardPayload(0, 0, flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(description.hasStandardPayload(0, 1, flag), 0);
    EXPECT_EQ(flag, 1); // mpeg4-generic in any case
    // Replaces the medium's existing mapping. The new name is not a standard one, so the flag
    // turns to 0.
    description.setMediaRtpMap(0, 1, 125, "X-MP4OD", 1000, 0);
    description.hasStandardPayload(0, 1, flag);
    EXPECT_EQ(flag, 0);
    zelUInt8 payloadType = 0;
    std::string name;
    zelUInt32 rate = 0;
    zelUInt32 channels = 9;
    EXPECT_EQ(description.getMediaRtpMap(0, 1, payloadType, name, rate, channels), 0);
    EXPECT_EQ(payloadType, 125);
    EXPECT_EQ(name, "X-MP4OD");
    EXPECT_EQ(channels, 0u);
    // Without a mapping there is nothing to judge or to replace: both calls fail, and setting does
    // not create one.
    description.getMedia(0, 1)->rtpMaps.clear();
    EXPECT_EQ(description.hasStandardPayload(0, 1, flag), -1);
    EXPECT_EQ(description.setMediaRtpMap(0, 1, 1, "x", 1, 1), -1);

    zelInt32 code = -1;
    EXPECT_EQ(description.getMediaType(0, 1, code), 0);
    EXPECT_EQ(code, sdpAudio);

    // Filled with old values to show that a failed query clears its outputs instead of leaving
    // them.
    std::string address = "stale";
    zelUInt16 port = 1;
    EXPECT_EQ(description.getMediaConnection(0, 0, address, port), -1);
    EXPECT_EQ(address, "");
    EXPECT_EQ(port, 0);
    EXPECT_EQ(description.getMediaConnection(0, 1, address, port), 0);
    EXPECT_EQ(address, "224.2.0.1");
    EXPECT_EQ(port, 5004);
    // The unspecified address and port 0 are both refused, so a stored connection names a real
    // destination.
    EXPECT_EQ(description.setMediaConnection(0, 0, "0.0.0.0", 5), -1);
    EXPECT_EQ(description.setMediaConnection(0, 0, "10.0.0.2", 0), -1);
    EXPECT_EQ(description.setMediaConnection(0, 0, "10.0.0.2", 6000), 0);
    EXPECT_EQ(description.getMediaConnection(0, 0, address, port), 0);
    EXPECT_EQ(port, 6000);
}

TEST(SdpDescription, DecodesTheConfigFromHexadecimal) {
    zelSdpDescription description = sample();
    std::vector<zelUInt8> bytes;
    EXPECT_EQ(description.getMediaConfig(0, 0, bytes), 0);
    EXPECT_EQ(bytes, (std::vector<zelUInt8>{0x11, 0x90}));
    description.setMediaConfig(0, 0, "aBcD0f");
    description.getMediaConfig(0, 0, bytes);
    EXPECT_EQ(bytes, (std::vector<zelUInt8>{0xAB, 0xCD, 0x0F}));
    // An odd number of digits cannot form whole bytes. The call still succeeds but gives no bytes,
    // just as for an empty configuration.
    description.setMediaConfig(0, 0, "119");
    EXPECT_EQ(description.getMediaConfig(0, 0, bytes), 0);
    EXPECT_TRUE(bytes.empty());
    description.setMediaConfig(0, 0, "");
    EXPECT_EQ(description.getMediaConfig(0, 0, bytes), 0);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(description.getMediaConfig(0, 1, bytes), 0); // no fmtp
    // Setting a configuration on a medium without an fmtp reports success but adds none, so the
    // query below still finds nothing. Only an index out of range counts as a failure.
    EXPECT_EQ(description.setMediaConfig(0, 1, "00"), 0);
    EXPECT_EQ(description.getMediaFmtp(0, 1), nullptr);
    EXPECT_EQ(description.getMediaConfig(2, 0, bytes), -1);

    const auto fmtp = description.getMediaFmtp(0, 0);
    ASSERT_NE(fmtp, nullptr);
    EXPECT_EQ(fmtp->format, 97u);
}

TEST(SdpDescription, KeepsItsSessionsForAnEmptyListAndCopiesDeeply) {
    zelSdpDescription description = sample();
    description.setBaseURL("rtsp://h/", 9);
    // An empty list is ignored, so neither the sessions nor the base URL are lost.
    description.setSessions({});
    EXPECT_EQ(description.getSessionCount(), 1);
    EXPECT_EQ(description.getBaseURL(), "rtsp://h/");

    description.getSession(0)->attribute = "X-kept";
    const zelSdpDescription copy(description);
    EXPECT_EQ(copy.getBaseURL(), "rtsp://h/");
    // The change is made to the original after copying. The copy keeps the old text only if its
    // media are objects of its own and not shared with the original.
    description.getMedia(0, 0)->control = "changed";
    EXPECT_EQ(copy.getMedia(0, 0)->control, "trackID=1");
    EXPECT_EQ(copy.getSession(0)->attribute, "X-kept");
    EXPECT_EQ(copy.getMedia(0, 0)->rtpMaps.size(), 1u);

    zelSdpSessionList list;
    list.push_back(std::make_unique<zelSdpSession>());
    description.setSessions(std::move(list));
    EXPECT_EQ(description.getMediaCount(0), 0);
    // The old base belonged to the sessions that were replaced, so a list that is accepted clears
    // it.
    EXPECT_EQ(description.getBaseURL(), "");
}

TEST(SdpDescription, MakesControlUrlsAbsolute) {
    zelSdpDescription description = sample();
    // A medium without a control receives the base itself.
    description.getMedia(0, 1)->control.clear();
    EXPECT_EQ(description.makeControlURLsAbsolute(nullptr, {}), -1);
    EXPECT_EQ(description.makeControlURLsAbsolute("rtsp://h/a/", {}), 0);
    EXPECT_EQ(description.getMedia(0, 0)->control, "rtsp://h/a/trackID=1");
    EXPECT_EQ(description.getMedia(0, 1)->control, "rtsp://h/a/");
    // Here the "*" is kept and added to the base, unlike getSessionControlURL, which answers with
    // the base alone.
    EXPECT_EQ(description.getSession(0)->control, "rtsp://h/a/*");

    zelSdpDescription skipped = sample();
    // The second argument lists the ES ids to leave alone. With both streams on it, the session's
    // control stays as it was too.
    skipped.makeControlURLsAbsolute("rtsp://h/a", {3, 4});
    EXPECT_EQ(skipped.getMedia(0, 0)->control, "trackID=1");
    EXPECT_EQ(skipped.getSession(0)->control, "*");
    skipped.makeControlURLsAbsolute("rtsp://h/a", {3});
    EXPECT_EQ(skipped.getMedia(0, 1)->control, "rtsp://h/a/abs");
}

TEST(SdpDescription, NamesEverySessionAndHandsOutTheIod) {
    zelSdpDescription description = sample();
    const zelUInt8* bytes = nullptr;
    // A non-zero start shows that the failing call resets the length as well as the pointer.
    zelUInt32 length = 7;
    EXPECT_EQ(description.getIOD(bytes, length), -1);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0u);
    description.getSession(0)->iod = {2, 3, 4};
    EXPECT_EQ(description.getIOD(bytes, length), 0);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(bytes[2], 4);

    description.setSessionName("n");
    description.setSessionInfo("i");
    std::string text;
    description.getSessionName(text);
    EXPECT_EQ(text, "n");
    description.getSessionInfo(text);
    EXPECT_EQ(text, "i");
    zelSdpDescription empty;
    // The text still holds "i" from the call before, so an empty result proves that a description
    // without sessions clears it.
    empty.getSessionName(text);
    EXPECT_EQ(text, "");
}
