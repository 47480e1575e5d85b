/*
 * Feeds SDP texts to zelSdpParser and checks which ones it accepts and what it stores from them.
 * Texts are mostly put together from a few valid fragments, with one line added, dropped or moved,
 * and go through a small helper that parses strictly unless told otherwise. An empty session list
 * stands for a refusal, so acceptance tests look at the list alone. Other cases send parsed or
 * hand-built sessions through writeSdpSession and parse the result again, which ties reader and
 * writer together. Descriptions from files on disk and from other senders cover the tolerant mode
 * and parseAny.
 */
#include "protocols/sdp/zelSdpParser.h"
#include "protocols/sdp/zelSdpWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// A session of the profile with one media; the markers name the places the
// cases below change.
const std::string header = "v=0\r\n"
                           "o=- 3930000000 3930000001 IN IP4 127.0.0.1\r\n"
                           "s=clip.mp4\r\n";
// Kept apart from the header so that cases can put optional lines such as c=, b=, e= or p= between
// s= and t=, where the grammar wants them.
const std::string timing = "t=0 0\r\n";
// Session attributes belong after t= and before the first m= line, which is why this piece goes
// between timing and video. The strict parser needs it exactly once.
const std::string isma = "a=ISMA-compliance:1,1.0,1\r\n";
// Ends inside the media section, so an a= line appended after it is read as an attribute of this
// media and not of the session. The control and mpeg4-esid lines are both required by the strict
// profile.
const std::string video = "m=video 0 RTP/AVP 97\r\n"
                          "a=rtpmap:97 MP4V-ES/90000\r\n"
                          "a=control:trackID=3\r\n"
                          "a=mpeg4-esid:3\r\n";

// The order of the pieces matters: the parser refuses lines that are out of sequence. The text
// ends with a line end, so further lines or a whole second session can be appended directly.
std::string minimal() {
    return header + timing + isma + video;
}

// The parser is created afresh for each call, so no state passes from one case to the next. The
// mode has to be set before parsing. A refused text gives an empty list, not an exception or an
// error code.
zelSdpSessionList parse(const std::string& text, bool tolerant = false) {
    zelSdpParser parser;
    parser.setTolerant(tolerant);
    return parser.parse(text.data(), text.size());
}

// Judges the strict profile, since the tolerant flag is left at its default.
bool accepted(const std::string& text) {
    return !parse(text).empty();
}

// Binary mode keeps the CR LF line ends as they are on disk on every platform. A file that can't
// be opened gives an empty string, so callers must check for that before parsing.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// All sessions go into one string, which relies on writeSdpSession appending to its output
// argument.
std::string render(const zelSdpSessionList& sessions) {
    std::string out;
    for (const auto& session : sessions)
        writeSdpSession(*session, out);
    return out;
}

} // namespace

