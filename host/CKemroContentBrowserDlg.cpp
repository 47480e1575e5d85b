/*
 * Couples an editable address box to a browser view and keeps the visited addresses in the
 * registry. An address entered or picked goes to the view, which calls back twice: beforeNavigate
 * may hand the URL to the player instead, and navigateComplete updates the list and saves it. The
 * combo box items are the history itself, read back through history(), and m_lastUrl decides which
 * page the first showing opens.
 */
#include "host/CKemroContentBrowserDlg.h"

#include "host/zelHostIds.h"
#include "host/zelHostRules.h"
#include "platform/registry/zelRegistry.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cstdio>

namespace {

std::string historyKey() { return std::string("Software\\") + zelHost::kCompany + "\\" + zelHost::kAppName; }

// Two digits, zero padded: slot 7 is BrowseURL07.
std::string valueName(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "BrowseURL%02d", i);
    return name;
}

// Leaves out untouched on failure. A value that does not fit the 1024-byte buffer makes the query
// fail and so counts as absent.
bool readText(HKEY key, const char* name, std::string& out)
{
    char buffer[1024];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    // The size reported for a string counts its stored terminator, so "abc" arrives as 4 bytes and
    // the loop below trims it to 3.
    out.assign(buffer, size);
    while (!out.empty() && out.back() == '\0')
        out.pop_back();
    return true;
}

void writeText(HKEY key, const char* name, const std::string& text)
{
    // The extra byte stores the terminator, which REG_SZ data is expected to include.
    RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                  static_cast<DWORD>(text.size() + 1));
}

// The start page as shown: the same document with its text colour also on the font, which the
// text browser reads where it ignores BODY's TEXT.
std::string startPageShown()
{
    std::string html = zelHostRules::startPageHtml();
    const std::string font = "<FONT FACE=\"Verdana\" SIZE=\"2\"";
    // The searched text stops before the tag's closing bracket, so the colour lands inside the tag
    // as one more attribute. Only the first such tag is changed; without a match the page is
    // returned as it is.
    const std::size_t at = html.find(font);
    if (at != std::string::npos)
        html.insert(at + font.size(), " COLOR=\"#FFFFFF\"");
    return html;
}

} // namespace

CKemroContentBrowserDlg::CKemroContentBrowserDlg(QWidget* owner,
                                                 std::function<void(const std::string&)> openUrl,
                                                 std::function<void()> onClose)
    : QWidget(owner, Qt::Tool), m_openUrl(std::move(openUrl)), m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("ContentBrowser"));
    setWindowTitle(QStringLiteral("Content browser"));
    setMinimumSize(200, 100);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(3);
    m_address = new QComboBox(this);
    m_address->setObjectName(QStringLiteral("Address"));
    m_address->setEditable(true);
    // Pressing Enter must not add the typed text by itself: navigateComplete decides what enters
    // the list.
    m_address->setInsertPolicy(QComboBox::NoInsert);
    // Matches the ten registry slots that loadHistory and saveHistory walk through.
    m_address->setMaxCount(10);
    layout->addWidget(m_address);
    m_view = zelCreateTextBrowserView(this);
    layout->addWidget(m_view->widget(), 1);
    m_view->setHandlers({[this](const std::string& url, const std::string& target) {
                             return beforeNavigate(url, target);
                         },
                         [this](const std::string& url) { navigateComplete(url); }});
    connect(m_address->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        const std::string text = m_address->currentText().toStdString();
        if (text.empty())
            goToStartPage();
        else
            navigate(text);
    });
    connect(m_address, &QComboBox::activated, this, [this](int index) {
        if (!m_updatingList && index >= 0)
            navigate(m_address->itemText(index).toStdString());
    });
    resize(400, 200);
    loadHistory();
}

