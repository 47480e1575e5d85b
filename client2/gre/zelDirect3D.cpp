/*
 * Brings up a rendering device on top of the surfaces that zelDirectDraw prepares, then maps
 * engine rectangles and texture requests to what that device accepts. Both init overloads run the
 * base init first, because device choice, depth buffer and viewport read the memory placement, bit
 * depth and sizes it settles. createDirect3D then picks and creates the device, adds the depth
 * buffer and caches the texture formats, after which the viewport is set to the whole drawing
 * area. The do... calls reach the platform and report a zelDeviceResult, which the methods here
 * turn into a log line or a plain bool.
 */
#include "client2/gre/zelDirect3D.h"

#include "client2/engine/zelWidget.h"

#include <cmath>
#include <cstdlib>

zelDirect3D::~zelDirect3D() = default;

bool zelDirect3D::init(zelWidget* widget, zelInt32 width, zelInt32 height, bool fullScreen) {
    if (!zelDirectDraw::init(widget, width, height, fullScreen) || !createDirect3D()) {
        return false;
    }
    // The members are read through this-> because the parameters hide them and may differ: when
    // windowed, the base init replaces the requested size with the widget's client size.
    if (!setViewport(0, 0, static_cast<zelFloat32>(this->width()),
                     static_cast<zelFloat32>(this->height()))) {
        return false;
    }
    log("zelDirect3D::init(W,w,h,fS): Successfully Initialized\n");
    return true;
}

bool zelDirect3D::init(zelWidget* widget, bool fullScreen) {
    if (!zelDirectDraw::init(widget, fullScreen) || !createDirect3D()) {
        return false;
    }
    if (!setViewport(0, 0, static_cast<zelFloat32>(width()), static_cast<zelFloat32>(height()))) {
        return false;
    }
    log("zelDirect3D::init(W,B): Successfully Initialized\n");
    return true;
}

// The device goes before the base class drops the surfaces it was created on. m_chosenDevice and
// m_textureFormats survive, so a later init reuses them instead of enumerating again.
bool zelDirect3D::release() {
    if (m_hasDevice) {
        doReleaseDevice();
    }
    m_hasDevice = false;
    return zelDirectDraw::release();
}

bool zelDirect3D::createDirect3D() {
    doQueryDirect3D();
    // Enumeration is skipped when an earlier run already stored a choice.
    if (m_chosenDevice == nullptr && !enumerateDevices()) {
        return false;
    }
    zelDeviceResult result = doCreateDevice(*m_chosenDevice);
    // A remembered device can stop matching the display's pixel format, so this one error triggers
    // a fresh enumeration and a second attempt. Other errors go straight to the failure branch.
    if (result == deviceInvalidPixelFormat && enumerateDevices()) {
        result = doCreateDevice(*m_chosenDevice);
    }
    if (result != deviceOk) {
        // This attempt still fails; the switch to video memory matters to later calls that read
        // memoryCaps().
        if (result == deviceSurfaceNotInVideoMemory && memoryCaps() == memorySystem) {
            setMemoryCaps(memoryVideo);
        }
        log("zelDirect3D::createDirect3D: CreateDevice Failed. (0x%08x)\n",
            static_cast<unsigned>(result));
        return false;
    }
    // Set before the depth buffer and format checks, so that release() frees the device even when
    // one of those later steps fails.
    m_hasDevice = true;
    if (!createZBuffer()) {
        return false;
    }
    if (m_textureFormats.empty()) {
        std::vector<zelSurfaceFormat> offered;
        doTextureFormats(offered);
        for (const zelSurfaceFormat& format : offered) {
            // Formats without an alpha channel are dropped here, so chooseTextureFormat can never
            // offer one. The list is filled once and kept while it is not empty.
            if ((format.flags & pixelFormatAlpha) != 0) {
                m_textureFormats.push_back(format);
            }
        }
    }
    // One alpha format of 16, 24 or 32 bits is enough to go on; a list holding nothing but other
    // depths counts as failure.
    for (const zelSurfaceFormat& format : m_textureFormats) {
        if (format.bitCount == 16 || format.bitCount == 24 || format.bitCount == 32) {
            return true;
        }
    }
    log("zelDirect3D::createDirect3D: enumerateTextureFormats Failed.\n");
    return false;
}

