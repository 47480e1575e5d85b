/*
 * Sends real key and mouse events to each dialog and then reads the registry to see what was
 * stored. Modal file dialogs block their caller, so onNextModal queues the answer before the call
 * that opens them. Histories live as numbered values in the product key and are reset through
 * setHistory; preferences live under the settings key and are reset through clearSettings. The
 * stored state is prepared before a dialog or sheet is built, so that it is there to be loaded.
 */
#include "control/zelControlDialogs.h"
#include "control/zelControlSettings.h"
#include "control/zelDownloadUrlDlg.h"
#include "control/zelDownloadWorker.h"
#include "control/zelPlayerPrefsPropertySheet.h"
#include "platform/registry/zelRegKey.h"

#include "ControlTestApp.h"
#include "DownloadTestPeers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <clocale>
#include <condition_variable>
#include <mutex>

// The control's dialogs off screen, driven with QtTest's keys and mouse, against the registry
// store (the test program's environment gives it a fresh one): the URL dialog's three uses and
// their histories, the file dialogs, and the preferences sheet's pages, Apply and what they store.

namespace {

constexpr const char* kKey = "SOFTWARE\\Kemro\\Kemro Lumora Player";

zelRegKey productKey()
{
    zelRegKey key;
    EXPECT_EQ(key.create(HKEY_CURRENT_USER, kKey), ERROR_SUCCESS);
    return key;
}

// The values of the product key whose names start with the prefix, as name=text in enumeration
// order.
std::vector<std::string> history(const std::string& prefix)
{
    zelRegKey key = productKey();
    std::vector<std::string> names;
    key.valueNames(names);
    std::vector<std::string> found;
    for (const std::string& name : names) {
        std::string text;
        // A value that is not text fails getString and is left out, so a number under a matching
        // name does not appear in the result.
        if (name.compare(0, prefix.size(), prefix) == 0 && key.getString(name.c_str(), text) == 0)
            found.push_back(name + "=" + text);
    }
    return found;
}

void setHistory(const std::string& prefix, const std::vector<std::string>& texts)
{
    zelRegKey key = productKey();
    // The names are collected before anything is deleted, so deleting cannot disturb the
    // enumeration. Values go by prefix whatever their type, which also covers a number left by an
    // earlier test.
    std::vector<std::string> names;
    key.valueNames(names);
    for (const std::string& name : names)
        if (name.compare(0, prefix.size(), prefix) == 0)
            key.deleteValue(name.c_str());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%02zu", prefix.c_str(), i);
        key.setString(name, texts[i]);
    }
}

std::unique_ptr<zelDownloadUrlDlg> openUrlDialog()
{
    controlTestApp();
    // The two flags choose the permanent-copy box and the Browse button, in that order; this
    // dialog has neither.
    auto dialog = std::make_unique<zelDownloadUrlDlg>(
        nullptr, "Open URL", "Enter URL for streaming or select from list:", "OpenURL", "rtsp://",
        false, false);
    dialog->show();
    return dialog;
}

// Replaces the edit field's text by typing, as a user would.
void type(zelDownloadUrlDlg& dialog, const QString& text)
{
    QLineEdit* edit = dialog.combo()->lineEdit();
    edit->setFocus();
    edit->selectAll();
    // Typing would replace the selection by itself, but an empty text types nothing; the Delete
    // key makes type(dialog, "") really empty the field.
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

std::vector<std::string> items(const zelDownloadUrlDlg& dialog)
{
    std::vector<std::string> found;
    for (int i = 0; i < dialog.combo()->count(); ++i)
        found.push_back(dialog.combo()->itemText(i).toStdString());
    return found;
}

// Runs something against the modal dialog that the next call opens.
void onNextModal(std::function<void(QWidget*)> action)
{
    // The zero timer waits until an event loop runs, which is the one of the modal dialog, so this
    // must be called before the dialog is opened. The action has to close the dialog, or the
    // opening call never returns. What it captures by reference must live until then.
    QTimer::singleShot(0, [action] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        action(modal);
    });
}

} // namespace

