#pragma once

#include <QWidget>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

class QPlainTextEdit;

// The log window: the control's log texts in a white-on-black box, optionally with a time
// stamp before each, and copied into a log file while that is switched on. It collects texts
// also while hidden and keeps the last 1 MiB of them.
//
// The log file is "$XDG_STATE_HOME/Kemro/kemrolog.txt" (~/.local/state without the variable)
// until another is chosen. Switching the file on appends to it; only a file newly chosen in
// the save dialog starts empty. Texts reach the file as they came, each "\n" as "\r\n".
class CKemroLogWindow : public QWidget {
public:
    explicit CKemroLogWindow(QWidget* owner, std::function<void()> onClose);
    ~CKemroLogWindow() override;

    void appendText(const std::string& text);

    // Sets the file and switches writing on or off; starts the file empty when truncate is set.
    // False when the file cannot be opened (writing is then off).
    bool setLogFile(const std::string& name, bool on, bool truncate = false);
    const std::string& logFileName() const { return m_fileName; }
    bool logFileOn() const { return m_fileOn; }
    void setTimestamps(bool on) { m_timestamps = on; }
    bool timestamps() const { return m_timestamps; }

    // The context menu's commands.
    void chooseLogFile();
    void toggleLogFile() { setLogFile(m_fileName, !m_fileOn); }

    QPlainTextEdit* edit() const { return m_edit; }
    static std::string defaultLogFile();
    static constexpr int kKeptCharacters = 1 << 20;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void write(const std::string& bytes);

    QPlainTextEdit* m_edit;
    std::function<void()> m_onClose;
    std::string m_fileName;
    bool m_fileOn = false;
    bool m_timestamps = false;
    std::FILE* m_file = nullptr;
};
