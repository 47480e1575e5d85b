#pragma once

// The player control's message boxes.
//
// The engine asks questions with style bits of its own; windowsStyle turns them into the
// classic message-box style word (the styles of all set bits combined), and showMessageBox
// shows a modal QMessageBox of that style: its buttons (OK; OK, Cancel; Abort, Retry, Ignore;
// Yes, No, Cancel; Yes, No; Retry, Cancel; Cancel, Try Again, Continue), its icon, its default
// button and an optional Help button that does not close the box. The result is the classic
// answer code (1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No, 10 Try Again,
// 11 Continue); a box closed without a button answers as its Cancel button, or OK when OK is its
// only button; a style word with no known button set shows nothing and answers 0.
// askAnswer maps that answer to the code the engine's question expects.
//
// Texts are shown as plain text, never as markup. findOpenMessageBox and pressMessageBoxButton
// let a test (or a driving tool) answer a box that is open on the window thread.

#include "runtime/zelTypes.h"

#include <QMessageBox>
#include <QString>

class QWidget;

namespace zelControlMessageBox {

// Classic answer codes.
enum Answer : int {
    idOk = 1,
    idCancel = 2,
    idAbort = 3,
    idRetry = 4,
    idIgnore = 5,
    idYes = 6,
    idNo = 7,
    idTryAgain = 10,
    idContinue = 11,
};

// The engine's style bits as a classic style word.
zelUInt32 windowsStyle(zelUInt32 engineStyle);

// The engine's answer code for a classic answer: Abort 1, Cancel 2, Ignore 4, No 5, OK 6,
// Retry 7, Yes 9; anything else 0.
int askAnswer(int windowsAnswer);

// Shows the box modally with owner (may be null) and returns its classic answer.
int showMessageBox(QWidget* owner, const QString& text, const QString& caption,
                   zelUInt32 windowsStyleWord);

// The visible message box on top, or null.
QMessageBox* findOpenMessageBox();

// Clicks the box's button whose text, without its & marks, equals text. False when none does.
bool pressMessageBoxButton(QMessageBox* box, const QString& text);

} // namespace zelControlMessageBox
