/*
 * Serves a small web site that manages SAP listen addresses and lists the sessions announced on
 * them. Page requests and form commands enter through handleRequest, while the listener's reports
 * enter through onAnnouncement and onAnnouncementDeleted; both sides meet in m_guide under m_lock.
 * Each change of addresses and each reset clears the guide and raises m_generation, then hands the
 * new number to the listener, so that reports carrying an older number can be dropped. The public
 * methods take the lock and pass on to the Locked ones, which expect it held.
 */
#include "server/terminal/receiverHttpServer.h"

#include "protocols/sdp/zelSdpDataUrl.h"
#include "protocols/sdp/zelSdpParser.h"
#include "protocols/sdp/zelUrlEscape.h"
#include "server/httpsvr/zelHTTPStatusTable.h"

#include <ctime>
#include <ostream>

using zel::common::utils::inetAddress;

namespace zel::terminal {

namespace {

const char* const fontOpen = "<FONT FACE=Verdana SIZE=2>";
const char* const fontClose = "</FONT>";

// The text goes in as it is, so markup such as a link works here; a caller with text from outside
// must pass it through escapeHtml first.
std::string font(const std::string& text) {
    return fontOpen + text + fontClose;
}

// Leaves the HTML and BODY elements open; writePageTail closes them, so a page calls this first
// and that last.
void writePageHead(std::ostream& out) {
    out << "<HTML>\r\n<HEAD>\r\n<TITLE>Kemro Receiver Decoder</TITLE>\r\n</HEAD>\r\n"
        << "<BODY BGCOLOR=\"#000000\" TEXT=\"#FFFFFF\" LINK=\"orange\" VLINK=\"orange\" "
           "ALINK=\"orange\">\r\n"
        << "<CENTER>" << font("Kemro Receiver Decoder") << "</CENTER>\r\n";
}

void writeNavigation(std::ostream& out) {
    out << "<TABLE ALIGN=CENTER BORDER=0 CELLSPACING=0 CELLPADDING=5>\r\n"
        << "    <TR>\r\n"
        << "        <TD ALIGN=CENTER>" << font("<A HREF=\"/\">Home</A>") << "</TD>\r\n"
        << "        <TD ALIGN=CENTER>" << font("<A HREF=\"/programGuide\">Progam Guide</A>")
        << "</TD>\r\n"
        << "    </TR>\r\n"
        << "</TABLE>\r\n";
}

void writePageTail(std::ostream& out) {
    out << "</BODY>\r\n</HTML>\r\n";
}

// Works on a copy because the addresses in the set are const. An address with port 0 is shown with
// 9875.
std::string addressText(const inetAddress& address) {
    inetAddress shown = address;
    if (shown.getPort() == 0)
        shown.setPort(receiverHttpServer::sapPort);
    return shown.toString();
}

// The value of the session-level line of that type ('s', 'i'), empty when the text has none.
std::string sessionLine(const std::string& text, char type) {
    // For type 's' the key is "s=", so "v=0\r\ns=News\r\n" gives "News". A line shorter than two
    // characters can't equal the key and is passed over.
    const std::string key = std::string(1, type) + "=";
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        // The last line may lack its newline; it then ends with the text, and at becomes size + 1,
        // which ends the loop.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        // Lines may end in CRLF or LF alone; without this the carriage return would stay in the
        // name shown.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, 2, "m=") == 0)
            break; // the media descriptions begin
        if (line.compare(0, 2, key) == 0)
            return line.substr(2);
        at = end + 1;
    }
    return std::string();
}

// 224.0.0.1 to 239.255.255.255: multicast, without the base address.
bool isListenableGroup(zelUInt32 ip) {
    return ip >= 0xE0000001u && ip <= 0xEFFFFFFFu;
}

} // namespace

// Reads the input once and appends to a separate string, so the ampersand that begins a
// replacement is not itself replaced.
std::string escapeHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::map<std::string, std::string> parseFormBody(const std::string& body) {
    std::map<std::string, std::string> pairs;
    std::size_t at = 0;
    // For "a=1&b" the passes take "a=1" and then "b", and at ends at 6, past the size of 5. An
    // empty body makes one pass with an empty pair, which is skipped.
    while (at <= body.size()) {
        std::size_t end = body.find('&', at);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(at, end - at);
        if (!pair.empty()) {
            const std::size_t equals = pair.find('=');
            // Splitting comes before unescaping, so an escaped "&" or "=" inside a value does not
            // cut it. Without "=" the whole piece is the name and the value is empty.
            const std::string name = urlUnescape(pair.substr(0, equals));
            const std::string value =
                equals == std::string::npos ? std::string() : urlUnescape(pair.substr(equals + 1));
            pairs.emplace(name, value);
        }
        at = end + 1;
    }
    return pairs;
}

