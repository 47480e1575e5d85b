/*
 * Turns the engine's question bits into a style word, runs a QMessageBox built from that word and
 * turns the classic answer into the engine's code. The steps are separate calls: windowsStyle
 * feeds showMessageBox, whose result goes to askAnswer. showMessageBox blocks in a nested event
 * loop, and during that loop findOpenMessageBox and pressMessageBoxButton can reach the box. All
 * the widget work belongs on the application's GUI thread.
 */
#include "control/zelControlMessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

#include <utility>
#include <vector>

namespace zelControlMessageBox {

namespace {

// Classic style word parts.
constexpr zelUInt32 kTypeMask = 0x0000000Fu;
// The icon and the default button each take one hex digit of the style word, as the button type
// does, so they can be masked out independently.
constexpr zelUInt32 kIconMask = 0x000000F0u;
constexpr zelUInt32 kDefaultMask = 0x00000F00u;
constexpr zelUInt32 kHelp = 0x00004000u;

} // namespace

// Values are combined with OR: 0x2440 (yes/no, question, second default) gives 0x004 | 0x020 |
// 0x100 = 0x124. Two bits of the same group merge as well, so 0x0010 with 0x0020 gives 1 | 5 = 5,
// retry and cancel. No known bit gives 0, a plain OK box.
zelUInt32 windowsStyle(zelUInt32 engineStyle) {
    static const std::pair<zelUInt32, zelUInt32> kBits[] = {
        {0x0001, 0x00000002}, // abort, retry, ignore
        {0x0004, 0x00004000}, // help
        {0x0010, 0x00000001}, // OK, cancel
        {0x0020, 0x00000005}, // retry, cancel
        {0x0040, 0x00000004}, // yes, no
        {0x0080, 0x00000003}, // yes, no, cancel
        {0x0100, 0x00000030}, // exclamation
        {0x0200, 0x00000040}, // information
        {0x0400, 0x00000020}, // question
        {0x0800, 0x00000010}, // stop
        {0x2000, 0x00000100}, // second button default
        {0x4000, 0x00000200}, // third
        {0x8000, 0x00000300}, // fourth
    };
    zelUInt32 style = 0;
    for (const auto& [bit, value] : kBits) {
        if (engineStyle & bit) {
            style |= value;
        }
    }
    return style;
}

// Try Again and Continue have no engine code and answer 0, the same as a box that was never shown.
int askAnswer(int windowsAnswer) {
    switch (windowsAnswer) {
    case idAbort: return 1;
    case idCancel: return 2;
    case idIgnore: return 4;
    case idNo: return 5;
    case idOk: return 6;
    case idRetry: return 7;
    case idYes: return 9;
    default: return 0;
    }
}

int showMessageBox(QWidget* owner, const QString& text, const QString& caption,
                   zelUInt32 style) {
    struct Button {
        QMessageBox::StandardButton standard; // NoButton: a button of its own, named by text
        const char* text;
        QMessageBox::ButtonRole role;
        int answer;
    };
    struct Buttons {
        int count;
        Button button[3];
    };
    using SB = QMessageBox;
    // By the style word's button type, 0 to 6.
    static const Buttons kTypes[] = {
        {1, {{SB::Ok, nullptr, SB::AcceptRole, idOk}}},
        {2, {{SB::Ok, nullptr, SB::AcceptRole, idOk},
             {SB::Cancel, nullptr, SB::RejectRole, idCancel}}},
        {3, {{SB::Abort, nullptr, SB::RejectRole, idAbort},
             {SB::Retry, nullptr, SB::AcceptRole, idRetry},
             {SB::Ignore, nullptr, SB::AcceptRole, idIgnore}}},
        {3, {{SB::Yes, nullptr, SB::YesRole, idYes},
             {SB::No, nullptr, SB::NoRole, idNo},
             {SB::Cancel, nullptr, SB::RejectRole, idCancel}}},
        {2, {{SB::Yes, nullptr, SB::YesRole, idYes}, {SB::No, nullptr, SB::NoRole, idNo}}},
        {2, {{SB::Retry, nullptr, SB::AcceptRole, idRetry},
             {SB::Cancel, nullptr, SB::RejectRole, idCancel}}},
        {3, {{SB::Cancel, nullptr, SB::RejectRole, idCancel},
             {SB::NoButton, "&Try Again", SB::AcceptRole, idTryAgain},
             {SB::NoButton, "&Continue", SB::AcceptRole, idContinue}}},
    };
    // The low digit indexes kTypes directly, so the order of that table is fixed by the style
    // values. 7 and above are turned away before any widget is made.
    const zelUInt32 type = style & kTypeMask;
    if (type >= sizeof kTypes / sizeof kTypes[0]) {
        return 0;
    }
    const Buttons& buttons = kTypes[type];

    QMessageBox box(owner);
    box.setWindowTitle(caption);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    switch (style & kIconMask) {
    case 0x10: box.setIcon(QMessageBox::Critical); break;
    case 0x20: box.setIcon(QMessageBox::Question); break;
    case 0x30: box.setIcon(QMessageBox::Warning); break;
    case 0x40: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
    }

    std::vector<std::pair<QAbstractButton*, int>> answers;
    for (int i = 0; i < buttons.count; ++i) {
        const Button& b = buttons.button[i];
        // A standard button gets its text and role from Qt; the table's text and role take effect
        // only for NoButton entries.
        QAbstractButton* button = b.standard != SB::NoButton
                                      ? static_cast<QAbstractButton*>(box.addButton(b.standard))
                                      : box.addButton(QString::fromLatin1(b.text), b.role);
        // This keeps the table's order, which may differ from the order on screen, where the
        // platform's layout rules decide. The default index below counts in this order.
        answers.emplace_back(button, b.answer);
    }
    QAbstractButton* help = nullptr;
    // Help stays out of answers, so it can neither shift the default index nor be returned as an
    // answer.
    if (style & kHelp) {
        help = box.addButton(QMessageBox::Help);
    }
    // 0x100 becomes index 1, the second button. Index 3 lies beyond every set in the table, so no
    // default is set then and Qt chooses.
    const std::size_t defaultIndex = (style & kDefaultMask) >> 8;
    if (defaultIndex < answers.size()) {
        if (auto* push = qobject_cast<QPushButton*>(answers[defaultIndex].first)) {
            box.setDefaultButton(push);
        }
    }
    // Escape answers as Cancel where there is one, as OK where OK is the only button.
    for (const auto& [button, answer] : answers) {
        // A lone OK needs this when Help is present, because with two buttons Qt would find no
        // escape button by itself. For Yes/No and Abort/Retry/Ignore none is named here, and Qt's
        // own choice stands.
        if (answer == idCancel || (answers.size() == 1 && answer == idOk)) {
            box.setEscapeButton(button);
        }
    }

    // Any click ends exec, a click on Help too, so the question is kept open by running the same
    // box again with its buttons and default intact.
    for (;;) {
        box.exec();
        QAbstractButton* clicked = box.clickedButton();
        if (help && clicked == help) {
            continue; // help leaves the question open
        }
        for (const auto& [button, answer] : answers) {
            if (button == clicked) {
                return answer;
            }
        }
        return 0;
    }
}

QMessageBox* findOpenMessageBox() {
    // The active modal widget comes first because it is the one taking input. The scan covers
    // boxes that are visible while something else, or nothing, is modal.
    if (auto* active = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        return active;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// "&Try Again" is matched by "Try Again". Standard buttons carry Qt's own text, so a translated
// interface needs the translated word. click() acts like a user's click and thereby ends the exec
// that showMessageBox is waiting in.
bool pressMessageBoxButton(QMessageBox* box, const QString& text) {
    if (!box) {
        return false;
    }
    for (QAbstractButton* button : box->buttons()) {
        QString plain = button->text();
        plain.remove(QLatin1Char('&'));
        if (plain == text) {
            button->click();
            return true;
        }
    }
    return false;
}

} // namespace zelControlMessageBox
