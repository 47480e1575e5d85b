#pragma once

#include "client2/engine/zelWidget.h"

#include <memory>

// The window-system side of the output widget: the GUI toolkit's application on the calling
// thread, and output widgets made inside host windows of it. The player control makes the widget
// its engine draws into this way; the platform layer (platform/qt) implements it.
class zelWidgetHost {
public:
    virtual ~zelWidgetHost() = default;
    // A shown host window at (x, y) whose client area is one output widget of width x height.
    // The widget owns its host window.
    virtual std::unique_ptr<zelWidget> createWidget(zelInt32 x, zelInt32 y, zelInt32 width,
                                                    zelInt32 height) = 0;
    // Runs the window system's pending events on this (the GUI) thread for about ms.
    virtual void processEvents(zelInt32 ms) = 0;
};

// The Qt host on the X display named by DISPLAY; null when no application can run there. One per
// process.
std::unique_ptr<zelWidgetHost> createQtWidgetHost();
