// The program guide's pages and form commands, asked as the HTTP server asks
// them, and its listing fed by SAP datagrams inside a network namespace.

#include "NetworkNamespace.h"
#include "common/utils/sockets.h"
#include "protocols/sdp/Base64Coder.h"
#include "protocols/sdp/zelSdpDataUrl.h"
#include "config/params.h"
#include "server/httpsvr/zelHTTPMessage.h"
#include "server/httpsvr/zelHTTPStatusTable.h"
#include "server/terminal/receiverHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using zel::common::utils::inetAddress;
using zel::terminal::receiverHttpServer;

namespace {

// What one call to the guide gave: the status handleRequest returned and the text it wrote to its
// output stream.
struct page {
    zelUInt8 status;
    std::string text;
};

// Calls handleRequest directly, with no socket in between. The URI goes in twice, in the request
// line that parseHTTPMessage reads and as handleRequest's own argument, so both must be the same
// text. An Origin header is written only when origin is not null.
page ask(receiverHttpServer& guide, const std::string& method, const std::string& uri,
         const std::string& body = "", const char* origin = nullptr) {
    std::string head = method + " " + uri + " HTTP/1.1\r\n";
    if (origin)
        head += std::string("Origin: ") + origin + "\r\n";
    head += "\r\n";
    auto request = parseHTTPMessage(head.data(), head.data() + head.size());
    // The head is parsed alone, so the body has to be attached to the parsed request afterwards.
    // No Content-Length header announces it.
    if (!body.empty())
        request->setBody(body);
    std::ostringstream out;
    const zelUInt8 status = guide.handleRequest(uri, request.get(), out);
    return {status, out.str()};
}

// Form commands go to the guide's page as name=value text. Without an origin the request carries
// no Origin header at all, which the guide accepts.
page post(receiverHttpServer& guide, const std::string& body, const char* origin = nullptr) {
    return ask(guide, "POST", "/programGuide", body, origin);
}

bool has(const page& p, const std::string& text) {
    return p.text.find(text) != std::string::npos;
}

// A session description that the guide lists. The name goes into the s= and i= lines as it stands,
// so markup in it reaches the guide unescaped and the page has to escape it.
std::string ismaSdp(const std::string& name, const std::string& lineEnd = "\r\n") {
    return "v=0" + lineEnd + "o=- 3930000000 3930000001 IN IP4 127.0.0.1" + lineEnd + "s=" +
           name + lineEnd + "i=about " + name + lineEnd + "t=0 0" + lineEnd +
           "a=ISMA-compliance:1,1.0,1" + lineEnd + "m=video 0 RTP/AVP 97" + lineEnd +
           "a=rtpmap:97 MP4V-ES/90000" + lineEnd + "a=control:trackID=3" + lineEnd +
           "a=mpeg4-esid:3" + lineEnd;
}

// Lays out a SAP packet: flags, an authentication length of 0, the message hash and the origin in
// network byte order, the payload type, then the description. Hash 0x002a and origin 0x7f000001
// give the bytes 00 2a 7f 00 00 01. Of the flags used here, 0x20 is a version 1 announcement, 0x24
// adds the deletion bit and 0x40 is version 2.
std::vector<zelUInt8> datagram(zelUInt8 flags, zelUInt16 hash, zelUInt32 origin,
                               const std::string& sdp) {
    std::vector<zelUInt8> out = {flags, 0, static_cast<zelUInt8>(hash >> 8),
                                 static_cast<zelUInt8>(hash),
                                 static_cast<zelUInt8>(origin >> 24),
                                 static_cast<zelUInt8>(origin >> 16),
                                 static_cast<zelUInt8>(origin >> 8),
                                 static_cast<zelUInt8>(origin)};
    // The zero byte ends the payload type in the packet. It is appended as a character because a
    // string built from a literal stops at the first zero and would lose it.
    const std::string type = std::string("application/sdp") + '\0';
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), sdp.begin(), sdp.end());
    return out;
}

// The first data: link of a page, unescaped.
std::string firstLink(const std::string& text) {
    const std::size_t at = text.find("<A HREF=\"data:");
    if (at == std::string::npos)
        return {};
    // Nine characters lead up to the address, from the angle bracket to the opening quote, so the
    // link starts at its "data:".
    const std::size_t start = at + 9;
    return text.substr(start, text.find('"', start) - start);
}

