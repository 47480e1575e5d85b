/*
 * Draws geometry and screen rectangles and runs the video port. Vertex arrays are compiled into a
 * display list that the caller has generated and are drawn at once; callDisplayList later replays
 * the compiled buffers without the arrays. Rectangles bypass the lists and go to the device as
 * strips of four vertices, shifted by the same alignment offset that list compilation receives.
 * Pixel buffers and the video port need window rectangles instead, so the engine projects their
 * corners itself and flips them from bottom-up to top-down rows.
 */
#include "client2/engine/zelVertexArray.h"
#include "client2/engine/zelWidget.h"
#include "client2/gre/zelD3DDisplayList.h"
#include "client2/gre/zelD3DRenderingEngine.h"
#include "client2/gre/zelDirect3D.h"
#include "client2/gre/zelVideoPort.h"

#include <cmath>
#include <cstring>

// Fog is switched off here but enter3DMode does not switch it on again, so a caller that wants fog
// in 3D has to enable it after each return from 2D.
void zelD3DRenderingEngine::enter2DMode() {
    disable(greDepthTest | greDepthWrite);
    disable(greFog);
    m_3D = false;
    // An offset cached under the other mode must not be reused.
    invalidateAlignment();
}

void zelD3DRenderingEngine::enter3DMode() {
    enable(greDepthTest | greDepthWrite);
    m_3D = true;
    invalidateAlignment();
}

const zelD3DDisplayList* zelD3DRenderingEngine::displayList(zelInt32 id) const {
    // The table is keyed by unsigned values, so a negative id would turn into a large key. Testing
    // the sign first keeps it from reaching the table.
    return id > 0 ? static_cast<const zelD3DDisplayList*>(
                        m_displayLists.find(static_cast<zelUInt32>(id)))
                  : nullptr;
}

zelInt32 zelD3DRenderingEngine::genDisplayList() {
    const zelUInt32 key = m_displayLists.nextFreeKeys(1);
    // Ids are handed out as signed values and lookups reject anything not positive. A key of
    // 0x80000000 or more would come out negative and could never be found again, so it counts as
    // having run out of ids.
    if (key == 0 || static_cast<zelInt32>(key) <= 0) {
        recordError(greErrorOutOfIds);
        return 0;
    }
    m_displayLists.put(key, new zelD3DDisplayList);
    return static_cast<zelInt32>(key);
}

void zelD3DRenderingEngine::deleteDisplayList(zelInt32 id) {
    if (id <= 0) {
        return;
    }
    auto* list = static_cast<zelD3DDisplayList*>(m_displayLists.find(static_cast<zelUInt32>(id)));
    if (list != nullptr) {
        // The entry goes first, so the table never refers to a list that has been deleted.
        m_displayLists.remove(static_cast<zelUInt32>(id));
        delete list;
    }
}

void zelD3DRenderingEngine::deleteAllDisplayLists() {
    // The table still holds the stale pointers during this loop, and clear must follow before
    // anything looks up an id.
    for (auto it = m_displayLists.iterate(); it.hasMore();) {
        delete static_cast<zelD3DDisplayList*>(it.next());
    }
    m_displayLists.clear();
}

bool zelD3DRenderingEngine::isDisplayList(zelInt32 id) {
    return displayList(id) != nullptr;
}

void zelD3DRenderingEngine::drawList(zelD3DDisplayList& list) {
    // A list that was never compiled, or whose compilation gave no buffer, is skipped without an
    // error.
    if (list.vertexBuffer() == nullptr) {
        return;
    }
    const zelPrimitiveType type = zelDisplayListPrimitive(list.primitiveType());
    zelDeviceResult result;
    // Both tests are needed: a list marked as indexed but with no indices is drawn from its
    // vertices in order.
    if (list.indexed() && list.indices().count() > 0) {
        result = m_device->drawIndexedVertexBuffer(type, list.vertexBuffer(), 0, list.vertexCount(),
                                                   list.indices().data(), list.indices().count());
    } else {
        result = m_device->drawVertexBuffer(type, list.vertexBuffer(), 0, list.vertexCount());
    }
    if (result != deviceOk) {
        recordError(greErrorDevice);
    }
}

