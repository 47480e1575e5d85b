#pragma once

#include <QDialog>

#include <string>

class QCheckBox;

// The yes/no question with a check box: exec() answers 6 (Yes), 7 (No) or 2 (closed or
// Escape). Yes and No leave the check box's state in checked(); a closed dialog leaves it as
// it was given.
class CAskYesNoDlg : public QDialog {
public:
    enum : int { answerCancel = 2, answerYes = 6, answerNo = 7 };

    CAskYesNoDlg(QWidget* parent, const std::string& message, const std::string& checkText,
                 int checkState);

    int ask();
    int checkState() const { return m_checkState; }

private:
    QCheckBox* m_check;
    int m_checkState;
};
