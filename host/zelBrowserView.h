#pragma once

#include <functional>
#include <memory>
#include <string>

class QWidget;

// A web view the content browser shows its pages in. The backend reports every navigation
// before it happens (the handler may cancel it), refuses every new window, and reports every
// completed navigation. navigate() asks for a navigation, which passes the same handler.
class zelBrowserView {
public:
    struct Handlers {
        // url, target frame name; return true to cancel.
        std::function<bool(const std::string&, const std::string&)> beforeNavigate;
        std::function<void(const std::string&)> navigateComplete;
    };

    virtual ~zelBrowserView() = default;
    virtual QWidget* widget() = 0;
    virtual void setHandlers(Handlers handlers) = 0;
    virtual void navigate(const std::string& url) = 0;
    // Shows a document directly (the start page), reported complete as url.
    virtual void showHtml(const std::string& html, const std::string& url) = 0;
    virtual std::string currentUrl() const = 0;
};

// The default backend: a text browser that loads pages over HTTP itself and runs no scripts.
std::unique_ptr<zelBrowserView> zelCreateTextBrowserView(QWidget* parent);