// The listener receives this object as its observer while the constructor still runs; being
// declared last, it is created after the lock, the guide and the generation that its reports use.
receiverHttpServer::receiverHttpServer()
    : m_listener(std::make_unique<zel::sap::sapListenerImpl>(this)) {}

// The server closes first because a page request may still reach m_listener through
// runFormCommand.
receiverHttpServer::~receiverHttpServer() {
    // No page may be written, and no report arrive, once the members go.
    close();
    m_listener.reset();
}

int receiverHttpServer::configure(const zel::config::params& tree) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::string addresses;
    if (tree.get("/sap/listen/address", addresses)) {
        std::size_t at = 0;
        while (at <= addresses.size()) {
            std::size_t end = addresses.find(',', at);
            if (end == std::string::npos)
                end = addresses.size();
            // The result is ignored, so a bad or empty piece does not stop the ones after it. Each
            // address accepted clears the guide and saves the set again, hence the lock taken
            // above.
            addListenAddressLocked(addresses.substr(at, end - at));
            at = end + 1;
        }
    }
    std::string bind;
    if (!tree.get("bindAddress", bind)) {
        // The caller's tree is const, so the default goes into a copy that is handed on in its
        // place.
        zel::config::params withDefault(tree);
        withDefault.set("bindAddress", std::string(defaultBindAddress));
        return httpServer::configure(withDefault);
    }
    return httpServer::configure(tree);
}

zelUInt8 receiverHttpServer::handleRequest(const std::string& uri, zelHTTPMessage* request,
                                           std::ostream& body) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Commands come only from the guide's own forms: a link or an image on
    // another page cannot make a POST, and a form on another page sends its
    // own Origin.
    form pairs;
    // When one of these conditions fails, pairs stays empty and the page is still written, but no
    // command runs.
    if (request && request->isRequest() && request->getMethod() == "POST" && request->hasBody() &&
        isOwnOrigin(*request))
        pairs = parseFormBody(request->getBody());
    // Drops the query: "/programGuide?x=1" becomes "/programGuide". Without a "?" find gives npos
    // and the whole text is kept.
    const std::string path = uri.substr(0, uri.find('?'));
    if (path == "/") {
        writeHomePage(body);
        return zel::httpStatus::ok;
    }
    if (path == "/programGuide") {
        // The command runs before the page is written and under the same lock, so the page already
        // shows its effect.
        const bool failed = runFormCommand(pairs) != 0;
        writeGuidePage(body, failed);
        return zel::httpStatus::ok;
    }
    return zel::httpStatus::notFound;
}

bool receiverHttpServer::isOwnOrigin(const zelHTTPMessage& request) const {
    // A request without the header counts as the guide's own; only an Origin that is present and
    // different is refused.
    const std::string* origin = request.findValue("origin");
    if (!origin)
        return true;
    // The address really listened on is preferred, and the configured one serves when there is no
    // valid one yet.
    const inetAddress& listening =
        getListenAddress().isValid() ? getListenAddress() : getBindAddress();
    const std::string port = std::to_string(listening.getPort());
    return *origin == "http://" + listening.getHostText() + ":" + port ||
           *origin == "http://localhost:" + port ||
           (listening.getIp() == 0 && *origin == "http://127.0.0.1:" + port);
}

// At most one command runs per request, looked for in the order add, remove, reset. No known name
// gives 0, so simply opening the page reports no failure.
int receiverHttpServer::runFormCommand(const form& pairs) {
    if (const auto it = pairs.find("addSapListenAddress"); it != pairs.end())
        return addListenAddressLocked(it->second);
    if (const auto it = pairs.find("removeSapListenAddress"); it != pairs.end())
        return removeListenAddressLocked(it->second);
    if (pairs.count("resetProgramGuide")) {
        clearGuideLocked();
        m_listener->reset(m_generation);
        return 0;
    }
    return 0;
}

int receiverHttpServer::addListenAddress(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    // m_lock is not recursive, so code that already holds it must call the Locked form directly.
    return addListenAddressLocked(text);
}

int receiverHttpServer::removeListenAddress(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    return removeListenAddressLocked(text);
}

void receiverHttpServer::resetProgramGuide() {
    std::lock_guard<std::mutex> guard(m_lock);
    clearGuideLocked();
    m_listener->reset(m_generation);
}

