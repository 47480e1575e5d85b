/*
 * Checks the three steps of asking the user: engine style bits become a classic message box style,
 * the box is shown and returns a classic button id, and that id becomes the engine's answer code.
 * Showing the box blocks the caller, so a timer started beforehand finds the open box, records
 * what it shows and presses the buttons. The style test chains the first two steps; the answer
 * codes are checked on their own.
 */
#include "control/zelControlMessageBox.h"

#include "ControlTestApp.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

using namespace zelControlMessageBox;

// What the open box showed when it was answered.
struct Seen {
    std::string caption;
    std::string text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    std::vector<std::string> buttons;
    // Stays empty when the box names no default button.
    std::string defaultButton;
};

// Drops the mnemonic ampersands, so "&Yes" compares equal to "Yes".
std::string plain(QString text) {
    return text.remove(QLatin1Char('&')).toStdString();
}

// Shows a box of the style and presses the named button (once per name, in order) as soon as it
// is open; returns the answer.
int showAndPress(zelUInt32 style, const std::vector<QString>& presses, Seen* seen,
                 const QString& text = QStringLiteral("Cannot open /clips/a.mp4")) {
    controlTestApp();
    QTimer timer;
    // Counts the presses across timer ticks; the callback holds it by reference.
    std::size_t next = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QMessageBox* box = findOpenMessageBox();
        // Ticks before the box opens, or after the names run out, do nothing. The last name must
        // therefore be a button that closes the box, or the call below does not return.
        if (!box || next >= presses.size()) {
            return;
        }
        seen->caption = box->windowTitle().toStdString();
        seen->text = box->text().toStdString();
        seen->icon = box->icon();
        // The callback runs once per press, so the buttons of the previous run must go first.
        seen->buttons.clear();
        for (QAbstractButton* b : box->buttons()) {
            seen->buttons.push_back(plain(b->text()));
        }
        seen->defaultButton = box->defaultButton() ? plain(box->defaultButton()->text()) : "";
        // Pressing comes last because it may close the box, and everything above reads from it.
        pressMessageBoxButton(box, presses[next++]);
    });
    // Must start before the blocking call; its ticks are delivered while the box is open.
    timer.start(5);
    return showMessageBox(nullptr, text, QStringLiteral("Kemro Lumora Player"), style);
}

} // namespace

// Each group of bits fills its own hex digit of the classic style: buttons the lowest, icon the
// next, default button the third. So 0x0040 | 0x0400 | 0x2000 gives 0x4 + 0x20 + 0x100 = 0x124.
TEST(ControlMessageBox, TurnsEngineStyleBitsIntoClassicStyles) {
    const std::pair<zelUInt32, zelUInt32> cases[] = {
        {2056, 0x10},           // stop icon, OK
        {0x0002 | 0x0008 | 0x1000, 0},
        {0x0001, 0x2},          {0x0010, 0x1},     {0x0020, 0x5}, {0x0040, 0x4},
        {0x0080, 0x3},          {0x0004, 0x4000},  {0x0100, 0x30}, {0x0200, 0x40},
        {0x0400, 0x20},         {0x2000, 0x100},   {0x4000, 0x200}, {0x8000, 0x300},
        {0x0040 | 0x0400 | 0x2000, 0x124},
    };
    for (const auto& [engine, classic] : cases) {
        EXPECT_EQ(windowsStyle(engine), classic) << engine;
    }
}

// The two numberings differ, so an id must not be passed on untranslated. Ids without an engine
// code, such as idTryAgain, give 0.
TEST(ControlMessageBox, MapsClassicAnswersToTheEnginesCodes) {
    const std::pair<int, int> cases[] = {{idAbort, 1}, {idCancel, 2}, {idIgnore, 4}, {idNo, 5},
                                         {idOk, 6},    {idRetry, 7},  {idYes, 9},    {0, 0},
                                         {idTryAgain, 0}, {idContinue, 0}, {99, 0}};
    for (const auto& [classic, engine] : cases) {
        EXPECT_EQ(askAnswer(classic), engine) << classic;
    }
}

TEST(ControlMessageBox, ShowsTheStyleAndAnswersWithTheButtonPressed) {
    struct Case {
        zelUInt32 engineStyle;
        QString press;
        int answer;
        QMessageBox::Icon icon;
        std::vector<std::string> buttons;
        // Empty means the row does not check the default button.
        std::string defaultButton;
    };
    const Case cases[] = {
        {2056, "OK", idOk, QMessageBox::Critical, {"OK"}, ""},
        {0x0010, "Cancel", idCancel, QMessageBox::NoIcon, {"OK", "Cancel"}, ""},
        {0x0010 | 0x2000, "OK", idOk, QMessageBox::NoIcon, {"OK", "Cancel"}, "Cancel"},
        {0x0040 | 0x0400, "No", idNo, QMessageBox::Question, {"Yes", "No"}, ""},
        {0x0080 | 0x0100, "Yes", idYes, QMessageBox::Warning, {"Yes", "No", "Cancel"}, ""},
        {0x0001 | 0x4000, "Ignore", idIgnore, QMessageBox::NoIcon,
         {"Abort", "Retry", "Ignore"}, "Ignore"},
        {0x0020 | 0x0200, "Retry", idRetry, QMessageBox::Information, {"Retry", "Cancel"}, ""},
    };
    for (const Case& c : cases) {
        Seen seen;
        const int answer = showAndPress(windowsStyle(c.engineStyle), {c.press}, &seen);
        EXPECT_EQ(answer, c.answer) << c.engineStyle;
        EXPECT_EQ(seen.caption, "Kemro Lumora Player");
        EXPECT_EQ(seen.text, "Cannot open /clips/a.mp4");
        EXPECT_EQ(seen.icon, c.icon) << c.engineStyle;
        std::vector<std::string> buttons = seen.buttons;
        // Sorted on both sides because the order in which the box lists its buttons is not under
        // test.
        std::sort(buttons.begin(), buttons.end());
        std::vector<std::string> expected = c.buttons;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(buttons, expected) << c.engineStyle;
        if (!c.defaultButton.empty()) {
            EXPECT_EQ(seen.defaultButton, c.defaultButton) << c.engineStyle;
        }
    }
}

// 0x0004 adds Help to OK and Cancel. The second press needs the box to be still open, and idOk
// shows that OK, not Help, ended it.
TEST(ControlMessageBox, HelpLeavesTheBoxOpen) {
    Seen seen;
    EXPECT_EQ(showAndPress(windowsStyle(0x0004 | 0x0010), {"Help", "OK"}, &seen), idOk);
}

TEST(ControlMessageBox, ShowsMarkupAsPlainText) {
    Seen seen;
    const QString text = QStringLiteral("<b>a.mp4</b> & more");
    EXPECT_EQ(showAndPress(0, {"OK"}, &seen, text), idOk);
    EXPECT_EQ(seen.text, text.toStdString());
}

TEST(ControlMessageBox, AStyleWithoutKnownButtonsShowsNothingAndAnswersZero) {
    controlTestApp();
    // No timer is needed, since the call returns without opening a box.
    EXPECT_EQ(showMessageBox(nullptr, QStringLiteral("x"), QStringLiteral("y"), 0x7), 0);
    EXPECT_EQ(findOpenMessageBox(), nullptr);
}