TEST(ControlUrlDialog, WritesTheEntryFirstIntoTheProductKeyNotIntoSettings)
{
    setHistory("OpenURL", {});
    RegDeleteTree(HKEY_CURRENT_USER, zelControlSettings::kSettingsKey);
    auto dialog = openUrlDialog();
    EXPECT_EQ(dialog->windowTitle(), "Open URL");
    EXPECT_EQ(dialog->combo()->currentText(), "rtsp://");
    EXPECT_TRUE(dialog->okButton()->isDefault());
    type(*dialog, "rtsp://a");
    QTest::keyClick(dialog->combo()->lineEdit(), Qt::Key_Return); // the default button
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->resultText(), "rtsp://a");
    EXPECT_EQ(history("OpenURL"), std::vector<std::string>{"OpenURL00=rtsp://a"});
    zelRegKey settings;
    std::string text;
    // Either the settings key does not exist at all, as after the RegDeleteTree above, or it lacks
    // the entry; both show that the history went elsewhere.
    EXPECT_TRUE(settings.open(HKEY_CURRENT_USER, zelControlSettings::kSettingsKey) != 0 ||
                settings.getString("OpenURL00", text) != 0);
}

TEST(ControlUrlDialog, KeepsTenEntriesWithTheNewestFirstAndACaseVariantReplacingItsEntry)
{
    struct Case {
        std::vector<std::string> stored;
        const char* typed;
        std::vector<std::string> want;
    };
    const std::vector<std::string> ten = {"u0", "u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8", "u9"};
    // In the first row ten entries are full, so "new" pushes "u9" out. In the third "U5" matches
    // "u5" without regard to case: it takes over the entry in its new spelling and moves to the
    // front, so the count stays ten and "u9" survives.
    const Case cases[] = {
        {ten, "new", {"new", "u0", "u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8"}},
        {{"rtsp://A", "rtsp://b"}, "RTSP://B", {"RTSP://B", "rtsp://A"}},
        {ten, "U5", {"U5", "u0", "u1", "u2", "u3", "u4", "u6", "u7", "u8", "u9"}},
        {{"x", "y"}, "", {"x", "y"}}, // an empty field writes the history back
    };
    for (const Case& c : cases) {
        setHistory("OpenURL", c.stored);
        auto dialog = openUrlDialog();
        EXPECT_EQ(items(*dialog), c.stored);
        EXPECT_EQ(dialog->combo()->currentText().toStdString(), c.stored.front());
        type(*dialog, c.typed);
        QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
        std::vector<std::string> want;
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "OpenURL%02zu=", i);
            want.push_back(name + c.want[i]);
        }
        EXPECT_EQ(history("OpenURL"), want) << c.typed;
    }
}

