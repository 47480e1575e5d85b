// The display visitor's pictures: ImageTexture and MovieTexture take the current picture of
// their media object's composer into an engine texture or pixel buffer (or show the composer's
// pictures through an engine video port), PixelTexture carries its picture in the node, and
// Bitmap draws the bound picture screen-aligned at its natural size.

#include "client2/PRESENTATION/zelDisplayVisitor.h"

#include "client2/PRESENTATION/zelCacheEntry.h"
#include "client2/PRESENTATION/zelRenderMaps.h"
#include "client2/engine/zelGraphicsEngine.h"
#include "client2/engine/zelImage.h"
#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelComposerInterface.h"
#include "client2/scene/zelCompositionUnit.h"
#include "client2/scene/zelScene.h"

#include <cstring>

namespace {
// Texture visits leave their result in m_shape (picture or video port, pixel size, texture scale,
// transparency), and the Bitmap visit reads it back, so a shape's texture has to be visited before
// its geometry. Stream pictures go from a locked composition unit through readPicture into upload,
// which makes or refreshes an engine object remembered per node in m_textureHandles; PixelTexture
// keeps its own in m_pixelTextureHandles. An opaque picture on a Bitmap can live in a pixel
// buffer, while other geometry needs a texture, so several steps swap one kind for the other.
constexpr zelInt32 kBlendSourceAlpha = 6;
constexpr zelInt32 kBlendOneMinusSourceAlpha = 8;
constexpr zelInt32 kFillSolid = 2;
constexpr zelUInt32 kPictureHeaderSize = 32;
// The reader id the renderer locks visual composers' pictures with.
constexpr zelUInt32 kRendererReader = 0;

// Engine pixel formats the pictures use.
enum : zelInt32 {
    // These values go to the engine in zelImage::format. The code in a picture header is numbered
    // differently and has to pass through the table in readPicture first.
    kEngineRGB = 0,
    kEngineRGBA = 1,
    kEngineARGB = 2,
    kEngineGrey = 7,
    kEngineGreyAlpha = 8,
    kEngineYUV420 = 10,
    kEngineYUV4 = 11,
    kEngineYUV5 = 12,
};

// A decoded picture as a composition unit carries it: the header read, the pixels after it.
struct Picture {
    zelInt32 width = 0;
    zelInt32 height = 0;
    zelInt32 format = -1; // engine format; -1 when the picture cannot be drawn
    // Points into the composition unit's own data, so it may be used only while that unit stays
    // locked.
    const zelUInt8* pixels = nullptr;
};

// Bytes the engine reads for a width x height picture of the format; planar formats are
// counted at their largest layout.
zelUInt64 pictureBytes(zelInt32 format, zelInt32 width, zelInt32 height) {
    // Widened before multiplying, so two 16-bit sizes from a header cannot overflow the product.
    const zelUInt64 area = static_cast<zelUInt64>(width) * static_cast<zelUInt64>(height);
    switch (format) {
    case kEngineRGB:
        return area * 3;
    case kEngineRGBA:
    case kEngineARGB:
        return area * 4;
    case kEngineGrey:
        return area;
    case kEngineGreyAlpha:
        return area * 2;
    case kEngineYUV420:
    case kEngineYUV4:
        // Chroma sizes round up for odd pictures: 5 x 3 gives 15 + 2 * 3 * 2 = 27 bytes.
        return area + 2 * ((static_cast<zelUInt64>(width) + 1) / 2) *
                          ((static_cast<zelUInt64>(height) + 1) / 2);
    default:
        return area * 3;
    }
}

// Reads the header, bounded by the unit: a unit too short for its header or for the pixels its
// header announces comes back with format -1 (its size is still read when the header is there).
Picture readPicture(const zelCompositionUnit& unit) {
    Picture picture;
    if (unit.data == nullptr || unit.size < kPictureHeaderSize) {
        return picture;
    }
    const zelUInt8* h = unit.data;
    // Sizes are stored high byte first: bytes 1 and 64 give 1 * 256 + 64 = 320.
    picture.width = (h[8] << 8) | h[9];
    picture.height = (h[10] << 8) | h[11];
    // Indexed by the header's format code, so the order matters: code 0 is RGBA and code 1 is RGB.
    static const zelInt32 formats[] = {kEngineRGBA, kEngineRGB,  kEngineARGB, kEngineYUV420,
                                       kEngineYUV4, kEngineYUV5, kEngineGrey, kEngineGreyAlpha};
    const zelUInt8 code = h[12];
    if (code >= sizeof formats / sizeof formats[0] || picture.width == 0 || picture.height == 0) {
        return picture;
    }
    const zelInt32 format = formats[code];
    // The subtraction cannot wrap, because units shorter than the header have already returned. A
    // 320 x 240 RGB picture needs 230400 bytes of pixels, hence a unit of at least 230432 bytes.
    if (pictureBytes(format, picture.width, picture.height) > unit.size - kPictureHeaderSize) {
        return picture;
    }
    picture.format = format;
    picture.pixels = h + kPictureHeaderSize;
    return picture;
}

// Judges by the format alone, before anything is uploaded. Once a picture is in the engine, the
// code asks textureHasAlpha or pixelBufferHasAlpha instead.
bool hasAlpha(zelInt32 format) {
    return format == kEngineRGBA || format == kEngineARGB || format == kEngineGreyAlpha;
}

bool isPlanar(zelInt32 format) {
    return format == kEngineYUV420 || format == kEngineYUV4 || format == kEngineYUV5;
}

// Locks a composer's current unit for one visit and unlocks it when the visit is done.
class LockedUnit {
public:
    // The composer must not be null, since it is called at once; mediaTexture checks that before
    // either user of this class runs.
    explicit LockedUnit(zelComposerInterface* composer)
        : m_composer(composer), m_unit(composer->lockCurrent(kRendererReader)) {}
    ~LockedUnit() { m_composer->unlockCurrent(kRendererReader); }
    // Copying is ruled out because a second copy would unlock the same unit again.
    LockedUnit(const LockedUnit&) = delete;
    LockedUnit& operator=(const LockedUnit&) = delete;
    // May be null when the composer has no current unit. The pointer must not outlive this object.
    const zelCompositionUnit* get() const { return m_unit; }

private:
    zelComposerInterface* m_composer;
    const zelCompositionUnit* m_unit;
};

// The black 2 x 2 picture a stopped stream shows.
const zelUInt8 kPlaceholder[2 * 2 * 3] = {};
} // namespace

