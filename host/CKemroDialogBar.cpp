/*
 * Runs the strip of transport controls under a player. The owner reports play states through
 * onPlayStateChange, which rereads the duration, sets a group of enable flags and copies them to
 * the widgets with applyEnables. While playing, a timer asks the player for its position and
 * passes it to updateTimeLabels, which may itself withdraw controls. Dragging the slider only
 * previews the time in the labels; letting go performs the seek. The cached duration and the flags
 * are shared by all these paths, so they must be set before the labels are updated.
 */
#include "host/CKemroDialogBar.h"

#include "control/zelPlayerControlIds.h"
#include "host/zelHostPlayer.h"
#include "host/zelHostRules.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSlider>
#include <QToolButton>

namespace {

// The buttons' pictures, drawn rather than loaded: a triangle, two bars, a square.
QIcon buttonIcon(int kind)
{
    QPixmap picture(24, 24);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 30, 30));
    if (kind == 0) {
        const QPointF triangle[3] = {{7, 5}, {19, 12}, {7, 19}};
        painter.drawPolygon(triangle, 3);
    } else if (kind == 1) {
        painter.drawRect(7, 5, 4, 14);
        painter.drawRect(14, 5, 4, 14);
    } else {
        painter.drawRect(6, 6, 12, 12);
    }
    return QIcon(picture);
}

// The button starts disabled and is enabled later through applyEnables. Its parent widget owns it,
// so nothing here deletes it.
QToolButton* makeButton(QWidget* parent, int kind, const char* name, const char* tip, int x)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(buttonIcon(kind));
    button->setIconSize(QSize(24, 24));
    button->setToolTip(QString::fromLatin1(tip));
    button->setGeometry(x, 2, 28, 28);
    button->setEnabled(false);
    return button;
}

} // namespace

CKemroDialogBar::CKemroDialogBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MediaControlBar"));
    setFixedHeight(32);
    // With the margin of 3 the 28-pixel buttons start at x 3, 33 and 63, leaving 2 pixels between
    // them. The last ends at 91 and the slider starts at 95.
    m_play = makeButton(this, 0, "Play", "Play", m_margin);
    m_pause = makeButton(this, 1, "Pause", "Pause", m_margin + 30);
    m_stop = makeButton(this, 2, "Stop", "Stop", m_margin + 60);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("Seek"));
    m_slider->setToolTip(QStringLiteral("Seek"));
    m_slider->setRange(0, 100);
    m_slider->setTracking(true);
    m_slider->setEnabled(false);
    m_positionLabel = new QLabel(QStringLiteral("00:00:00"), this);
    m_positionLabel->setObjectName(QStringLiteral("Time"));
    m_positionLabel->setToolTip(QStringLiteral("Time"));
    m_durationLabel = new QLabel(QStringLiteral("00:00:00"), this);
    m_durationLabel->setObjectName(QStringLiteral("Duration"));
    m_durationLabel->setToolTip(QStringLiteral("Duration"));
    for (QLabel* label : {m_positionLabel, m_durationLabel}) {
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setEnabled(false);
    }
    m_positionLabel->setGeometry(0, 1, 60, 15);
    m_durationLabel->setGeometry(0, 16, 60, 15);
    // The width of 100 is provisional: resizeEvent stretches the slider up to the labels.
    m_slider->setGeometry(m_margin + 92, 6, 100, 20);

    // The lambdas read m_player at the moment of the click, so the player may be set, replaced or
    // cleared after construction.
    connect(m_play, &QToolButton::clicked, this, [this] {
        if (m_player)
            m_player->play();
    });
    connect(m_pause, &QToolButton::clicked, this, [this] {
        if (m_player)
            m_player->pause();
    });
    connect(m_stop, &QToolButton::clicked, this, [this] {
        if (m_player)
            m_player->stop();
    });
    // sliderMoved comes from a user's drag and not from setValue, so the timer's own updates of
    // the slider don't come back here as seeks.
    connect(m_slider, &QSlider::sliderMoved, this, [this](int value) { onSliderMoved(value); });
    connect(m_slider, &QSlider::sliderReleased, this, [this] { onSliderReleased(); });
    connect(&m_positionTimer, &QTimer::timeout, this, [this] { onPositionTimer(); });
    m_positionTimer.setInterval(1000);
}

void CKemroDialogBar::restoreRange()
{
    m_slider->setRange(0, 100);
}

// The slider is not covered here; the code that changes m_seekable enables or disables it
// directly.
void CKemroDialogBar::applyEnables()
{
    m_play->setEnabled(m_playOn);
    m_pause->setEnabled(m_pauseOn);
    m_stop->setEnabled(m_stopOn);
    m_positionLabel->setEnabled(m_labelsOn);
    m_durationLabel->setEnabled(m_labelsOn);
}

void CKemroDialogBar::startPositionTimer()
{
    m_positionTimer.start();
}

