/*
 * Checks the path from the full item list through the mask filter to a QMenu, and the table that
 * gives each menu number its window command. One expected list serves both the filter and the
 * built menu, so a changed item text or order shows up in both tests.
 */
#include "control/zelControlMenu.h"

#include "ControlTestApp.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns separators into "-" so that one comparison covers texts, order and separators together.
std::vector<std::string> texts(const std::vector<zelControlMenu::Item>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        out.push_back(item.isSeparator() ? "-" : item.text.toStdString());
    }
    return out;
}

// The built-menu test reaches into this list by position: Full Screen is entry 4 and PIP is entry
// 5, counted from zero with separators included.
const std::vector<std::string> kFull = {
    "&Open File...", "Open &URL...", "&Download URL...", "-", "&Full Screen", "&PIP",
    "S&tatistics", "P&references...", "-", "&Help topics", "&Support on the Web", "-",
    "&About..."};

} // namespace

// Bit 0 alone asks for everything; otherwise bit n picks the item with menu number n. Mask 6 sets
// bits 1 and 2, so Help topics and About stay, with one separator between them.
TEST(ControlMenu, FiltersByTheMaskAndTidiesSeparators) {
    struct Case {
        zelUInt32 mask;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {1, kFull},
        {0, {}},
        {6, {"&Help topics", "-", "&About..."}},
        {2, {"&Help topics"}},
        {4, {"&About..."}},
        // Open File (7) and Full Screen (6): one separator between, none at either end.
        {(1u << 7) | (1u << 6), {"&Open File...", "-", "&Full Screen"}},
        // Only numbers without items.
        {(1u << 11) | (1u << 31), {}},
        // Everything but bit 0: every item, as with mask 1.
        {0xFFFFFFFEu, kFull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(texts(zelControlMenu::filterMenu(zelControlMenu::fullMenu(false), c.mask)),
                  c.expected)
            << "mask " << c.mask;
    }
}

// The commands do not follow the numbers in step (1 gives 32784, 2 gives 32782, 6 gives 2777), so
// they cannot be worked out by adding an offset. Numbers outside 1 to 10 give 0.
TEST(ControlMenu, MapsMenuCommandNumbersToWindowCommands) {
    const std::pair<int, int> cases[] = {{1, 32784}, {2, 32782}, {3, 32783}, {4, 32786},
                                         {5, 32787}, {6, 2777},  {7, 32788}, {8, 32789},
                                         {9, 32790}, {10, 32791}, {0, 0},     {11, 0},
                                         {-1, 0}};
    for (const auto& [number, command] : cases) {
        EXPECT_EQ(zelControlMenu::commandIdFor(number), command) << number;
    }
}

TEST(ControlMenu, BuildsAQMenuWithCommandsAndThePipCheck) {
    controlTestApp();
    for (bool pip : {false, true}) {
        const auto menu = zelControlMenu::buildMenu(zelControlMenu::fullMenu(pip));
        const QList<QAction*> actions = menu->actions();
        // Separators are actions too, so the counts must match before the loop uses one index for
        // both lists.
        ASSERT_EQ(actions.size(), static_cast<int>(kFull.size()));
        for (int i = 0; i < actions.size(); ++i) {
            if (kFull[i] == "-") {
                EXPECT_TRUE(actions[i]->isSeparator());
            } else {
                EXPECT_EQ(actions[i]->text().toStdString(), kFull[i]);
            }
        }
        // The action's data holds the window command, here the one for menu number 5.
        EXPECT_EQ(actions[5]->data().toInt(), 32787);
        EXPECT_TRUE(actions[5]->isCheckable());
        EXPECT_EQ(actions[5]->isChecked(), pip);
        EXPECT_FALSE(actions[4]->isCheckable());
        EXPECT_EQ(actions[4]->data().toInt(), 2777);
    }
}