zelInt32 zelD3DRenderingEngine::drawArrays(zelInt32 id, const zelVertexArrays& arrays) {
    // The indexed flag alone is not enough. Without an index array the vertices are drawn in order
    // below.
    if (arrays.indexed != 0 && arrays.indices != nullptr) {
        drawElements(id, arrays, arrays.indices->data(), arrays.indices->count());
        return 0;
    }
    auto* list =
        id > 0 ? static_cast<zelD3DDisplayList*>(m_displayLists.find(static_cast<zelUInt32>(id)))
               : nullptr;
    if (list == nullptr) {
        recordError(greErrorBadArgument);
        return -1;
    }
    zelFloat32 dx = 0;
    zelFloat32 dy = 0;
    // The offset goes into the compiled vertices, so a later replay uses the shift in force now
    // and not the one at replay time.
    alignmentOffset(dx, dy);
    list->compile(arrays, *m_device, m_textureVScale, dx, dy);
    // An earlier drawElements on the same list may have left the flag set. Without this reset,
    // callDisplayList would replay the new vertices with the old indices.
    list->setIndexed(false);
    if (list->vertexBuffer() == nullptr) {
        return -1;
    }
    const zelDeviceResult result =
        m_device->drawVertexBuffer(zelDisplayListPrimitive(list->primitiveType()),
                                   list->vertexBuffer(), 0, list->vertexCount());
    // The device's result goes back to the caller as it is, and no engine error is recorded for it
    // here.
    return result;
}

void zelD3DRenderingEngine::drawElements(zelInt32 id, const zelVertexArrays& arrays,
                                         const zelUInt32* indices, zelUInt32 count) {
    auto* list =
        id > 0 ? static_cast<zelD3DDisplayList*>(m_displayLists.find(static_cast<zelUInt32>(id)))
               : nullptr;
    if (list == nullptr) {
        recordError(greErrorBadArgument);
        return;
    }
    zelFloat32 dx = 0;
    zelFloat32 dy = 0;
    alignmentOffset(dx, dy);
    list->compile(arrays, *m_device, m_textureVScale, dx, dy);
    // The new vertices are already compiled at this point, so a failure leaves the list changed
    // but draws nothing.
    if (!list->setIndices(indices, count)) {
        recordError(greErrorOutOfIds);
        return;
    }
    list->setIndexed(true);
    drawList(*list);
}

zelInt32 zelD3DRenderingEngine::callDisplayList(zelInt32 id) {
    auto* list =
        id > 0 ? static_cast<zelD3DDisplayList*>(m_displayLists.find(static_cast<zelUInt32>(id)))
               : nullptr;
    if (list == nullptr) {
        recordError(greErrorBadArgument);
        return 0;
    }
    // A lost back buffer is an expected condition and not an error: the call reports 0 and records
    // nothing, and the list stays available for later replays.
    if (m_device->isBackBufferLost()) {
        return 0;
    }
    drawList(*list);
    return 1;
}

namespace {
// Field order is fixed by the vertex format: position, normal, then one pair of texture
// coordinates. The device reads the raw memory, so a field moved or added here must be matched in
// modelFormat.
struct ModelVertex {
    zelFloat32 x, y, z, nx, ny, nz, u, v;
};
// Positions are already transformed, and rhw is the reciprocal of the homogeneous w. The order
// must follow screenFormat: position with rhw, diffuse, specular, texture coordinates.
struct ScreenVertex {
    zelFloat32 x, y, z, rhw;
    zelUInt32 diffuse, specular;
    zelFloat32 u, v;
};
// The shift binds tighter than the bitwise or, so the last term stores a count of one texture
// coordinate set in its own bit field.
constexpr zelUInt32 modelFormat = fvfXYZ | fvfNormal | 1u << fvfTexCountShift;
constexpr zelUInt32 screenFormat = fvfXYZRHW | fvfDiffuse | fvfSpecular | 1u << fvfTexCountShift;
} // namespace