// Sorts the offered devices into four slots, picks one by memory placement and tries it out by
// creating it. The slots point into the local vector, so the choice is copied into m_chosenDevice
// before returning. If two devices fall into the same slot, the later one wins.
bool zelDirect3D::enumerateDevices() {
    std::vector<zelDeviceInfo> devices;
    doEnumerateDevices(devices);
    const zelDeviceInfo* tnl = nullptr;
    const zelDeviceInfo* hardware = nullptr;
    const zelDeviceInfo* reference = nullptr;
    const zelDeviceInfo* software = nullptr;
    for (const zelDeviceInfo& device : devices) {
        if (device.hardware) {
            (device.kind == zelDeviceKind::transformAndLighting ? tnl : hardware) = &device;
        } else {
            (device.kind == zelDeviceKind::reference ? reference : software) = &device;
        }
    }
    const zelDeviceInfo* choice = nullptr;
    // With surfaces in system memory the hardware slots are ignored and the reference device is
    // preferred to software; otherwise the order is transform and lighting, other hardware,
    // software, reference.
    if (memoryCaps() == memorySystem) {
        choice = reference != nullptr ? reference : software;
    } else {
        choice = tnl != nullptr        ? tnl
                 : hardware != nullptr ? hardware
                 : software != nullptr ? software
                                       : reference;
    }
    if (choice == nullptr) {
        return false;
    }
    // This creation is a trial. A pixel format mismatch moves the choice to software or reference,
    // which is not tried here; after any other result the trial device is released, since
    // createDirect3D creates the real one.
    if (doCreateDevice(*choice) == deviceInvalidPixelFormat) {
        const zelDeviceInfo* fallback = software != nullptr ? software : reference;
        if (fallback != nullptr) {
            choice = fallback;
        }
    } else {
        doReleaseDevice();
    }
    m_chosenDevice = std::make_unique<zelDeviceInfo>(*choice);
    m_chosenDevice->windowed = true;
    return true;
}

// Prefers a depth equal to the back buffer's bits and otherwise accepts 16. For example, with a
// 32-bit display and offered depths of 16 and 24, the first loop finds nothing and the second
// picks 16. If neither is offered, it fails without attempting a creation.
bool zelDirect3D::createZBuffer() {
    std::vector<zelUInt32> depths;
    doZBufferDepths(depths);
    const zelUInt32 backBufferBits = static_cast<zelUInt32>(bitDepth());
    zelUInt32 depth = 0;
    for (zelUInt32 d : depths) {
        if (d == backBufferBits) {
            depth = d;
            break;
        }
    }
    if (depth == 0) {
        for (zelUInt32 d : depths) {
            if (d == 16) {
                depth = d;
                break;
            }
        }
    }
    if (depth == 0) {
        return false;
    }
    zelDeviceResult result = doCreateZBuffer(depth, memoryCaps());
    if (result != deviceOk) {
        // With system memory already in use there is nowhere left to fall back to; otherwise the
        // same depth is tried once more in system memory.
        if (memoryCaps() == memorySystem) {
            log("zelDirect3D::createZBuffer:  Attempt to Create in Device Memory Failed.  (%d)\n",
                result);
            return false;
        }
        log("zelDirect3D::createZBuffer: Attemptint to Create in System Memory.\n");
        result = doCreateZBuffer(depth, memorySystem);
        if (result != deviceOk) {
            log("zelDirect3D::createZBuffer: Attempt to Create in System Memory Failed.  (%d)\n",
                result);
            return false;
        }
    }
    return true;
}

bool zelDirect3D::clearColor(zelUInt32 argb) {
    const zelDeviceResult result = doClear(1, argb, 1.0f);
    if (result != deviceOk) {
        log("zelDirect3D::clearColor: Clear Failed.  (%d)\n", result);
        return false;
    }
    return true;
}

bool zelDirect3D::clearDepth(zelFloat32 z) {
    // Flag 2 selects depth alone, so the colour passed here is just a filler.
    const zelDeviceResult result = doClear(2, 0xFFFFFFFF, z);
    if (result != deviceOk) {
        log("zelDirect3D::clearDepth.  Clear Failed.  (%d)\n", result);
        return false;
    }
    return true;
}

