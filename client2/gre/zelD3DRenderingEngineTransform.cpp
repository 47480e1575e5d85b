/*
 * Turns matrix, camera, viewport and coordinate-conversion calls into device transforms. The live
 * matrices stay in the device; m_stacks holds just the copies saved by pushMatrix, and
 * m_matrixMode picks which transform the generic calls edit. Interface matrices use column vectors
 * with translation in elements 3, 7 and 11, so they pass through fromInterface and toInterface on
 * their way to and from the device's row-vector order. The 2D alignment offset is derived from the
 * transforms and viewport and then cached, which is why methods that change those call
 * invalidateAlignment first.
 */
#include "client2/gre/zelD3DRenderingEngine.h"
#include "client2/gre/zelDirect3D.h"
#include "client2/gre/zelMatrixMath.h"

#include <cmath>

using zel::gre::fromInterface;
using zel::gre::multiply;

// Gives the m_stacks slot of a mode: 0 for model-view, 1 for projection, 2 and up for texture
// units, and -1 for an unknown mode. setMatrixMode relies on the -1 to refuse bad modes, because
// later calls index m_stacks with the result unchecked.
zelInt32 zelD3DRenderingEngine::matrixIndex(zelInt32 mode) {
    if (mode == greModelView) {
        return 0;
    }
    if (mode == greProjection) {
        return 1;
    }
    for (zelInt32 unit = 0; unit < textureUnitCount; ++unit) {
        // Texture modes are successive bit shifts of greTexture0, so greTexture0 << 2 matches unit
        // 2 and yields slot 4.
        if (mode == (greTexture0 << unit)) {
            return 2 + unit;
        }
    }
    return -1;
}

zelTransformState zelD3DRenderingEngine::currentTransform() const {
    const zelInt32 index = matrixIndex(m_matrixMode);
    if (index == 0) {
        return transformWorld;
    }
    if (index == 1) {
        return transformProjection;
    }
    // Slots 2 and up map onto consecutive device texture states: slot 3 is unit 1 and gives 16 + 3
    // - 2 = 17.
    return static_cast<zelTransformState>(transformTexture0 + index - 2);
}

bool zelD3DRenderingEngine::setMatrixMode(zelInt32 mode) {
    if (matrixIndex(mode) < 0) {
        recordError(greErrorBadArgument);
        return false;
    }
    m_matrixMode = mode;
    return true;
}

// Saves a copy of the device's current matrix and leaves the device matrix as it is. The capacity
// therefore counts saved copies and not the live matrix.
bool zelD3DRenderingEngine::pushMatrix() {
    invalidateAlignment();
    MatrixStack& stack = m_stacks[matrixIndex(m_matrixMode)];
    zelMatrix current;
    // The size test comes first, so a full stack ends the call without reading from the device. A
    // failed read takes the same error path and nothing is pushed.
    if (stack.items.size() >= stack.capacity ||
        m_device->getTransform(currentTransform(), current) != deviceOk) {
        recordError(greErrorStackOverflow);
        return false;
    }
    stack.items.push_back(current);
    return true;
}

// Restores the most recently saved matrix of the current mode. It must run under the same matrix
// mode as the matching pushMatrix, since each mode has its own stack.
bool zelD3DRenderingEngine::popMatrix() {
    invalidateAlignment();
    MatrixStack& stack = m_stacks[matrixIndex(m_matrixMode)];
    if (stack.items.empty()) {
        recordError(greErrorStackUnderflow);
        return false;
    }
    const zelMatrix top = stack.items.back();
    stack.items.pop_back();
    if (m_device->setTransform(currentTransform(), top) != deviceOk) {
        recordError(greErrorStackUnderflow);
        return false;
    }
    return true;
}

bool zelD3DRenderingEngine::loadIdentity() {
    invalidateAlignment();
    // A default-constructed zelMatrix is the identity.
    if (m_device->setTransform(currentTransform(), zelMatrix{}) != deviceOk) {
        recordError(greErrorDevice);
        return false;
    }
    return true;
}

zelInt32 zelD3DRenderingEngine::loadMatrix(const zelFloat32 matrix[16]) {
    invalidateAlignment();
    if (m_device->setTransform(currentTransform(), fromInterface(matrix)) != deviceOk) {
        recordError(greErrorDevice);
        return 0;
    }
    return 1;
}

zelInt32 zelD3DRenderingEngine::multMatrix(const zelFloat32 matrix[16]) {
    invalidateAlignment();
    if (m_device->multiplyTransform(currentTransform(), fromInterface(matrix)) != deviceOk) {
        recordError(greErrorDevice);
        return 0;
    }
    return 1;
}

