/*
 * Shows log texts in an editor box and mirrors them to a file when one is open. appendText is the
 * way in: it adds to the box, hands the bytes to write and then trims the oldest characters.
 * setLogFile is the one place that opens a file, and the menu commands go through it, so m_fileOn
 * and m_file change together. Closing the window is left to the owner's callback.
 */
#include "host/CKemroLogWindow.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <cstdlib>

namespace {

// Each "\n" gets a "\r" before it, so "a\nb" becomes "a\r\nb". The reserve leaves room for one
// line end in every eight bytes before the string must grow.
std::string withCrLf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

} // namespace

CKemroLogWindow::CKemroLogWindow(QWidget* owner, std::function<void()> onClose)
    : QWidget(owner, Qt::Tool), m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("LogWindow"));
    setWindowTitle(QStringLiteral("Log"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName(QStringLiteral("LogText"));
    m_edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    // With this policy the editor leaves the context menu to its parent, which brings the request
    // to contextMenuEvent below.
    m_edit->setContextMenuPolicy(Qt::NoContextMenu);
    QPalette colours = m_edit->palette();
    colours.setColor(QPalette::Base, Qt::black);
    colours.setColor(QPalette::Text, Qt::white);
    m_edit->setPalette(colours);
    QFont font(QStringLiteral("Verdana"));
    font.setPointSize(8);
    m_edit->setFont(font);
    layout->addWidget(m_edit);
    resize(400, 200);
    // Just the name is set; no file is opened or created until setLogFile is called with writing
    // on.
    m_fileName = defaultLogFile();
}

CKemroLogWindow::~CKemroLogWindow()
{
    if (m_file)
        std::fclose(m_file);
}

// A relative or empty XDG_STATE_HOME is passed over in favour of HOME, and /tmp serves when
// neither is usable. The folder may not exist yet; setLogFile makes it.
std::string CKemroLogWindow::defaultLogFile()
{
    std::string folder;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        folder = state;
    else if (const char* home = std::getenv("HOME"); home && *home)
        folder = std::string(home) + "/.local/state";
    else
        folder = "/tmp";
    return folder + "/Kemro/kemrolog.txt";
}

// The old file is closed before anything else, so after a failure no file is open and write does
// nothing. The new name is kept even then, which lets toggleLogFile try it again. That method
// passes m_fileName itself, and assigning a string to itself leaves it unchanged.
bool CKemroLogWindow::setLogFile(const std::string& name, bool on, bool truncate)
{
    m_fileName = name;
    m_fileOn = on;
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    // Switching off, or having no name, counts as success: there was nothing to open.
    if (name.empty() || !on) {
        m_fileOn = false;
        return true;
    }
    if (name == defaultLogFile()) {
        // The default's folder is ours to make.
        const std::size_t slash = name.find_last_of('/');
        std::string folder = name.substr(0, slash);
        // Makes each parent in turn, for "/home/u/.local" first "/home", then "/home/u"; starting
        // at 1 skips the root slash. Results are ignored because existing folders make mkdir fail
        // too, and a real failure shows up in fopen. Folders made here are open to their owner
        // alone.
        for (std::size_t at = 1; (at = folder.find('/', at)) != std::string::npos; ++at)
            ::mkdir(folder.substr(0, at).c_str(), 0700);
        ::mkdir(folder.c_str(), 0700);
    }
    m_file = std::fopen(name.c_str(), truncate ? "wb" : "ab");
    if (!m_file) {
        m_fileOn = false;
        return false;
    }
    return true;
}

void CKemroLogWindow::write(const std::string& bytes)
{
    if (!m_file)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), m_file);
    // Flushed after every piece so that the texts so far have left the program's buffer if it ends
    // abruptly.
    std::fflush(m_file);
}

void CKemroLogWindow::appendText(const std::string& text)
{
    const std::string converted = withCrLf(text);
    // This is a copy of the editor's cursor, so text goes in at the end wherever the user had
    // clicked or selected.
    QTextCursor cursor = m_edit->textCursor();
    cursor.movePosition(QTextCursor::End);
    // One stamp is written per call, not per line: a text of three lines gets a single stamp
    // before the first.
    if (m_timestamps) {
        const QString stamp = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
        cursor.insertText(stamp + QLatin1Char(' '));
        write(stamp.toStdString() + " ");
    }
    // The box shows lines; the file keeps the carriage returns.
    cursor.insertText(QString::fromStdString(text));
    write(converted);
    QTextDocument* document = m_edit->document();
    // Trimming counts characters, not lines, so the first line kept may be cut in the middle. With
    // 1048600 characters the first 24 go.
    const int excess = document->characterCount() - kKeptCharacters;
    if (excess > 0) {
        QTextCursor head(document);
        // The new cursor's anchor stays at 0, so moving its position to the excess selects exactly
        // the oldest characters.
        head.setPosition(excess, QTextCursor::KeepAnchor);
        head.removeSelectedText();
    }
    // Replaces the user's cursor and any selection, and scrolls to the newest text.
    m_edit->setTextCursor(cursor);
    m_edit->ensureCursorVisible();
}

void CKemroLogWindow::chooseLogFile()
{
    QFileDialog dialog(this, QStringLiteral("Save log file as..."), QString::fromStdString(m_fileName),
                       QStringLiteral("Text files (*.txt)"));
    dialog.setObjectName(QStringLiteral("SaveLogDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.selectFile(QString::fromStdString(m_fileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // Accepting switches writing on even if it was off, and empties an existing file of that name.
    // Cancelling returns above with everything as it was.
    setLogFile(dialog.selectedFiles().front().toStdString(), true, true);
}

void CKemroLogWindow::contextMenuEvent(QContextMenuEvent* event)
{
    activateWindow();
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("LogContextMenu"));
    QAction* choose = menu.addAction(QStringLiteral("Set Log Filename"));
    QAction* enable = menu.addAction(QStringLiteral("Enable Log File"));
    enable->setCheckable(true);
    enable->setChecked(m_fileOn);
    QAction* stamps = menu.addAction(QStringLiteral("Log Timestamps"));
    stamps->setCheckable(true);
    stamps->setChecked(m_timestamps);
    // Blocks until the menu closes and returns null when it is dismissed, which matches none of
    // the actions. The check marks merely display the state; the branches below change it.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == choose)
        chooseLogFile();
    else if (chosen == enable)
        toggleLogFile();
    else if (chosen == stamps)
        m_timestamps = !m_timestamps;
}

// The event is refused so that Qt does not close the window itself; what happens next is up to the
// callback.
void CKemroLogWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
    if (m_onClose)
        m_onClose();
}

void CKemroLogWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (m_onClose)
            m_onClose();
        return;
    }
    QWidget::keyPressEvent(event);
}
