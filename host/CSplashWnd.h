#pragma once

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

// The splash picture shown at start-up in the middle of the screen: at most one, gone after
// two seconds or at the first key or mouse press anywhere in the program (which it consumes).
class CSplashWnd : public QWidget {
public:
    static void enable(bool on) { s_enabled = on; }
    // Shows the splash over owner (when enabled and none is shown).
    static void showSplash(QWidget* owner);
    static CSplashWnd* current() { return s_current; }
    static void hideSplash();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit CSplashWnd(QWidget* owner);
    ~CSplashWnd() override;

    QPixmap m_picture;
    QTimer m_timer;
    QPointer<QWidget> m_owner;
    static inline bool s_enabled = true;
    static inline CSplashWnd* s_current = nullptr;
};