// One text with nearly every line type the strict profile allows. Several lines repeat or use
// unusual case on purpose, to pin down which value survives.
TEST(SdpParser, ReadsEveryLineOfTheProfile) {
    const std::string text =
        "v=0\r\n"
        "o=user%20a 3930000000 18446744073709551615 IN IP4 host-name.example.com\r\n"
        "s= A session\r\n"
        "i=About it\r\n"
        "u=http://h/p;x?y=1\r\n"
        "e=Jane Doe <jane@example.com>\r\n"
        "p=+49 30 1234\r\n"
        "c=IN IP4 224.2.17.12\r\n"
        "b=CT:1000\r\n"
        "b=X-YZ:128\r\n"
        "t=3930000000 3930003600\r\n"
        "a=control:rtsp://h/p/\r\n"
        "a=ISMA-compliance:2,1.0,1.1\r\n"
        "a=mpeg4-iod:\"data:application/mpeg4-iod;base64,AgMEBQ==\"\r\n"
        "a=range:npt=2.5-10\r\n"
        "a=x-session:kept\r\n"
        "m=audio 5004 RTP/AVP 96\r\n"
        "i=Audio\r\n"
        "c=IN IP4 224.2.17.13\r\n"
        "b=AS:64\r\n"
        "a=mpeg4-esid:4\r\n"
        "a=rtpmap:96 mpeg4-generic/48000/2\r\n"
        "a=fmtp:96 streamtype=5; profile-level-id=41; mode=AAC-hbr; config=1190; "
        "SizeLength=13; IndexLength=3; IndexDeltaLength=3; Profile=1; foo=bar\r\n"
        "a=X-media:one\r\n"
        "a=X-media:two\r\n"
        "a=control:trackID=4\r\n"
        "a=range:npt=0-0\r\n";
    // The sessions must stay alive in this variable, because the references taken below point into
    // them.
    const zelSdpSessionList sessions = parse(text);
    ASSERT_EQ(sessions.size(), 1u);
    const zelSdpSession& s = *sessions[0];
    EXPECT_EQ(s.origin.username, "user%20a");
    EXPECT_EQ(s.origin.sessionId, 3930000000);
    // The text holds 2^64-1, above the signed 64-bit maximum of 9223372036854775807. The expected
    // result is 0, neither a clamped nor a wrapped value.
    EXPECT_EQ(s.origin.sessionVersion, 0); // past 64 bits: read as 0
    EXPECT_EQ(s.origin.address, "host-name.example.com");
    // The blank after s= is part of the value and isn't trimmed.
    EXPECT_EQ(s.name, " A session");
    EXPECT_EQ(s.info, "About it");
    EXPECT_EQ(s.uri, "http://h/p;x?y=1");
    EXPECT_EQ(s.email, "Jane Doe <jane@example.com>");
    EXPECT_EQ(s.phone, "+49 30 1234");
    EXPECT_EQ(s.connection.address, "224.2.17.12");
    // The X-YZ line replaces CT:1000 completely: its unknown modifier becomes other, and its 128
    // isn't kept either.
    EXPECT_EQ(s.bandwidth.modifier, zelSdpBandwidth::other); // the last b= line
    EXPECT_EQ(s.bandwidth.value, 0);
    EXPECT_EQ(s.time.start, 3930000000u);
    EXPECT_EQ(s.time.stop, 3930003600u);
    EXPECT_EQ(s.hasControl, 1);
    EXPECT_EQ(s.control, "rtsp://h/p/");
    EXPECT_EQ(s.isma.present, 1);
    EXPECT_EQ(s.isma.profile, 2);
    // The compliance line ends in 1.0,1.1. Only the last version has a minor part of 1, so this
    // value shows that the two versions aren't mixed up.
    EXPECT_EQ(s.isma.authoringMinor, 1);
    // The base64 text AgMEBQ== decodes to the four bytes 2, 3, 4 and 5. The data: prefix and the
    // quotes are not part of the result.
    EXPECT_EQ(s.iod, (std::vector<zelUInt8>{2, 3, 4, 5}));
    // The range is stored as a length, not as two ends: 10 - 2.5 = 7.5.
    EXPECT_DOUBLE_EQ(s.range, 7.5);
    // The text has a lower-case x-; the stored attribute begins with X- whatever the case in the
    // input.
    EXPECT_EQ(s.attribute, "X-session:kept");
    ASSERT_EQ(s.media.size(), 1u);
    const zelSdpMedia& m = *s.media[0];
    EXPECT_EQ(m.mediaType, "audio");
    EXPECT_EQ(m.port, 5004);
    EXPECT_EQ(m.protocol, "RTP/AVP");
    EXPECT_EQ(m.format, 96);
    EXPECT_EQ(m.info, "Audio");
    EXPECT_EQ(m.connection.address, "224.2.17.13");
    EXPECT_EQ(m.bandwidth.modifier, zelSdpBandwidth::applicationSpecific);
    EXPECT_EQ(m.bandwidth.value, 64);
    EXPECT_EQ(m.esId, 4);
    EXPECT_EQ(m.control, "trackID=4");
    // There is one slot for X- attributes, so the second X-media line overwrites the first.
    EXPECT_EQ(m.attribute, "X-media:two");
    // A closed range of no length gives 0, which differs from the -1 expected elsewhere for ranges
    // without a closed npt length.
    EXPECT_DOUBLE_EQ(m.range, 0.0);
    ASSERT_EQ(m.rtpMaps.size(), 1u);
    EXPECT_EQ(m.rtpMaps[0].encodingName, "mpeg4-generic");
    EXPECT_EQ(m.rtpMaps[0].clockRate, 48000u);
    EXPECT_EQ(m.rtpMaps[0].channels, 2u);
    ASSERT_EQ(m.fmtps.size(), 1u);
    // The fmtp line also carries foo=bar. Unknown parameters are passed over without spoiling the
    // known ones around them.
    const zelSdpFmtp& f = m.fmtps[0];
    EXPECT_EQ(f.format, 96u);
    EXPECT_EQ(f.streamtype, 5);
    EXPECT_EQ(f.profileLevelId, 41);
    EXPECT_EQ(f.mode, "AAC-hbr");
    EXPECT_EQ(f.config, "1190");
    EXPECT_EQ(f.sizeLength, 13u);
    EXPECT_EQ(f.indexLength, 3u);
    EXPECT_EQ(f.indexDeltaLength, 3u);
    EXPECT_EQ(f.profile, 1);
}

