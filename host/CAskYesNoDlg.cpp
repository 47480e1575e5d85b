/*
 * Builds a modal question from an icon, a message, a check box and two buttons, and turns the way
 * it ends into one of three answer codes. Each button handler copies the check box into
 * m_checkState and then ends the event loop that ask() runs, so the new state is there to read
 * once ask() has returned.
 */
#include "host/CAskYesNoDlg.h"

#include "host/zelHostIds.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

// m_checkState starts as the caller's raw value: given 5, the box shows cleared and closing the
// dialog leaves 5, while Yes or No replace it with 0 or 1.
CAskYesNoDlg::CAskYesNoDlg(QWidget* parent, const std::string& message, const std::string& checkText,
                           int checkState)
    : QDialog(parent), m_checkState(checkState)
{
    setObjectName(QStringLiteral("AskYesNo"));
    setWindowTitle(QString::fromLatin1(zelHost::kAppName));
    setModal(true);
    auto* grid = new QGridLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    grid->addWidget(icon, 0, 0, Qt::AlignTop);
    auto* text = new QLabel(QString::fromStdString(message), this);
    text->setObjectName(QStringLiteral("Message"));
    grid->addWidget(text, 0, 1);
    m_check = new QCheckBox(checkText.empty() ? QStringLiteral("Static") : QString::fromStdString(checkText), this);
    m_check->setObjectName(QStringLiteral("AlwaysCheck"));
    // Only 1 shows checked; any other stored value reads back as cleared.
    m_check->setChecked(checkState == 1);
    grid->addWidget(m_check, 1, 1);
    auto* buttons = new QHBoxLayout;
    auto* yes = new QPushButton(QStringLiteral("Yes"), this);
    auto* no = new QPushButton(QStringLiteral("No"), this);
    yes->setObjectName(QStringLiteral("Yes"));
    no->setObjectName(QStringLiteral("No"));
    yes->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(yes);
    buttons->addWidget(no);
    buttons->addStretch();
    grid->addLayout(buttons, 2, 0, 1, 2);
    connect(yes, &QPushButton::clicked, this, [this] {
        m_checkState = m_check->isChecked() ? 1 : 0;
        done(answerYes);
    });
    connect(no, &QPushButton::clicked, this, [this] {
        m_checkState = m_check->isChecked() ? 1 : 0;
        done(answerNo);
    });
}

int CAskYesNoDlg::ask()
{
    const int answer = exec();
    // Escape ends exec() with QDialog::Rejected, which is 0, so it becomes answerCancel (2) here.
    return answer == answerYes || answer == answerNo ? answer : static_cast<int>(answerCancel);
}