// Decides between pixel buffer and texture. A shape without geometry, or no current shape, counts
// as not a Bitmap and so gets a texture.
bool zelDisplayVisitor::geometryIsBitmap() const {
    const zelNode* geometry =
        m_shape.shape != nullptr ? m_shape.shape->geometry.getNode() : nullptr;
    return geometry != nullptr && geometry->getNodeType() == zelBitmap::kTypeCode;
}

// Draws nothing itself: it prepares engine and m_shape state for the geometry. Only the first
// object id of the url is used.
int zelDisplayVisitor::visit(zelImageTexture* node) {
    if (node == nullptr || m_engine == nullptr) {
        return 0;
    }
    mediaTexture(node, node->url.getFirstObjectId(), node->repeatS.getValue(),
                 node->repeatT.getValue());
    return 0;
}

int zelDisplayVisitor::visit(zelMovieTexture* node) {
    if (node == nullptr || m_engine == nullptr) {
        return 0;
    }
    mediaTexture(node, node->url.getFirstObjectId(), node->repeatS.getValue(),
                 node->repeatT.getValue());
    return 0;
}

// Finds the media object through the node's scene and picks the route by the composer's format
// flag: unset goes to a video port, set goes to a texture or pixel buffer. With no id (-1), no
// scene or no composer, texturing is switched off and the rest of m_shape stays as it was.
void zelDisplayVisitor::mediaTexture(zelNode* node, zelInt32 objectId, bool repeatS, bool repeatT) {
    zelComposerInterface* composer = nullptr;
    if (objectId != -1 && node->getScene() != nullptr) {
        composer = node->getScene()->getMediaObject(objectId);
    }
    if (composer == nullptr) {
        m_engine->disable(greTexturing);
        return;
    }
    if (!composer->formatFlag()) {
        videoPortPicture(node, composer);
    } else {
        texturePicture(node, composer, repeatS, repeatT);
    }
}

