#pragma once

#include "host/zelBrowserView.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;

// The content browser: an address box with a history above a web view. Navigations to
// presentations (see zelHostRules::navigationRule) are not shown but opened in the player; the
// history (the last URL and ten addresses, newest first) lives in the program's registry key.
class CKemroContentBrowserDlg : public QWidget {
public:
    CKemroContentBrowserDlg(QWidget* owner, std::function<void(const std::string&)> openUrl,
                            std::function<void()> onClose);
    ~CKemroContentBrowserDlg() override;

    void navigate(const std::string& url);
    // The first showing navigates to the last URL or the start page.
    void showEvent(QShowEvent* event) override;

    QComboBox* addressBox() const { return m_address; }
    zelBrowserView* view() const { return m_view.get(); }
    const std::string& lastUrl() const { return m_lastUrl; }
    std::vector<std::string> history() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool beforeNavigate(const std::string& url, const std::string& target);
    void navigateComplete(const std::string& url);
    void loadHistory();
    void saveHistory();
    void goToStartPage();

    std::function<void(const std::string&)> m_openUrl;
    std::function<void()> m_onClose;
    QComboBox* m_address;
    std::unique_ptr<zelBrowserView> m_view;
    std::string m_lastUrl;
    bool m_navigated = false;
    bool m_updatingList = false;
};