namespace {
// Cuts to four decimals toward zero, so 1.23456 becomes 12345 and then about 1.2345. The 64-bit
// step leaves room for the multiplied value, which would pass the 32-bit range for inputs above
// roughly 214748.
zelFloat32 fourDecimals(zelFloat32 v) {
    return static_cast<zelFloat32>(static_cast<zelInt64>(v * 10000.0f)) * 0.0001f;
}
} // namespace

// Takes a bottom-left rectangle, scales it to the picture when full screen, checks it against the
// surface, flips it to a top-left origin and snaps it to whole pixels. Returns false if the
// rectangle is negative or too large, or if the device refuses it.
bool zelDirect3D::setViewport(zelFloat32 x, zelFloat32 y, zelFloat32 width, zelFloat32 height) {
    if (isFullScreen()) {
        x = fourDecimals(x * scaleX() + offsetX());
        y = fourDecimals(y * scaleY() + offsetY());
        width = fourDecimals(width * scaleX());
        height = fourDecimals(height * scaleY());
    }
    // Stored after scaling but before the checks, so getViewport returns surface pixels when full
    // screen, and also returns a rectangle that was rejected.
    m_viewportX = x;
    m_viewportY = y;
    m_viewportWidth = width;
    m_viewportHeight = height;
    if (x < 0 || width < 0 || y < 0 || height < 0) {
        return false;
    }
    if (isFullScreen()) {
        // The half pixel of slack absorbs rounding from the scaling. Windowed values are not
        // scaled, so they are compared exactly.
        if (x + width > static_cast<zelFloat32>(displayWidth()) + 0.5f ||
            y + height > static_cast<zelFloat32>(displayHeight()) + 0.5f) {
            return false;
        }
    } else if (x + width > static_cast<zelFloat32>(this->width()) ||
               y + height > static_cast<zelFloat32>(this->height())) {
        return false;
    }
    const zelFloat32 surfaceHeight =
        static_cast<zelFloat32>(isFullScreen() ? displayHeight() : this->height());
    // Flips the origin: on a surface 600 high, y = 0 with height 100 becomes a top edge of 500.
    y = surfaceHeight - (y + height);
    const zelFloat32 fx = x - std::trunc(x);
    const zelFloat32 fy = y - std::trunc(y);
    zelInt32 right = static_cast<zelInt32>(x + width);
    zelInt32 bottom = static_cast<zelInt32>(y + height);
    zelInt32 left = static_cast<zelInt32>(x);
    zelInt32 top = static_cast<zelInt32>(y);
    // Both edges were cut to whole numbers, so they move together and the size stays the same. For
    // example, x = 10.6 with width 100 gives left 10 and right 110, then 11 and 111. A fraction of
    // exactly 0.5 is not moved up.
    if (fy > 0.5f) {
        ++top;
        ++bottom;
    }
    if (fx > 0.5f) {
        ++left;
        ++right;
    }
    if (top < 0) {
        return false;
    }
    zelFloat32 w = static_cast<zelFloat32>(right - left);
    zelFloat32 h = static_cast<zelFloat32>(bottom - top);
    const zelFloat32 maxRight = static_cast<zelFloat32>(pictureWidth()) + offsetX();
    const zelFloat32 maxBottom = static_cast<zelFloat32>(pictureHeight()) + offsetY();
    // Rounding can push the right edge past the picture, so the excess is taken off the width:
    // left 0, width 801 and a limit of 800 leave 800. It loops because one float subtraction may
    // still land above the limit.
    while (static_cast<zelFloat32>(left) + w > maxRight) {
        w -= static_cast<zelFloat32>(left) + w - maxRight + 1.1920929e-07f;
    }
    while (static_cast<zelFloat32>(top) + h > maxBottom) {
        h -= static_cast<zelFloat32>(top) + h - maxBottom + 1.1920929e-07f;
    }
    return doSetViewport(left, top, static_cast<zelInt32>(w), static_cast<zelInt32>(h)) == deviceOk;
}

bool zelDirect3D::getViewport(zelFloat32& x, zelFloat32& y, zelFloat32& width,
                              zelFloat32& height) const {
    x = m_viewportX;
    y = m_viewportY;
    width = m_viewportWidth;
    height = m_viewportHeight;
    return true;
}

