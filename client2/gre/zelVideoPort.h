#pragma once

#include "client2/gre/zelDeviceTypes.h"

class zelDirectDraw;

// The one live-video input port shown through a 720 x 240 overlay. Platforms without a video
// input (every one the engine runs on today) refuse to create it.
class zelVideoPort {
public:
    static constexpr zelInt32 fieldWidth = 720;
    static constexpr zelInt32 fieldHeight = 240;

    bool create(zelDirectDraw& device);
    void place(zelDirectDraw& device, const zelDeviceRect& windowRect,
               const zelDeviceRect& screenRect);
    bool show(zelDirectDraw& device);
    bool hide(zelDirectDraw* device);
    bool isVisible() const { return m_visible; }
    void destroy(zelDirectDraw* device);
    const zelDeviceRect& placement() const { return m_placement; }
    bool created() const { return m_created; }

private:
    zelDirectDraw* m_device = nullptr;
    std::unique_ptr<zelSurface> m_surface;
    zelDeviceRect m_placement;
    bool m_visible = false;
    bool m_created = false;
};