// Most rows change one thing in a valid session, so a failing row points at one rule. Accepted
// neighbours are listed beside refused ones to mark where a rule ends.
TEST(SdpParser, RefusesTextsOutsideTheProfile) {
    const std::string noIsma = header + timing + video;
    // Stops before any m= line, for rows that write a media section of their own.
    const std::string media = header + timing + isma;
    // The text in what is printed when a row fails, as the session text alone wouldn't show which
    // rule was meant.
    struct Case {
        std::string text;
        bool accepted;
        const char* what;
    };
    const Case cases[] = {
        {minimal(), true, "the minimal session"},
        {"", false, "no session"},
        {noIsma, false, "no ISMA line"},
        {header + isma + video, false, "no t= line"},
        {header + timing + isma, false, "no m= line"},
        {media + "m=video 0 RTP/AVP 97\r\na=control:x\r\n", false, "no ES id"},
        {media + "m=video 0 RTP/AVP 97\r\na=mpeg4-esid:3\r\n", false, "no control"},
        {media + "m=video 0 RTP/AVP 97\r\na=mpeg4-esid:3\r\na=control:x\r\na=mpeg4-esid:3\r\n",
         false, "two ES ids"},
        {media + "m=video 0 RTP/AVP 97\r\na=control:x\r\na=mpeg4-esid:3\r\na=control:y\r\n", false,
         "two controls"},
        {media + "m=video 0 RTP/AVP 97\r\na=X-a:1\r\na=control:x\r\na=rtpmap:97 "
                 "MP4V-ES/90000\r\na=mpeg4-esid:3\r\na=range:npt=0-1\r\n",
         true, "esid and control in either order among others"},
        {minimal() + "a=recvonly\r\n", false, "another attribute"},
        {header + timing + "a=tool:x\r\n" + isma + video, false, "another session attribute"},
        {header + timing + isma + isma + video, false, "two ISMA lines"},
        {media + "m=video 0 RTP/AVP 96 97\r\na=control:x\r\na=mpeg4-esid:3\r\n", false,
         "two formats"},
        {header + "c=IN IP4 224.2.1.1/127\r\n" + timing + isma + video, true, "a TTL suffix"},
        {header + "c=IN IP4 224.2.1.1/x\r\n" + timing + isma + video, false, "a TTL not a number"},
        {header + "c=IN IP4 224.2.1.1\r\n" + timing + isma + video, true, "a c= line"},
        {header + timing + isma + "a=range:npt=0-\r\n" + video, true, "an open range"},
        {header + timing + isma + "a=range:npt=-\r\n" + video, false, "a range of nothing"},
        {header + timing + isma + "a=range:npt=1-2\r\na=range:npt=1-2\r\n" + video, false,
         "two session ranges"},
        {header + "b=ABC:5\r\n" + timing + isma + video, true, "b=ABC counts as AS"},
        {header + "p=+1 617 555-6011\r\n" + timing + isma + video, false, "a hyphen in p="},
        {header + "p=+1 617 555 6011\r\n" + timing + isma + video, true, "p= digits"},
        {minimal() + "a=fmtp:97 SizeLength=13; ConstantSize=1\r\n", false,
         "size and constant size"},
        {minimal() + "a=fmtp:97 SizeLength=13; IndexLength=3\r\n", false, "no index delta"},
        {minimal() + "a=fmtp:97 mode=; config=1\r\n", false, "an empty mode"},
        {"v=0\ro=- 1 1 IN IP4 h1\rs=x\rt=0 0\ra=ISMA-compliance:1,1.0,1\rm=video 0 RTP/AVP "
         "97\ra=control:x\ra=mpeg4-esid:3\r",
         true, "bare CR line ends"},
        {"\n\n" + header + "\r\n\r\n" + timing + isma + video + "\n\n", true, "empty lines"},
        {header + "  \r\n" + timing + isma + video, false, "a line of blanks"},
        {minimal().substr(0, minimal().size() - 2), false, "no final line end"},
        {"v=0\r\no=- 1 1 IN IP4 h1\r\ns=\r\n" + timing + isma + video, false, "an empty s="},
        {"v=0\r\no=- 1 1 IN IP4 h1\r\ns= \r\n" + timing + isma + video, true, "s= blank"},
        {header + "e=a@b\r\np=+1 2\r\n" + timing + isma + video, true, "e= before p="},
        {header + "p=+1 2\r\ne=a@b\r\n" + timing + isma + video, false, "p= before e="},
        {header + "u=http://h/\r\ni=x\r\n" + timing + isma + video, false, "u= before i="},
        {header + timing + "c=IN IP4 1.2.3.4\r\n" + isma + video, false, "c= after t="},
        {media + "m=video 0 RTP/AVP 97\r\nc=IN IP4 1.2.3.4\r\ni=x\r\na=control:x\r\n"
                 "a=mpeg4-esid:3\r\n",
         false, "media c= before i="},
        {media + "m=video 0 RTP/AVP 97\r\nb=AS:1\r\nb=AS:2\r\na=control:x\r\na=mpeg4-esid:3\r\n",
         true, "two media b= lines"},
        {media + "m=video 0 RTP/AVP 97\r\na=control:x\r\ni=late\r\na=mpeg4-esid:3\r\n", false,
         "media i= after an attribute"},
        {header + "k=clear:x\r\n" + timing + isma + video, false, "a k= line"},
        {header + timing + isma + video + "r=7d 1h 0 25h\r\n", false, "an r= line"},
        {"V=0\r\n" + minimal().substr(5), false, "an upper-case line type"},
        {"o=- 1 1 IN IP4 h1\r\n" + minimal(), false, "o= before v="},
        {header + "u=*x\r\n" + timing + isma + video, false, "u= starting with *"},
        {header + "u=rel;x\r\n" + timing + isma + video, false, "; in a relative u="},
        {header + "e=Jane (the doe)\r\n" + timing + isma + video, true, "e= with a name"},
        {"v=0\r\no=- 1 1 IN IP4 a.b\r\ns=x\r\n" + timing + isma + video, false,
         "one-letter host labels"},
        {"v=0\r\no=- 1 1 IN IP4 1.2.3.4.5\r\ns=x\r\n" + timing + isma + video, false,
         "five groups"},
        {"v=0\r\no=- 1 1 IN IP4 999.1.1.1\r\ns=x\r\n" + timing + isma + video, true,
         "groups above 255"},
        {minimal() + minimal(), true, "two sessions"},
        {minimal() + "v=0\r\n", false, "a second session that stops at v="},
        {header + "c=IN IP6 ::1\r\n" + timing + isma + video, true, "an IPv6 loopback"},
        {header + "c=IN IP6 ::\r\n" + timing + isma + video, true, "the unspecified IPv6"},
        {header + "c=IN IP6 2001:db8:0:0:0:0:0:7\r\n" + timing + isma + video, true,
         "eight IPv6 groups"},
        {header + "c=IN IP6 ::ffff:10.0.0.1\r\n" + timing + isma + video, true, "an IPv4 tail"},
        {header + "c=IN IP6 ff15::1234/3\r\n" + timing + isma + video, true,
         "an IPv6 group with a count"},
        {header + "c=IN IP6 1:2:3:4:5:6:7:8:9\r\n" + timing + isma + video, false,
         "nine IPv6 groups"},
        {header + "c=IN IP6 1::2::3\r\n" + timing + isma + video, false, "two elisions"},
        {header + "c=IN IP6 :::\r\n" + timing + isma + video, false, "three colons"},
        {header + "c=IN IP6 12345::1\r\n" + timing + isma + video, false, "a five-digit group"},
        {header + "c=IN IP6 1:2\r\n" + timing + isma + video, false, "two groups, no elision"},
        {header + "c=IN IP6 ::1.2.3\r\n" + timing + isma + video, false, "a short IPv4 tail"},
        {header + "c=IN IP6 ::1.2.3.256\r\n" + timing + isma + video, false,
         "an IPv4 tail above 255"},
        {header + "c=IN IP6 1.2.3.4\r\n" + timing + isma + video, false, "an IPv4 address"},
        {header + "c=IN IP6 [::1]\r\n" + timing + isma + video, false, "brackets"},
        {"v=0\r\no=- 1 1 IN IP6 ::1\r\ns=x\r\n" + timing + isma + video, true, "an IPv6 origin"},
        {"v=0\r\no=- 1 1 IN IP6 1:::1\r\ns=x\r\n" + timing + isma + video, false,
         "a malformed IPv6 origin"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    for (const Case& c : cases)
        EXPECT_EQ(accepted(c.text), c.accepted) << c.what;
}

// Small texts that isolate stored values, where the large session of the first test could hide
// which line a value came from.
TEST(SdpParser, StoresWhatItsActionsSay) {
    const auto withX = parse(header + timing + isma + "a=X-first\r\na=x-second\r\n" + video);
    ASSERT_EQ(withX.size(), 1u);
    EXPECT_EQ(withX[0]->attribute, "X-second");

    // The first test expects zelSdpBandwidth::other after the same b= line and this one expects 0,
    // so the two agree as long as that constant is 0.
    const auto bandwidth = parse(header + "b=X-YZ:128\r\n" + timing + isma + video);
    ASSERT_EQ(bandwidth.size(), 1u);
    EXPECT_EQ(bandwidth[0]->bandwidth.modifier, 0);
    EXPECT_EQ(bandwidth[0]->bandwidth.value, 0);

    // The unknown parameter comes first here, so reading must go on past it to reach streamtype.
    // Absent parameters keep their defaults: -1 for the number and an empty string for config.
    const auto fmtp = parse(minimal() + "a=fmtp:97 foo=bar; streamtype=5\r\n");
    ASSERT_EQ(fmtp.size(), 1u);
    const zelSdpFmtp& f = fmtp[0]->media[0]->fmtps[0];
    EXPECT_EQ(f.streamtype, 5);
    EXPECT_EQ(f.profileLevelId, -1);
    EXPECT_EQ(f.config, "");

    const auto range = parse(header + timing + isma + "a=range:npt=2.5-10\r\n" + video);
    ASSERT_EQ(range.size(), 1u);
    EXPECT_DOUBLE_EQ(range[0]->range, 7.5);

    // The second session must hold one media, not two, which shows that media of the first session
    // don't leak into the next.
    const auto two = parse(minimal() + minimal());
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1]->media.size(), 1u);
}

