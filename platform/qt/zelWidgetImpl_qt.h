#pragma once

#include "client2/engine/zelWidget.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <atomic>

// The surface the engine draws into: a QWidget with a native X11 window of its own that Qt never
// paints, so that nothing but the engine's frames reach it.
class zelQtSurface : public QWidget {
public:
    explicit zelQtSurface(QWidget* parent);
    QPaintEngine* paintEngine() const override { return nullptr; }
    // Lets go of the native window (hidden first): the next show makes a new one where the
    // widget then is.
    void dropNativeWindow();
};

// The output widget on Qt 6: a zelQtSurface whose native window the graphics engine draws on.
// Sizes (Qt's, scaled by its scale factor; the pixel ratio tells the window's pixels), position
// and window id are cached as they change (on the widget's thread), so the render thread reads
// them without touching Qt; a resize from another thread is posted to the
// widget's thread and never waits for it. Full screen detaches the surface into a top-level
// window that stays on top and covers the screen (its "display mode" is the screen's size);
// leaving puts it back into its parent at its old geometry, in a native window made anew there
// (the full-screen window itself, moved back, could keep the screen's size and stay unmapped),
// and gives it the focus. The switches are made by the window's thread (the presenter's callers
// are on it); asked from another thread, they wait for it.
class zelWidgetImpl_qt : public QObject, public zelWidget {
public:
    // Takes the surface; hostWindow (the surface's parent, may be null) is deleted with the widget.
    zelWidgetImpl_qt(zelQtSurface* surface, QWidget* hostWindow);
    ~zelWidgetImpl_qt() override;

    zelNativeWindow nativeWindow() const override;
    zelInt32 clientWidth() const override { return m_width.load(); }
    zelInt32 clientHeight() const override { return m_height.load(); }
    // The surface's device pixel ratio: Qt's sizes are the scaled ones.
    double pixelRatio() const override { return m_ratio.load(); }
    void clientOrigin(zelInt32& x, zelInt32& y) const override {
        x = m_originX.load();
        y = m_originY.load();
    }
    int resize(zelInt32 width, zelInt32 height) override;
    int enterFullScreen() override;
    int leaveFullScreen() override;
    int setCursor(zelInt32 kind) override;
    zelInt32 getCursor() const override;
    int setTopMost(bool topMost) override;
    int show() override;
    int hide() override;
    int swapBuffers() override { return 0; } // the engine presents its own frames on GL
    // No display mode changes here: full screen is the screen at its own size, which the
    // picture is fitted into, keeping its aspect.
    int chooseFullScreenMode(zelInt32& width, zelInt32& height, zelInt32& drawWidth,
                             zelInt32& drawHeight) const override;

    QWidget* surface() const { return m_surface; }
    bool isFullScreenWindow() const { return m_fullScreen.load(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool onWidgetThread() const;
    // Runs the call on the widget's thread: at once from it, else posted (blocking when wait).
    template <typename F> void onGuiThread(F&& call, bool wait);
    void refreshCache();

    QPointer<zelQtSurface> m_surface;
    QPointer<QWidget> m_hostWindow;
    QPointer<QWidget> m_savedParent;
    QPointer<QWidget> m_savedActive;
    QRect m_savedGeometry;
    std::atomic<zelInt32> m_width{0};
    std::atomic<zelInt32> m_height{0};
    std::atomic<double> m_ratio{1.0};
    std::atomic<zelInt32> m_screenWidth{0};
    std::atomic<zelInt32> m_screenHeight{0};
    std::atomic<zelInt32> m_originX{0};
    std::atomic<zelInt32> m_originY{0};
    std::atomic<zelUInt64> m_window{0};
    std::atomic<zelInt32> m_cursor{zelCursorArrow};
    std::atomic<bool> m_fullScreen{false};
    std::atomic<bool> m_topMost{false};
    void* m_display = nullptr;
};
