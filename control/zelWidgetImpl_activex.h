#pragma once

#include "platform/qt/zelWidgetImpl_qt.h"

// The output widget the control hands its session: the Qt widget on a surface inside the
// control's window. The container decides the control's size, so the engine's resize does
// nothing; the surface follows the control's window instead.
class zelWidgetImpl_activex : public zelWidgetImpl_qt {
public:
    explicit zelWidgetImpl_activex(zelQtSurface* surface) : zelWidgetImpl_qt(surface, nullptr) {}
    int resize(zelInt32, zelInt32) override { return 0; }
};
