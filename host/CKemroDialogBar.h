#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;
class zelHostPlayer;

// The media control bar: Play, Pause and Stop, a seek slider in percent of the duration and
// the position and duration labels. It follows the control's play state, polls the position
// once a second while playing and the bar is shown, and seeks when the slider is released.
//
// A duration that is not above 0 never places the slider (no division by it), and every reset
// and every successful duration read give the slider its range 0 to 100 back.
class CKemroDialogBar : public QWidget {
public:
    explicit CKemroDialogBar(QWidget* parent);

    // The player the buttons and the timer call (the view's; not owned). fileType says whether
    // the control shows plain audio or video (labels and seeking only then).
    void setPlayer(zelHostPlayer* player) { m_player = player; }

    void onPlayStateChange(long newState, long oldState);
    void resetMediaControls();
    void updateTimeLabels(double position);

    bool seekable() const { return m_seekable; }
    void startPositionTimer();
    void stopPositionTimer() { m_positionTimer.stop(); }
    bool positionTimerActive() const { return m_positionTimer.isActive(); }

    QToolButton* playButton() const { return m_play; }
    QToolButton* pauseButton() const { return m_pause; }
    QToolButton* stopButton() const { return m_stop; }
    QSlider* slider() const { return m_slider; }
    QLabel* positionLabel() const { return m_positionLabel; }
    QLabel* durationLabel() const { return m_durationLabel; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyEnables();
    void onPositionTimer();
    void onSliderMoved(int value);
    void onSliderReleased();
    void restoreRange();

    zelHostPlayer* m_player = nullptr;
    QToolButton* m_play;
    QToolButton* m_pause;
    QToolButton* m_stop;
    QSlider* m_slider;
    QLabel* m_positionLabel;
    QLabel* m_durationLabel;
    QTimer m_positionTimer;
    bool m_playOn = false;
    bool m_pauseOn = false;
    bool m_stopOn = false;
    bool m_seekable = false;
    bool m_labelsOn = false;
    double m_duration = 0;
    int m_margin = 3;
};
