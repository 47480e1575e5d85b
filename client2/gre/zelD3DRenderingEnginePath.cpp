/*
 * Rasterises 2-D paths in software into an RGBA layer the size of the device and blends that layer
 * over the scene as one textured rectangle. drawPath notes every draw in a cache holding the
 * matrices, viewport and paint it was made with, and rasterises only while the layer is freshly
 * cleared. endPathFrame has to follow the last drawPath of a frame: it composites the layer, drops
 * entries that were not drawn and clears the layer if something changed. In a settled scene a
 * change is thus noticed in one frame and shown in the next, and unchanged paths are not
 * rasterised again.
 */
#include "client2/engine/zelImage.h"
#include "client2/engine/zelPath.h"
#include "client2/gre/zelD3DRenderingEngine.h"
#include "client2/gre/zelDirect3D.h"
#include "client2/gre/zelPathRasterizer.h"
#include "client2/gre/zelPixelFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Clamps before scaling and cuts off the fraction, so 0.5 gives 127 and 1.5 gives 255.
zelUInt8 colorByte(zelFloat32 component) {
    const zelFloat32 clamped = std::min(std::max(component, 0.0f), 1.0f);
    return static_cast<zelUInt8>(clamped * 255);
}

// Alpha goes into the top byte, then red, green and blue, so the cache can compare a colour as one
// number: red 255, green 128, blue 0, alpha 255 gives 0xFFFF8000.
zelUInt32 packed(const zelRasterColor& c) {
    return static_cast<zelUInt32>(c.a) << 24 | static_cast<zelUInt32>(c.r) << 16 |
           static_cast<zelUInt32>(c.g) << 8 | c.b;
}

} // namespace

// Builds the layer on first use and again when its texture has no surface. The size is taken from
// the device at that moment and stays until the next rebuild. On false, drawPath gives up the path
// before noting it.
bool zelD3DRenderingEngine::ensurePathLayer() {
    const zelD3DTexture* layer = texture(m_layerTexture);
    if (layer != nullptr && layer->surface != nullptr) {
        return true;
    }
    const zelInt32 width = m_device->width();
    const zelInt32 height = m_device->height();
    if (width <= 0 || height <= 0) {
        return false;
    }
    // A texture that merely lacks its surface keeps its name; a new name is generated only when
    // the lookup found nothing.
    if (layer == nullptr && !genTextures(1, &m_layerTexture)) {
        return false;
    }
    m_layerWidth = width;
    m_layerHeight = height;
    // Four zero bytes a pixel make the layer fully transparent; 800 by 600 takes 1,920,000 bytes.
    m_layerPixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    zelImage image;
    image.pixels = m_layerPixels.data();
    image.format = zelPixelRGBA;
    image.width = width;
    image.height = height;
    if (!setTextureImage(m_layerTexture, image)) {
        return false;
    }
    auto* made =
        static_cast<zelD3DTexture*>(m_textures.find(static_cast<zelUInt32>(m_layerTexture)));
    if (made == nullptr || made->surface == nullptr) {
        return false;
    }
    made->hasAlpha = true;
    // A new layer holds nothing yet: every path of this frame is rasterised into it.
    m_layerCleared = true;
    // The texture was just filled from these same zero pixels, so no upload is due until a path is
    // rasterised.
    m_layerDirty = false;
    if (m_pathRasterizer == nullptr) {
        m_pathRasterizer = createPathRasterizer();
    }
    return m_pathRasterizer != nullptr;
}