// The duration is handled first and the buttons second. When it cannot be read, resetMediaControls
// turns everything off, yet the switch below still sets the buttons for the new state: playing
// then offers Pause and Stop while slider and labels stay disabled.
void CKemroDialogBar::onPlayStateChange(long newState, long oldState)
{
    m_duration = 0;
    double duration = 0;
    if (!m_player || FAILED(m_player->duration(duration))) {
        resetMediaControls();
    } else {
        m_duration = duration;
        // An earlier unknown duration may have left the range at 0 to 0, in which the slider could
        // not move.
        restoreRange();
        m_seekable = true;
        m_slider->setEnabled(true);
        m_labelsOn = true;
    }
    // Stopped for every state, so that just the playing case below starts it again.
    m_positionTimer.stop();
    switch (newState) {
    case KPC_PLAY_STATE_PLAYING:
        m_playOn = false;
        m_pauseOn = true;
        m_stopOn = true;
        // A bar that is hidden at this moment does not poll; startPositionTimer lets the owner
        // begin later.
        if (isVisible())
            m_positionTimer.start();
        break;
    case KPC_PLAY_STATE_PAUSED:
        m_playOn = true;
        m_pauseOn = false;
        m_stopOn = true;
        break;
    case KPC_PLAY_STATE_STOPPED:
        m_playOn = true;
        m_pauseOn = false;
        m_stopOn = false;
        // A repeated report of the stopped state leaves the slider and the times as they are.
        if (oldState != KPC_PLAY_STATE_STOPPED) {
            updateTimeLabels(0);
            m_slider->setValue(0);
        }
        break;
    // Other states keep the button flags they found, which after a failed duration read are all
    // off.
    default:
        break;
    }
    applyEnables();
}

// The duration is zeroed before updateTimeLabels, which prints it; in the other order the old
// length would stay on display.
void CKemroDialogBar::resetMediaControls()
{
    m_playOn = m_pauseOn = m_stopOn = m_seekable = m_labelsOn = false;
    m_slider->setEnabled(false);
    m_duration = 0;
    restoreRange();
    m_slider->setValue(0);
    applyEnables();
    updateTimeLabels(0);
    m_positionTimer.stop();
}

// Takes the position in seconds and the duration from m_duration. Besides writing the texts it can
// clear flags, so callers that set flags beforehand may find them off afterwards.
void CKemroDialogBar::updateTimeLabels(double position)
{
    int durationSeconds = static_cast<int>(m_duration);
    int positionSeconds = static_cast<int>(position);
    // For a valid player whose source is not of the file type, the controls except Play go off and
    // both times show zero. As this runs on each successful timer tick, it also overrides what
    // onPlayStateChange switched on for the playing state.
    if (m_player && m_player->valid() && !m_player->isFileType()) {
        m_pauseOn = m_stopOn = m_seekable = m_labelsOn = false;
        m_slider->setEnabled(false);
        durationSeconds = positionSeconds = 0;
    }
    // The cast drops the fraction and the remainder takes the sign of the dividend, so -1.0
    // becomes -1 and -1 % 60 is -1. A duration of 0 or more cannot match.
    if (durationSeconds % 60 == -1) {
        // An unknown duration (-1): nothing to seek in.
        m_seekable = m_labelsOn = false;
        // This range pins the slider at 0 and lasts until restoreRange is called.
        m_slider->setRange(0, 0);
        m_slider->setEnabled(false);
        durationSeconds = 0;
    }
    applyEnables();
    m_positionLabel->setText(QString::fromStdString(zelHostRules::timeLabel(positionSeconds)));
    m_durationLabel->setText(QString::fromStdString(zelHostRules::timeLabel(durationSeconds)));
}

void CKemroDialogBar::onPositionTimer()
{
    // During a drag the tick is skipped, or it would pull the handle away from the user and
    // overwrite the previewed time.
    if (!m_player || m_slider->isSliderDown())
        return;
    double position = 0;
    if (FAILED(m_player->mediaPosition(position)))
        return;
    // Position 30 of 120 seconds gives 25 percent; the cast drops fractions. The labels below are
    // updated even when the slider cannot be placed.
    if (m_seekable && m_duration > 0)
        m_slider->setValue(static_cast<int>(position / m_duration * 100));
    updateTimeLabels(position);
}

void CKemroDialogBar::onSliderMoved(int value)
{
    // The reverse of the timer's sum: 25 percent of 120 seconds previews 30 seconds. The player is
    // not touched until release.
    updateTimeLabels(value * m_duration * 0.01);
}

void CKemroDialogBar::onSliderReleased()
{
    if (!m_player)
        return;
    const int value = m_slider->value();
    double duration = 0;
    // The duration is read anew instead of using m_duration. If that fails there is no seek and
    // the timer goes on, so a later tick can put the slider back.
    if (SUCCEEDED(m_player->duration(duration))) {
        // Polling ends before the seek, and nothing in this method resumes it: that takes
        // startPositionTimer or a change to the playing state.
        m_positionTimer.stop();
        m_player->setMediaPosition(value * duration * 0.01);
    }
}

// Keeps the labels at the right edge and gives the slider the space between. At width 400 the
// right edge is 397, the 60-pixel labels go to x 337 and the slider, from 95, becomes 242 wide. On
// a very narrow bar the width is held at 0 rather than going negative.
void CKemroDialogBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int right = width() - m_margin;
    const int labelWidth = m_positionLabel->width();
    m_positionLabel->move(right - labelWidth, m_positionLabel->y());
    m_durationLabel->move(right - labelWidth, m_durationLabel->y());
    const int sliderLeft = m_slider->x();
    m_slider->resize(std::max(0, m_positionLabel->x() - sliderLeft), m_slider->height());
}