// Polls 300 times with 10 ms between, so it gives up after about 3 seconds. The listener reports
// at its own pace, and a fixed sleep would be either too short or wasteful. The condition runs
// many times and must bear being repeated.
template <typename Condition> bool eventually(Condition condition) {
    for (int i = 0; i < 300; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    // One more check, for a condition that came true during the last sleep.
    return condition();
}

} // namespace

TEST(ProgramGuide, WritesTheHomePageAndRefusesOtherPaths) {
    receiverHttpServer guide;
    const page home = ask(guide, "GET", "/");
    EXPECT_EQ(home.status, zel::httpStatus::ok);
    // A search from position 0 backwards can match only at the start, so a result of 0 means the
    // page begins with this text.
    EXPECT_EQ(home.text.rfind("<HTML>\r\n<HEAD>\r\n<TITLE>Kemro Receiver Decoder</TITLE>", 0), 0u);
    EXPECT_TRUE(has(home, ">Progam Guide</A>"));
    EXPECT_TRUE(has(home, "<CENTER><FONT FACE=Verdana SIZE=2>Home Page</FONT></CENTER>"));
    // The closing text is 18 characters: 7 for each tag and 2 for each line end.
    EXPECT_EQ(home.text.substr(home.text.size() - 18), "</BODY>\r\n</HTML>\r\n");

    const page missing = ask(guide, "GET", "/x");
    EXPECT_EQ(missing.status, zel::httpStatus::notFound);
    EXPECT_TRUE(missing.text.empty());
}

// A guide with no address still offers the form that adds one, but leaves out the listing, even
// its "(no entries)" line, the reset command and the address list.
TEST(ProgramGuide, ShowsNoListingWithoutListenAddresses) {
    receiverHttpServer guide;
    const page empty = ask(guide, "GET", "/programGuide");
    EXPECT_EQ(empty.status, zel::httpStatus::ok);
    EXPECT_TRUE(has(empty, "NAME=\"addSapListenAddress\""));
    EXPECT_FALSE(has(empty, "(no entries)"));
    EXPECT_FALSE(has(empty, "Reset program guide"));
    EXPECT_FALSE(has(empty, "Listening on these SAP addresses"));
}

TEST(ProgramGuide, RunsFormCommandsOnlyFromItsOwnPosts) {
    // One request and what it must leave behind: whether the page reports a failed command, and
    // the guide's listen addresses afterwards.
    struct Case {
        const char* what;
        std::string method;
        std::string uri;
        std::string body;
        const char* origin;
        bool failed;
        std::vector<std::string> addresses;
    };
    const std::vector<std::string> one = {"224.2.127.254:9875"};
    // Two kinds of refusal are told apart. A command by GET or from a foreign origin is ignored,
    // so no failure is shown, while a bad address in an accepted post is reported. Neither adds an
    // address. An address without a port gets 9875, and %3A in a body stands for the colon before
    // the port.
    const Case cases[] = {
        {"a GET query", "GET", "/programGuide?addSapListenAddress=224.2.127.254", "", nullptr,
         false, {}},
        {"a foreign origin", "POST", "/programGuide", "addSapListenAddress=224.2.127.254",
         "http://evil.example", false, {}},
        {"a unicast address", "POST", "/programGuide", "addSapListenAddress=10.0.0.1%3A9875",
         nullptr, true, {}},
        {"the base address", "POST", "/programGuide", "addSapListenAddress=224.0.0.0", nullptr,
         true, {}},
        {"no address", "POST", "/programGuide", "addSapListenAddress=", nullptr, true, {}},
        {"a multicast group", "POST", "/programGuide", "addSapListenAddress=224.2.127.254",
         nullptr, false, one},
        {"the same from the own origin", "POST", "/programGuide",
         "addSapListenAddress=224.2.127.254", "http://localhost:22222", false, one},
    };
    for (const Case& c : cases) {
        // A new guide for each case, so that an address added by one case can't show up in the
        // next.
        receiverHttpServer guide;
        zel::config::params tree;
        tree.set("bindAddress", std::string("127.0.0.1:22222"));
        ASSERT_EQ(guide.configure(tree), 0);
        const page result = ask(guide, c.method, c.uri, c.body, c.origin);
        EXPECT_EQ(has(result, "Last command failed"), c.failed) << c.what;
        EXPECT_EQ(guide.getListenAddresses(), c.addresses) << c.what;
    }

    receiverHttpServer guide;
    EXPECT_FALSE(has(post(guide, "addSapListenAddress=224.0.0.1"), "Last command failed"));
    const page added = post(guide, "addSapListenAddress=224.2.127.254");
    EXPECT_TRUE(has(added, "<FONT FACE=Verdana SIZE=2>224.2.127.254:9875</FONT>"));
    EXPECT_TRUE(has(added, "(no entries)"));
    EXPECT_TRUE(has(added, "Reset program guide"));
    std::string saved;
    // The configuration keeps the addresses under one key, joined by commas in the order they were
    // added, each with its port.
    ASSERT_TRUE(guide.getConfiguration().get("/sap/listen/address", saved));
    EXPECT_EQ(saved, "224.0.0.1:9875,224.2.127.254:9875");

    post(guide, "removeSapListenAddress=224.0.0.1");
    const page removed = post(guide, "removeSapListenAddress=224.2.127.254%3A9875");
    EXPECT_FALSE(has(removed, "Listening on these SAP addresses"));
    EXPECT_FALSE(has(removed, "(no entries)"));
    // The key is still found after the last address is gone, so a saved configuration records the
    // removal too.
    ASSERT_TRUE(guide.getConfiguration().get("/sap/listen/address", saved));
    EXPECT_EQ(saved, "");
}

