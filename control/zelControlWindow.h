#pragma once

#include <QWidget>

class DUD4Udizoz;

// The control's window: a native child widget in its container's window. It shows black while
// nothing plays, hands the control's own events to the control on the window thread and keeps
// the engine's surface covering it.
class zelControlWindow : public QWidget {
public:
    zelControlWindow(DUD4Udizoz& control, QWidget* parent);
    void setSurface(QWidget* surface);
    // The control is going away: nothing more reaches it.
    void detachControl() { m_control = nullptr; }

protected:
    bool event(QEvent* event) override;
    // Keys and mouse of the surface, also while it shows full screen by itself.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The logo while nothing has been opened, black otherwise.
    void paintEvent(QPaintEvent* event) override;

private:
    DUD4Udizoz* m_control;
    QWidget* m_surface = nullptr;
};