int receiverHttpServer::addListenAddressLocked(const std::string& text) {
    if (text.empty())
        return 1;
    inetAddress address;
    if (!zel::common::utils::parseHostPort(text.c_str(), address))
        return 1;
    if (!isListenableGroup(address.getIp()))
        return 1;
    if (address.getPort() == 0)
        address.setPort(sapPort);
    m_addresses.insert(address);
    // Runs even when the address was already in the set, so adding it again also empties the
    // guide.
    listenLocked();
    return 0;
}

int receiverHttpServer::removeListenAddressLocked(const std::string& text) {
    if (text.empty())
        return 1;
    std::string full = text;
    if (full.find(':') == std::string::npos)
        full += ":" + std::to_string(sapPort);
    inetAddress address;
    if (zel::common::utils::parseHostPort(full.c_str(), address))
        m_addresses.erase(address);
    listenLocked();
    return 0;
}

// Callers change m_addresses first. Clearing must come before setAddresses, since it raises the
// generation that the listener is given with the new set.
void receiverHttpServer::listenLocked() {
    // The listener forgets what it was told when its addresses change, so
    // the guide starts again with it.
    clearGuideLocked();
    m_listener->setAddresses(m_addresses, m_generation);
    saveListenAddresses();
}

// Emptying and counting up belong together: without the new number, a report already on its way
// from before would put an old session back. If the number goes from 4 to 5, reports marked 4 are
// ignored.
void receiverHttpServer::clearGuideLocked() {
    m_guide.clear();
    ++m_generation;
}

// Joins the set with commas, the form that configure splits again. An empty set stores an empty
// text, which replaces the addresses saved before.
void receiverHttpServer::saveListenAddresses() {
    std::string text;
    for (const inetAddress& address : m_addresses) {
        if (!text.empty())
            text += ',';
        text += addressText(address);
    }
    m_settings.set("/sap/listen/address", text);
}

// The URL is decoded before the lock is taken. The search goes through the texts because the URL
// carries no key.
bool receiverHttpServer::isInProgramGuide(const std::string& url) {
    std::string text;
    if (!readSdpDataUrl(url, text))
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& listed : m_guide)
        if (listed.second.text == text)
            return true;
    return false;
}

// A length of exactly maxSdpLength is still accepted. A key already listed keeps its first text,
// and a full guide takes no new session until one is deleted or the guide is cleared.
void receiverHttpServer::onAnnouncement(const zel::sap::sapKey& key, const char* text,
                                        zelUInt32 length, zelUInt32 generation) {
    if (!text || length > maxSdpLength)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    // A report from before the last reset or address change is of a table
    // the listener has since forgotten.
    if (generation != m_generation || m_guide.size() >= maxEntries || m_guide.count(key))
        return;
    // Only a description that reads as one is listed; what is kept is the text itself.
    if (zelSdpParser::parseAny(text, length).empty())
        return;
    entry listed;
    // Copies by length, so the text needs no terminating null and stays valid after the caller's
    // buffer is gone. The two lines are picked out once here, not for each page.
    listed.text.assign(text, length);
    listed.name = sessionLine(listed.text, 's');
    listed.info = sessionLine(listed.text, 'i');
    m_guide.emplace(key, std::move(listed));
}

void receiverHttpServer::onAnnouncementDeleted(const zel::sap::sapKey& key, zelUInt32 generation) {
    std::lock_guard<std::mutex> guard(m_lock);
    // A deletion from an older generation must not remove a session listed again since; erasing a
    // key that is not there does nothing.
    if (generation == m_generation)
        m_guide.erase(key);
}

std::size_t receiverHttpServer::getEntryCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_guide.size();
}

std::vector<std::string> receiverHttpServer::getListenAddresses() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> out;
    for (const inetAddress& address : m_addresses)
        out.push_back(addressText(address));
    return out;
}

void receiverHttpServer::writeHomePage(std::ostream& out) const {
    writePageHead(out);
    writeNavigation(out);
    out << "<CENTER>" << font("Home Page") << "</CENTER>";
    writePageTail(out);
}