TEST(ProgramGuide, TakesItsListenAddressesAndPortFromTheConfiguration) {
    receiverHttpServer guide;
    zel::config::params tree;
    // The unicast address in the middle is dropped without failing the whole configuration, and
    // the last one gets port 9875.
    tree.set("/sap/listen/address", std::string("224.2.127.254:9875,10.0.0.1,239.1.2.3"));
    ASSERT_EQ(guide.configure(tree), 0);
    EXPECT_EQ(guide.getListenAddresses(),
              (std::vector<std::string>{"224.2.127.254:9875", "239.1.2.3:9875"}));
    tree.set("bindAddress", std::string("22222"));
    // A bind address of a bare port, with no host before it, makes configure return 1 instead of
    // 0.
    EXPECT_EQ(receiverHttpServer().configure(tree), 1);
}

TEST(ProgramGuide, FindsOnlyDataUrlsOfItsOwnEntries) {
    receiverHttpServer guide;
    // Hands the report straight to the guide, so no network is needed. The pair is the sender's
    // address and the message hash, which together identify a session. Both temporary strings hold
    // equal text, and the one behind the pointer lives until the call returns.
    guide.onAnnouncement({0x7f000001, 42}, ismaSdp("one").data(),
                         static_cast<zelUInt32>(ismaSdp("one").size()), 0);
    ASSERT_EQ(guide.getEntryCount(), 1u);
    guide.addListenAddress("224.2.127.254");
    EXPECT_EQ(guide.getEntryCount(), 0u); // new addresses begin a new listing
    // Reports the listener made before the change are stale.
    guide.onAnnouncement({0x7f000001, 42}, ismaSdp("one").data(),
                         static_cast<zelUInt32>(ismaSdp("one").size()), 0);
    // The last argument is 0 as in the first call, which was accepted. Adding the address in
    // between is what makes the same report ignored.
    EXPECT_EQ(guide.getEntryCount(), 0u);
}