// The minimal text has no i=, e=, p= or u= line. The writer fills in a default for i= only and
// leaves the others out.
TEST(SdpParser, RendersTheDefaultInformationButNoContactLineTheTextLacks) {
    const auto sessions = parse(minimal());
    ASSERT_EQ(sessions.size(), 1u);
    const std::string text = render(sessions);
    EXPECT_NE(text.find("\r\ni=MPEG-4 presentation\r\n"), std::string::npos);
    // The search includes the preceding line end so that it matches a line type, not the same
    // letters inside a value.
    EXPECT_EQ(text.find("\r\ne="), std::string::npos);
    EXPECT_EQ(text.find("\r\np="), std::string::npos);
    EXPECT_EQ(text.find("u="), std::string::npos);
}

// Parsing and writing must settle after one pass: what was written once is read back and written
// again unchanged.
TEST(SdpParser, ReadsBackWhatTheWritersWrite) {
    const auto first = parse(minimal());
    ASSERT_EQ(first.size(), 1u);
    const std::string once = render(first);
    const auto second = parse(once);
    ASSERT_EQ(second.size(), 1u) << once;
    // The two written forms are compared, not the first one with minimal(), because the writer
    // adds lines such as the default i= that the source text doesn't have.
    EXPECT_EQ(render(second), once);

    // IPv6 origins and connections keep their address type.
    const auto ip6 = parse("v=0\r\no=- 1 1 IN IP6 ::1\r\ns=x\r\nc=IN IP6 ::ffff:10.0.0.1\r\n" +
                           timing + isma + "m=video 0 RTP/AVP 97\r\nc=IN IP6 ff15::1234/3\r\n"
                           "a=control:x\r\na=mpeg4-esid:3\r\n");
    ASSERT_EQ(ip6.size(), 1u);
    const std::string ip6Once = render(ip6);
    // The address type must be written with the address. An IPv6 address under IP4 would no longer
    // parse as the same origin.
    EXPECT_NE(ip6Once.find("o=- 1 1 IN IP6 ::1\r\n"), std::string::npos) << ip6Once;
    const auto ip6Again = parse(ip6Once);
    ASSERT_EQ(ip6Again.size(), 1u) << ip6Once;
    EXPECT_EQ(render(ip6Again), ip6Once);

    // A session whose texts would break lines, and an empty name.
    zelSdpSessionList made;
    // Builds a session without the parser, from a path with backslashes, a blank and a # in it.
    // These must end up in a u= line that the strict parser accepts.
    made.push_back(std::make_unique<zelSdpSession>("C:\\media\\a clip #1.mp4", 1, 3));
    made[0]->name = "broken\r\nname";
    // The leading 1 marks the ISMA line as present; without that line the strict parser would
    // refuse the written text.
    made[0]->isma = {1, 1, 1, 0, 1, 0};
    auto media = std::make_unique<zelSdpMedia>(sdpAudio, sdpRtpAvp, 96, 0);
    // The control and the ES id below are both set because the strict profile refuses a media that
    // lacks either.
    media->control = "group1/trackid=3";
    media->esId = 3;
    zelSdpFmtp fmtp;
    fmtp.format = 96;
    fmtp.streamtype = 5;
    media->fmtps.push_back(fmtp); // no mode: not written
    // The media is moved into the session, so the local pointer is empty from here on and must not
    // be used again.
    made[0]->media.push_back(std::move(media));
    const std::string text = render(made);
    const auto reread = parse(text);
    ASSERT_EQ(reread.size(), 1u) << text;
    // The CR and LF are dropped, not replaced by a blank. Left in, they would end the s= line
    // early and turn the rest into a line of its own.
    EXPECT_EQ(reread[0]->name, "brokenname");
    EXPECT_EQ(reread[0]->uri, made[0]->uri);
    // An empty s= line is refused by the strict parser, so acceptance here means the writer puts
    // something in place of the missing name.
    made[0]->name.clear();
    EXPECT_EQ(parse(render(made)).size(), 1u);
}