void zelD3DRenderingEngine::drawRect(zelFloat32 x0, zelFloat32 y0, zelFloat32 x1, zelFloat32 y1) {
    static const zelFloat32 unit[8] = {0, 0, 0, 1, 1, 0, 1, 1};
    drawTexturedRect(x0, y0, x1, y1, unit);
}

void zelD3DRenderingEngine::drawTexturedRect(zelFloat32 x0, zelFloat32 y0, zelFloat32 x1,
                                             zelFloat32 y1, const zelFloat32 t[8]) {
    if (m_device->isBackBufferLost()) {
        return;
    }
    zelFloat32 dx = 0;
    zelFloat32 dy = 0;
    alignmentOffset(dx, dy);
    // Both x values and both y values move by the same amount, so the rectangle shifts without
    // changing size.
    x0 += dx;
    x1 += dx;
    y0 -= dy;
    y1 -= dy;
    // With y1 above y0 the strip starts top left, bottom left, top right, which runs anticlockwise
    // and so survives the default culling of clockwise faces. Texture pairs follow their corners:
    // (x0, y1) takes the second pair, t[2] and t[3]. The normal points along +z for lighting.
    const ModelVertex v[4] = {{x0, y1, 0, 0, 0, 1, t[2], t[3]},
                              {x0, y0, 0, 0, 0, 1, t[0], t[1]},
                              {x1, y1, 0, 0, 0, 1, t[6], t[7]},
                              {x1, y0, 0, 0, 0, 1, t[4], t[5]}};
    if (m_device->drawPrimitive(primTriangleStrip, modelFormat, v, 4) != deviceOk) {
        recordError(greErrorDevice);
    }
}

void zelD3DRenderingEngine::drawScreenRect(zelFloat32 x0, zelFloat32 y0, zelFloat32 x1,
                                           zelFloat32 y1, const zelFloat32 t[8]) {
    // The cooperative level is asked as well, since the device may be unusable for drawing while
    // the back buffer is not marked as lost. Either case skips the rectangle silently.
    if (m_device->isBackBufferLost() || m_device->testCooperativeLevel() != deviceOk) {
        return;
    }
    zelFloat32 dx = 0;
    zelFloat32 dy = 0;
    alignmentOffset(dx, dy);
    x0 += dx;
    x1 += dx;
    y0 -= dy;
    y1 -= dy;
    // An rhw of 1 means no perspective. White diffuse and zero specular leave the texture's
    // colours unchanged when the unit modulates. Here y runs downwards, so the corners are listed
    // in a different order from drawTexturedRect.
    const ScreenVertex v[4] = {{x0, y0, 0, 1, 0xFFFFFFFF, 0, t[0], t[1]},
                               {x0, y1, 0, 1, 0xFFFFFFFF, 0, t[2], t[3]},
                               {x1, y0, 0, 1, 0xFFFFFFFF, 0, t[4], t[5]},
                               {x1, y1, 0, 1, 0xFFFFFFFF, 0, t[6], t[7]}};
    if (m_device->drawPrimitive(primTriangleStrip, screenFormat, v, 4) != deviceOk) {
        recordError(greErrorDevice);
    }
}

namespace {
// Truncates the edges; a left (top) edge whose fraction exceeded 0.5 moves both edges on.
void snap(zelFloat32& left, zelFloat32& top, zelFloat32& right, zelFloat32& bottom) {
    // Only the left and top fractions count. Edges 10.6 and 20.2 become 11 and 21, while 10.4 and
    // 20.9 become 10 and 20. Moving both edges together keeps the truncated width, here 10 in both
    // cases. A fraction of exactly 0.5 stays put.
    const zelFloat32 fx = left - std::trunc(left);
    const zelFloat32 fy = top - std::trunc(top);
    left = std::trunc(left);
    top = std::trunc(top);
    right = std::trunc(right);
    bottom = std::trunc(bottom);
    if (fx > 0.5f) {
        ++left;
        ++right;
    }
    if (fy > 0.5f) {
        ++top;
        ++bottom;
    }
}
} // namespace