// Reads m_addresses and m_guide without locking, so the caller must hold m_lock. The listing and
// its reset button appear only while there is at least one listen address.
void receiverHttpServer::writeGuidePage(std::ostream& out, bool failed) const {
    writePageHead(out);
    writeNavigation(out);
    out << "<CENTER>" << font("Program Guide") << "</CENTER>" << "\r\n";
    if (failed)
        out << "<CENTER>" << font("Last command failed") << "</CENTER>" << "\r\n";

    out << "<!-- ********* Add SAP listen address form BEGIN ** -->\r\n"
        << "<FORM ACTION=\"/programGuide\" METHOD=POST>\r\n"
        << "<TABLE ALIGN=CENTER>\r\n"
        << "<TR>\r\n"
        << "    <TD>" << font("Enter SAP address:") << "</TD>\r\n"
        << "    <TD><INPUT TYPE=TEXT SIZE=20 NAME=\"addSapListenAddress\"></TD>"
        << "    <TD><INPUT TYPE=SUBMIT VALUE=\"Add SAP listen address\"></TD>"
        << "</TR>\r\n"
        << "</TABLE></FORM>\r\n"
        << "<!-- ********* Add SAP listen address form END **** -->\r\n";

    out << "<!-- ******** List of SAP addresses BEGIN ******** -->\r\n";
    if (!m_addresses.empty()) {
        out << "<TABLE ALIGN=CENTER BORDER=0 CELLSPACING=0 CELLPADDING=1>\r\n"
            << "<TR><TD COLSPAN=2>" << font("Listening on these SAP addresses") << "</TD></TR>\r\n";
        // Each address gets its own form, whose hidden field sends back the address text that
        // removeListenAddressLocked parses.
        for (const inetAddress& address : m_addresses) {
            const std::string text = escapeHtml(addressText(address));
            out << "<TR>\r\n"
                << "<FORM NAME=\"sapForm1\" ACTION=\"/programGuide\" METHOD=POST>"
                << "<TD>" << font(text) << "</TD>"
                << "<TD><INPUT TYPE=HIDDEN NAME=\"removeSapListenAddress\" VALUE=\"" << text
                << "\"><INPUT TYPE=SUBMIT VALUE=\"Remove\"></TD></FORM>\r\n"
                << "</TR>\r\n";
        }
        out << "</TABLE>\r\n";
    }
    out << "<!-- ******** List of SAP addresses BEGIN ******** -->\r\n";

    out << "<!-- ********* Program Guide Listing BEGIN ******** -->\r\n";
    if (!m_addresses.empty()) {
        const std::time_t now = std::time(nullptr);
        char when[64] = {};
        std::tm local{};
        // Fills a local structure, whereas localtime would return one shared by the whole process.
        localtime_r(&now, &local);
        std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y\n", &local);
        out << "<HR>\r\n"
            << "<TABLE ALIGN=CENTER BORDER=1 CELLSPACING=0 CELLPADDING=1>\r\n"
            << "<TR>\r\n"
            << "    <TD COLSPAN=2 ALIGN=CENTER>"
            << font(std::string("<B>Program Listing</B> as of ") + when +
                    " (<A HREF=\"/programGuide\">refresh</A>)")
            << "</TD>\r\n"
            << "</TR>\r\n"
            << "<TR>\r\n"
            << "    <TD>" << font("<B>Name</B>") << "</TD>"
            << "    <TD>" << font("<B>Description</B>") << "</TD>\r\n"
            << "</TR>\r\n";
        if (m_guide.empty()) {
            out << "<TR>\r\n"
                << "    <TD COLSPAN=2 ALIGN=CENTER>" << font("(no entries)") << "</TD>"
                << "</TR>\r\n";
        }
        for (const auto& listed : m_guide) {
            const std::string url = writeSdpDataUrl(listed.second.text);
            const std::string& name = listed.second.name;
            const std::string& info = listed.second.info;
            // Name and description are escaped before font wraps them; the other way round, the
            // font tags themselves would show as text.
            out << "<TR>\r\n"
                << "    <!-- ID=" << font(listed.first.toString()) << " -->"
                << "    <TD><A HREF=\"" << escapeHtml(url) << "\">" << font(escapeHtml(name))
                << "</A></TD>"
                << "    <TD>" << font(escapeHtml(info)) << "</TD>\r\n"
                << "</TR>\r\n";
        }
        // The button's own name is what arrives as a form pair. runFormCommand checks only that it
        // is present, so its label can change freely.
        out << "<TR>\r\n"
            << "<FORM NAME=\"resetProgramGuideForm\" ACTION=\"/programGuide\" METHOD=POST>\r\n"
            << "    <TD COLSPAN=2 ALIGN=CENTER><INPUT TYPE=SUBMIT NAME=\"resetProgramGuide\" "
               "VALUE=\"Reset program guide\"></TD>\r\n"
            << "    </FORM>\r\n"
            << "</TR>\r\n"
            << "</TABLE>\r\n";
    }
    out << "<!-- ********* Program Guide Listing END ********** -->\r\n";
    writePageTail(out);
}

} // namespace zel::terminal