// SDP that hinted files of another MPEG-4 server carry (see tests/data/README.md):
// a description without v=, o=, s= and t= lines, with attributes outside the
// profile. The strict profile refuses them; a tolerant parser reads them.
TEST(SdpParser, ReadsTheSdpOfHintedFilesTolerantly) {
    // What one media section should give. A channels value of 0 stands for an rtpmap without a
    // channel count, a streamtype of -1 for an fmtp without that parameter, and an empty config
    // for one that is absent or blank.
    struct Expected {
        const char* mediaType;
        zelInt32 format;
        const char* encodingName;
        zelUInt32 clockRate;
        zelUInt32 channels;
        zelInt32 esId;
        const char* control;
        zelInt32 streamtype;
        const char* config;
    };
    // The iodLength counts decoded bytes, not base64 characters; isma tells whether the file has
    // an ISMA line itself.
    struct Case {
        const char* file;
        size_t iodLength;
        bool isma;
        std::vector<Expected> media;
    };
    // In these rows the track number in the control is the ES id plus 65535: trackID=65536 goes
    // with ES id 1 and trackID=65575 with 40. Media are listed in file order, since they are
    // compared by position.
    const Case cases[] = {
        {"media_video_audio.sdp",
         95,
         false,
         {{"video", 96, "mpeg4-generic", 1000, 0, 1, "trackID=65536", 3, "18380c800960"},
          {"video", 97, "mpeg4-generic", 1000, 0, 2, "trackID=65537", 1, ""},
          {"video", 98, "MP4V-ES", 90000, 0, 3, "trackID=65538", -1,
           "000001b001000001b58913000001000000012000c48d88007d0584121443000001b24c61766335392e33"
           "372e313030"},
          {"audio", 99, "mpeg4-generic", 44100, 1, 4, "trackID=65539", 5, "1208"},
          {"video", 100, "mpeg4-generic", 90000, 0, 5, "trackID=65540", 4, "00140001000103"}}},
        {"media_png_3d.sdp",
         91,
         false,
         {{"video", 96, "mpeg4-generic", 1000, 0, 1, "trackID=65536", 3, "1820"},
          {"video", 97, "mpeg4-generic", 1000, 0, 2, "trackID=65537", 1, ""},
          {"video", 98, "mpeg4-generic", 90000, 0, 40, "trackID=65575", 4, ""},
          {"video", 99, "MP4V-ES", 90000, 0, 41, "trackID=65576", -1,
           "000001b001000001b58913000001000000012000c48d88005506440f1443000001b24c61766335392e33"
           "372e313030"},
          {"audio", 100, "mpeg4-generic", 22050, 2, 42, "trackID=65577", 5, "1390"}}},
        {"media_asp_video.sdp",
         401,
         true,
         {{"video", 96, "mpeg4-generic", 90000, 0, 60, "trackID=65595", 4,
           "000001b0f3000001b5a913000001000000012008d48d0800cd0a041e14103f000001b24c61766335392e"
           "33372e313030"},
          {"audio", 97, "mpeg4-generic", 48000, 2, 61, "trackID=65596", 5, "1190"}}},
    };
    for (const Case& c : cases) {
        const std::string text = readFile(std::string(KEMRO_TEST_DATA_DIR) + "/sdp/" + c.file);
        // Must come before the strict check: a file that wasn't found would read as an empty text,
        // which the strict parser also refuses, and the check would pass for the wrong reason.
        ASSERT_FALSE(text.empty()) << c.file;
        EXPECT_TRUE(parse(text).empty()) << c.file << " is outside the strict profile";

        const zelSdpSessionList sessions = parse(text, true);
        ASSERT_EQ(sessions.size(), 1u) << c.file;
        const zelSdpSession& session = *sessions[0];
        EXPECT_EQ(session.isma.present, c.isma ? 1 : 0) << c.file;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The rest of the attribute is left open.
        EXPECT_EQ(session.attribute.rfind("X-copyright: MP4/3GP File hinted", 0), 0u) << c.file;
        EXPECT_EQ(session.bandwidth.modifier, zelSdpBandwidth::applicationSpecific) << c.file;

        // The IOD decodes to an InitialObjectDescriptor (tag 2) whose size field
        // accounts for every decoded byte.
        ASSERT_EQ(session.iod.size(), c.iodLength) << c.file;
        EXPECT_EQ(session.iod[0], 2) << c.file;
        // The size field holds seven bits per byte, highest first, and a set top bit means another
        // byte follows. For 401 bytes in all, a two-byte field would be 0x83 0x0E: 3 << 7 | 14 =
        // 398, plus one tag byte and two size bytes.
        size_t size = 0;
        size_t at = 1;
        // The bound keeps the index inside the data if the last byte still announces another one.
        while (at < session.iod.size()) {
            const zelUInt8 byte = session.iod[at++];
            size = size << 7 | (byte & 0x7F);
            if (!(byte & 0x80))
                break;
        }
        // After the loop, at is the offset of the first byte behind the size field, so adding the
        // size must land exactly on the end.
        EXPECT_EQ(at + size, session.iod.size()) << c.file;

        // ASSERT ends the test on a different count; the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(session.media.size(), c.media.size()) << c.file;
        for (size_t i = 0; i < c.media.size(); ++i) {
            const zelSdpMedia& m = *session.media[i];
            const Expected& e = c.media[i];
            EXPECT_EQ(m.mediaType, e.mediaType) << c.file << " " << i;
            EXPECT_EQ(m.format, e.format) << c.file << " " << i;
            EXPECT_EQ(m.protocol, "RTP/AVP") << c.file << " " << i;
            EXPECT_EQ(m.esId, e.esId) << c.file << " " << i;
            EXPECT_EQ(m.control, e.control) << c.file << " " << i;
            ASSERT_EQ(m.rtpMaps.size(), 1u) << c.file << " " << i;
            EXPECT_EQ(m.rtpMaps[0].payloadType, e.format) << c.file << " " << i;
            EXPECT_EQ(m.rtpMaps[0].encodingName, e.encodingName) << c.file << " " << i;
            EXPECT_EQ(m.rtpMaps[0].clockRate, e.clockRate) << c.file << " " << i;
            EXPECT_EQ(m.rtpMaps[0].channels, e.channels) << c.file << " " << i;
            ASSERT_EQ(m.fmtps.size(), 1u) << c.file << " " << i;
            EXPECT_EQ(m.fmtps[0].format, static_cast<zelUInt32>(e.format)) << c.file << " " << i;
            EXPECT_EQ(m.fmtps[0].streamtype, e.streamtype) << c.file << " " << i;
            EXPECT_EQ(m.fmtps[0].config, e.config) << c.file << " " << i;
            // In the table, streamtype 5 occurs exactly on the audio rows, and these share the
            // AAC-hbr parameters.
            if (e.streamtype == 5) {
                EXPECT_EQ(m.fmtps[0].mode, "AAC-hbr") << c.file;
                EXPECT_EQ(m.fmtps[0].sizeLength, 13u) << c.file;
                EXPECT_EQ(m.fmtps[0].indexLength, 3u) << c.file;
                EXPECT_EQ(m.fmtps[0].indexDeltaLength, 3u) << c.file;
            }
        }

        // What the tolerant parser read is written as a session that the strict profile
        // accepts once it has its ISMA line (the writer adds v=, o=, s= and t=).
        zelSdpSession completed(session);
        // Set for every file, including the one that already has an ISMA line, so all of them take
        // the same path through the writer.
        completed.isma = {1, 1, 1, 0, 1, 0};
        std::string written;
        writeSdpSession(completed, written);
        EXPECT_EQ(parse(written).size(), 1u) << written;
    }
}