void zelD3DRenderingEngine::drawPixelBuffer(zelInt32 id, zelFloat32 x0, zelFloat32 y0,
                                            zelFloat32 x1, zelFloat32 y1) {
    zelFloat32 viewport[4];
    zelFloat32 modelView[16];
    zelFloat32 projection[16];
    deviceViewportAndMatrices(viewport, modelView, projection);
    zelFloat32 X0, Y0, X1, Y1, z;
    project(x0, y0, 0, modelView, projection, viewport, X0, Y0, z);
    project(x1, y1, 0, modelView, projection, viewport, X1, Y1, z);
    const zelFloat32 surfaceHeight = static_cast<zelFloat32>(
        m_device->isFullScreen() ? m_device->displayHeight() : m_device->height());
    Y0 = surfaceHeight - Y0;
    Y1 = surfaceHeight - Y1;
    // Flips the viewport's upper edge as well: on a surface 600 high, a viewport at y 100 with
    // height 200 has its top at row 300 and its bottom at row 500.
    const zelFloat32 top = surfaceHeight - (viewport[1] + viewport[3]);
    auto* buffer =
        id > 0 ? static_cast<zelD3DPixelBuffer*>(m_pixelBuffers.find(static_cast<zelUInt32>(id)))
               : nullptr;
    // An unknown id or a buffer without a surface draws nothing, and no error is recorded.
    if (buffer == nullptr || buffer->surface == nullptr) {
        return;
    }
    zelFloat32 sl = 0, st = 0;
    zelFloat32 sr = static_cast<zelFloat32>(buffer->width);
    zelFloat32 sb = static_cast<zelFloat32>(buffer->height);
    // After the flip the larger model y is the smaller row, so Y1 is the top edge and Y0 the
    // bottom.
    zelFloat32 dl = X0, dt = Y1, dr = X1, db = Y0;
    zelFloat32 cl = viewport[0], ct = top, cr = viewport[0] + viewport[2], cb = top + viewport[3];
    snap(sl, st, sr, sb);
    snap(dl, dt, dr, db);
    snap(cl, ct, cr, cb);
    // Also guards the divisions below against a width or height of zero.
    if (dr - dl <= 0 || db - dt <= 0) {
        return;
    }
    // Source pixels per destination pixel. Clipping moves the source edge by this ratio so the
    // visible part keeps its scale: a buffer 100 wide drawn 200 wide gives 0.5, and cutting 20
    // pixels off the left of the destination starts the source at 10.
    const zelFloat32 perX = (sr - sl) / (dr - dl);
    const zelFloat32 perY = (sb - st) / (db - dt);
    if (dl < cl) {
        sl += (cl - dl) * perX;
        dl = cl;
    }
    if (dr > cr) {
        sr -= (dr - cr) * perX;
        dr = cr;
    }
    if (dt < ct) {
        st += (ct - dt) * perY;
        dt = ct;
    }
    if (db > cb) {
        sb -= (db - cb) * perY;
        db = cb;
    }
    // Clipping a rectangle that lies wholly outside the viewport leaves its edges touching or
    // crossed, which this catches.
    if (dr - dl <= 0 || db - dt <= 0) {
        return;
    }
    const zelDeviceRect source{static_cast<zelInt32>(sl), static_cast<zelInt32>(st),
                               static_cast<zelInt32>(sr), static_cast<zelInt32>(sb)};
    const zelDeviceRect dest{static_cast<zelInt32>(dl), static_cast<zelInt32>(dt),
                             static_cast<zelInt32>(dr), static_cast<zelInt32>(db)};
    m_device->renderToSurface(buffer->surface.get(), dest, source, buffer->isOverlay);
}

bool zelD3DRenderingEngine::genVideoPorts(zelInt32, zelInt32* ids) {
    if (ids == nullptr) {
        recordError(greErrorBadArgument);
        return false;
    }
    // Asking again while the port exists returns the same id and creates nothing.
    if (m_videoPort == nullptr) {
        m_videoPort = std::make_unique<zelVideoPort>();
        if (!m_videoPort->create(*m_device)) {
            ids[0] = 0;
            recordError(greErrorDevice);
            return false;
        }
    }
    ids[0] = 1;
    return true;
}

