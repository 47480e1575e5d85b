/*
 * Builds the context menu from one constant table, which also answers commandIdFor, so a menu
 * number and its window command cannot differ between the two. A list made by fullMenu can pass
 * through filterMenu and then become a QMenu in buildMenu. A zero commandId marks a separator at
 * every stage.
 */
#include "control/zelControlMenu.h"

#include <QAction>
#include <QMenu>

namespace zelControlMenu {

namespace {

struct Entry {
    int menuCommand;
    int commandId;
    const char* text;
};

// The popup in its order; a zero command is a separator.
constexpr Entry kPopup[] = {
    {7, cmdOpenFile, "&Open File..."},
    {8, cmdOpenUrl, "Open &URL..."},
    {9, cmdDownloadUrl, "&Download URL..."},
    {0, 0, nullptr},
    {6, cmdFullScreen, "&Full Screen"},
    {5, cmdPip, "&PIP"},
    {4, cmdStatistics, "S&tatistics"},
    {10, cmdPreferences, "P&references..."},
    {0, 0, nullptr},
    {1, cmdHelp, "&Help topics"},
    {3, cmdSupport, "&Support on the Web"},
    {0, 0, nullptr},
    {2, cmdAbout, "&About..."},
};

} // namespace

std::vector<Item> fullMenu(bool pip) {
    std::vector<Item> items;
    for (const Entry& entry : kPopup) {
        Item item;
        item.menuCommand = entry.menuCommand;
        item.commandId = entry.commandId;
        if (entry.text) {
            item.text = QString::fromLatin1(entry.text);
        }
        if (entry.commandId == cmdPip) {
            item.checkable = true;
            item.checked = pip;
        }
        items.push_back(item);
    }
    return items;
}

std::vector<Item> filterMenu(std::vector<Item> items, zelUInt32 mask) {
    // 1 is matched as a whole value, not as a bit: mask 3 keeps only item 1, since no item has the
    // number 0.
    if (mask == 1) {
        return items;
    }
    if (mask == 0) {
        return {};
    }
    std::vector<Item> kept;
    for (Item& item : items) {
        if (item.isSeparator()) {
            // No separator at the top or after another one.
            if (!kept.empty() && !kept.back().isSeparator()) {
                kept.push_back(std::move(item));
            }
            continue;
        }
        const int n = item.menuCommand;
        // The range check keeps the shift within 32 bits. Mask 0x180 has bits 7 and 8 and keeps
        // the two Open items.
        if (n >= 1 && n <= 31 && (mask & (1u << n)) != 0) {
            kept.push_back(std::move(item));
        }
    }
    // Whether a separator is the last entry is known only after the loop; with mask 0x180 the one
    // after the Open items is dropped here.
    while (!kept.empty() && kept.back().isSeparator()) {
        kept.pop_back();
    }
    return kept;
}

int commandIdFor(zelInt32 menuCommand) {
    for (const Entry& entry : kPopup) {
        if (entry.commandId != 0 && entry.menuCommand == menuCommand) {
            return entry.commandId;
        }
    }
    return 0;
}

std::unique_ptr<QMenu> buildMenu(const std::vector<Item>& items, QWidget* parent) {
    // With a parent, Qt's object tree owns the menu too, so the returned pointer must be destroyed
    // or released before the parent goes.
    auto menu = std::make_unique<QMenu>(parent);
    for (const Item& item : items) {
        if (item.isSeparator()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.text);
        action->setData(item.commandId);
        if (item.checkable) {
            action->setCheckable(true);
            action->setChecked(item.checked);
        }
    }
    return menu;
}

} // namespace zelControlMenu
