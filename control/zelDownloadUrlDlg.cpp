/*
 * Shows a dialog for a file name or URL and keeps its recent entries in the registry. The
 * constructor builds the widgets and fills the combo box from the stored values; from then on the
 * combo box itself is the working copy of the history. Saving deletes the stored values of the
 * prefix and writes the list back, numbered by position. OK takes the entry, saves and closes,
 * while clearing saves an empty list and leaves the dialog open.
 */
#include "control/zelDownloadUrlDlg.h"

#include "control/zelControlDialogs.h"
#include "platform/registry/zelRegistry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>
#include <vector>

namespace {

// A REG_SZ value of the history: its name and text.
struct HistoryValue {
    std::string name;
    std::string text;
};

// The REG_SZ values whose names start with the prefix (case sensitive), in enumeration order.
// A value that cannot be read (a name over 255 characters, data over 1024 bytes) ends the list.
std::vector<HistoryValue> historyValues(HKEY key, const std::string& prefix)
{
    std::vector<HistoryValue> values;
    for (DWORD index = 0;; ++index) {
        char name[256];
        // nameSize and size carry the buffer's capacity in and the used length out, so both are
        // set anew on each turn.
        DWORD nameSize = sizeof name;
        DWORD type = 0;
        BYTE data[zelDownloadUrlDlg::kMaxText];
        DWORD size = sizeof data;
        if (RegEnumValue(key, index, name, &nameSize, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        if (type != REG_SZ || std::string(name).compare(0, prefix.size(), prefix) != 0)
            continue;
        // The stored size may include the terminating zero. One is dropped here, and c_str() below
        // cuts the text at the first zero still inside.
        std::string text(reinterpret_cast<const char*>(data), size);
        if (!text.empty() && text.back() == '\0')
            text.pop_back();
        values.push_back({name, text.c_str()});
    }
    return values;
}

QPushButton* button(const QString& text, const char* id, QWidget* parent)
{
    auto* made = new QPushButton(text, parent);
    made->setObjectName(QString::fromLatin1(id));
    // Buttons in a QDialog are auto-default unless told otherwise, and a focused one would then
    // take Enter away from OK.
    made->setAutoDefault(false);
    return made;
}

} // namespace

zelDownloadUrlDlg::zelDownloadUrlDlg(QWidget* parent, const QString& caption, const QString& prompt,
                                     const QString& historyPrefix, const QString& initialText,
                                     bool showPermanentCopy, bool showBrowse)
    : QDialog(parent), m_prefix(historyPrefix), m_initial(initialText)
{
    setWindowTitle(caption);
    setModal(true);
    m_prompt = new QLabel(prompt, this);
    m_prompt->setObjectName(QStringLiteral("1002"));
    m_combo = new QComboBox(this);
    m_combo->setObjectName(QStringLiteral("1016"));
    m_combo->setEditable(true);
    // Keeps Qt from adding the typed text to the list by itself; saveHistory decides on place and
    // number.
    m_combo->setInsertPolicy(QComboBox::NoInsert);
    m_combo->setMinimumContentsLength(48);
    m_combo->lineEdit()->setMaxLength(kMaxText);
    m_prompt->setBuddy(m_combo);
    m_permanentBox = new QCheckBox(QStringLiteral("Save permanent copy"), this);
    m_permanentBox->setObjectName(QStringLiteral("1017"));
    m_browse = button(QStringLiteral("Browse..."), "1018", this);
    m_ok = button(QStringLiteral("OK"), "1", this);
    m_ok->setDefault(true);
    m_cancel = button(QStringLiteral("Cancel"), "2", this);
    m_clear = button(QStringLiteral("Clear history"), "1021", this);
    m_permanentBox->setVisible(showPermanentCopy);
    m_browse->setVisible(showBrowse);

    auto* options = new QHBoxLayout;
    options->addWidget(m_permanentBox);
    options->addStretch();
    options->addWidget(m_browse);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    buttons->addWidget(m_clear);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_prompt);
    layout->addWidget(m_combo);
    layout->addLayout(options);
    layout->addLayout(buttons);

    connect(m_ok, &QPushButton::clicked, this, [this] { onOk(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_browse, &QPushButton::clicked, this, [this] { onBrowse(); });
    connect(m_clear, &QPushButton::clicked, this, [this] { onClearHistory(); });

    loadHistory();
    // The first stored entry wins over the initial text, which appears only when the history is
    // empty.
    if (m_combo->count() > 0)
        m_combo->setCurrentIndex(0);
    else
        m_combo->setEditText(m_initial);
    m_combo->setFocus();
}

zelDownloadUrlDlg::~zelDownloadUrlDlg() = default;

void zelDownloadUrlDlg::loadHistory()
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kHistoryKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    for (const HistoryValue& value : historyValues(key, m_prefix.toStdString()))
        m_combo->addItem(QString::fromStdString(value.text));
    RegCloseKey(key);
}

void zelDownloadUrlDlg::saveHistory()
{
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kHistoryKey, 0, nullptr, 0,
                       KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &key,
                       nullptr) != ERROR_SUCCESS)
        return;
    const std::string prefix = m_prefix.toStdString();
    // Every value of the prefix goes; the enumeration starts again after each deletion.
    for (;;) {
        const std::vector<HistoryValue> values = historyValues(key, prefix);
        // A failed deletion must end the loop, since the same value would be found first again.
        if (values.empty() || RegDeleteValue(key, values.front().name.c_str()) != ERROR_SUCCESS)
            break;
    }
    // Taken before the list changes, because removing items can change the current text.
    const QString text = m_combo->currentText().left(kMaxText);
    if (!text.isEmpty()) {
        // An entry that differs only in case is replaced by the new spelling: "Movie.mp4" takes
        // the place of "movie.mp4" and moves to the top.
        const int same = m_combo->findText(text, Qt::MatchFixedString); // ignores case
        if (same >= 0) {
            m_combo->removeItem(same);
        } else {
            // Makes room for one: of ten entries the last goes, and the new one brings the count
            // back to ten.
            while (m_combo->count() > kHistorySize - 1)
                m_combo->removeItem(m_combo->count() - 1);
        }
        m_combo->insertItem(0, text);
        m_combo->setCurrentIndex(0);
    }
    // Position 0 of prefix "OpenURL" is written as "OpenURL00". The deletion above keeps a shorter
    // list from leaving older, higher numbers behind.
    for (int i = 0; i < m_combo->count(); ++i) {
        char name[300];
        std::snprintf(name, sizeof name, "%s%02d", prefix.c_str(), i);
        const std::string item = m_combo->itemText(i).toStdString();
        // The size of a REG_SZ value counts the terminating zero, hence the added 1.
        RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(item.c_str()),
                      static_cast<DWORD>(item.size() + 1));
    }
    RegCloseKey(key);
}

// The result is stored before saveHistory rearranges the list, and accept() comes last, so the
// getters are ready when the dialog ends.
void zelDownloadUrlDlg::onOk()
{
    m_result = m_combo->currentText().left(kMaxText);
    m_permanent = m_permanentBox->isChecked();
    saveHistory();
    accept();
}

void zelDownloadUrlDlg::onBrowse()
{
    std::unique_ptr<QFileDialog> dialog = zelControlDialogs::makeOpenDialog(this);
    if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        m_combo->setEditText(dialog->selectedFiles().front());
    // OK becomes the default again, so that Enter confirms the entry just picked.
    m_browse->setDefault(false);
    m_ok->setDefault(true);
}

void zelDownloadUrlDlg::onClearHistory()
{
    // The order matters: saveHistory runs while list and edit field are both empty, so it writes
    // no values. Putting the initial text back earlier would save it as an entry.
    m_combo->clear();
    m_combo->clearEditText();
    saveHistory();
    m_combo->setFocus();
    m_combo->setEditText(m_initial);
    m_combo->lineEdit()->end(false);
}
