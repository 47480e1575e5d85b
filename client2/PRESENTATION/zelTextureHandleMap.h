#pragma once

#include "client2/PRESENTATION/zelPointerTable.h"

class zelGraphicsEngine;

// The engine texture or pixel buffer holding a texture node's picture, with the time stamp of
// the picture it holds.
struct zelTextureHandle {
    zelInt32 handle = 0;
    zelUInt8 kind = 0; // 0 an engine texture, 1 an engine pixel buffer
    zelUInt8 flag = 0;
    zelUInt64 timeStamp = 0;
    // The node is drawn on a geometry that needs a texture (a node shared by a Bitmap and a
    // Rectangle, say): its picture stays a texture, which a Bitmap draws too, rather than turn
    // into a pixel buffer, which only a Bitmap can draw.
    bool needsTexture = false;
};

enum : zelUInt8 { zelTextureKindTexture = 0, zelTextureKindPixelBuffer = 1 };

// The display visitor's texture handles by texture node. Handles are released through the engine
// that made them: pixel buffers with deletePixelBuffers, textures with deleteTextures.
class zelTextureHandleMap {
public:
    // A new record for a node without one; an existing entry stays as it is.
    void insert(const void* node, zelInt32 handle, zelUInt8 kind, zelUInt8 flag,
                zelUInt64 timeStamp);
    zelTextureHandle* find(const void* node) const { return m_table.find(node); }
    // Takes the node's entry out and releases its handle; nothing when it has none.
    void remove(const void* node, zelGraphicsEngine* engine);
    // Releases every handle once, empties the map and shrinks it to its first size.
    void clear(zelGraphicsEngine* engine);

    zelUInt32 getCount() const { return m_table.getCount(); }
    const zelPointerTable<zelTextureHandle>& table() const { return m_table; }

private:
    zelPointerTable<zelTextureHandle> m_table;
};

// PixelTexture nodes keep theirs apart, in a map of the same kind.
class zelPixelTextureHandleMap : public zelTextureHandleMap {};