// Publishes a port for the Bitmap visit to place. The port is generated and shown on the node's
// first visit, then reused from the render maps. No unit, no port or a stopped composer all end in
// the reset at the bottom, which leaves port -1 and size 0 x 0.
void zelDisplayVisitor::videoPortPicture(zelNode* node, zelComposerInterface* composer) {
    const LockedUnit unit(composer);
    if (unit.get() != nullptr && m_renderMaps != nullptr) {
        zelVideoPortEntry* entry = m_renderMaps->videoPorts.get(node);
        if (entry == nullptr) {
            zelInt32 port = 0;
            if (m_engine->genVideoPorts(1, &port)) {
                m_renderMaps->videoPorts.put(node, std::make_unique<zelVideoPortEntry>(port));
                m_engine->showVideoPort(port);
                entry = m_renderMaps->videoPorts.get(node);
            }
        }
        if (entry != nullptr && !composer->isStopped()) {
            // Only the size is wanted here, so a picture whose format cannot be drawn by upload
            // still gives its width and height.
            const Picture picture = readPicture(*unit.get());
            m_shape.videoPortInUse = true;
            m_shape.videoPort = entry->handle;
            m_shape.textureWidth = picture.width;
            m_shape.textureHeight = picture.height;
            return;
        }
    }
    m_shape.videoPort = -1;
    m_shape.videoPortInUse = false;
    m_shape.textureWidth = 0;
    m_shape.textureHeight = 0;
}

// Makes an uploaded picture the current one. A pixel buffer is not bound to the engine, as its id
// in m_shape is enough for the Bitmap visit to draw it. Either kind marks the shape transparent
// when the engine reports alpha, which sends the Bitmap visit down its blending or deferring path;
// the flag is only ever raised here, so transparency set earlier survives.
void zelDisplayVisitor::bindPicture(zelInt32 id, zelUInt8 kind, bool repeatS, bool repeatT) {
    m_shape.picture = id;
    if (kind == zelTextureKindPixelBuffer) {
        m_shape.pictureIsTexture = false;
        if (m_engine->pixelBufferHasAlpha(id)) {
            m_shape.transparent = true;
        }
        return;
    }
    m_engine->setWrapS(repeatS ? 0 : 1, 0);
    m_engine->setWrapT(repeatS && repeatT ? 0 : 1, 0);
    m_engine->bindTexture(id, 0);
    m_engine->enable(greTexturing);
    m_shape.pictureIsTexture = true;
    if (m_engine->textureHasAlpha(id)) {
        m_shape.transparent = true;
    }
}

