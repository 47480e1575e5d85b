#pragma once

// The player control's context menu.
//
// fullMenu gives the popup's items in their order: each item carries the window command it sends
// (the value the window's command handler receives) and the menu-command number 1 to 10 by which
// the MenuItems mask and DoMenuCommand name it; separators carry 0 for both. filterMenu applies a
// MenuItems mask: 1 keeps every item, 0 gives no menu (an empty list), any other mask keeps the
// items whose bit n is set for their number n; separators are then tidied so that none opens or
// ends the menu and none follows another. buildMenu makes a QMenu of a list, each action holding
// its window command as data; the "&PIP" item is checkable.

#include "runtime/zelTypes.h"

#include <QString>

#include <memory>
#include <vector>

class QMenu;
class QWidget;

namespace zelControlMenu {

// The window commands of the menu's items.
enum Command : int {
    cmdFullScreen = 2777,
    cmdAbout = 32782,
    cmdSupport = 32783,
    cmdHelp = 32784,
    cmdStatistics = 32786,
    cmdPip = 32787,
    cmdOpenFile = 32788,
    cmdOpenUrl = 32789,
    cmdDownloadUrl = 32790,
    cmdPreferences = 32791,
};

struct Item {
    int menuCommand = 0; // 1 to 10; 0 for a separator
    int commandId = 0;   // the window command; 0 for a separator
    QString text;        // with its & mnemonic; empty for a separator
    bool checkable = false;
    bool checked = false;

    bool isSeparator() const { return commandId == 0; }
};

// Every item of the popup; "&PIP" checked when pip is on.
std::vector<Item> fullMenu(bool pip);

// The items the mask leaves, separators tidied; empty for no menu.
std::vector<Item> filterMenu(std::vector<Item> items, zelUInt32 mask);

// The window command of menu-command number 1 to 10; 0 for any other number.
int commandIdFor(zelInt32 menuCommand);

// A menu with one action per item (separators as separators), owned by the caller.
std::unique_ptr<QMenu> buildMenu(const std::vector<Item>& items, QWidget* parent = nullptr);

} // namespace zelControlMenu
