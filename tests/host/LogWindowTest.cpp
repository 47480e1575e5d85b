/*
 * Feeds a log window directly and compares its two outputs: the text box, which gets each text
 * with plain line feeds, and the file, which gets CR LF and only while logging is on. The file is
 * read back while the window still has it open, so the tests also hold appendText() to passing its
 * text on at once. Each test calls hostTest::app() first, because widgets need a QApplication and
 * the default file name depends on the XDG folders it sets.
 */
#include "host/CKemroLogWindow.h"
#include "tests/host/HostTestApp.h"

#include <QApplication>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QTimer>

#include <fstream>
#include <sstream>

// The log window on its own: what reaches the box and the file, stamps, and the file's life.

namespace {

std::string readFile(const std::string& path)
{
    // Binary, so that the line ends are compared as stored; a file that cannot be opened reads as
    // empty.
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace

TEST(LogWindow, WritesTextsToTheFileWithCrLfAndAppendsAfterReenabling)
{
    hostTest::app();
    CKemroLogWindow log(nullptr, nullptr);
    const std::string file = log.logFileName();
    EXPECT_EQ(file, std::string(std::getenv("XDG_STATE_HOME")) + "/Kemro/kemrolog.txt");
    log.appendText("before\n");
    EXPECT_FALSE(log.logFileOn());
    log.toggleLogFile();
    ASSERT_TRUE(log.logFileOn());
    log.appendText("a\nb\n");
    EXPECT_EQ(readFile(file), "a\r\nb\r\n");
    // Switching off loses the texts for the file only: "lost" still reaches the box. Switching on
    // again appends, so "a" and "b" survive.
    log.toggleLogFile();
    log.appendText("lost\n");
    log.toggleLogFile();
    log.appendText("c\n");
    EXPECT_EQ(readFile(file), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(log.edit()->toPlainText().toStdString(), "before\na\nb\nlost\nc\n");
}

TEST(LogWindow, StampsEachTextOnceBeforeItsFirstLine)
{
    hostTest::app();
    CKemroLogWindow log(nullptr, nullptr);
    ASSERT_TRUE(log.setLogFile(hostTest::folder() + "/stamped.txt", true, true));
    log.setTimestamps(true);
    log.appendText("one\ntwo\n");
    log.appendText("three\n");
    const std::string written = readFile(hostTest::folder() + "/stamped.txt");
    // The match begins at the blank after the stamp, so first is also the stamp's length.
    const std::size_t first = written.find(" one\r\ntwo\r\n");
    ASSERT_NE(first, std::string::npos) << written;
    EXPECT_GT(first, 0u);
    const std::size_t second = written.find(" three\r\n");
    // " one\r\ntwo\r\n" is 6 + 5 = 11 characters, so the second text starts at first + 11; what
    // lies between there and " three" is its stamp.
    ASSERT_NE(second, std::string::npos);
    // One stamp per text: the same stamp's length before each.
    EXPECT_EQ(second - (first + 11), first);
    EXPECT_EQ(written.find("two\r\n") + 5, first + 11);
}

TEST(LogWindow, OpensNothingForAnEmptyNameOrAMissingFolder)
{
    hostTest::app();
    CKemroLogWindow log(nullptr, nullptr);
    // An empty name counts as success but leaves logging off; a folder that does not exist is a
    // failure.
    EXPECT_TRUE(log.setLogFile("", true));
    EXPECT_FALSE(log.logFileOn());
    EXPECT_FALSE(log.setLogFile(hostTest::folder() + "/no/such/folder/log.txt", true, true));
    EXPECT_FALSE(log.logFileOn());
}

TEST(LogWindow, ANewlyChosenFileStartsEmpty)
{
    hostTest::app();
    const std::string file = hostTest::folder() + "/chosen.txt";
    {
        // The block closes the stream, so the old contents are on disk before the window opens the
        // file.
        std::ofstream old(file);
        old << "old contents";
    }
    CKemroLogWindow log(nullptr, nullptr);
    ASSERT_TRUE(log.setLogFile(file, true, true));
    log.appendText("x\n");
    EXPECT_EQ(readFile(file), "x\r\n");
}

TEST(LogWindow, KeepsTheLastMebibyteOfText)
{
    hostTest::app();
    CKemroLogWindow log(nullptr, nullptr);
    const std::string line(1023, 'x');
    // 1100 lines of 1024 characters are 1,126,400, more than the 1,048,576 of a mebibyte, so the
    // oldest have to go.
    for (int i = 0; i < 1100; ++i)
        log.appendText(line + "\n");
    log.appendText("last\n");
    const QString shown = log.edit()->toPlainText();
    EXPECT_LE(shown.size(), CKemroLogWindow::kKeptCharacters);
    // Trimming may cut somewhat more than needed, but less than 2048 characters.
    EXPECT_GT(shown.size(), CKemroLogWindow::kKeptCharacters - 2048);
    EXPECT_TRUE(shown.endsWith("last\n"));
}

TEST(LogWindow, SetLogFilenameAsksWhereAndStartsTheChosenFile)
{
    hostTest::app();
    const std::string file = hostTest::folder() + "/picked.txt";
    {
        std::ofstream old(file);
        old << "old contents";
    }
    CKemroLogWindow log(nullptr, nullptr);
    std::string title;
    // Queued before chooseLogFile(), which does not return until the dialog is closed.
    QTimer::singleShot(0, [&] {
        hostTest::waitUntil([] { return QApplication::activeModalWidget() != nullptr; });
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle().toStdString();
        // The overwrite question is the dialog's own; this test chooses without it.
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        dialog->selectFile(QString::fromStdString(file));
        // QFileDialog::accept() is protected, so it is called by name; queued, it runs after this
        // handler has returned.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    log.chooseLogFile();
    EXPECT_EQ(title, "Save log file as...");
    EXPECT_TRUE(log.logFileOn());
    EXPECT_EQ(log.logFileName(), file);
    log.appendText("new\n");
    EXPECT_EQ(readFile(file), "new\r\n");
}