// On a device failure the caller's array is left untouched, so check the recorded error before
// using it.
void zelD3DRenderingEngine::getMatrix(zelFloat32 matrix[16]) {
    zelMatrix current;
    if (m_device->getTransform(currentTransform(), current) != deviceOk) {
        recordError(greErrorDevice);
        return;
    }
    zel::gre::toInterface(current, matrix);
}

// Expects a matrix already in device order and records no error itself; rotate, translate and
// scale do that from its result.
bool zelD3DRenderingEngine::multiplyCurrent(const zelMatrix& deviceOrder) {
    return m_device->multiplyTransform(currentTransform(), deviceOrder) == deviceOk;
}

// Builds the rotation from a unit quaternion: w is the cosine of half the angle and X, Y, Z are
// the axis times its sine. The angle is in radians. A quarter turn about z has w = Z = 0.7071, so
// rows[0] = 0, rows[1] = -1 and rows[4] = 1, which takes the x axis to the y axis.
void zelD3DRenderingEngine::rotate(zelFloat32 angle, zelFloat32 x, zelFloat32 y, zelFloat32 z) {
    invalidateAlignment();
    const zelFloat32 length = std::sqrt(x * x + y * y + z * z);
    // A zero axis skips the division; X, Y and Z then come out as 0 and the matrix below is the
    // identity, so nothing turns.
    if (length > 0) {
        x /= length;
        y /= length;
        z /= length;
    }
    const bool texture = matrixIndex(m_matrixMode) >= 2;
    // Texture matrices turn the opposite way to model-view and projection for the same angle.
    const zelFloat32 h = texture ? -angle / 2 : angle / 2;
    const zelFloat32 w = std::cos(h);
    const zelFloat32 s = std::sin(h);
    const zelFloat32 X = s * x;
    const zelFloat32 Y = s * y;
    const zelFloat32 Z = s * z;
    const zelFloat32 rows[16] = {1 - 2 * Y * Y - 2 * Z * Z,
                                 2 * X * Y - 2 * Z * w,
                                 2 * X * Z + 2 * Y * w,
                                 0,
                                 2 * X * Y + 2 * Z * w,
                                 1 - 2 * X * X - 2 * Z * Z,
                                 2 * Y * Z - 2 * X * w,
                                 0,
                                 2 * X * Z - 2 * Y * w,
                                 2 * Y * Z + 2 * X * w,
                                 1 - 2 * X * X - 2 * Y * Y,
                                 0,
                                 0,
                                 0,
                                 0,
                                 1};
    if (!multiplyCurrent(fromInterface(rows))) {
        recordError(greErrorBadArgument);
    }
}

void zelD3DRenderingEngine::translate(zelFloat32 x, zelFloat32 y, zelFloat32 z) {
    invalidateAlignment();
    zelFloat32 rows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (matrixIndex(m_matrixMode) >= 2) {
        // Texture coordinates are transformed as (u, v, 1).
        rows[2] = x;
        // With 1 as the third coordinate, the offset has to sit in the third column to be added; z
        // has no place there and is ignored.
        rows[6] = y;
    } else {
        rows[3] = x;
        rows[7] = y;
        rows[11] = z;
    }
    if (!multiplyCurrent(fromInterface(rows))) {
        recordError(greErrorBadArgument);
    }
}

void zelD3DRenderingEngine::scale(zelFloat32 x, zelFloat32 y, zelFloat32 z) {
    invalidateAlignment();
    // The diagonal matrix is the same in both element orders, so it is filled directly without
    // fromInterface.
    zelMatrix m;
    m.m[0] = x;
    m.m[5] = y;
    m.m[10] = z;
    if (!multiplyCurrent(m)) {
        recordError(greErrorBadArgument);
    }
}