TEST(ControlUrlDialog, ClearHistoryRemovesItAtOnceEvenWhenCancelled)
{
    setHistory("OpenURL", {"rtsp://a", "rtsp://b"});
    setHistory("OpenFile", {"/tmp/keep.mp4"});
    auto dialog = openUrlDialog();
    QTest::mouseClick(dialog->clearButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->combo()->count(), 0);
    EXPECT_EQ(dialog->combo()->currentText(), "rtsp://");
    EXPECT_EQ(dialog->combo()->lineEdit()->cursorPosition(), 7);
    // Cancelling proves that the entries went with the click on Clear and not when the dialog is
    // accepted.
    QTest::mouseClick(dialog->findChild<QPushButton*>("2"), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(history("OpenURL").empty());
    EXPECT_EQ(history("OpenFile"), std::vector<std::string>{"OpenFile00=/tmp/keep.mp4"});
}

TEST(ControlUrlDialog, LoadsInEnumerationOrderAndRenumbersFromZeroAtTheNextSave)
{
    setHistory("OpenURL", {});
    {
        zelRegKey key = productKey();
        // 07 is written before 02 so that enumeration order and numeric order differ; the dialog
        // must follow the first.
        key.setString("OpenURL07", "first");
        key.setString("OpenURL02", "second");
        key.setString("MyOpenURL00", "other"); // the prefix not at the start
        key.setDword("OpenURL05", 5);             // not a text
    }
    auto dialog = openUrlDialog();
    EXPECT_EQ(items(*dialog), (std::vector<std::string>{"first", "second"}));
    // Accepted unchanged, the field still holds "first", which is already at the front; only the
    // numbers change, from 07 and 02 to 00 and 01.
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    EXPECT_EQ(history("OpenURL"),
              (std::vector<std::string>{"OpenURL00=first", "OpenURL01=second"}));
    std::string other;
    EXPECT_EQ(productKey().getString("MyOpenURL00", other), ERROR_SUCCESS);
    // setHistory("OpenURL", ...) would not remove this value, since its name does not start with
    // the prefix.
    productKey().deleteValue("MyOpenURL00");
}

TEST(ControlUrlDialog, ShowsBrowseForFilesAndThePermanentCopyBoxForDownloads)
{
    controlTestApp();
    setHistory("OpenFile", {});
    setHistory("DownloadURL", {});
    zelDownloadUrlDlg open(nullptr, "Open File", "Enter MPEG-4 filename or select from list:",
                           "OpenFile", "", false, true);
    open.show();
    EXPECT_TRUE(open.browseButton()->isVisible());
    EXPECT_FALSE(open.permanentBox()->isVisible());
    EXPECT_EQ(open.combo()->currentText(), "");

    downloadPeers::scratchFolder folder;
    const std::string chosen = folder.path() + "/chosen.mp4";
    downloadPeers::writeFile(chosen, "x");
    // The lambda runs inside the click on Browse further down, while that click waits for the file
    // dialog.
    onNextModal([&](QWidget* modal) {
        auto* files = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(files, nullptr);
        EXPECT_EQ(files->windowTitle(), "Choose an MPEG-4 file");
        EXPECT_EQ(files->nameFilters(),
                  (QStringList{"MPEG-4 files (*.mp4)", "SDP files (*.sdp)", "All Files (*)"}));
        EXPECT_TRUE(files->testOption(QFileDialog::DontUseNativeDialog));
        files->selectFile(QString::fromStdString(chosen));
        // QFileDialog::accept() is protected, but the same virtual function is public in QDialog;
        // the cast reaches it and the QFileDialog version still runs.
        static_cast<QDialog*>(files)->accept(); // as its Open or Save button does
    });
    QTest::mouseClick(open.browseButton(), Qt::LeftButton);
    EXPECT_EQ(open.combo()->currentText().toStdString(), chosen);
    // Coming back from the file dialog must not leave Browse as the default button, or the Return
    // below would open the file dialog again and not accept this one.
    EXPECT_TRUE(open.okButton()->isDefault());
    EXPECT_FALSE(open.browseButton()->isDefault());
    QTest::keyClick(open.combo()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(history("OpenFile"), std::vector<std::string>{"OpenFile00=" + chosen});

    zelDownloadUrlDlg download(nullptr, "Download URL",
                               "Enter URL to the MPEG-4 file for download or select from list:",
                               "DownloadURL", "http://", true, false);
    download.show();
    EXPECT_FALSE(download.browseButton()->isVisible());
    EXPECT_TRUE(download.permanentBox()->isVisible());
    EXPECT_EQ(download.combo()->currentText(), "http://");
    QTest::mouseClick(download.permanentBox(), Qt::LeftButton);
    type(download, "http://127.0.0.1/a.mp4");
    QTest::mouseClick(download.okButton(), Qt::LeftButton);
    EXPECT_TRUE(download.permanentCopy());
    EXPECT_EQ(download.resultText(), "http://127.0.0.1/a.mp4");
}

TEST(ControlSaveDialog, GivesTheChosenPathAPermanentCopy)
{
    controlTestApp();
    downloadPeers::userFolders folders;
    downloadPeers::scratchFolder media;
    const std::string source = media.path() + "/clip.mp4";
    downloadPeers::writeFile(source, downloadPeers::randomBytes(20000, 9));
    const std::string chosen = media.path() + "/kept"; // the suffix comes from the dialog
    // worker.start() calls the title callback, which opens the save dialog; this answer has to be
    // queued before it.
    onNextModal([&](QWidget* modal) {
        auto* files = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(files, nullptr);
        EXPECT_EQ(files->windowTitle().toStdString(), "Save " + source + " as...");
        EXPECT_EQ(files->nameFilters(), (QStringList{"MPEG-4 files (*.mp4)", "All Files (*)"}));
        EXPECT_EQ(files->defaultSuffix(), "mp4");
        EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_FALSE(files->testOption(QFileDialog::DontConfirmOverwrite));
        files->selectFile(QString::fromStdString(chosen));
        static_cast<QDialog*>(files)->accept(); // as its Open or Save button does
    });
    // These outlive the worker, whose callback writes to them, because they are declared outside
    // its block.
    std::mutex mutex;
    std::condition_variable changed;
    int end = 0;
    std::string target;
    {
        zelDownloadWorker worker(
            [&](int message, int) {
                // Progress is not an end; storing it in end would satisfy the wait too early.
                if (message == zelDownloadWorker::progress)
                    return;
                const std::lock_guard<std::mutex> guard(mutex);
                end = message;
                changed.notify_all();
            },
            [](const std::string& title) {
                return zelControlDialogs::askSavePath(nullptr, QString::fromStdString(title))
                    .toStdString();
            });
        ASSERT_EQ(worker.start(source, false, ""), S_OK);
        EXPECT_FALSE(worker.isTemporary());
        target = worker.getTargetPath();
        worker.runThread();
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers an end reported before the wait began. After 60 seconds without one
        // the wait gives up with end still 0, and the check below fails. The lock is declared
        // after the worker, so it is released before the worker is destroyed.
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return end != 0; });
    }
    EXPECT_EQ(end, zelDownloadWorker::complete);
    EXPECT_EQ(target, chosen + ".mp4");
    EXPECT_EQ(downloadPeers::md5Of(target), downloadPeers::md5Of(source));
}