// Tolerance covers lines the profile doesn't know and media or ISMA lines it would miss. Line
// order and the form of an m= line are still enforced.
TEST(SdpParser, TolerantParsingSkipsForeignLinesButKeepsTheGrammar) {
    EXPECT_EQ(parse(minimal() + "a=recvonly\r\nr=7d 1h 0 25h\r\n", true).size(), 1u);
    // A second suffix after the TTL is read here, and the missing ISMA line is no obstacle either.
    EXPECT_EQ(parse(header + "c=IN IP4 224.2.1.1/127/2\r\n" + timing + video, true).size(), 1u);
    // Two formats, no control and no ES id: the strict parser refuses such a media on each of
    // these counts.
    EXPECT_EQ(parse(header + timing + "m=video 0 RTP/AVP 96 97\r\n", true).size(), 1u);
    // A port that isn't a number can't be skipped like a foreign attribute, so the whole text is
    // refused.
    EXPECT_TRUE(parse(header + timing + "m=video x RTP/AVP 96\r\n", true).empty());
    EXPECT_TRUE(parse("a=control:*\r\nb=AS:1\r\n", true).empty()); // b= after a=
    EXPECT_TRUE(parse("", true).empty());
}

TEST(SdpParser, ReadsEveryRangeFormAndKeepsOnlyAClosedNptLength) {
    // A range of -1 means no closed npt length was found, whether the line was read or not.
    struct Case {
        const char* line;
        bool accepted;
        double range;
    };
    // Only npt with both ends gives a length: 0:01:02.5 is 60 + 2.5 = 62.5 seconds, and 3 - 1 = 2.
    // A range open at either side gives -1, and so do clock and smpte ranges even when both ends
    // are present.
    const Case cases[] = {
        {"a=range:npt=0-10.5", true, 10.5},
        {"a=range:npt=2-3", true, 1.0},
        {"a=range:npt=now-", true, -1.0},
        {"a=range:npt=0-", true, -1.0},
        {"a=range:npt=-20", true, -1.0},
        {"a=range:npt=0:00:00-0:01:02.5", true, 62.5},
        {"a=range:npt=00:00:01.000-00:00:03", true, 2.0},
        {"a=range:clock=19961108T142300Z-19961108T143520Z", true, -1.0},
        {"a=range:clock=20201108T142300.25Z-", true, -1.0},
        {"a=range:smpte=10:07:00-10:07:33:05.01", true, -1.0},
        {"a=range:smpte-25=10:07:00-", true, -1.0},
        {"a=range:npt=x-", false, -1.0},
        {"a=range:npt=1:2-", false, -1.0},
        {"a=range:clock=-", false, -1.0},
        {"a=range:fancy=1-2", false, -1.0},
    };
    for (const Case& c : cases) {
        // Both modes must agree on the lines that can be read.
        for (const bool tolerant : {false, true}) {
            const auto sessions =
                parse(header + timing + isma + c.line + "\r\n" + video, tolerant);
            if (!c.accepted && tolerant)
                continue; // the tolerant parser skips a line it cannot read
            ASSERT_EQ(sessions.size(), c.accepted ? 1u : 0u) << c.line << " tolerant " << tolerant;
            if (c.accepted) {
                EXPECT_DOUBLE_EQ(sessions[0]->range, c.range) << c.line;
            }
        }
    }
}

