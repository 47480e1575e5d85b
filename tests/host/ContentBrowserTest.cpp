/*
 * Drives the browser dialog through its Qt widgets and judges each action from two sides: the URLs
 * handed to the play callback and the paths that reached a local HTTP server. A link that plays
 * must show up only on the first side, a page load only on the second. Server and dialog share one
 * thread, so a request is answered only while events are processed, which is why page loads are
 * followed by a wait. The history checks read the registry values directly and then build a second
 * dialog on them.
 */
#include "host/CKemroContentBrowserDlg.h"
#include "host/zelHostRules.h"
#include "platform/registry/zelRegistry.h"
#include "tests/host/HostTestApp.h"

#include <QComboBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBrowser>

#include <map>
#include <memory>

// The content browser against a small HTTP server on 127.0.0.1: links that are presentations
// go to the player and the page stays, others load; the history follows completed pages.

namespace {

// Answers every GET with a page that links to the cases, and writes down the paths asked for.
class PageServer {
public:
    PageServer()
    {
        hostTest::app();
        // Port 0 lets the system pick a free port, which url() reads back, so addresses differ
        // from run to run.
        EXPECT_TRUE(m_server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request can arrive in several pieces, so the bytes are gathered per socket
                    // and nothing is answered before the blank line that ends the headers.
                    m_buffer[socket] += socket->readAll();
                    const QByteArray request = m_buffer[socket];
                    if (!request.contains("\r\n\r\n"))
                        return;
                    // "GET /a.mp4?x=1 HTTP/1.1" splits at the spaces into three parts, and part 1
                    // is the path with its query.
                    const QByteArray path = request.split(' ').value(1);
                    paths.push_back(path.toStdString());
                    const QByteArray body =
                        "<html><body><p>page " + path +
                        "</p><a href=\"/a.MP4\">upper</a> <a href=\"/a.mp4?x=1\">query</a>"
                        " <a href=\"javascript:play('rtsp://h/s')\">script</a>"
                        " <a href=\"/p?u=data:x\">data in query</a>"
                        " <a href=\"data:application/sdp;base64,dj0w\">session</a>"
                        " <a href=\"/new\" target=\"_blank\">new window</a></body></html>";
                    socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    // Closes only after the pending reply has been written out.
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                    m_buffer.erase(socket);
                    // The socket is still emitting its signal here, so it can't be deleted on the
                    // spot.
                    socket->deleteLater();
                });
            }
        });
    }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_server.serverPort()) + path;
    }
    std::vector<std::string> paths;

private:
    // Before the server: the sockets still open when the server goes are its children, and
    // each one's disconnection on its way out takes its entry out of the map.
    std::map<QTcpSocket*, QByteArray> m_buffer;
    QTcpServer m_server;
};

// The play callback captures this object, so a Browser must stay where it was built. The text
// widget belongs to the dialog and lives no longer than it.
struct Browser {
    Browser()
    {
        hostTest::app();
        dialog = std::make_unique<CKemroContentBrowserDlg>(
            nullptr, [this](const std::string& url) { opened.push_back(url); }, nullptr);
        text = dialog->findChild<QTextBrowser*>("Browser");
    }
    bool load(const std::string& url)
    {
        dialog->navigate(url);
        // The address is compared as exact text, so pass it in the form the view reports. False
        // means the wait ran out.
        return hostTest::waitUntil([&] { return dialog->view()->currentUrl() == url; });
    }
    // Sends the href unresolved: turning "/a.MP4" into a full address is left to the dialog.
    void click(const std::string& href) { emit text->anchorClicked(QUrl(QString::fromStdString(href))); }

    std::unique_ptr<CKemroContentBrowserDlg> dialog;
    QTextBrowser* text = nullptr;
    std::vector<std::string> opened;
};

// Failures come back as marker texts, so a failed comparison shows whether the key or the value
// was absent.
std::string readHistory(const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Kemro\\Kemro Lumora Player", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<no key>";
    char buffer[1024];
    DWORD size = sizeof buffer;
    const LONG result = RegQueryValueEx(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        return "<missing>";
    // The size counts the closing zero: "abc" is stored as 4 bytes and gives 3 characters. An
    // empty value of size 0 must not wrap around.
    return std::string(buffer, size > 0 ? size - 1 : 0);
}

} // namespace

