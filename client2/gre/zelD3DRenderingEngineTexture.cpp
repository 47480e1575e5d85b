/*
 * Stores images in device surfaces for textures and pixel buffers, and keeps track of which
 * texture sits on which texture unit. An id from genTextures or genPixelBuffers names a record
 * without a surface; setTexture or setPixelBuffer then creates the surface, locks it, converts the
 * pixels to its layout and unlocks it. A surface of matching size and format is reused.
 * bindTexture links a record and an entry of m_units in both directions, and the functions that
 * bind, unbind or delete must keep the two sides in step. Each record's hasAlpha, set by the
 * conversion, later decides how applyUnitEnvironment blends.
 */
#include "client2/engine/zelImage.h"
#include "client2/engine/zelUserInterface.h"
#include "client2/gre/zelD3DRenderingEngine.h"
#include "client2/gre/zelDirect3D.h"
#include "client2/gre/zelPixelFormat.h"
#include "client2/gre/zelYuvConvert.h"

#include <algorithm>
#include <vector>

namespace {

// The ways a pixel can be laid out in a surface. The names give the byte order for 32 and 24 bits
// and the bit split of a little-endian word for 16 bits; other16 is any 16-bit format whose masks
// match none of the named ones.
enum class Layout { bgra32, bgr24, w565, w1555, w4444, other16, none };

// Only 16-bit formats are told apart by their masks; 32 and 24 bits are taken as B, G, R order
// whatever the masks say. With forceRgb565, as the pixel buffers use it, each 16-bit surface
// counts as 5-6-5.
Layout layoutOf(const zelSurfaceFormat& f, bool forceRgb565) {
    switch (f.bitCount) {
    case 32:
        return Layout::bgra32;
    case 24:
        return Layout::bgr24;
    case 16:
        if (forceRgb565 || (f.redMask == 0xF800 && f.greenMask == 0x07E0 && f.blueMask == 0x1F)) {
            return Layout::w565;
        }
        if (f.alphaMask == 0x8000 && f.redMask == 0x7C00 && f.greenMask == 0x03E0 &&
            f.blueMask == 0x1F) {
            return Layout::w1555;
        }
        if (f.alphaMask == 0xF000 && f.redMask == 0x0F00 && f.greenMask == 0x00F0 &&
            f.blueMask == 0x000F) {
            return Layout::w4444;
        }
        return Layout::other16;
    default:
        return Layout::none;
    }
}

bool isYuv(zelInt32 format) {
    return format == zelPixelYUV420 || format == zelPixelYUV4;
}
bool isColor(zelInt32 format) {
    return format == zelPixelRGB || format == zelPixelRGBA || format == zelPixelARGB;
}
bool isGrey(zelInt32 format) {
    return format == zelPixelGrey || format == zelPixelGreyAlpha;
}
bool sourceAlpha(zelInt32 format) {
    return format == zelPixelRGBA || format == zelPixelARGB || format == zelPixelGreyAlpha;
}

// The default branch reads grey plus alpha, so the caller must have ruled out other formats first,
// as copyPicture does. Formats without alpha yield 0, not 255, which is why the writers ask
// sourceAlpha before using it.
void readPixel(zelInt32 format, const zelUInt8* s, zelUInt32& r, zelUInt32& g, zelUInt32& b,
               zelUInt32& a) {
    switch (format) {
    case zelPixelRGB:
        r = s[0], g = s[1], b = s[2], a = 0;
        break;
    case zelPixelRGBA:
        r = s[0], g = s[1], b = s[2], a = s[3];
        break;
    case zelPixelARGB:
        a = s[0], r = s[1], g = s[2], b = s[3];
        break;
    case zelPixelGrey:
        r = g = b = s[0], a = 0;
        break;
    default:
        r = g = b = s[0], a = s[1];
        break;
    }
}

// Stores the low byte first, independent of the alignment of the destination.
void put16(zelUInt8* d, zelUInt32 w) {
    d[0] = static_cast<zelUInt8>(w);
    d[1] = static_cast<zelUInt8>(w >> 8);
}

// Writes one pixel of a colour or grey source; false when the pair writes nothing.
bool writePixel(Layout layout, zelInt32 format, zelUInt8* d, zelUInt32 r, zelUInt32 g, zelUInt32 b,
                zelUInt32 a) {
    const bool alpha = sourceAlpha(format);
    switch (layout) {
    case Layout::bgra32:
        d[0] = static_cast<zelUInt8>(b), d[1] = static_cast<zelUInt8>(g);
        d[2] = static_cast<zelUInt8>(r), d[3] = static_cast<zelUInt8>(alpha ? a : 0);
        return true;
    case Layout::bgr24:
        if (format == zelPixelARGB) {
            return false;
        }
        d[0] = static_cast<zelUInt8>(b), d[1] = static_cast<zelUInt8>(g);
        d[2] = static_cast<zelUInt8>(r);
        return true;
    case Layout::w565:
        // Each channel keeps its top bits: r 255, g 128, b 8 become 31, 32 and 1, which pack to
        // 0xFC01.
        put16(d, (r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
        return true;
    case Layout::w1555:
        // One bit of alpha is left, so values from 128 up count as opaque and lower ones as
        // transparent.
        put16(d, (alpha ? (a >> 7) << 15 : 0) | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
        return true;
    case Layout::w4444:
        put16(d, (alpha ? (a >> 4) << 12 : 0) | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4);
        return true;
    case Layout::other16:
        put16(d, (r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
        return true;
    default:
        return false;
    }
}

// Tells whether alpha survives the conversion: the source must carry it and the layout must have
// bits for it. An RGBA picture in a 5-6-5 surface therefore counts as having none.
bool writesAlpha(Layout layout, zelInt32 format) {
    if (!sourceAlpha(format)) {
        return false;
    }
    return layout == Layout::bgra32 || layout == Layout::w1555 || layout == Layout::w4444;
}

// The step from one destination pixel to the next; each of the 16-bit layouts falls to the
// default.
zelInt32 bytesOf(Layout layout) {
    switch (layout) {
    case Layout::bgra32:
        return 4;
    case Layout::bgr24:
        return 3;
    case Layout::none:
        return 0;
    default:
        return 2;
    }
}

// The planes of a 4:2:0 picture: luma rows, then the rows of U, then those of V.
zelYuvPlanes planesOf(const zelImage& image) {
    const auto* y = static_cast<const zelUInt8*>(image.pixels);
    zelYuvPlanes planes;
    planes.y = y;
    // The planes follow each other without gaps, and each chroma plane has half the width and half
    // the height. For 320 by 240, U starts at byte 76800 and V 19200 bytes later, at 96000.
    planes.u = y + static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    planes.v =
        planes.u + static_cast<size_t>(image.width / 2) * static_cast<size_t>(image.height / 2);
    planes.yPitch = image.width;
    planes.uPitch = image.width / 2;
    planes.vPitch = image.width / 2;
    return planes;
}

// Converts a picture 1:1 into the top-left corner of a locked surface, clipped to it.
bool copyPicture(const zelImage& image, Layout layout, zelUInt8* bits, zelInt32 pitch,
                 zelInt32 surfaceWidth, zelInt32 surfaceHeight, bool& hasAlpha) {
    // The smaller of both sizes bounds the loops, so neither the picture nor the surface is
    // overrun. Surface pixels beyond the picture keep what they held.
    const zelInt32 w = image.width < surfaceWidth ? image.width : surfaceWidth;
    const zelInt32 h = image.height < surfaceHeight ? image.height : surfaceHeight;
    if (isYuv(image.format)) {
        const zelYuvPlanes planes = planesOf(image);
        switch (layout) {
        case Layout::bgra32:
            zelYuv420ToBgra(planes, w, h, bits, pitch);
            break;
        case Layout::bgr24:
            zelYuv420ToBgr(planes, w, h, bits, pitch);
            break;
        case Layout::none:
            return true;
        default:
            zelYuv420To565(planes, w, h, bits, pitch);
            break;
        }
        hasAlpha = false;
        return true;
    }
    // From here on the format is a colour or a grey one. A pair that cannot be written still
    // counts as success and leaves hasAlpha as the caller passed it.
    zelInt32 sourceBytes = 0;
    if ((!isColor(image.format) && !isGrey(image.format)) ||
        !zelPixelFormatSize(image.format, sourceBytes) || layout == Layout::none) {
        return true; // nothing to write for this pair
    }
    if (layout == Layout::bgr24 && image.format == zelPixelARGB) {
        hasAlpha = false;
        return true;
    }
    const zelInt32 destBytes = bytesOf(layout);
    for (zelInt32 row = 0; row < h; ++row) {
        // Source rows are taken as tightly packed, width times pixel size apart, while destination
        // rows are the surface's pitch apart and may be padded.
        const auto* s = static_cast<const zelUInt8*>(image.pixels) +
                        static_cast<size_t>(row) * static_cast<size_t>(image.width) *
                            static_cast<size_t>(sourceBytes);
        zelUInt8* d = bits + static_cast<std::ptrdiff_t>(row) * pitch;
        for (zelInt32 x = 0; x < w; ++x, s += sourceBytes, d += destBytes) {
            zelUInt32 r, g, b, a;
            readPixel(image.format, s, r, g, b, a);
            writePixel(layout, image.format, d, r, g, b, a);
        }
    }
    hasAlpha = writesAlpha(layout, image.format);
    return true;
}

// Scales a picture to fill the whole surface.
bool scalePicture(const zelImage& image, Layout layout, zelUInt8* bits, zelInt32 pitch,
                  zelInt32 surfaceWidth, zelInt32 surfaceHeight, bool& hasAlpha) {
    zelInt32 sourceBytes = 0;
    // Pictures that the scaler is not used for go to copyPicture, which clips them to the surface
    // instead of shrinking them.
    if (isYuv(image.format) || layout == Layout::none ||
        !zelPixelFormatSize(image.format, sourceBytes) ||
        (!isColor(image.format) && !isGrey(image.format))) {
        return copyPicture(image, layout, bits, pitch, surfaceWidth, surfaceHeight, hasAlpha);
    }
    // One description serves all the blits below. It starts out aimed at the locked surface; the
    // branch for colour pictures in 16-bit surfaces redirects it to a buffer in memory.
    zelPixelBlit blit;
    blit.sourceFormat = image.format;
    blit.sourceWidth = image.width;
    blit.sourceHeight = image.height;
    blit.sourcePitch = image.width * sourceBytes;
    blit.sourcePixels = image.pixels;
    blit.destWidth = surfaceWidth;
    blit.destHeight = surfaceHeight;
    blit.destPitch = pitch;
    blit.destPixels = bits;
    blit.reverse = true;
    if (layout == Layout::bgra32) {
        blit.destFormat = zelPixelARGB;
        zelConvertPixels(blit);
        hasAlpha = sourceAlpha(image.format);
        return true;
    }
    if (layout == Layout::bgr24) {
        if (isGrey(image.format)) {
            blit.destFormat = zelPixelRGB;
            zelConvertPixels(blit);
            hasAlpha = false;
            return true;
        }
        // Colour pictures are never scaled into 24-bit surfaces.
        return copyPicture(image, layout, bits, pitch, surfaceWidth, surfaceHeight, hasAlpha);
    }
    if (isGrey(image.format)) {
        blit.destFormat = layout == Layout::w565    ? zelPixelR5G6B5
                          : layout == Layout::w1555 ? zelPixelX1R5G5B5
                          : layout == Layout::w4444 ? zelPixelA4R4G4B4
                                                    : zelPixelA1R5G5B5;
        zelConvertPixels(blit);
        hasAlpha = writesAlpha(layout, image.format) && layout != Layout::other16;
        return true;
    }
    // Colour pictures into 16-bit surfaces: scale at the same format, then convert.
    std::vector<zelUInt8> scaled(static_cast<size_t>(surfaceWidth) *
                                 static_cast<size_t>(surfaceHeight) *
                                 static_cast<size_t>(sourceBytes));
    // The intermediate picture has the surface's size and no row padding, as copyPicture expects
    // of its source. It keeps the channel order that readPixel knows for the format, hence no
    // reversal.
    blit.destFormat = image.format;
    blit.destPitch = surfaceWidth * sourceBytes;
    blit.destPixels = scaled.data();
    blit.reverse = false;
    if (!zelConvertPixels(blit)) {
        return false;
    }
    // Only the description is changed, not the caller's image. The pixels belong to scaled, which
    // lives until copyPicture has returned, and since both sizes are now equal nothing is clipped.
    zelImage temporary = image;
    temporary.pixels = scaled.data();
    temporary.width = surfaceWidth;
    temporary.height = surfaceHeight;
    return copyPicture(temporary, layout, bits, pitch, surfaceWidth, surfaceHeight, hasAlpha);
}

bool validImage(const zelImage& image) {
    return image.pixels != nullptr && image.width > 0 && image.height > 0;
}

} // namespace

const zelD3DTexture* zelD3DRenderingEngine::texture(zelInt32 id) const {
    return id > 0 ? static_cast<const zelD3DTexture*>(m_textures.find(static_cast<zelUInt32>(id)))
                  : nullptr;
}

// The texture must have a surface on entry, but may have lost it on return: a lost surface is
// dropped here, so callers must test the pointer again before using it.
bool zelD3DRenderingEngine::uploadTexture(zelD3DTexture& texture, const zelImage& image, bool) {
    const zelInt32 sw = texture.surface->width();
    const zelInt32 sh = texture.surface->height();
    // Shrinking is needed when either side of the surface is too small. A larger surface takes the
    // picture 1:1 in its top-left corner, and vScale tells how much of the height is in use.
    const bool scale = sw < image.width || sh < image.height;
    const Layout layout = layoutOf(texture.surface->format(), false);
    // A video picture goes to the device as its planes where the device converts them as it
    // draws: no conversion here, and half the bytes of the colour picture to move.
    if (isYuv(image.format) && !scale && layout == Layout::bgra32 &&
        texture.surface->writeYuv420(planesOf(image), image.width, image.height)) {
        texture.hasAlpha = false;
        return true;
    }
    zelUInt8* bits = nullptr;
    zelInt32 pitch = 0;
    const zelDeviceResult result = texture.surface->lock(false, bits, pitch);
    // Without its surface the texture fails isTexture, and the next setTextureImage takes the path
    // that creates a new one. The device flag makes the loss known beyond this texture.
    if (result == deviceSurfaceLost) {
        texture.surface.reset();
        m_device->setSurfacesLost(true);
        return false;
    }
    if (result != deviceOk) {
        return false;
    }
    // Starts from the present value because a conversion that writes nothing does not set it.
    bool hasAlpha = texture.hasAlpha;
    const bool ok = scale ? scalePicture(image, layout, bits, pitch, sw, sh, hasAlpha)
                          : copyPicture(image, layout, bits, pitch, sw, sh, hasAlpha);
    texture.hasAlpha = hasAlpha;
    // Unlocked whether or not the conversion succeeded, so that the surface does not stay locked
    // after a failure.
    texture.surface->unlock();
    return ok;
}

bool zelD3DRenderingEngine::setTextureImage(zelInt32 id, const zelImage& image) {
    zelSurfaceFormat format;
    if (!m_device->chooseTextureFormat(format) || id <= 0 || !validImage(image)) {
        return false;
    }
    auto* texture = static_cast<zelD3DTexture*>(m_textures.find(static_cast<zelUInt32>(id)));
    if (texture == nullptr) {
        return false;
    }
    // A picture of the same size and format, such as the next one of a video, goes into the
    // existing surface, and the unit binding stays as it is.
    if (texture->surface != nullptr && texture->width == image.width &&
        texture->height == image.height && texture->format == image.format) {
        return uploadTexture(*texture, image, false);
    }
    // A bound texture is taken off the device before its surface is released; the new surface is
    // put on the same unit further down. If this fails, the record is still unchanged.
    if (texture->unit >= 0 && m_device->setTexture(texture->unit, nullptr) != deviceOk) {
        return false;
    }
    // The record takes the new size and format before a surface exists. Should creation fail, the
    // null surface keeps the reuse test above from matching on the next call.
    texture->surface.reset();
    texture->hasAlpha = false;
    texture->width = image.width;
    texture->height = image.height;
    texture->format = image.format;
    zelInt32 fw = image.width;
    zelInt32 fh = image.height;
    const bool scaled = m_device->fitTextureSize(fw, fh);
    // vScale is the used share of the surface height. If fitting turns 240 rows into 256, it is
    // 240 / 256 = 0.9375; a scaled picture fills the surface, so it is 1.
    texture->vScale =
        scaled ? 1.0f : static_cast<zelFloat32>(image.height) / static_cast<zelFloat32>(fh);
    std::unique_ptr<zelSurface> surface;
    if (!m_device->createTextureSurface(fw, fh, format, surface) || surface == nullptr) {
        return false;
    }
    texture->surface = std::move(surface);
    const bool uploaded = uploadTexture(*texture, image, scaled);
    // The surface may be gone after a failed upload, hence the null test. If it is still there it
    // is bound even when the conversion failed, and the failure is returned at the end.
    if (texture->unit >= 0 && texture->surface != nullptr &&
        m_device->setTexture(texture->unit, texture->surface.get()) != deviceOk) {
        return false;
    }
    // A new picture can change hasAlpha, which selects the alpha operation of the stage. Unit 0
    // needs no test here because applyUnitEnvironment checks m_texturing itself.
    if (texture->unit == 0 || (texture->unit > 0 && m_units[texture->unit].texturing)) {
        applyUnitEnvironment(texture->unit);
    }
    return uploaded;
}

void zelD3DRenderingEngine::setTexture(zelInt32 id, const zelImage& image, zelInt32, zelInt32) {
    if (!setTextureImage(id, image)) {
        log("zelD3DRenderingEngine::setTexture: Failed\n");
        recordError(greErrorPresent);
    }
}

// Sends the blending of a unit to the device. A unit that is off or has no texture with a surface
// counts as success with nothing sent; bindTexture and setTexturing call again once that changes.
bool zelD3DRenderingEngine::applyUnitEnvironment(zelInt32 unit) {
    if (unit < 0 || unit >= textureUnitCount) {
        return false;
    }
    const TextureUnit& u = m_units[unit];
    // Unit 0 is switched by m_texturing, the other units by their own flag.
    const bool on = unit == 0 ? m_texturing : u.texturing;
    if (!on || u.texture == nullptr || u.texture->surface == nullptr) {
        return true;
    }
    struct Step {
        zelTextureStageState state;
        zelUInt32 value;
    };
    // Six is the longest list: mode 0 with alpha sets an operation and two arguments for both
    // colour and alpha. A new mode with more states needs a larger array.
    Step steps[6];
    int count = 0;
    const auto add = [&](zelTextureStageState state, zelUInt32 value) {
        steps[count++] = Step{state, value};
    };
    if (u.envMode == 0) {
        add(tssColorOp, topModulate);
        add(tssColorArg1, taTexture);
        add(tssColorArg2, taDiffuse);
        // A picture without alpha has zeros in the alpha bytes of a 32-bit surface, so multiplying
        // by them would make it vanish when blended. The diffuse alpha is passed through instead.
        if (u.texture->hasAlpha) {
            add(tssAlphaOp, topModulate);
            add(tssAlphaArg1, taTexture);
        } else {
            add(tssAlphaOp, topSelectArg2);
        }
        add(tssAlphaArg2, taDiffuse);
    } else if (u.envMode == 1) {
        add(tssColorOp, topSelectArg1);
        add(tssColorArg1, taTexture);
        add(tssAlphaOp, topSelectArg1);
        add(tssAlphaArg1, taTexture);
    } else {
        // Other modes send nothing; callers such as setTextureEnvMode record this as a device
        // error.
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (m_device->setTextureStageState(unit, steps[i].state, steps[i].value) != deviceOk) {
            return false;
        }
    }
    return true;
}

// The flag is set first because applyUnitEnvironment reads it for unit 0. Switching off disables
// the colour operation of stage 0 and leaves the bound texture in place, so switching on again
// needs no new binding.
bool zelD3DRenderingEngine::setTexturing(bool on) {
    m_texturing = on;
    if (on) {
        return applyUnitEnvironment(0);
    }
    return m_device->setTextureStageState(0, tssColorOp, topDisable) == deviceOk;
}

// Keeps each texture on at most one unit and each unit with at most one texture. Binding to a
// second unit therefore takes the texture off the first.
void zelD3DRenderingEngine::bindTexture(zelInt32 id, zelInt32 unit) {
    auto* texture =
        id > 0 ? static_cast<zelD3DTexture*>(m_textures.find(static_cast<zelUInt32>(id))) : nullptr;
    if (unit < 0 || unit >= textureUnitCount || texture == nullptr) {
        recordError(greErrorBadArgument);
        return;
    }
    // Already in place, so no device call is made; drawText gains from this when a character
    // repeats.
    if (texture->unit == unit) {
        return;
    }
    if (texture->unit >= 0) {
        m_units[texture->unit].texture = nullptr;
        if (m_device->setTexture(texture->unit, nullptr) != deviceOk) {
            recordError(greErrorDevice);
            return;
        }
    }
    // The texture that held the unit until now is marked unbound, or a later bind or delete of it
    // would clear a unit that is no longer its own.
    if (m_units[unit].texture != nullptr) {
        m_units[unit].texture->unit = -1;
    }
    m_units[unit].texture = texture;
    texture->unit = unit;
    m_textureVScale = texture->vScale;
    // A texture without a surface is linked to the unit all the same, with an error recorded.
    // setTextureImage later sees the unit in the record and puts the new surface on the device.
    if (texture->surface == nullptr ||
        m_device->setTexture(unit, texture->surface.get()) != deviceOk) {
        recordError(greErrorDevice);
    }
    if (!applyUnitEnvironment(unit)) {
        recordError(greErrorDevice);
    }
}

// The id is not looked at: whichever texture sits on the unit is removed, and an empty unit is
// cleared on the device again.
void zelD3DRenderingEngine::unbindTexture(zelInt32, zelInt32 unit) {
    if (unit < 0 || unit >= textureUnitCount) {
        recordError(greErrorBadArgument);
        return;
    }
    if (m_units[unit].texture != nullptr) {
        m_units[unit].texture->unit = -1;
        m_units[unit].texture = nullptr;
    }
    if (m_device->setTexture(unit, nullptr) != deviceOk) {
        recordError(greErrorDevice);
    }
}

// Shared by setMagFilter and setMinFilter. Filter 0 means point and 1 means linear; other values
// record an error and do not reach the device.
void zelD3DRenderingEngine::setUnitFilter(zelInt32 filter, zelInt32 unit, bool magnify) {
    if (unit < 0 || unit >= textureUnitCount) {
        recordError(greErrorBadArgument);
        return;
    }
    (magnify ? m_units[unit].magFilter : m_units[unit].minFilter) = filter;
    if (filter != 0 && filter != 1) {
        recordError(greErrorDevice);
        return;
    }
    if (m_device->setTextureStageState(unit, magnify ? tssMagFilter : tssMinFilter,
                                       filter == 0 ? filterPoint : filterLinear) != deviceOk) {
        recordError(greErrorDevice);
    }
}

void zelD3DRenderingEngine::setMagFilter(zelInt32 filter, zelInt32 unit) {
    setUnitFilter(filter, unit, true);
}

void zelD3DRenderingEngine::setMinFilter(zelInt32 filter, zelInt32 unit) {
    setUnitFilter(filter, unit, false);
}

void zelD3DRenderingEngine::setTextureEnvMode(zelInt32 mode, zelInt32 unit) {
    if (unit < 0 || unit >= textureUnitCount) {
        recordError(greErrorBadArgument);
        return;
    }
    // The mode is kept even while the unit is off or empty, so that a later bindTexture or
    // setTexturing applies it.
    m_units[unit].envMode = mode;
    if (!applyUnitEnvironment(unit)) {
        recordError(greErrorDevice);
    }
}

// The codes 0, 1 and 2 index the table as wrap, clamp and mirror, so the range check must come
// before the lookup. The unit stores the device's value, not the engine's code.
void zelD3DRenderingEngine::setUnitWrap(zelInt32 wrap, zelInt32 unit, bool s) {
    static const zelUInt32 modes[] = {addressWrap, addressClamp, addressMirror};
    if (unit < 0 || unit >= textureUnitCount || wrap < 0 || wrap > 2) {
        recordError(greErrorBadArgument);
        return;
    }
    zelUInt32& stored = s ? m_units[unit].wrapS : m_units[unit].wrapT;
    stored = modes[wrap];
    if (m_device->setTextureStageState(unit, s ? tssAddressU : tssAddressV, stored) != deviceOk) {
        recordError(greErrorDevice);
    }
}

void zelD3DRenderingEngine::setWrapS(zelInt32 wrap, zelInt32 unit) {
    setUnitWrap(wrap, unit, true);
}

void zelD3DRenderingEngine::setWrapT(zelInt32 wrap, zelInt32 unit) {
    setUnitWrap(wrap, unit, false);
}

void zelD3DRenderingEngine::setWrap(zelInt32 wrapS, zelInt32 wrapT, zelInt32 unit) {
    setWrapS(wrapS, unit);
    setWrapT(wrapT, unit);
}

// An id from genTextures is not enough: the answer is true only while the record has a surface, so
// it turns false after a loss.
bool zelD3DRenderingEngine::isTexture(zelInt32 id) {
    const zelD3DTexture* t = texture(id);
    return t != nullptr && t->surface != nullptr;
}

bool zelD3DRenderingEngine::textureHasAlpha(zelInt32 id) {
    const zelD3DTexture* t = texture(id);
    return t != nullptr && t->hasAlpha;
}

bool zelD3DRenderingEngine::fitTextureSize(zelInt32 width, zelInt32 height, zelInt32& fittedWidth,
                                           zelInt32& fittedHeight) {
    zelInt32 w = width;
    zelInt32 h = height;
    // The device works on copies, because the answer may be the caller's own size: true returns
    // width and height unchanged, false returns the size the device fitted.
    const bool smaller = m_device->fitTextureSize(w, h);
    fittedWidth = smaller ? width : w;
    fittedHeight = smaller ? height : h;
    return smaller;
}

// Reserves a run of consecutive ids: for count 3 and first 5 they are 5, 6 and 7. A count of 0 may
// come with null ids.
bool zelD3DRenderingEngine::genTextures(zelInt32 count, zelInt32* ids) {
    if (count < 0 || (count > 0 && ids == nullptr)) {
        recordError(greErrorInit);
        return false;
    }
    const zelUInt32 first = m_textures.nextFreeKeys(static_cast<zelUInt32>(count));
    for (zelInt32 i = 0; i < count; ++i) {
        const zelUInt32 key = first + static_cast<zelUInt32>(i);
        ids[i] = static_cast<zelInt32>(key);
        // A key that is not positive as a signed id gets no record. The table holds plain
        // pointers, and deleteTexture is where a texture record is freed.
        if (ids[i] > 0) {
            auto* texture = new zelD3DTexture;
            texture->id = ids[i];
            texture->memoryCaps = m_device->memoryCaps();
            m_textures.put(key, texture);
        }
    }
    return true;
}

// The unit's pointer is cleared first, since it would otherwise point at freed memory. The device
// is told only if there still is one, so records can be deleted after it is gone.
void zelD3DRenderingEngine::deleteTexture(zelD3DTexture* texture) {
    if (texture->unit >= 0 && texture->unit < textureUnitCount) {
        m_units[texture->unit].texture = nullptr;
        if (m_device->hasDevice()) {
            m_device->setTexture(texture->unit, nullptr);
        }
    }
    m_textures.remove(static_cast<zelUInt32>(texture->id));
    delete texture;
}

// Ids that are not positive or not in the table are skipped without an error, so a repeated id has
// an effect only once. Unlike genTextures, null ids are refused even for a count of 0.
bool zelD3DRenderingEngine::deleteTextures(zelInt32 count, const zelInt32* ids) {
    if (count < 0 || ids == nullptr) {
        recordError(greErrorBadArgument);
        return false;
    }
    for (zelInt32 i = 0; i < count; ++i) {
        if (ids[i] > 0) {
            if (auto* t =
                    static_cast<zelD3DTexture*>(m_textures.find(static_cast<zelUInt32>(ids[i])))) {
                deleteTexture(t);
            }
        }
    }
    return true;
}

bool zelD3DRenderingEngine::uploadPixelBuffer(zelD3DPixelBuffer& buffer, const zelImage& image) {
    if (buffer.surface == nullptr) {
        return false;
    }
    // A plain surface may take the planes directly, as in uploadTexture. If the device declines,
    // the code goes on to lock the surface and converts on the processor.
    if (!buffer.isOverlay && isYuv(image.format) &&
        layoutOf(buffer.surface->format(), true) == Layout::bgra32 &&
        buffer.surface->writeYuv420(planesOf(image), image.width, image.height)) {
        buffer.hasAlpha = false;
        return true;
    }
    zelUInt8* bits = nullptr;
    zelInt32 pitch = 0;
    zelDeviceResult result;
    // Waits by trying again for as long as the device is still drawing, without a pause or a
    // limit; any other result ends the loop.
    do {
        result = buffer.surface->lock(buffer.isOverlay, bits, pitch);
    } while (result == deviceWasStillDrawing);
    // Restoring surfaces does not bring the picture back, so the content is marked lost and the
    // caller has to supply the image again.
    if (result == deviceSurfaceLost) {
        buffer.surface.reset();
        m_device->setSurfacesLost(true);
        m_device->restoreSurfaces();
        m_device->setContentLost(true);
        return false;
    }
    if (result != deviceOk) {
        // A plain surface that cannot be locked is dropped, so the next setPixelBufferImage
        // creates a new one. An overlay is kept.
        if (!buffer.isOverlay) {
            buffer.surface.reset();
        }
        return false;
    }
    if (buffer.isOverlay) {
        // Planar pictures keep their plane order; rows are padded to the surface pitch.
        const auto* src = static_cast<const zelUInt8*>(image.pixels);
        const size_t w = static_cast<size_t>(image.width);
        const size_t h = static_cast<size_t>(image.height);
        // With equal row lengths the three planes match byte for byte and go over in one piece:
        // luma takes w * h bytes and both chroma planes together half as much.
        if (static_cast<size_t>(pitch) == w) {
            std::copy(src, src + w * h * 3 / 2, bits);
        } else {
            for (size_t row = 0; row < h; ++row) {
                zelUInt8* d = bits + row * static_cast<size_t>(pitch);
                std::copy(src + row * w, src + row * w + w, d);
                std::fill(d + w, d + pitch, static_cast<zelUInt8>(0xFF));
            }
            // Both chroma planes are copied by one loop, as h / 2 rows each make h rows together.
            // For 320 by 240 and a pitch of 384, chroma starts at byte 92160 of the surface and
            // each row puts 160 bytes into a step of 192.
            const zelUInt8* chroma = src + w * h;
            zelUInt8* dest = bits + h * static_cast<size_t>(pitch);
            for (size_t row = 0; row < h; ++row) {
                std::copy(chroma + row * (w / 2), chroma + row * (w / 2) + w / 2,
                          dest + row * static_cast<size_t>(pitch / 2));
            }
        }
        buffer.surface->unlock();
        return true;
    }
    bool hasAlpha = buffer.hasAlpha;
    const Layout layout = layoutOf(buffer.surface->format(), true);
    copyPicture(image, layout, bits, pitch, buffer.surface->width(), buffer.surface->height(),
                hasAlpha);
    buffer.hasAlpha = hasAlpha;
    buffer.surface->unlock();
    return true;
}

// Reuses the surface when size, format and overlay use all match; otherwise it releases the old
// surface and builds another. The id must come from genPixelBuffers.
bool zelD3DRenderingEngine::setPixelBufferImage(zelInt32 id, const zelImage& image, bool overlay) {
    if (id <= 0 || !validImage(image)) {
        return false;
    }
    auto* buffer = static_cast<zelD3DPixelBuffer*>(m_pixelBuffers.find(static_cast<zelUInt32>(id)));
    if (buffer == nullptr) {
        return false;
    }
    if (buffer->surface != nullptr && buffer->width == image.width &&
        buffer->height == image.height && buffer->format == image.format &&
        buffer->isOverlay == overlay) {
        return uploadPixelBuffer(*buffer, image);
    }
    buffer->hasAlpha = false;
    if (buffer->surface != nullptr) {
        // The overlay is released on the device while the buffer still holds its surface, the same
        // order as in deletePixelBuffer.
        if (buffer->isOverlay) {
            m_device->releaseOverlay();
        }
        buffer->surface.reset();
    }
    // Nothing is created while the device is unavailable or its surfaces are lost. The old surface
    // is already gone by now, and the flag records that the content must be supplied again.
    if (m_device->testCooperativeLevel() != deviceOk || m_device->surfacesLost()) {
        m_device->setContentLost(true);
        return false;
    }
    buffer->width = image.width;
    buffer->height = image.height;
    buffer->format = image.format;
    // Stays false unless createOverlay succeeds, so a request for an overlay that cannot be met
    // falls through to a plain surface.
    buffer->isOverlay = false;
    if (overlay && m_device->canCreateOverlay(false)) {
        const zelUInt32 fourCC =
            m_device->overlayYV12() ? zelFourCC('Y', 'V', '1', '2') : zelFourCC('I', '4', '2', '0');
        buffer->isOverlay =
            m_device->createOverlay(image.width, image.height, fourCC, buffer->surface);
    }
    if (!buffer->isOverlay) {
        // Tries the buffer's preferred memory first, then system memory if video memory is full.
        // If there is still no surface, managed textures are evicted and system memory is tried a
        // last time.
        zelDeviceResult result = m_device->createPlainSurface(image.width, image.height,
                                                              buffer->memoryCaps, buffer->surface);
        if (result == deviceOutOfVideoMemory) {
            result = m_device->createPlainSurface(image.width, image.height, memorySystem,
                                                  buffer->surface);
        }
        if (result != deviceOk) {
            m_device->evictManagedTextures();
            result = m_device->createPlainSurface(image.width, image.height, memorySystem,
                                                  buffer->surface);
        }
        if (result != deviceOk) {
            buffer->surface.reset();
            return false;
        }
    }
    return uploadPixelBuffer(*buffer, image);
}

void zelD3DRenderingEngine::setPixelBuffer(zelInt32 id, const zelImage& image, bool overlay) {
    if (!setPixelBufferImage(id, image, overlay)) {
        log("zelD3DRenderingEngine::setPixelBuffer: Failed\n");
        recordError(greErrorPresent);
    }
}

bool zelD3DRenderingEngine::isPixelBuffer(zelInt32 id) {
    const auto* b =
        id > 0
            ? static_cast<const zelD3DPixelBuffer*>(m_pixelBuffers.find(static_cast<zelUInt32>(id)))
            : nullptr;
    return b != nullptr && b->surface != nullptr;
}

bool zelD3DRenderingEngine::pixelBufferHasAlpha(zelInt32 id) {
    const auto* b =
        id > 0
            ? static_cast<const zelD3DPixelBuffer*>(m_pixelBuffers.find(static_cast<zelUInt32>(id)))
            : nullptr;
    return b != nullptr && b->hasAlpha;
}

// Works like genTextures, but on the separate table of pixel buffers, so the same number can name
// a texture and a pixel buffer at once.
bool zelD3DRenderingEngine::genPixelBuffers(zelInt32 count, zelInt32* ids) {
    if (count < 0 || (count > 0 && ids == nullptr)) {
        recordError(greErrorInit);
        return false;
    }
    const zelUInt32 first = m_pixelBuffers.nextFreeKeys(static_cast<zelUInt32>(count));
    for (zelInt32 i = 0; i < count; ++i) {
        const zelUInt32 key = first + static_cast<zelUInt32>(i);
        ids[i] = static_cast<zelInt32>(key);
        if (ids[i] > 0) {
            auto* buffer = new zelD3DPixelBuffer;
            buffer->id = ids[i];
            buffer->memoryCaps = m_device->memoryCaps();
            m_pixelBuffers.put(key, buffer);
        }
    }
    return true;
}

// The table entry goes first, while the record can still supply its id. An overlay is released on
// the device before deleting the record drops the surface.
void zelD3DRenderingEngine::deletePixelBuffer(zelD3DPixelBuffer* buffer) {
    m_pixelBuffers.remove(static_cast<zelUInt32>(buffer->id));
    if (buffer->surface != nullptr && buffer->isOverlay) {
        m_device->releaseOverlay();
    }
    delete buffer;
}

bool zelD3DRenderingEngine::deletePixelBuffers(zelInt32 count, const zelInt32* ids) {
    if (count < 0 || ids == nullptr) {
        recordError(greErrorBadArgument);
        return false;
    }
    for (zelInt32 i = 0; i < count; ++i) {
        if (ids[i] > 0) {
            if (auto* b = static_cast<zelD3DPixelBuffer*>(
                    m_pixelBuffers.find(static_cast<zelUInt32>(ids[i])))) {
                deletePixelBuffer(b);
            }
        }
    }
    return true;
}
