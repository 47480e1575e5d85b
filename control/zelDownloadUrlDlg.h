#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

// The dialog of the open-file, open-URL and download-URL commands: a prompt, an editable list of
// the last ten entries, "Save permanent copy" and "Browse..." as the command wants, OK (the
// default), Cancel and "Clear history".
//
// The history lies directly in HKEY_CURRENT_USER "SOFTWARE\Kemro\Kemro Lumora Player" as REG_SZ
// values named from the prefix and the position ("OpenURL00" the newest to "OpenURL09"), loaded
// in the store's enumeration order. OK saves it with the entry first; "Clear history" saves it
// empty at once, whatever the dialog's end.
class zelDownloadUrlDlg : public QDialog {
public:
    static constexpr const char* kHistoryKey = "SOFTWARE\\Kemro\\Kemro Lumora Player";
    static constexpr int kHistorySize = 10;
    static constexpr int kMaxText = 1024;

    zelDownloadUrlDlg(QWidget* parent, const QString& caption, const QString& prompt,
                      const QString& historyPrefix, const QString& initialText,
                      bool showPermanentCopy, bool showBrowse);
    ~zelDownloadUrlDlg() override;

    // After OK: the entry and the state of "Save permanent copy".
    QString resultText() const { return m_result; }
    bool permanentCopy() const { return m_permanent; }

    QComboBox* combo() const { return m_combo; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* browseButton() const { return m_browse; }
    QPushButton* clearButton() const { return m_clear; }
    QCheckBox* permanentBox() const { return m_permanentBox; }

private:
    void loadHistory();
    void saveHistory();
    void onOk();
    void onBrowse();
    void onClearHistory();

    QString m_prefix;
    QString m_initial;
    QString m_result;
    bool m_permanent = false;
    QLabel* m_prompt = nullptr;
    QComboBox* m_combo = nullptr;
    QCheckBox* m_permanentBox = nullptr;
    QPushButton* m_browse = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_clear = nullptr;
};