// Multiplies a perspective matrix into the projection, whatever the matrix mode, so load the
// identity there first to replace it instead. The field of view is the full vertical angle in
// radians.
void zelD3DRenderingEngine::perspective(zelFloat32 fieldOfView, zelFloat32 aspect, zelFloat32 zNear,
                                        zelFloat32 zFar) {
    invalidateAlignment();
    if (std::fabs(zFar) < 1e-10f || std::fabs(fieldOfView) < 1e-10f || std::fabs(aspect) < 1e-10f ||
        std::fabs(zFar - zNear) < 1e-10f) {
        recordError(greErrorBadArgument);
        return;
    }
    const zelFloat32 t = std::tan(fieldOfView / 2);
    zelMatrix m;
    m.m[0] = 1 / (t * aspect);
    m.m[5] = 1 / t;
    // Depth maps zNear to 0 and zFar to 1 after the division by w. With planes 1 and 5, m[10] is
    // 1.25 and m[14] is -1.25: z = 1 gives 0, and z = 5 gives 5 / 5 = 1.
    m.m[10] = zFar / (zFar - zNear);
    m.m[11] = 1;
    m.m[14] = -zNear * zFar / (zFar - zNear);
    // The starting identity has 1 here; it must be cleared so that w is exactly z.
    m.m[15] = 0;
    if (m_device->multiplyTransform(transformProjection, m) != deviceOk) {
        recordError(greErrorBadArgument);
    }
}

// Maps the box to -1..1 in x and y and 0..1 in depth, again always on the projection. For left 0
// and right 200, m[0] is 0.01 and m[12] is -1, so x = 0 lands on -1 and x = 200 on 1.
void zelD3DRenderingEngine::ortho(zelFloat32 left, zelFloat32 right, zelFloat32 bottom,
                                  zelFloat32 top, zelFloat32 zNear, zelFloat32 zFar) {
    invalidateAlignment();
    if (right == left || top == bottom || zFar == zNear) {
        recordError(greErrorBadArgument);
        return;
    }
    zelMatrix m;
    m.m[0] = 2 / (right - left);
    m.m[5] = 2 / (top - bottom);
    m.m[10] = 1 / (zFar - zNear);
    m.m[12] = (left + right) / (left - right);
    m.m[13] = (top + bottom) / (bottom - top);
    m.m[14] = zNear / (zNear - zFar);
    if (m_device->multiplyTransform(transformProjection, m) != deviceOk) {
        recordError(greErrorBadArgument);
    }
}

void zelD3DRenderingEngine::ortho2D(zelFloat32 left, zelFloat32 right, zelFloat32 bottom,
                                    zelFloat32 top) {
    invalidateAlignment();
    if (std::fabs(right - left) < 1e-10f || std::fabs(top - bottom) < 1e-10f) {
        recordError(greErrorBadArgument);
        return;
    }
    zelMatrix m;
    m.m[0] = 2 / (right - left);
    m.m[5] = 2 / (top - bottom);
    m.m[12] = -(left + right) / (right - left);
    m.m[13] = -(bottom + top) / (top - bottom);
    // m[10] keeps its identity value of 1, so z = 0 lands at depth 0.5, midway through the 0..1
    // range, and z from -0.5 to 0.5 stays inside it.
    m.m[14] = 0.5f;
    if (m_device->multiplyTransform(transformProjection, m) != deviceOk) {
        recordError(greErrorBadArgument);
    }
}

// Builds an orthonormal camera basis and multiplies it into the world transform, which is the
// model-view matrix, whatever the matrix mode. The up vector must not be parallel to the viewing
// direction, or u and s become zero and the matrix collapses.
void zelD3DRenderingEngine::lookAt(zelFloat32 eyeX, zelFloat32 eyeY, zelFloat32 eyeZ,
                                   zelFloat32 centerX, zelFloat32 centerY, zelFloat32 centerZ,
                                   zelFloat32 upX, zelFloat32 upY, zelFloat32 upZ) {
    invalidateAlignment();
    const auto normalise = [](zelFloat32 v[3]) {
        const zelFloat32 l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (l > 0) {
            v[0] /= l;
            v[1] /= l;
            v[2] /= l;
        }
    };
    const auto dot = [](const zelFloat32 a[3], const zelFloat32 b[3]) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    const zelFloat32 eye[3] = {eyeX, eyeY, eyeZ};
    // f points from the centre back to the eye, so the centre ends up at negative z. With the eye
    // at (0, 0, 5) and the centre at the origin, f is (0, 0, 1) and the centre maps to z = -5.
    zelFloat32 f[3] = {eyeX - centerX, eyeY - centerY, eyeZ - centerZ};
    normalise(f);
    const zelFloat32 upDotF = upX * f[0] + upY * f[1] + upZ * f[2];
    // Removing the part of up that lies along f makes u perpendicular to it, so up need not be
    // exactly upright.
    zelFloat32 u[3] = {upX - upDotF * f[0], upY - upDotF * f[1], upZ - upDotF * f[2]};
    normalise(u);
    const zelFloat32 s[3] = {u[1] * f[2] - u[2] * f[1], u[2] * f[0] - u[0] * f[2],
                             u[0] * f[1] - u[1] * f[0]};
    zelMatrix m;
    for (int r = 0; r < 3; ++r) {
        // The basis vectors go into columns because the device multiplies row vectors from the
        // left.
        m.m[r * 4 + 0] = s[r];
        m.m[r * 4 + 1] = u[r];
        m.m[r * 4 + 2] = f[r];
        m.m[r * 4 + 3] = 0;
    }
    m.m[12] = -dot(s, eye);
    m.m[13] = -dot(u, eye);
    m.m[14] = -dot(f, eye);
    m.m[15] = 1;
    if (m_device->multiplyTransform(transformWorld, m) != deviceOk) {
        recordError(greErrorBadArgument);
    }
}