// Returns true if this draw is new or differs from the same draw in the last frame. Either way the
// entry is marked as drawn, which spares it from the sweep in endPathFrame.
bool zelD3DRenderingEngine::notePathDrawn(const zelPath& path, zelUInt32 color,
                                          zelUInt32 outlineColor) {
    const zelInt32 mode = m_matrixMode;
    PathCacheEntry current;
    // getMatrix answers for the current matrix mode, so the mode is switched for each read and the
    // caller's mode is put back afterwards.
    setMatrixMode(greProjection);
    getMatrix(current.projection);
    setMatrixMode(greModelView);
    getMatrix(current.modelView);
    if (mode != greModelView) {
        setMatrixMode(mode);
    }
    getViewport(current.viewport[0], current.viewport[1], current.viewport[2], current.viewport[3]);
    current.color = color;
    // Reduced to the two cases rasterisePath tells apart, so a switch between two codes other than
    // 2 does not count as a change.
    current.fillMode = m_attributes.path.fillMode == 2 ? 2 : 0;
    current.fillOnly = m_attributes.path.fillOnly != 0 ? 1 : 0;
    current.outlineColor = outlineColor;
    current.lineWidth = m_attributes.line.width;
    current.drawn = true;
    // The draw count separates repeated draws of one path within a frame: the first is (id, 0),
    // the second (id, 1). Draws are matched between frames by this order, so swapping two
    // differing draws of a path counts as a change.
    const PathKey key{path.id(), m_pathDrawCounts[path.id()]++};
    const auto it = m_pathCache.find(key);
    if (it == m_pathCache.end()) {
        m_pathCache.emplace(key, current);
        return true;
    }
    PathCacheEntry& stored = it->second;
    stored.drawn = true;
    // Only the first three rows of the model-view place a 2-D path. The paint counts too, so
    // that a new line width or fill-only flag shows without a flush.
    const bool same =
        std::memcmp(stored.projection, current.projection, sizeof current.projection) == 0 &&
        std::memcmp(stored.modelView, current.modelView, 12 * sizeof(zelFloat32)) == 0 &&
        std::memcmp(stored.viewport, current.viewport, sizeof current.viewport) == 0 &&
        stored.color == current.color && stored.fillMode == current.fillMode &&
        stored.fillOnly == current.fillOnly && stored.outlineColor == current.outlineColor &&
        stored.lineWidth == current.lineWidth;
    if (same) {
        return false;
    }
    // The copy carries drawn as true, so the entry survives this frame's sweep.
    stored = current;
    return true;
}

void zelD3DRenderingEngine::drawPath(const zelPath& path) {
    if (path.count() == 0 || m_device->isBackBufferLost() || !ensurePathLayer()) {
        return;
    }
    // Set even if nothing gets rasterised below, because endPathFrame composites the kept layer
    // only in frames that drew a path.
    m_pathDrawn = true;
    const bool filled = m_attributes.path.fillMode == 2;
    const zelDeviceColor& diffuse = m_attributes.current.material.diffuse;
    const zelVec4f& line = m_attributes.line.color;
    const zelUInt8 alpha = colorByte(diffuse.a);
    const zelRasterColor fill{colorByte(diffuse.r), colorByte(diffuse.g), colorByte(diffuse.b),
                              alpha};
    // The outline takes its opacity from the material's diffuse alpha; the line colour's own
    // fourth component is not used.
    const zelRasterColor outline{colorByte(line.v[0]), colorByte(line.v[1]), colorByte(line.v[2]),
                                 alpha};
    if (notePathDrawn(path, packed(filled ? fill : outline), packed(outline))) {
        m_layerChanged = true;
    }
    // The layer keeps what was rasterised after its last clear.
    if (!m_layerCleared) {
        return;
    }
    rasterisePath(path, fill, outline);
}