namespace {
// Moves a channel mask down to bit 0, giving the channel's largest value: 0xF800 becomes 31. Zero
// returns early because the loop would never find a set bit.
zelInt32 shiftedMask(zelUInt32 mask) {
    if (mask == 0) {
        return 0;
    }
    while ((mask & 1) == 0) {
        mask >>= 1;
    }
    return static_cast<zelInt32>(mask);
}

// Scores how evenly the bits are shared between the channels; higher is better. With 4 bits in
// each channel, all values are 15 and the score is 0, plus 1 for an alpha mask above 0x100. With 1
// alpha bit and 5 per colour, the mean is 23 and the score is -46 + 1 = -45.
zelInt32 balance(const zelSurfaceFormat& f) {
    const zelInt32 a = shiftedMask(f.alphaMask);
    const zelInt32 r = shiftedMask(f.redMask);
    const zelInt32 g = shiftedMask(f.greenMask);
    const zelInt32 b = shiftedMask(f.blueMask);
    const zelInt32 m = (a + r + g + b) / 4;
    zelInt32 score = -(std::abs(b - m) + std::abs(g - m) + std::abs(r - m) + std::abs(a - m));
    if (f.alphaMask > 0x100) {
        ++score;
    }
    return score;
}
} // namespace

bool zelDirect3D::chooseTextureFormat(zelSurfaceFormat& format) const {
    const zelSurfaceFormat* choice = nullptr;
    for (const zelSurfaceFormat& f : m_textureFormats) {
        if ((f.flags & pixelFormatRGB) == 0) {
            continue;
        }
        // Depth decides first and balance breaks ties. Both comparisons are strict, so the earlier
        // format stays when two are equal.
        if (choice == nullptr || f.bitCount > choice->bitCount ||
            (f.bitCount == choice->bitCount && balance(f) > balance(*choice))) {
            choice = &f;
        }
    }
    if (choice == nullptr) {
        return false;
    }
    format = *choice;
    return true;
}

// Rounds up to a power of two if the device needs it, evens the sides if it needs squares, then
// applies the limits. The result tells whether a side shrank, not whether it changed: 100 becoming
// 128 returns false, while 300 rounded to 512 and capped at 256 returns true. Without a device the
// sizes stay untouched.
bool zelDirect3D::fitTextureSize(zelInt32& width, zelInt32& height) {
    if (!m_hasDevice) {
        return false;
    }
    zelTextureCaps caps;
    doTextureCaps(caps);
    zelInt32 w = width;
    zelInt32 h = height;
    if (caps.pow2) {
        const auto pow2 = [](zelInt32 side) {
            zelInt32 p = 1;
            while (p < side) {
                p <<= 1;
            }
            return p;
        };
        w = pow2(w);
        h = pow2(h);
    }
    if (caps.squareOnly) {
        w = h = w > h ? w : h;
    }
    // A reported limit of 0 is taken as no information, and 256 is used instead.
    const auto maxW = static_cast<zelInt32>(caps.maxWidth != 0 ? caps.maxWidth : 256);
    const auto maxH = static_cast<zelInt32>(caps.maxHeight != 0 ? caps.maxHeight : 256);
    w = w < maxW ? w : maxW;
    h = h < maxH ? h : maxH;
    if (caps.squareOnly) {
        w = h = w > h ? w : h;
    }
    const bool smaller = w < width || h < height;
    width = w;
    height = h;
    return smaller;
}

bool zelDirect3D::createTextureSurface(zelInt32& width, zelInt32& height,
                                       const zelSurfaceFormat& format,
                                       std::unique_ptr<zelSurface>& surface) {
    // The result is ignored because width and height are updated in place. Callers must use the
    // returned sizes for texture coordinates and copies, since the surface may be larger or
    // smaller than requested.
    fitTextureSize(width, height);
    const zelDeviceResult result =
        doCreateTextureSurface(width, height, format, memoryCaps() == memorySystem, surface);
    if (result != deviceOk) {
        log("zelDirect3D::createTextureSurface: CreateSurface Failed.  (%d)\n", result);
        return false;
    }
    return true;
}