// Refreshes the object behind the handle, or makes one when the handle is null. The unit must be
// non-null unless the placeholder is asked for. False means the unit's picture cannot be drawn;
// true does not promise a stored object, since the engine may fail to generate one. The handle
// passed in may have been removed on return, so the caller has to look it up again.
bool zelDisplayVisitor::upload(zelNode* node, zelTextureHandle* handle,
                               const zelCompositionUnit* unit, bool placeholder,
                               zelComposerInterface* composer) {
    zelImage image;
    zelUInt64 timeStamp = 0;
    if (placeholder) {
        image.pixels = const_cast<zelUInt8*>(kPlaceholder);
        image.format = kEngineRGB;
        image.width = 2;
        image.height = 2;
    } else {
        const Picture picture = readPicture(*unit);
        if (picture.format < 0) {
            return false;
        }
        // The engine reads the pixels and keeps no pointer.
        image.pixels = const_cast<zelUInt8*>(picture.pixels);
        image.format = picture.format;
        image.width = picture.width;
        image.height = picture.height;
        timeStamp = static_cast<zelUInt64>(unit->time);
    }
    m_shape.pictureBound = true;
    // A pixel buffer is considered only for an opaque picture on an opaque Bitmap, because the
    // Bitmap visit draws transparent shapes as textured rectangles.
    const bool eligible = geometryIsBitmap() && !m_shape.transparent && !hasAlpha(image.format);
    const bool overlay = m_useOverlay && isPlanar(image.format) && composer != nullptr &&
                         composer->isChannelActive() && !m_shape.transparent;
    // The flag records whether the object holds the placeholder, and the time stamp is what later
    // visits compare with the unit's time. A placeholder is stored with time 0.
    auto store = [&](zelInt32 id, zelUInt8 kind) {
        m_textureHandles.insert(node, id, kind, placeholder ? 1 : 0, timeStamp);
    };
    // Whether a pixel buffer has alpha is asked of the engine after the picture is set. If it
    // does, the buffer is deleted again and the same image goes into a texture, so what is stored
    // from here as a pixel buffer is opaque.
    auto makePixelBuffer = [&]() {
        zelInt32 id = 0;
        if (!m_engine->genPixelBuffers(1, &id)) {
            return;
        }
        m_engine->setPixelBuffer(id, image, overlay);
        if (!m_engine->pixelBufferHasAlpha(id)) {
            store(id, zelTextureKindPixelBuffer);
            return;
        }
        m_engine->deletePixelBuffers(1, &id);
        if (m_engine->genTextures(1, &id)) {
            m_engine->setTexture(id, image, 0, 0);
            store(id, zelTextureKindTexture);
        }
    };
    // The texture is updated in place, keeping its id. It is then exchanged for a pixel buffer if
    // the picture is eligible and needsTexture is unset. That flag keeps a node shared by a Bitmap
    // and another geometry from switching kinds back and forth.
    if (handle != nullptr && handle->kind == zelTextureKindTexture) {
        m_engine->setTexture(handle->handle, image, 0, 0);
        handle->timeStamp = timeStamp;
        handle->flag = placeholder ? 1 : 0;
        if (eligible && !handle->needsTexture && !m_engine->textureHasAlpha(handle->handle)) {
            m_textureHandles.remove(node, m_engine);
            makePixelBuffer();
        }
        return true;
    }
    if (handle != nullptr) {
        m_engine->setPixelBuffer(handle->handle, image, overlay);
        handle->timeStamp = timeStamp;
        handle->flag = placeholder ? 1 : 0;
        // The new picture brought alpha into an existing pixel buffer, so a texture replaces it.
        if (m_engine->pixelBufferHasAlpha(handle->handle)) {
            m_textureHandles.remove(node, m_engine);
            zelInt32 id = 0;
            if (m_engine->genTextures(1, &id)) {
                m_engine->setTexture(id, image, 0, 0);
                store(id, zelTextureKindTexture);
            }
        }
        return true;
    }
    if (eligible) {
        makePixelBuffer();
        return true;
    }
    zelInt32 id = 0;
    if (m_engine->genTextures(1, &id)) {
        m_engine->setTexture(id, image, 0, 0);
        store(id, zelTextureKindTexture);
    }
    return true;
}