// Projects the path with the current matrices and paints it into the layer's memory; the texture
// gets the result later, in uploadPathLayer.
void zelD3DRenderingEngine::rasterisePath(const zelPath& path, const zelRasterColor& fill,
                                          const zelRasterColor& outline) {
    zelFloat32 modelView[16];
    zelFloat32 projection[16];
    zelFloat32 viewport[4];
    const zelInt32 mode = m_matrixMode;
    setMatrixMode(greProjection);
    getMatrix(projection);
    setMatrixMode(greModelView);
    getMatrix(modelView);
    if (mode != greModelView) {
        setMatrixMode(mode);
    }
    getViewport(viewport[0], viewport[1], viewport[2], viewport[3]);

    // The path in layer pixels: rows from the top.
    zelPath window;
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
    for (zelUInt32 i = 0; i < path.count(); ++i) {
        const zelPath::Vertex& v = path.vertex(i);
        zelFloat32 x = 0;
        zelFloat32 y = 0;
        projectToWindow(static_cast<zelFloat32>(v.x), static_cast<zelFloat32>(v.y), modelView,
                        projection, viewport, x, y);
        const double wx = x;
        // Window y counts from the bottom and layer rows from the top: in a layer 600 high, y 10
        // becomes 590.
        const double wy = static_cast<double>(m_layerHeight) - y;
        // One point without a finite position drops the whole path, before any pixel is touched.
        if (!std::isfinite(wx) || !std::isfinite(wy)) {
            return;
        }
        window.addVertex(wx, wy, v.command & pathCommandMask);
        // An end-of-polygon entry is passed on to close the contour data but marks no point, so it
        // must not widen the bounds.
        if ((v.command & pathCommandMask) == pathEndPoly) {
            continue;
        }
        minX = std::min(minX, wx);
        maxX = std::max(maxX, wx);
        minY = std::min(minY, wy);
        maxY = std::max(maxY, wy);
    }
    const bool filled = m_attributes.path.fillMode == 2;
    const zelFloat32 lineWidth = m_attributes.line.width;
    if (!filled || m_attributes.path.fillOnly == 0) {
        // An outline reaches half its width beyond the points.
        minX -= lineWidth / 2;
        minY -= lineWidth / 2;
        maxX += lineWidth / 2;
        maxY += lineWidth / 2;
    }
    // The clipped box only decides whether anything can show; it does not limit the rasteriser.
    // Points from x -20 to -5 with line width 4 span -22 to -3, which clips to 0 and -3, and the
    // path is skipped.
    minX = std::max(minX, 0.0);
    minY = std::max(minY, 0.0);
    maxX = std::min(maxX, static_cast<double>(m_layerWidth));
    maxY = std::min(maxY, static_cast<double>(m_layerHeight));
    if (!(maxX > minX) || !(maxY > minY)) {
        return;
    }
    // Attached for every path, since ensurePathLayer may have replaced the pixels and their size.
    m_pathRasterizer->attach(m_layerPixels.data(), m_layerWidth, m_layerHeight, m_layerWidth * 4);
    for (zelUInt32 c = 0; c < window.contourCount(); ++c) {
        const zelUInt32 first = window.contourStart(c);
        const zelUInt32 end = window.contourEnd(c);
        if (filled) {
            // The fill comes before the outline, so the inner half of the line lies on top of it.
            m_pathRasterizer->fill(window, first, end, fill);
            if (m_attributes.path.fillOnly == 0) {
                m_pathRasterizer->stroke(window, first, end, lineWidth, true, outline);
            }
        } else {
            m_pathRasterizer->stroke(window, first, end, lineWidth, false, outline);
        }
    }
    ++m_pathsRasterised;
    m_layerDirty = true;
}

void zelD3DRenderingEngine::uploadPathLayer() {
    auto* layer = static_cast<zelD3DTexture*>(
        m_layerTexture > 0 ? m_textures.find(static_cast<zelUInt32>(m_layerTexture)) : nullptr);
    if (!m_layerDirty || layer == nullptr || layer->surface == nullptr) {
        return;
    }
    zelUInt8* bits = nullptr;
    zelInt32 pitch = 0;
    // If the lock fails, the dirty flag stays set and the next composite tries again.
    if (layer->surface->lock(true, bits, pitch) != deviceOk) {
        recordError(greErrorDevice);
        return;
    }
    const zelInt32 rows = std::min(m_layerHeight, layer->surface->height());
    const size_t rowBytes =
        static_cast<size_t>(std::min(m_layerWidth, layer->surface->width())) * 4;
    // Copied row by row because the surface's pitch may exceed the bytes of a row; the minimums
    // above keep the copy inside both buffers.
    for (zelInt32 y = 0; y < rows; ++y) {
        std::memcpy(bits + static_cast<size_t>(y) * static_cast<size_t>(pitch),
                    m_layerPixels.data() + static_cast<size_t>(y) * m_layerWidth * 4, rowBytes);
    }
    layer->surface->unlock();
    m_layerDirty = false;
}

