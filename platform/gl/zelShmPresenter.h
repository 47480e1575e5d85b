#pragma once

// Shows frames drawn off screen in an X11 window through a shared-memory image: the frame is read
// into memory the X server maps too, and the server copies it into the window from there. With a
// software rasteriser this replaces the window surface's swap, which sends every frame's pixels
// through the X connection and asks the server for the window's size on each swap.
//
// Its own X connection (the widget's may be used by the window's thread), on which errors come
// back as replies and never reach a process-wide handler. Only for windows whose visual takes
// 32-bit little-endian pixels with red, green and blue in bytes 2, 1 and 0: what a GL read in
// BGRA order writes.

#include "runtime/zelTypes.h"

#include <memory>

namespace zel::gl {

class ShmPresenter {
public:
    // Null when the display cannot be reached, shares no memory with this process or the
    // window's visual is not of that layout.
    static std::unique_ptr<ShmPresenter> open(const char* displayName, unsigned long window);
    ~ShmPresenter();
    ShmPresenter(const ShmPresenter&) = delete;
    ShmPresenter& operator=(const ShmPresenter&) = delete;

    // Reads the current GL context's colour buffer (width x height, from its bottom-left corner)
    // and shows it at the window's top-left corner; returns once the server has taken it.
    bool present(int width, int height);
    // Shows the frame presented last once more, from the shared memory (false before the first).
    bool showAgain();
    // Whether the server asked for the window's content again (exposed, mapped or resized)
    // since the last call. Does not wait.
    bool takeExposed();

private:
    ShmPresenter() = default;
    bool ensureImage(int width, int height);
    void dropImage();

    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace zel::gl