void zelDisplayVisitor::texturePicture(zelNode* node, zelComposerInterface* composer, bool repeatS,
                                       bool repeatT) {
    // Clears any port left in m_shape, as the Bitmap visit tests for a port before it looks at
    // pictures.
    m_shape.videoPort = -1;
    m_shape.videoPortInUse = false;
    // Has to stay in scope to the end of the method: upload reads pixels straight out of the
    // locked unit.
    const LockedUnit unit(composer);
    if (unit.get() == nullptr) {
        // The stream has nothing to show: its picture goes with it.
        m_textureHandles.remove(node, m_engine);
        m_engine->disable(greTexturing);
        m_shape.textureWidth = 0;
        m_shape.textureHeight = 0;
        return;
    }
    const Picture picture = readPicture(*unit.get());
    m_shape.intensityPicture =
        !composer->isStopped() && (picture.format == kEngineGrey || picture.format == kEngineGreyAlpha);
    // The size is 0 when the unit is too short for its header or the header itself says 0. A known
    // size with an undrawable format passes here and is turned down by upload.
    if (picture.width == 0 || picture.height == 0) {
        m_engine->disable(greTexturing);
        m_shape.textureWidth = 0;
        m_shape.textureHeight = 0;
        return;
    }
    const bool stopped = composer->isStopped();
    zelTextureHandle* handle = m_textureHandles.find(node);
    bool needed = false;
    bool placeholder = false;
    if (handle == nullptr) {
        needed = true;
        placeholder = stopped;
        node->setAllChanged(false);
    } else {
        // The stored object must match the stream's state: a real picture (flag 0) is dropped once
        // the stream stops, and a placeholder (flag 1) once it plays again.
        bool drop = (handle->flag != 0) != stopped;
        // The shape is transparent while the buffer is opaque, for instance through its material.
        // Blending goes through the textured path, so the buffer must give way to a texture.
        if (handle->kind == zelTextureKindPixelBuffer && m_shape.transparent &&
            !m_engine->pixelBufferHasAlpha(handle->handle)) {
            drop = true;
        }
        // A pixel buffer made for a Bitmap, drawn now on another geometry of the same node.
        if (handle->kind == zelTextureKindPixelBuffer && !geometryIsBitmap()) {
            drop = true;
        }
        // After a lost device the surfaces are restored first, and the picture is then uploaded
        // afresh.
        if (m_engine->isDeviceLost()) {
            m_engine->restoreSurfaces();
            drop = true;
        }
        if (drop) {
            // A stopped stream shows the placeholder; a stream playing again its picture.
            placeholder = stopped;
            m_textureHandles.remove(node, m_engine);
            handle = nullptr;
            needed = true;
        } else {
            // Texture and pixel buffer ids are checked by separate engine calls, so the handle's
            // kind chooses which to ask. An id the engine no longer knows is removed and made
            // again.
            const bool known = handle->kind == zelTextureKindTexture
                                   ? m_engine->isTexture(handle->handle)
                                   : m_engine->isPixelBuffer(handle->handle);
            const bool newer = static_cast<zelUInt64>(unit.get()->time) > handle->timeStamp;
            // A picture is uploaded again only when the unit's time is later than the stored one,
            // so repeated visits to the same unit cost no upload. The flag test keeps a
            // placeholder, stored with time 0, from looking outdated on each visit.
            if (!known || (newer && handle->flag == 0)) {
                needed = true;
                placeholder = handle->flag != 0;
                if (!known) {
                    m_textureHandles.remove(node, m_engine);
                    handle = nullptr;
                }
            }
        }
    }
    const zelInt32 width = placeholder ? 2 : picture.width;
    const zelInt32 height = placeholder ? 2 : picture.height;
    zelInt32 fittedWidth = width;
    zelInt32 fittedHeight = height;
    m_engine->fitTextureSize(width, height, fittedWidth, fittedHeight);
    m_shape.textureWidth = width;
    m_shape.textureHeight = height;
    // The share of the fitted texture that the picture covers. If 320 x 240 is fitted into 512 x
    // 256, the scales are 0.625 and 0.9375. A fitted size of 0 gives scale 0 instead of a division
    // by zero.
    m_shape.textureScale[0] =
        fittedWidth > 0 ? static_cast<zelFloat32>(width) / static_cast<zelFloat32>(fittedWidth) : 0;
    m_shape.textureScale[1] =
        fittedHeight > 0 ? static_cast<zelFloat32>(height) / static_cast<zelFloat32>(fittedHeight)
                         : 0;
    if (needed && !upload(node, handle, unit.get(), placeholder, composer)) {
        m_engine->disable(greTexturing);
        m_shape.textureWidth = 0;
        m_shape.textureHeight = 0;
        return;
    }
    // Looked up again because upload may have removed the old entry, stored another or stored
    // none.
    handle = m_textureHandles.find(node);
    if (handle == nullptr) {
        m_engine->disable(greTexturing);
        return;
    }
    // Remembers that something other than a Bitmap uses this picture, which stops upload from
    // turning the texture into a pixel buffer.
    if (!geometryIsBitmap()) {
        handle->needsTexture = true;
    }
    bindPicture(handle->handle, handle->kind, repeatS, repeatT);
}