TEST(SdpParser, ReadsMulticastTimeToLiveIpv6AndRepeatedBandwidth) {
    // The session is multicast IPv4 while its media has its own IPv6 c= line, so the two
    // connections must be stored separately.
    const auto sessions = parse(header + "c=IN IP4 239.1.2.3/16\r\n" + timing + isma +
                                    "m=video 5000 RTP/AVP 97\r\nc=IN IP6 ff15::1234\r\n"
                                    "b=RR:0\r\nb=RS:0\r\nb=AS:300\r\n"
                                    "a=control:x\r\na=mpeg4-esid:3\r\n");
    ASSERT_EQ(sessions.size(), 1u);
    // The suffix /16 is taken off the address and kept in ttl.
    EXPECT_EQ(sessions[0]->connection.address, "239.1.2.3");
    EXPECT_EQ(sessions[0]->connection.ttl, 16u);
    const zelSdpMedia& media = *sessions[0]->media[0];
    EXPECT_EQ(media.connection.addressType, "IP6");
    EXPECT_EQ(media.connection.address, "ff15::1234");
    // Of the three b= lines, AS:300 comes last and is the one stored; the zero values of RR and RS
    // don't remain.
    EXPECT_EQ(media.bandwidth.modifier, zelSdpBandwidth::applicationSpecific);
    EXPECT_EQ(media.bandwidth.value, 300);
    std::string written;
    writeSdpSession(*sessions[0], written);
    // The writer has to join address and ttl again, or the suffix would be lost on a round trip.
    EXPECT_NE(written.find("c=IN IP4 239.1.2.3/16\r\n"), std::string::npos) << written;
}