// Runs once a frame from endPathFrame. Blending and dithering are switched off at the end,
// whatever they were before.
void zelD3DRenderingEngine::compositePathLayer() {
    const zelD3DTexture* layer = texture(m_layerTexture);
    if (layer == nullptr || layer->surface == nullptr) {
        return;
    }
    uploadPathLayer();
    bindTexture(m_layerTexture, 0);
    enable(greTexturing | greBlend | greDither);
    // Source alpha and inverse source alpha, so transparent layer pixels leave the scene as it is.
    setBlendFunc(6, 8);
    // The device's fill modes are the engine's codes plus one.
    const zelInt32 fillMode = static_cast<zelInt32>(m_attributes.polygon.fillMode) - 1;
    // This overwrites the recorded fill mode, so the old one has to be read first. Code 2 is
    // solid; the rectangle must be filled even while the scene is drawn as wireframe.
    setFillMode(2);
    zelInt32 x = 0, y = 0, width = 0, height = 0;
    m_device->deviceViewport(x, y, width, height);
    const auto tw = static_cast<zelFloat32>(layer->surface->width());
    const auto th = static_cast<zelFloat32>(layer->surface->height());
    const zelFloat32 x0 = static_cast<zelFloat32>(x), y0 = static_cast<zelFloat32>(y);
    const zelFloat32 x1 = x0 + static_cast<zelFloat32>(width);
    const zelFloat32 y1 = y0 + static_cast<zelFloat32>(height);
    // The layer's pixels are the surface's, so the viewport shows its own part of the layer.
    const zelFloat32 coords[8] = {x0 / tw, y0 / th, x0 / tw, y1 / th,
                                  x1 / tw, y0 / th, x1 / tw, y1 / th};
    // Corners run top left, bottom left, top right, bottom right. An 800 by 600 viewport at the
    // origin of a 1024 by 1024 surface ends at u 0.78125 and v 0.5859375.
    drawScreenRect(x0, y0, x1, y1, coords);
    disable(greBlend | greDither);
    setFillMode(fillMode);
}

// Only the memory copy is wiped here; the dirty flag lets the next composite carry it to the
// texture.
void zelD3DRenderingEngine::clearPathLayer() {
    std::fill(m_layerPixels.begin(), m_layerPixels.end(), zelUInt8{0});
    m_layerDirty = true;
}

// Compositing comes first, so a frame that noted a change still shows the old layer. If a path
// moves in frame 5, the layer is cleared at the end of frame 5, rasterised in frame 6 and merely
// composited in frame 7.
void zelD3DRenderingEngine::endPathFrame() {
    if (m_pathDrawn) {
        compositePathLayer();
        m_pathDrawn = false;
    }
    // A path drawn before and not in this frame is gone from the scene: its entry goes, and the
    // layer, which still shows it, must be rasterised again.
    for (auto it = m_pathCache.begin(); it != m_pathCache.end();) {
        if (!it->second.drawn) {
            it = m_pathCache.erase(it);
            m_layerChanged = true;
        } else {
            it->second.drawn = false;
            ++it;
        }
    }
    // Numbering restarts each frame, or the next frame's keys would match no stored entry.
    m_pathDrawCounts.clear();
    if (m_layerChanged && !m_layerCleared) {
        clearPathLayer();
        m_layerCleared = true;
    } else {
        // A frame that rasterised into a cleared layer drew every change it noted.
        m_layerCleared = false;
    }
    m_layerChanged = false;
}

// With no entries left, the next draw of each path counts as new, which leads to the layer being
// rasterised afresh.
void zelD3DRenderingEngine::flushPathCache() {
    m_pathCache.clear();
}
