/*
 * Starts the whole program object on the test's own folders and checks what each answer to its
 * association question leaves behind. An App writes the check setting before the program is built,
 * and start() returns before the question is up. The question is modal, so its answer has to be
 * queued before the event loop that shows it runs. Results are read back from the store and the
 * desktop files. The tests for absent keys need a store in which no earlier test answered Yes, as
 * the folders are made once per process.
 */
#include "host/CAskYesNoDlg.h"
#include "host/CKemroTerminalApp.h"
#include "host/CMainFrame.h"
#include "host/CSplashWnd.h"
#include "host/zelHostIds.h"
#include "platform/registry/zelRegistry.h"
#include "runtime/zelShell.h"
#include "tests/host/HostTestApp.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <sstream>

// The ".mp4" association: the rows in the store's HKEY_CLASSES_ROOT, the desktop entry and
// xdg-mime's default, the question at start-up and from the Tools menu, and what each answer
// writes.

namespace {

using namespace hostTest;

std::string programPath() { return folder() + "/bin/kemrohost"; }

std::string xdgMimeDefault()
{
    // std::system gives back only the exit status, so the answer travels through a file.
    const std::string out = folder() + "/xdg-mime.txt";
    const std::string command = "xdg-mime query default video/mp4 > '" + out + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return "<failed>";
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    return line;
}

bool hkcrKeyExists(const char* path)
{
    // Opening with KEY_READ, unlike RegCreateKeyEx, leaves a missing key missing, so the probe
    // does not change the store.
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Answers the next question dialog: "Yes", "No" or "close", with the check box set as given.
void answerNextQuestion(const std::string& answer, bool check, std::string* message)
{
    // Runs later, inside the dialog's own event loop, hence the captures by value; the string
    // behind message has to outlive the dialog.
    QTimer::singleShot(0, [=] {
        waitUntil([] { return dynamic_cast<CAskYesNoDlg*>(QApplication::activeModalWidget()) != nullptr; });
        auto* dialog = dynamic_cast<CAskYesNoDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        if (message)
            *message = dialog->findChild<QLabel*>("Message")->text().toStdString() + "|" +
                       dialog->findChild<QCheckBox*>("AlwaysCheck")->text().toStdString() + "|" +
                       dialog->windowTitle().toStdString();
        // Set before the button is clicked, because the click ends the dialog.
        dialog->findChild<QCheckBox*>("AlwaysCheck")->setChecked(check);
        if (answer == "close")
            dialog->reject();
        else
            dialog->findChild<QPushButton*>(QString::fromStdString(answer))->click();
    });
}

struct App {
    explicit App(bool check)
    {
        // Stores 1 or 0 for the start-up check before initInstance() can read it.
        registerFakeControl(check);
        CSplashWnd::enable(false);
        app = std::make_unique<CKemroTerminalApp>(std::vector<std::string>{}, programPath());
    }
    int start() { return app->initInstance(); }
    ~App()
    {
        if (app->frame())
            app->frame()->close();
    }
    std::unique_ptr<CKemroTerminalApp> app;
};

// The default of -1 tells a value never stored from a stored 0.
int checkSetting() { return zelRegProfile("Kemro", "Kemro Lumora Player").GetProfileInt("Settings", "CheckFileAssociation", -1); }

const char* kQuestion = "MPEG-4 files are no longer associated with Kemro Lumora Player.\n"
                        "Do you want to associate MPEG-4 files with Kemro Lumora Player?";

} // namespace

TEST(FileAssociation, YesWritesTheRowsTheDesktopEntryAndTheDefault)
{
    App a(true);
    std::string asked;
    ASSERT_EQ(a.start(), 0);
    answerNextQuestion("Yes", true, &asked);
    // The dialog opens, is answered and writes its rows while this wait runs the loop.
    ASSERT_TRUE(waitUntil([&] { return a.app->associationIntact(); })) << asked;
    EXPECT_EQ(asked, std::string(kQuestion) + "|Always check file associations on startup|Kemro Lumora Player");
    EXPECT_EQ(checkSetting(), 1);
    std::ifstream entry(std::string(std::getenv("XDG_DATA_HOME")) + "/applications/kemrohost.desktop");
    std::stringstream text;
    text << entry.rdbuf();
    EXPECT_EQ(text.str(), "[Desktop Entry]\nType=Application\nName=Kemro Lumora Player\nExec=\"" +
                              programPath() + "\" %f\nMimeType=video/mp4;\nTerminal=false\n");
    EXPECT_EQ(xdgMimeDefault(), "kemrohost.desktop");

    // A row spelt in another case is no longer the association.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, ".mp4", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size passed below is sizeof, 10 bytes, so the terminating null is stored with the nine
    // letters.
    const char upper[] = "MPEG4FILE";
    RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(upper), sizeof upper);
    RegCloseKey(key);
    EXPECT_FALSE(a.app->associationIntact());
}

TEST(FileAssociation, NoWithTheBoxClearedStoresZeroAndWritesNothing)
{
    App a(true);
    ASSERT_EQ(a.start(), 0);
    answerNextQuestion("No", false, nullptr);
    // App stored 1, so a 0 can only come from the answer.
    ASSERT_TRUE(waitUntil([] { return checkSetting() == 0; }));
    EXPECT_FALSE(hkcrKeyExists("mpeg4file"));
    EXPECT_FALSE(a.app->associationIntact());
}

TEST(FileAssociation, ClosingTheQuestionWritesNothing)
{
    App a(true);
    bool answered = false;
    ASSERT_EQ(a.start(), 0);
    answerNextQuestion("close", false, nullptr);
    QTimer::singleShot(0, [&] { answered = true; });
    // The flag alone is not enough: the second timer can fire inside the first one's wait, with
    // the dialog still up.
    ASSERT_TRUE(waitUntil([&] { return answered && !QApplication::activeModalWidget(); }));
    spin(100);
    // Still 1 although the box was cleared: closing drops the box's state too.
    EXPECT_EQ(checkSetting(), 1);
    EXPECT_FALSE(hkcrKeyExists("mpeg4file"));
}

TEST(FileAssociation, TheToolsCommandAsksWithoutTheNoLongerSentence)
{
    App a(false);
    ASSERT_EQ(a.start(), 0);
    spin(50);
    std::string asked;
    // Queued first because runCommand() returns only after the dialog has closed; asked is filled
    // by then.
    answerNextQuestion("Yes", true, &asked);
    a.app->frame()->runCommand(zelHost::cmdResetAssociation);
    EXPECT_EQ(asked, "Do you want to associate MPEG-4 files with Kemro Lumora Player?|"
                     "Always check file associations on startup|Kemro Lumora Player");
    EXPECT_EQ(checkSetting(), 1);
    EXPECT_TRUE(a.app->associationIntact());
}

TEST(FileAssociation, WithTheCheckOffNothingIsAsked)
{
    App a(false);
    ASSERT_EQ(a.start(), 0);
    // Leaves a question time to appear, since it would come after start() returned.
    spin(300);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(checkSetting(), 0);
}