void zelD3DRenderingEngine::setViewport(zelFloat32 x, zelFloat32 y, zelFloat32 width,
                                        zelFloat32 height) {
    invalidateAlignment();
    if (!m_device->setViewport(x, y, width, height)) {
        recordError(greErrorDevice);
        return;
    }
    // Stored after the device has accepted the values, so getViewport keeps reporting the last
    // viewport that took effect.
    m_attributes.viewport = ViewportGroup{x, y, width, height};
}

void zelD3DRenderingEngine::getViewport(zelFloat32& x, zelFloat32& y, zelFloat32& width,
                                        zelFloat32& height) {
    x = m_attributes.viewport.x;
    y = m_attributes.viewport.y;
    width = m_attributes.viewport.width;
    height = m_attributes.viewport.height;
}

namespace {
// Model-view x view x projection in the device's order, from interface matrices.
zelMatrix modelViewProjection(const zelFloat32 modelView[16], const zelFloat32 projection[16]) {
    // With row vectors the matrix applied first stands on the left; swapping factors would change
    // the result.
    return multiply(multiply(fromInterface(modelView), zel::gre::viewTransform()),
                    fromInterface(projection));
}
} // namespace

// Maps a window point back to model space by inverting the combined matrix and dividing by w. On
// failure x, y and z keep their old values, which alignmentOffset relies on.
void zelD3DRenderingEngine::unProject(zelFloat32 windowX, zelFloat32 windowY, zelFloat32 windowZ,
                                      const zelFloat32 modelView[16],
                                      const zelFloat32 projection[16], const zelFloat32 viewport[4],
                                      zelFloat32& x, zelFloat32& y, zelFloat32& z) {
    zelFloat32 point[4] = {0, 0, 0, 1};
    if (viewport[2] != 0 && viewport[3] != 0) {
        point[0] = (windowX - viewport[0]) / viewport[2] * 2 - 1;
        // Window y runs downwards here and clip y upwards, hence the mirroring. In a viewport of
        // 0, 0, 200, 100, the point (50, 25) becomes (-0.5, 0.5).
        point[1] = (viewport[1] + viewport[3] - windowY) / viewport[3] * 2 - 1;
        point[2] = windowZ;
    }
    zelMatrix inverse;
    // A singular product has no inverse: the bad-argument code, as for a point at infinity.
    if (!zel::gre::invert(modelViewProjection(modelView, projection), inverse)) {
        recordError(greErrorBadArgument);
        return;
    }
    zelFloat32 result[4];
    zel::gre::transform(inverse, point, result);
    if (std::fabs(result[3]) <= 0.00001f) {
        recordError(greErrorBadArgument);
        return;
    }
    x = result[0] / result[3];
    y = result[1] / result[3];
    z = result[2] / result[3];
}

void zelD3DRenderingEngine::project(zelFloat32 x, zelFloat32 y, zelFloat32 z,
                                    const zelFloat32 modelView[16], const zelFloat32 projection[16],
                                    const zelFloat32 viewport[4], zelFloat32& windowX,
                                    zelFloat32& windowY, zelFloat32& windowZ) {
    const zelFloat32 point[4] = {x, y, z, 1};
    zelFloat32 c[4];
    zel::gre::transform(modelViewProjection(modelView, projection), point, c);
    // Each of these values is a divisor or a size; if one is zero, the window position is reported
    // as (0, 0).
    if (viewport[2] != 0 && viewport[3] != 0 && c[3] != 0) {
        windowX = viewport[0] + viewport[2] / 2 + viewport[2] / 2 * c[0] / c[3];
        windowY = viewport[1] + viewport[3] / 2 + viewport[3] / 2 * c[1] / c[3];
    } else {
        windowX = 0;
        windowY = 0;
    }
    windowZ = 0;
}