namespace {

void clearSettings()
{
    RegDeleteTree(HKEY_CURRENT_USER, zelControlSettings::kSettingsKey);
}

// Clicks a radio button or check box on its indicator, as a user would.
void click(QAbstractButton* button)
{
    // The indicator sits at the left edge; the middle of a wide button may lie beyond its label,
    // where a click has no effect.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

std::unique_ptr<zelPlayerPrefsPropertySheet> sheet()
{
    controlTestApp();
    // The sheet takes its values from the store here, so a test has to write its settings before
    // calling this.
    auto made = std::make_unique<zelPlayerPrefsPropertySheet>(zelPlayerPrefs::fromStore());
    made->show();
    return made;
}

// The absent value differs from the numbers the tests expect, so a missing key cannot pass for a
// stored 0.
DWORD storedDword(const char* name, DWORD absent = 0xFFFFFFFF)
{
    zelRegKey key;
    DWORD value = absent;
    if (key.open(HKEY_CURRENT_USER, zelControlSettings::kSettingsKey) == 0)
        key.getDword(name, value);
    return value;
}

std::string storedText(const char* keyName, const char* name)
{
    zelRegKey key;
    std::string text;
    if (key.open(HKEY_CURRENT_USER, keyName) == 0)
        key.getString(name, text);
    return text;
}

} // namespace

TEST(ControlPreferences, ShowsThreePagesUnderItsCaption)
{
    clearSettings();
    auto prefs = sheet();
    EXPECT_EQ(prefs->windowTitle(), "Kemro Lumora Player Preferences");
    ASSERT_EQ(prefs->tabs()->count(), 3);
    EXPECT_EQ(prefs->tabs()->tabText(0), "Graphics");
    EXPECT_EQ(prefs->tabs()->tabText(1), "Networking");
    EXPECT_EQ(prefs->tabs()->tabText(2), "Video Decoder");
    EXPECT_FALSE(prefs->applyButton()->isEnabled());
    EXPECT_TRUE(prefs->tcpButton()->isChecked());
    EXPECT_EQ(prefs->bufferingEdit()->text(), "5.00");
    EXPECT_TRUE(prefs->offButton()->isChecked());
}

TEST(ControlPreferences, GraphicsShowsTheStoredOverlayAndApplyWritesIt)
{
    for (const DWORD stored : {DWORD{0}, DWORD{1}}) {
        clearSettings();
        zelControlSettings::writeUseOverlay(stored != 0);
        auto prefs = sheet();
        EXPECT_EQ(prefs->overlayBox()->isChecked(), stored != 0);
        // The click inverts the box, so a stored 0 must become 1 and a stored 1 must become 0;
        // Apply goes grey again once the sheet and the store agree.
        click(prefs->overlayBox());
        EXPECT_TRUE(prefs->applyButton()->isEnabled());
        QTest::mouseClick(prefs->applyButton(), Qt::LeftButton);
        EXPECT_FALSE(prefs->applyButton()->isEnabled());
        EXPECT_EQ(storedDword("UseOverlay"), stored ? 0u : 1u);
    }
}

TEST(ControlPreferences, NetworkingStoresTheTransportAndTheBufferingTimeInAnyLocale)
{
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        // Where the German locale is not installed, setlocale returns null and changes nothing, so
        // the second round repeats the first. With it, a locale-dependent conversion would use a
        // comma, as in "2,50".
        const bool available = std::setlocale(LC_ALL, locale) != nullptr;
        clearSettings();
        auto prefs = sheet();
        prefs->tabs()->setCurrentIndex(1);
        click(prefs->udpButton());
        prefs->bufferingEdit()->selectAll();
        QTest::keyClicks(prefs->bufferingEdit(), "2.5");
        EXPECT_TRUE(prefs->applyButton()->isEnabled());
        QTest::mouseClick(prefs->applyButton(), Qt::LeftButton);
        EXPECT_EQ(storedDword("RTPTransportType"), 2u) << locale << available;
        EXPECT_EQ(storedText(zelControlSettings::kSettingsKey, "BufferingTime"), "2.50") << locale;
        std::setlocale(LC_ALL, "C");
    }
}

