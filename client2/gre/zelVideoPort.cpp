/*
 * Runs one overlay surface on a device: creation obtains the surface, placement records where it
 * goes, and showing draws the overlay before starting the video. The placement is also recorded
 * while hidden, so a later show uses the newest rectangle.
 */
#include "client2/gre/zelVideoPort.h"

#include "client2/gre/zelDirectDraw.h"

bool zelVideoPort::create(zelDirectDraw& device) {
    if (m_created) {
        return true;
    }
    m_device = &device;
    if (!device.createVideoPort(fieldWidth, fieldHeight, m_surface) || m_surface == nullptr) {
        destroy(nullptr);
        return false;
    }
    m_placement = zelDeviceRect{0, 0, 360, 240};
    m_created = true;
    return true;
}

void zelVideoPort::place(zelDirectDraw& device, const zelDeviceRect& windowRect,
                         const zelDeviceRect& screenRect) {
    // The window rectangle is rendered on each call, even when the overlay has not moved.
    device.renderColorKey(windowRect);
    if (screenRect == m_placement) {
        return;
    }
    m_placement = screenRect;
    if (m_visible) {
        device.renderColorkey(m_surface.get(), m_placement,
                              zelDeviceRect{0, 0, fieldWidth, fieldHeight});
    }
}

bool zelVideoPort::show(zelDirectDraw& device) {
    if (m_visible) {
        return true;
    }
    // Evaluation stops at the first failure, so video starts only after the overlay was drawn.
    if (m_surface == nullptr ||
        !device.renderColorkey(m_surface.get(), m_placement,
                               zelDeviceRect{0, 0, fieldWidth, fieldHeight}) ||
        !device.startVideo()) {
        return false;
    }
    m_visible = true;
    return true;
}

bool zelVideoPort::hide(zelDirectDraw* device) {
    if (device == nullptr || !device->stopVideo()) {
        return false;
    }
    m_visible = false;
    return true;
}

// The device remembered by create does the work; the argument only decides, by being non-null,
// whether the overlay is released too.
void zelVideoPort::destroy(zelDirectDraw* device) {
    m_visible = false;
    m_created = false;
    if (m_device != nullptr) {
        m_device->stopVideo();
        if (m_surface != nullptr) {
            if (device != nullptr) {
                m_device->releaseOverlay();
            }
            m_surface.reset();
        }
    }
}