bool zelD3DRenderingEngine::deleteVideoPorts(zelInt32 count, const zelInt32* ids) {
    if (count == 0 || ids == nullptr || ids[0] != 1 || m_videoPort == nullptr) {
        recordError(greErrorBadArgument);
        return false;
    }
    // The port needs the device to let go of its resources, so destroy comes before the object
    // itself is dropped.
    m_videoPort->destroy(m_device.get());
    m_videoPort.reset();
    return true;
}

void zelD3DRenderingEngine::placeVideoPort(zelInt32 id, zelFloat32 x0, zelFloat32 y0, zelFloat32 x1,
                                           zelFloat32 y1) {
    if (id != 1 || m_videoPort == nullptr) {
        recordError(greErrorBadArgument);
        return;
    }
    zelFloat32 viewport[4];
    zelFloat32 modelView[16];
    zelFloat32 projection[16];
    deviceViewportAndMatrices(viewport, modelView, projection);
    // Replaces the viewport from the call above with the engine's own, so the corners are
    // projected against the latter; the two matrices are kept.
    getViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    zelFloat32 X0, Y0, X1, Y1, z;
    project(x0, y0, 0, modelView, projection, viewport, X0, Y0, z);
    project(x1, y1, 0, modelView, projection, viewport, X1, Y1, z);
    const zelFloat32 surfaceHeight = static_cast<zelFloat32>(
        m_device->isFullScreen() ? m_device->displayHeight() : m_device->height());
    Y0 = surfaceHeight - Y0;
    Y1 = surfaceHeight - Y1;
    zelInt32 ox = 0;
    zelInt32 oy = 0;
    // Without a widget the origin stays at 0, 0 and the two rectangles below come out the same.
    if (m_device->widget() != nullptr) {
        m_device->widget()->clientOrigin(ox, oy);
    }
    const zelDeviceRect client{static_cast<zelInt32>(X0), static_cast<zelInt32>(Y1),
                               static_cast<zelInt32>(X1), static_cast<zelInt32>(Y0)};
    // The origin is added before truncation: an X0 of 10.6 with an origin of 100 gives 10 in
    // client and 110 in screen coordinates. The top comes from Y1 because the rows were flipped.
    const zelDeviceRect screen{static_cast<zelInt32>(X0 + ox), static_cast<zelInt32>(Y1 + oy),
                               static_cast<zelInt32>(X1 + ox), static_cast<zelInt32>(Y0 + oy)};
    m_videoPort->place(*m_device, client, screen);
}

bool zelD3DRenderingEngine::showVideoPort(zelInt32 id) {
    if (id != 1 || m_videoPort == nullptr) {
        recordError(greErrorBadArgument);
        return false;
    }
    if (!m_videoPort->show(*m_device)) {
        recordError(greErrorDevice);
        return false;
    }
    return true;
}

bool zelD3DRenderingEngine::hideVideoPort(zelInt32 id) {
    if (id != 1 || m_videoPort == nullptr) {
        recordError(greErrorBadArgument);
        return false;
    }
    if (!m_videoPort->hide(m_device.get())) {
        recordError(greErrorDevice);
        return false;
    }
    return true;
}

bool zelD3DRenderingEngine::isVideoPortVisible(zelInt32 id) {
    // A plain query: a wrong id or an absent port simply reads as not visible, with no error
    // recorded.
    return id == 1 && m_videoPort != nullptr && m_videoPort->isVisible();
}

bool zelD3DRenderingEngine::enableOverlay(zelInt32 flag) {
    // Only 1 is accepted, so this call cannot be used to turn overlays off.
    if (flag != 1) {
        recordError(greErrorBadArgument);
        return false;
    }
    if (!m_device->reserveOverlays(1)) {
        return false;
    }
    // Reserving succeeds or fails on its own; the result still depends on whether the device can
    // create an overlay now.
    return m_device->canCreateOverlay(true);
}