TEST(ControlPreferences, DefaultPutsFiveSecondsAndEnablesApplyUnlessAlreadyStored)
{
    struct Case {
        float stored;
        int transport;
        bool chooseUdp;
        bool applyEnabled;
    };
    // Default changes only the buffering time, and Apply follows the difference between sheet and
    // store. Row two: 3.00 becomes 5.00, which differs from the stored 3, so Apply is on. Row
    // three: UDP is stored and stays chosen, so nothing differs. Row four: the time matches, but
    // the newly chosen UDP does not match the stored 1, so Default must leave Apply on.
    const Case cases[] = {
        {5.0f, 1, false, false},
        {3.0f, 1, false, true},
        {5.0f, 2, false, false},
        {5.0f, 1, true, true},
    };
    for (const Case& c : cases) {
        clearSettings();
        zelControlSettings::writeBufferingTime(c.stored);
        zelControlSettings::writeTransportType(c.transport);
        auto prefs = sheet();
        prefs->tabs()->setCurrentIndex(1);
        if (c.chooseUdp)
            click(prefs->udpButton());
        QTest::mouseClick(prefs->defaultButton(), Qt::LeftButton);
        EXPECT_EQ(prefs->bufferingEdit()->text(), "5.00");
        EXPECT_EQ(prefs->applyButton()->isEnabled(), c.applyEnabled)
            << c.stored << " " << c.transport << " " << c.chooseUdp;
    }
}

TEST(ControlPreferences, VideoDecoderShowsTheStoredFilterAndStoresTheChosenOne)
{
    struct Case {
        const char* stored; // null: absent
        QRadioButton* (zelPlayerPrefsPropertySheet::*shown)() const;
    };
    const Case cases[] = {
        {nullptr, &zelPlayerPrefsPropertySheet::offButton},
        {"deblockOff", &zelPlayerPrefsPropertySheet::offButton},
        {"deblockEightTap", &zelPlayerPrefsPropertySheet::highButton},
        {"deblockFourTap", &zelPlayerPrefsPropertySheet::lowButton},
    };
    for (const Case& c : cases) {
        clearSettings();
        if (c.stored)
            zelControlSettings::writePostFilter(c.stored);
        auto prefs = sheet();
        EXPECT_TRUE((prefs.get()->*c.shown)()->isChecked()) << (c.stored ? c.stored : "absent");
    }
    clearSettings();
    zelControlSettings::writePostFilter("deblockEightTap");
    auto prefs = sheet();
    prefs->tabs()->setCurrentIndex(2);
    click(prefs->lowButton());
    EXPECT_TRUE(prefs->applyButton()->isEnabled());
    // OK without Apply: accepting the sheet has to store the pending choice as well.
    QTest::mouseClick(prefs->okButton(), Qt::LeftButton);
    EXPECT_EQ(storedText(zelControlSettings::kPostFilterKey, ""), "deblockFourTap");
}