TEST(ProgramGuide, ListsAnnouncedSessionsAsEscapedLinksThatPlayOnlyFromTheGuide) {
    kemro::test::networkNamespace space("guide");
    if (!space.ready())
        GTEST_SKIP() << space.reason();
    // The assertions inside leave only the lambda, so the outer one checks just that the namespace
    // was entered.
    ASSERT_TRUE(space.enter([&] {
        receiverHttpServer guide;
        post(guide, "addSapListenAddress=224.2.127.254");
        // A datagram sent before the listener has joined the group would be lost and is not sent
        // again, so wait until it listens.
        ASSERT_TRUE(eventually([&] { return !guide.getListener().getListening().empty(); }));
        zel::common::utils::datagramSocket peer;
        peer.setMulticastInterface("127.0.0.1");
        const auto send = [&](const std::vector<zelUInt8>& bytes) {
            peer.sendTo(bytes.data(), bytes.size(), inetAddress(9875, "224.2.127.254"));
        };

        send(datagram(0x20, 0x002a, 0x7f000001, ismaSdp("<b>x</b>")));
        ASSERT_TRUE(eventually([&] { return guide.getEntryCount() == 1; }));
        const page listed = ask(guide, "GET", "/programGuide");
        // The entry's ID is the origin and the hash in hexadecimal, eight and four digits.
        EXPECT_TRUE(has(listed, "<!-- ID=<FONT FACE=Verdana SIZE=2>7f000001-002a</FONT> -->"));
        EXPECT_TRUE(has(listed, "&lt;b&gt;x&lt;/b&gt;</FONT></A>"));
        EXPECT_FALSE(has(listed, "<b>x</b>"));
        const std::string link = firstLink(listed.text);
        ASSERT_EQ(link.rfind("data:application/sdp;base64,", 0), 0u);
        EXPECT_TRUE(guide.isInProgramGuide(link));

        std::string text;
        ASSERT_TRUE(readSdpDataUrl(link, text));
        std::string lf;
        for (const char c : text)
            if (c != '\r')
                lf += c;
        // The same description with its carriage returns taken out encodes to another link. The
        // guide must not know it, as only the exact announced text counts.
        Base64Coder coder;
        coder.encode(lf.c_str());
        EXPECT_FALSE(guide.isInProgramGuide(std::string("data:application/sdp;base64,") +
                                            coder.getEncoded()));
        EXPECT_FALSE(guide.isInProgramGuide("http://example/x.sdp"));

        // Not listed: no hash, another version, not a whole description.
        send(datagram(0x20, 0, 0x7f000001, ismaSdp("no hash")));
        send(datagram(0x40, 8, 0x7f000001, ismaSdp("version two")));
        send(datagram(0x20, 9, 0x7f000001, "v=0\r\ns=plain\r\n"));
        // Deletes the first entry by its origin and hash. It goes out after the three bad
        // datagrams, so a count of 0 also shows that none of them was listed: one that had been
        // would leave the count at 1.
        send(datagram(0x24, 0x002a, 0x7f000001, ismaSdp("<b>x</b>")));
        ASSERT_TRUE(eventually([&] { return guide.getEntryCount() == 0; }));
        // Listed: origin 0.0.0.0, as VLC sends, until it is deleted.
        send(datagram(0x20, 7, 0, ismaSdp("no origin")));
        ASSERT_TRUE(eventually([&] { return guide.getEntryCount() == 1; }));
        EXPECT_TRUE(has(ask(guide, "GET", "/programGuide"), "no origin"));
        // An origin of 0 still works as half of the key, so the deletion finds the entry by hash
        // 7.
        send(datagram(0x24, 7, 0, ismaSdp("no origin")));
        ASSERT_TRUE(eventually([&] { return guide.getEntryCount() == 0; }));
        EXPECT_TRUE(has(ask(guide, "GET", "/programGuide"), "(no entries)"));
    })) << "the namespace could not be entered";
}

TEST(ProgramGuide, LinksCarryTheAnnouncedTextByteForByteAndInventNothing) {
    kemro::test::networkNamespace space("verbatim");
    if (!space.ready())
        GTEST_SKIP() << space.reason();
    ASSERT_TRUE(space.enter([&] {
        receiverHttpServer guide;
        post(guide, "addSapListenAddress=224.2.127.254");
        ASSERT_TRUE(eventually([&] { return !guide.getListener().getListening().empty(); }));
        zel::common::utils::datagramSocket peer;
        peer.setMulticastInterface("127.0.0.1");
        // Another sender's session: a multicast address with its time to live at the session
        // level, an attribute of its own, no i=, e=, p= or media-level c= line.
        const std::string announced =
            "v=0\r\no=- 7 7 IN IP4 127.0.0.1\r\ns=Verbatim\r\nc=IN IP4 239.1.2.3/127\r\n"
            "t=0 0\r\na=tool:elsewhere 2.1\r\nm=video 5006 RTP/AVP 96\r\n"
            "a=rtpmap:96 MP4V-ES/90000\r\n";
        const std::vector<zelUInt8> bytes = datagram(0x20, 0x0051, 0x7f000001, announced);
        peer.sendTo(bytes.data(), bytes.size(), inetAddress(9875, "224.2.127.254"));
        ASSERT_TRUE(eventually([&] { return guide.getEntryCount() == 1; }));

        const page listed = ask(guide, "GET", "/programGuide");
        const std::string link = firstLink(listed.text);
        // Decoding the link must give back the announced text with its line ends and its unknown
        // attribute. A description rebuilt from parsed fields would differ.
        std::string text;
        ASSERT_TRUE(readSdpDataUrl(link, text));
        EXPECT_EQ(text, announced);
        EXPECT_TRUE(guide.isInProgramGuide(link));
        // The page shows the name it was given and, as no i= line came, no description.
        EXPECT_TRUE(has(listed, "Verbatim</FONT></A></TD>    <TD><FONT FACE=Verdana SIZE=2>"
                                "</FONT></TD>"));
    })) << "the namespace could not be entered";
}