// The address box is a child widget, deleted by the QWidget base only after this class's members
// are gone, so its connections are cut first.
CKemroContentBrowserDlg::~CKemroContentBrowserDlg()
{
    // Nothing reaches this window while its parts go.
    m_address->disconnect(this);
    // The line edit is a sender of its own, not covered by disconnecting the combo box.
    m_address->lineEdit()->disconnect(this);
    m_view->setHandlers({});
    m_view.reset();
}

void CKemroContentBrowserDlg::navigate(const std::string& url) { m_view->navigate(url); }

void CKemroContentBrowserDlg::goToStartPage() { m_view->showHtml(startPageShown(), zelHostRules::startPageUrl()); }

void CKemroContentBrowserDlg::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_navigated)
        return;
    // Hiding and showing the window again keeps the page it has.
    m_navigated = true;
    if (m_lastUrl.empty())
        goToStartPage();
    else
        navigate(m_lastUrl);
}

// Returns true when the rule claims the navigation, even if no m_openUrl is set. The player gets
// rule.url, which the rule supplies, rather than the url passed in.
bool CKemroContentBrowserDlg::beforeNavigate(const std::string& url, const std::string& target)
{
    const zelHostRules::Navigation rule = zelHostRules::navigationRule(url, target);
    if (!rule.intercept)
        return false;
    if (m_openUrl)
        m_openUrl(rule.url);
    return true;
}

void CKemroContentBrowserDlg::navigateComplete(const std::string& url)
{
    // The start page never enters the history or m_lastUrl.
    if (url != m_address->currentText().toStdString() && url != zelHostRules::startPageUrl()) {
        m_lastUrl = url;
        std::vector<std::string> list = history();
        zelHostRules::addToHistory(list, url);
        m_updatingList = true;
        m_address->clear();
        for (const std::string& entry : list)
            m_address->addItem(QString::fromStdString(entry));
        // Filling an empty combo box selects its first item. Clearing the selection also clears
        // the edit text, so the URL has to be set afterwards.
        m_address->setCurrentIndex(-1);
        m_address->setEditText(QString::fromStdString(url));
        m_updatingList = false;
    }
    saveHistory();
}

std::vector<std::string> CKemroContentBrowserDlg::history() const
{
    std::vector<std::string> list;
    for (int i = 0; i < m_address->count(); ++i)
        list.push_back(m_address->itemText(i).toStdString());
    return list;
}

// Creates the key if it does not exist yet; then no value is found, the list stays empty and the
// first showing opens the start page.
void CKemroContentBrowserDlg::loadHistory()
{
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, historyKey().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    m_lastUrl.clear();
    readText(key, "LastBrowseURL", m_lastUrl);
    m_updatingList = true;
    for (int i = 0; i < 10; ++i) {
        std::string entry;
        if (readText(key, valueName(i).c_str(), entry))
            m_address->addItem(QString::fromStdString(entry));
    }
    // Leaves the address box blank instead of showing the first entry loaded.
    m_address->setCurrentIndex(-1);
    m_updatingList = false;
    RegCloseKey(key);
}

void CKemroContentBrowserDlg::saveHistory()
{
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, historyKey().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    writeText(key, "LastBrowseURL", m_lastUrl);
    for (int i = 0; i < 10; ++i) {
        // Deleting each slot first removes leftovers when the list is short: with 3 entries, slots
        // 03 to 09 end up absent.
        RegDeleteValue(key, valueName(i).c_str());
        if (i < m_address->count())
            writeText(key, valueName(i).c_str(), m_address->itemText(i).toStdString());
    }
    RegCloseKey(key);
}

// The window does not close itself: the event is refused and the owner's callback decides what
// happens. Escape takes the same path in keyPressEvent.
void CKemroContentBrowserDlg::closeEvent(QCloseEvent* event)
{
    event->ignore();
    if (m_onClose)
        m_onClose();
}

void CKemroContentBrowserDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (m_onClose)
            m_onClose();
        return;
    }
    QWidget::keyPressEvent(event);
}
