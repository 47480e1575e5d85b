#pragma once

#include "server/httpsvr/httpServer.h"
#include "server/sap/sapListener.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zel::terminal {

// The player's program guide: the HTTP server's pages "/" and
// "/programGuide", listing the sessions announced by SAP on the listen
// addresses as links that play them ("data:application/sdp;base64," URLs of
// the description each announcer sent, byte for byte: its connection address
// and time to live where it gave them, its attributes, and no line it did not
// send),
// with forms to add and remove listen addresses and to reset the guide. The
// listen addresses are kept in the server's settings, to be saved with the
// terminal configuration.
//
// The page is reached by any web page the user's browser shows, so what it
// takes from the network is bounded and escaped: form commands run only from
// a POST body whose Origin, when sent, is the guide's own; every text from an
// announcement is HTML-escaped; the guide holds at most maxEntries sessions of
// at most maxSdpLength bytes each.
//
// One lock guards the addresses and the guide, held for each whole operation
// so that a page shows one state. The listener reports on its own thread
// holding none of its locks, and calls into the listener only queue work for
// its thread, so the two never wait on each other.
class receiverHttpServer : public zel::httpsvr::httpServer,
                           public zel::sap::iSapListenerObserver {
public:
    static constexpr const char* defaultBindAddress = "127.0.0.1:22222";
    static constexpr zelUInt16 sapPort = 9875;
    static constexpr std::size_t maxEntries = zel::sap::sapListenerImpl::maxEntries;
    static constexpr std::size_t maxSdpLength = zel::sap::sapListenerImpl::maxSdpLength;

    // Starts the SAP listener, listening nowhere yet.
    receiverHttpServer();
    ~receiverHttpServer() override;

    // Adds the listen addresses of "/sap/listen/address" (comma-separated
    // host:port texts; bad ones are skipped) and configures the HTTP server
    // from "bindAddress", by default 127.0.0.1:22222: 0, or 1.
    int configure(const zel::config::params& tree) override;
    zelUInt8 handleRequest(const std::string& uri, zelHTTPMessage* request,
                           std::ostream& body) override;

    // True when the URL's SDP text is, byte for byte, the text of an entry
    // as the guide writes it into its links: the text as it was announced.
    bool isInProgramGuide(const std::string& url);

    void onAnnouncement(const zel::sap::sapKey& key, const char* text, zelUInt32 length,
                        zelUInt32 generation) override;
    void onAnnouncementDeleted(const zel::sap::sapKey& key, zelUInt32 generation) override;

    // What the guide holds now.
    std::size_t getEntryCount();
    std::vector<std::string> getListenAddresses();
    zel::sap::sapListenerImpl& getListener() { return *m_listener; }

    // Form commands, also for the top session and tools: 0, or 1 when refused.
    int addListenAddress(const std::string& text);
    int removeListenAddress(const std::string& text);
    void resetProgramGuide();

private:
    using form = std::map<std::string, std::string>;

    // Under the guide lock.
    int addListenAddressLocked(const std::string& text);
    int removeListenAddressLocked(const std::string& text);
    void clearGuideLocked();
    void listenLocked();
    void saveListenAddresses();
    int runFormCommand(const form& pairs);
    bool isOwnOrigin(const zelHTTPMessage& request) const;
    void writeHomePage(std::ostream& out) const;
    void writeGuidePage(std::ostream& out, bool failed) const;

    std::mutex m_lock;
    zel::sap::addressSet m_addresses;
    // An announced session: its text as it came, which its link carries unchanged, and the
    // name and information lines the page shows.
    struct entry {
        std::string text;
        std::string name;
        std::string info;
    };
    std::map<zel::sap::sapKey, entry> m_guide;
    zelUInt32 m_generation = 0;
    // Declared last, so that it ends before the guide it reports to goes.
    std::unique_ptr<zel::sap::sapListenerImpl> m_listener;
};

// "&amp;", "&lt;", "&gt;", "&quot;" and "&#39;" for the five characters that
// could end an element or attribute.
std::string escapeHtml(const std::string& text);
// The form pairs of a request body: "&"-separated, each "name=value", both
// URL-unescaped; a name met twice keeps its first value.
std::map<std::string, std::string> parseFormBody(const std::string& body);

} // namespace zel::terminal