// Projects a point with z = 0 straight from the interface matrices, without the device, the view
// transform or a division by w. It suits flat, affine set-ups; a perspective projection needs
// project.
void zelD3DRenderingEngine::projectToWindow(zelFloat32 x, zelFloat32 y,
                                            const zelFloat32 modelView[16],
                                            const zelFloat32 projection[16],
                                            const zelFloat32 viewport[4], zelFloat32& windowX,
                                            zelFloat32& windowY) {
    const auto row = [&](int r) {
        zelFloat32 sum = 0;
        // Index 2 is left out, so the depth after the model-view step does not contribute.
        for (int k : {0, 1, 3}) {
            sum += projection[r * 4 + k] *
                   (modelView[k * 4 + 0] * x + modelView[k * 4 + 1] * y + modelView[k * 4 + 3]);
        }
        return sum;
    };
    windowX = viewport[0] + viewport[2] / 2 * (1 + row(0));
    windowY = viewport[1] + viewport[3] / 2 * (1 + row(1));
}

void zelD3DRenderingEngine::windowToScreen(zelFloat32& x, zelFloat32& y, zelFloat32& width,
                                           zelFloat32& height) {
    if (!m_device->isFullScreen()) {
        return;
    }
    // Drops digits past the fourth decimal, rounding towards zero: 1.23456 becomes 12345 and then
    // 1.2345.
    const auto cut = [](zelFloat32 v) {
        return static_cast<zelFloat32>(static_cast<zelInt64>(v * 10000.0f)) * 0.0001f;
    };
    // Positions are scaled and then shifted, while sizes are just scaled. With scale 2 and offset
    // 10, x = 5 becomes 20; screenToWindow must undo the shift before the scale to get 5 back.
    x = cut(x * m_device->scaleX() + m_device->offsetX());
    y = cut(y * m_device->scaleY() + m_device->offsetY());
    width = cut(width * m_device->scaleX());
    height = cut(height * m_device->scaleY());
}

void zelD3DRenderingEngine::screenToWindow(zelFloat32& x, zelFloat32& y, zelFloat32& width,
                                           zelFloat32& height) {
    if (!m_device->isFullScreen()) {
        return;
    }
    width /= m_device->scaleX();
    height /= m_device->scaleY();
    x = (x - m_device->offsetX()) / m_device->scaleX();
    y = (y - m_device->offsetY()) / m_device->scaleY();
}

void zelD3DRenderingEngine::deviceViewportAndMatrices(zelFloat32 viewport[4],
                                                      zelFloat32 modelView[16],
                                                      zelFloat32 projection[16]) {
    m_device->getViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    zelMatrix m;
    m_device->getTransform(transformProjection, m);
    zel::gre::toInterface(m, projection);
    m_device->getTransform(transformWorld, m);
    zel::gre::toInterface(m, modelView);
    // The matrix mode is changed as a side effect, so a caller that was editing another matrix has
    // to select it again.
    m_matrixMode = greModelView;
}

// Gives the model-space shift that matches the device's pixel-centre offset, for 2D drawing; in 3D
// it is zero and the result is false. The value is recomputed when the cache is stale, and that
// path also switches the matrix mode to model-view.
bool zelD3DRenderingEngine::alignmentOffset(zelFloat32& dx, zelFloat32& dy) {
    if (m_3D) {
        dx = 0;
        dy = 0;
        return false;
    }
    if (!m_alignmentValid) {
        zelFloat32 viewport[4];
        zelFloat32 modelView[16];
        zelFloat32 projection[16];
        deviceViewportAndMatrices(viewport, modelView, projection);
        const zelFloat32 half = m_device->pixelCenterOffset();
        // Starting from zeros means that if unProject fails for both points, the offset is simply
        // zero.
        zelFloat32 a[3] = {0, 0, 0};
        zelFloat32 b[3] = {0, 0, 0};
        unProject(-half, half, 0, modelView, projection, viewport, a[0], a[1], a[2]);
        unProject(0, 0, 0, modelView, projection, viewport, b[0], b[1], b[2]);
        // Subtracting the unprojected origin cancels any translation and leaves the pure shift.
        // With one model unit per pixel, y upwards and half = 0.5, the offset is (-0.5, -0.5).
        m_alignX = a[0] - b[0];
        m_alignY = a[1] - b[1];
        m_alignmentValid = true;
    }
    dx = m_alignX;
    dy = m_alignY;
    return true;
}