int zelDisplayVisitor::visit(zelPixelTexture* node) {
    if (node == nullptr || m_engine == nullptr) {
        return 0;
    }
    // A changed node loses its engine picture here, and the missing handle makes the code below
    // build a new one. Without this the old pixels would go on being shown.
    if (node->isChanged()) {
        m_pixelTextureHandles.remove(node, m_engine);
        node->setAllChanged(false);
    }
    // Indexed by component count, with entry 0 as a filler: 2 components give grey with alpha, 3
    // give RGB.
    static const zelInt32 formats[] = {-1, kEngineGrey, kEngineGreyAlpha, kEngineRGB, kEngineRGBA};
    const zelInt32 components = node->image.getComponents();
    const zelInt32 width = node->image.getWidth();
    const zelInt32 height = node->image.getHeight();
    const zelInt32 format = components >= 1 && components <= 4 ? formats[components] : -1;
    // The sizes are tested before pictureBytes is called, since a negative one would turn huge in
    // its unsigned arithmetic. The pixels must cover the whole picture: 4 x 4 with 3 components
    // needs 48 bytes.
    if (format < 0 || width <= 0 || height <= 0 || node->image.getPixels() == nullptr ||
        node->image.getByteCount() <
            static_cast<std::size_t>(pictureBytes(format, width, height))) {
        m_engine->disable(greTexturing);
        return 0;
    }
    m_shape.textureWidth = width;
    m_shape.textureHeight = height;
    m_shape.intensityPicture = format == kEngineGrey || format == kEngineGreyAlpha;
    zelInt32 fittedWidth = width;
    zelInt32 fittedHeight = height;
    m_engine->fitTextureSize(width, height, fittedWidth, fittedHeight);
    m_shape.textureScale[0] = static_cast<zelFloat32>(width) / static_cast<zelFloat32>(fittedWidth);
    m_shape.textureScale[1] =
        static_cast<zelFloat32>(height) / static_cast<zelFloat32>(fittedHeight);
    zelTextureHandle* handle = m_pixelTextureHandles.find(node);
    if (handle != nullptr) {
        const bool known = handle->kind == zelTextureKindTexture
                               ? m_engine->isTexture(handle->handle)
                               : m_engine->isPixelBuffer(handle->handle);
        // A pixel buffer made for a Bitmap, drawn now on another geometry of the same node.
        if (!known || (handle->kind == zelTextureKindPixelBuffer && !geometryIsBitmap())) {
            m_pixelTextureHandles.remove(node, m_engine);
            handle = nullptr;
        }
    }
    if (handle == nullptr) {
        zelImage image;
        image.pixels = const_cast<zelUInt8*>(node->image.getPixels());
        image.format = format;
        image.width = width;
        image.height = height;
        m_shape.pictureBound = true;
        zelInt32 id = 0;
        zelUInt8 kind = zelTextureKindTexture;
        // If no pixel buffer can be generated, kind is still texture and the block below takes
        // over. The same happens when the buffer turns out to have alpha: it is deleted and kind
        // is set back.
        if (geometryIsBitmap() && m_engine->genPixelBuffers(1, &id)) {
            m_engine->setPixelBuffer(id, image, false);
            kind = zelTextureKindPixelBuffer;
            if (m_engine->pixelBufferHasAlpha(id)) {
                m_engine->deletePixelBuffers(1, &id);
                id = 0;
                kind = zelTextureKindTexture;
            }
        }
        if (kind == zelTextureKindTexture) {
            if (!m_engine->genTextures(1, &id)) {
                m_engine->disable(greTexturing);
                return 0;
            }
            m_engine->setTexture(id, image, 0, 0);
        }
        // Flag and time stamp stay 0 because no stream stands behind this picture; new content is
        // noticed through isChanged.
        m_pixelTextureHandles.insert(node, id, kind, 0, 0);
        handle = m_pixelTextureHandles.find(node);
    }
    if (handle != nullptr) {
        bindPicture(handle->handle, handle->kind, node->repeatS.getValue(),
                    node->repeatT.getValue());
    }
    return 0;
}