TEST(ContentBrowser, FirstShowingDrawsTheStartPageWhiteOnBlack)
{
    Browser b;
    b.dialog->show();
    EXPECT_EQ(b.dialog->view()->currentUrl(), zelHostRules::startPageUrl());
    const QString html = b.text->toHtml();
    EXPECT_TRUE(b.text->toPlainText().contains("Enter server address above"));
    EXPECT_TRUE(html.contains("#000000", Qt::CaseInsensitive));
    EXPECT_TRUE(html.contains("#ffffff", Qt::CaseInsensitive));
    // The start page is never history.
    EXPECT_TRUE(b.dialog->lastUrl().empty());
    // Holds only if the registry has no history when the dialog is built, as the constructor loads
    // it.
    EXPECT_EQ(b.dialog->addressBox()->count(), 0);
}

TEST(ContentBrowser, PlaysPresentationLinksAndLoadsPages)
{
    PageServer server;
    Browser b;
    const std::string start = server.url("/index.html");
    ASSERT_TRUE(b.load(start));
    struct Case {
        const char* href;
        const char* played; // empty: the page loads
        const char* loaded;
    };
    // The extension matches in any letter case, but a query after it makes the link a page, and
    // "data:" counts only at the start of a link.
    const Case cases[] = {
        {"/a.MP4", "/a.MP4", ""},
        {"javascript:play('rtsp://h/s')", "rtsp://h/s", ""},
        {"data:application/sdp;base64,dj0w", "data:application/sdp;base64,dj0w", ""},
        {"/a.mp4?x=1", "", "/a.mp4?x=1"},
        {"/p?u=data:x", "", "/p?u=data:x"},
    };
    for (const Case& c : cases) {
        b.opened.clear();
        const std::size_t asked = server.paths.size();
        b.click(c.href);
        if (*c.played) {
            // Checked without a wait: the callback has to run within the click itself.
            ASSERT_EQ(b.opened.size(), 1u) << c.href;
            const std::string played = c.played[0] == '/' ? server.url(c.played) : c.played;
            EXPECT_EQ(b.opened[0], played);
            // Leaves time for a mistaken page request to reach the server before the count is
            // compared.
            hostTest::spin(100);
            EXPECT_EQ(server.paths.size(), asked) << c.href;
        } else {
            EXPECT_TRUE(b.opened.empty()) << c.href;
            ASSERT_TRUE(hostTest::waitUntil([&] { return server.paths.size() > asked; })) << c.href;
            EXPECT_EQ(server.paths.back(), c.loaded);
            // The server notes the path before it replies, so the dialog needs a wait of its own
            // to finish the page.
            EXPECT_TRUE(hostTest::waitUntil([&] { return b.dialog->view()->currentUrl() == server.url(c.loaded); }));
            ASSERT_TRUE(b.load(start));
        }
    }
    // A link for a new window opens none: it loads here like any page.
    const auto windows = QApplication::topLevelWidgets().size();
    const std::size_t asked = server.paths.size();
    b.click("/new");
    ASSERT_TRUE(hostTest::waitUntil([&] { return server.paths.size() > asked; }));
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);
}

TEST(ContentBrowser, KeepsTheTenNewestPagesAndTheLastInTheRegistry)
{
    PageServer server;
    {
        Browser b;
        // Eleven pages, /p0 to /p10, are one more than the list holds, so /p0 drops out and entry
        // n is /p(10 - n): entry 9 is /p1.
        for (int i = 0; i < 11; ++i)
            ASSERT_TRUE(b.load(server.url("/p" + std::to_string(i))));
        EXPECT_EQ(b.dialog->addressBox()->count(), 10);
        EXPECT_EQ(readHistory("BrowseURL00"), server.url("/p10"));
        EXPECT_EQ(readHistory("BrowseURL09"), server.url("/p1"));
        EXPECT_EQ(readHistory("LastBrowseURL"), server.url("/p10"));
    }
    // The next start loads the history and shows the last page first; a choice from the list
    // navigates.
    Browser again;
    EXPECT_EQ(again.dialog->addressBox()->count(), 10);
    again.dialog->show();
    EXPECT_TRUE(hostTest::waitUntil([&] { return again.dialog->view()->currentUrl() == server.url("/p10"); }));
    const std::size_t asked = server.paths.size();
    // Row 3 is /p7, as 10 - 3 = 7. Emitting the signal doesn't move the box's current row, so the
    // dialog has to use the index it is passed.
    emit again.dialog->addressBox()->activated(3);
    EXPECT_TRUE(hostTest::waitUntil([&] { return server.paths.size() > asked; }));
    EXPECT_EQ(server.paths.back(), "/p7");
}