// parseAny is called without a parser object, so no mode is set beforehand. It must read
// descriptions that lack ISMA lines and ES ids, yet refuse texts that are not complete.
TEST(SdpParser, ParseAnyReadsOtherSendersDescriptionsButNotFragments) {
    // Has no control, ES id or ISMA line, and its session id is above the signed 64-bit maximum.
    // None of this may cause a refusal.
    const std::string vlc =
        "v=0\r\no=- 16318979541463498752 16318979541463498752 IN IP4 myhost\r\ns=VLC stream\r\n"
        "i=N/A\r\nc=IN IP4 239.255.12.42/255\r\nt=0 0\r\na=tool:vlc 3.0.18\r\na=recvonly\r\n"
        "a=type:broadcast\r\na=charset:UTF-8\r\nm=video 5004 RTP/AVP 96\r\nb=RR:0\r\n"
        "a=rtpmap:96 H264/90000\r\n"
        "a=fmtp:96 packetization-mode=1;profile-level-id=64001f;sprop-parameter-sets=Z2Q,aOs=;\r\n";
    const std::string gstreamer =
        "v=0\r\no=- 1188340656180883 1 IN IP4 0.0.0.0\r\ns=Session streamed with GStreamer\r\n"
        "i=rtsp-server\r\nt=0 0\r\na=tool:GStreamer\r\na=type:broadcast\r\n"
        "a=range:npt=now-\r\na=control:rtsp://127.0.0.1:8554/live\r\n"
        "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\nb=AS:100\r\nb=RR:0\r\n"
        "a=rtpmap:96 MP4V-ES/90000\r\na=fmtp:96 profile-level-id=1;config=000001b001\r\n"
        "a=control:stream=0\r\n";
    // What ffmpeg writes for its RTP output of an MPEG-4 video and an AAC sound (-sdp_file).
    const std::string ffmpeg =
        "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=No Name\r\nt=0 0\r\n"
        "a=tool:libavformat LIBAVFORMAT_VERSION\r\nm=video 45000 RTP/AVP 96\r\n"
        "c=IN IP4 127.0.0.1\r\nb=AS:200\r\na=rtpmap:96 MP4V-ES/90000\r\n"
        "a=fmtp:96 profile-level-id=1\r\nm=audio 45002 RTP/AVP 97\r\nc=IN IP4 127.0.0.1\r\n"
        "b=AS:69\r\na=rtpmap:97 MPEG4-GENERIC/44100/1\r\n"
        "a=fmtp:97 profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
        "indexdeltalength=3; config=120856E500\r\n";
    // Pairs each text with its number of m= lines. Pointers avoid copying the strings, which
    // outlive the array.
    const std::pair<const std::string*, std::size_t> described[] = {
        {&vlc, 1}, {&gstreamer, 1}, {&ffmpeg, 2}};
    for (const auto& [text, media] : described) {
        const auto sessions = zelSdpParser::parseAny(text->data(), text->size());
        ASSERT_EQ(sessions.size(), 1u) << *text;
        EXPECT_EQ(sessions[0]->media.size(), media) << *text;
    }
    const auto vlcSession = zelSdpParser::parseAny(vlc.data(), vlc.size());
    // Indexing is fine here because the ASSERT in the loop has already ended the test if this text
    // didn't give one session.
    EXPECT_EQ(vlcSession[0]->connection.ttl, 255u);
    // The first fragment lacks o=, t= and m=. The second has the v=, o=, s= and t= lines and lacks
    // only a media, which is enough for a refusal.
    for (const std::string& fragment :
         {std::string("v=0\r\ns=not a description\r\n"),
          std::string("v=0\r\no=- 1 1 IN IP4 h1\r\ns=x\r\nt=0 0\r\n")}) {
        EXPECT_TRUE(zelSdpParser::parseAny(fragment.data(), fragment.size()).empty()) << fragment;
    }
}
