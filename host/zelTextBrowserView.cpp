/*
 * Shows pages in a text browser from documents fetched over the network. A clicked link and a
 * request from outside both go through navigate(), where a handler may cancel them before anything
 * is fetched. The finished reply then sets the page, the base for relative links and the current
 * address, and reports completion. showHtml() takes the same last step for a document given as
 * text.
 */
#include "host/zelBrowserView.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>

namespace {

// 8 << 20 is 8,388,608 bytes.
constexpr qint64 kMaxPageBytes = 8 << 20;

// QTextBrowser shows pages; QNetworkAccessManager fetches them. Links are not followed by the
// browser itself: each click becomes a navigation that the handler sees first.
class zelTextBrowserView : public zelBrowserView {
public:
    explicit zelTextBrowserView(QWidget* parent) : m_browser(new QTextBrowser(parent))
    {
        m_browser->setObjectName(QStringLiteral("Browser"));
        m_browser->setOpenLinks(false);
        m_browser->setOpenExternalLinks(false);
        QObject::connect(m_browser, &QTextBrowser::anchorClicked, m_browser, [this](const QUrl& link) {
            const QUrl target = m_base.isValid() ? m_base.resolved(link) : link;
            navigate(target.toString().toStdString());
        });
    }

    ~zelTextBrowserView() override
    {
        // The finished handler uses this object's members, so a running reply is ended while they
        // still exist.
        if (m_reply)
            m_reply->abort();
        if (m_browser)
            m_browser->disconnect();
        // The parent widget may have deleted the browser already; the QPointer is then null and
        // the delete does nothing.
        delete m_browser.data();
    }

    QWidget* widget() override { return m_browser; }
    void setHandlers(Handlers handlers) override { m_handlers = std::move(handlers); }
    std::string currentUrl() const override { return m_current; }

    void navigate(const std::string& url) override
    {
        // A true result cancels the navigation and leaves the page and the current address as they
        // were.
        if (m_handlers.beforeNavigate && m_handlers.beforeNavigate(url, std::string()))
            return;
        const QUrl target(QString::fromStdString(url));
        const QString scheme = target.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
            scheme != QLatin1String("file")) {
            // Scripts do not run here; other schemes have nothing to show.
            return;
        }
        // The old reply ends with OperationCanceledError, which the finished handler drops, so its
        // page cannot replace the new one.
        if (m_reply)
            m_reply->abort();
        QNetworkRequest request(target);
        // Redirects are followed, but not from https to http.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply* reply = m_network.get(request);
        m_reply = reply;
        // A page over the limit ends as a cancelled one: the page on show stays and no completion
        // is reported.
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 got, qint64) {
            if (got > kMaxPageBytes)
                reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::finished, m_browser, [this, reply] {
            // The reply is still emitting its signal here, so it must not be deleted at once.
            reply->deleteLater();
            // A newer navigation may have put its own reply here; that one stays.
            if (m_reply == reply)
                m_reply = nullptr;
            if (reply->error() == QNetworkReply::OperationCanceledError)
                return;
            // This is the address after redirects, so relative links resolve against where the
            // page really came from.
            const QUrl finalUrl = reply->url();
            const QByteArray body = reply->readAll();
            m_base = finalUrl;
            // An error reply with a body, such as a server's own 404 page, is shown as it is; the
            // error text stands in only for an empty body.
            if (reply->error() != QNetworkReply::NoError && body.isEmpty())
                m_browser->setHtml(QStringLiteral("<p>") + reply->errorString().toHtmlEscaped() +
                                   QStringLiteral("</p>"));
            else
                m_browser->setHtml(QString::fromUtf8(body));
            complete(finalUrl.toString().toStdString());
        });
    }

    void showHtml(const std::string& html, const std::string& url) override
    {
        m_base = QUrl();
        m_browser->setHtml(QString::fromStdString(html));
        complete(url);
    }

private:
    void complete(const std::string& url)
    {
        m_current = url;
        if (m_handlers.navigateComplete)
            m_handlers.navigateComplete(url);
    }

    QPointer<QTextBrowser> m_browser;
    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
    QUrl m_base;
    Handlers m_handlers;
    std::string m_current;
};

} // namespace

std::unique_ptr<zelBrowserView> zelCreateTextBrowserView(QWidget* parent)
{
    return std::make_unique<zelTextBrowserView>(parent);
}