// Draws what the texture visit left in m_shape, centred on the node's origin. A video port comes
// first and is only placed, without blending. Otherwise a transparent shape in 3-D is deferred to
// the transparency pass, one in 2-D is blended at once, and the picture is drawn as a pixel buffer
// or a textured rectangle.
int zelDisplayVisitor::visit(zelBitmap* node) {
    if (node == nullptr || m_engine == nullptr) {
        return 0;
    }
    const float* scale = node->scale.getValue();
    // Works out the drawn size and also records it for the node in the render maps when there are
    // any.
    auto sizeOf = [&](zelFloat32& width, zelFloat32& height) {
        width = static_cast<zelFloat32>(m_shape.textureWidth);
        height = static_cast<zelFloat32>(m_shape.textureHeight);
        // Meter metrics: the picture's pixels in the units of the 2-D viewport.
        if (!m_sceneHasSize && m_viewport2D[2] != 0) {
            // Both sides are divided by the same viewport value, which keeps the picture's
            // proportions. With a value of 800, a 400 x 200 picture becomes 1.0 x 0.5.
            width = 2 * width / m_viewport2D[2];
            height = 2 * height / m_viewport2D[2];
        }
        // A scale of -1 leaves that side at its natural size; the two sides are independent.
        if (scale[0] != -1.0f) {
            width *= scale[0];
        }
        if (scale[1] != -1.0f) {
            height *= scale[1];
        }
        if (m_renderMaps != nullptr) {
            auto size = std::make_unique<zelTextureSize>();
            size->width = width;
            size->height = height;
            m_renderMaps->textureSizes.put(node, std::move(size));
        }
    };
    // A Bitmap keeps only the place it is moved to: it is drawn screen-aligned.
    auto pushTranslationOnly = [&]() {
        m_engine->setMatrixMode(greModelView);
        zelFloat32 matrix[16];
        m_engine->getMatrix(matrix);
        m_engine->pushMatrix();
        m_engine->loadIdentity();
        // Elements 3, 7 and 11 hold the translation. Rotation and scale are lost with
        // loadIdentity, and only the position is put back.
        m_engine->translate(matrix[3], matrix[7], matrix[11]);
    };
    if (m_shape.videoPortInUse) {
        zelFloat32 width, height;
        sizeOf(width, height);
        pushTranslationOnly();
        m_engine->placeVideoPort(m_shape.videoPort, -width / 2, -height / 2, width / 2, height / 2);
        m_engine->popMatrix();
        return 0;
    }
    bool blended = false;
    // During the transparency pass this is skipped, so a deferred shape is not deferred again and
    // the blend state is left as the pass has it.
    if (m_shape.transparent && !m_transparencyPass) {
        if (m_3d) {
            deferShape();
            return 0;
        }
        m_engine->enable(greBlend);
        m_engine->setBlendFunc(kBlendSourceAlpha, kBlendOneMinusSourceAlpha);
        m_engine->enable(greDither);
        blended = true;
    }
    if (m_shape.textureWidth != 0 && m_shape.textureHeight != 0) {
        zelFloat32 width, height;
        sizeOf(width, height);
        pushTranslationOnly();
        m_engine->setFillMode(kFillSolid);
        // Tested after sizeOf, so an invisible Bitmap still has its size recorded.
        if (!m_shape.invisible) {
            if (!m_shape.pictureIsTexture && !m_shape.transparent) {
                m_engine->drawPixelBuffer(m_shape.picture, -width / 2, -height / 2, width / 2,
                                          height / 2);
            } else {
                const zelFloat32 sx = m_shape.textureScale[0];
                const zelFloat32 sy = m_shape.textureScale[1];
                // The coordinates stop at the picture's share of the texture, leaving the unused
                // rest out. With scales 0.625 and 0.9375 the pairs are (0, 0.9375), (0, 0),
                // (0.625, 0.9375) and (0.625, 0).
                const zelFloat32 texCoords[8] = {0, sy, 0, 0, sx, sy, sx, 0};
                m_engine->drawTexturedRect(-width / 2, -height / 2, width / 2, height / 2,
                                           texCoords);
            }
        }
        m_engine->popMatrix();
    }
    // Switches off only what this visit switched on itself.
    if (blended) {
        m_engine->disable(greBlend | greDither);
    }
    return 0;
}
