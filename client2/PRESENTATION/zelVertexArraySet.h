#pragma once

#include "client2/engine/zelVertexArray.h"

#include <vector>

// The unit of geometry a tesselator produces and the graphics engine draws: format flags,
// primitive kind, four vertex arrays, one texture-coordinate array per texture unit and the index
// list. The set owns its texture arrays and shares every block by reference count, so handing a
// set's arrays to a cache keeps them without copying. The engine reads it through the
// zelVertexArrays description, which points into the set.
class zelVertexArraySet {
public:
    // Flags 0x03, kind 3 (triangle list), empty arrays, n empty two-component texture arrays.
    explicit zelVertexArraySet(zelInt32 textureUnits = 1);
    zelVertexArraySet(const zelVertexArraySet&) = delete;
    zelVertexArraySet& operator=(const zelVertexArraySet&) = delete;

    zelInt32 getFlags() const { return m_arrays.flags; }
    void setFlags(zelInt32 flags) { m_arrays.flags = flags; }
    zelInt32 getPrimitiveType() const { return m_arrays.primitiveType; }
    void setPrimitiveType(zelInt32 kind) { m_arrays.primitiveType = kind; }
    zelVertexArray_zelFloat32& positions() { return m_arrays.coordinates; }
    zelVertexArray_zelFloat32& normals() { return m_arrays.normals; }
    zelVertexArray_zelFloat32& colors() { return m_arrays.colors; }
    zelVertexArray_zelFloat32& secondaryColors() { return m_arrays.specular; }
    zelInt32 getTextureUnitCount() const { return static_cast<zelInt32>(m_texCoords.size()); }
    zelVertexArray_zelFloat32& texCoords(zelInt32 unit) {
        return m_texCoords[static_cast<std::size_t>(unit)];
    }
    zelRefArray_zelUInt32& indices() { return m_indices; }
    bool isIndexed() const { return m_arrays.indexed != 0; }
    void setIndexed(bool indexed) { m_arrays.indexed = indexed ? 1 : 0; }

    // The description handed to drawArrays and drawElements.
    const zelVertexArrays& arrays();

private:
    zelVertexArrays m_arrays;
    std::vector<zelVertexArray_zelFloat32> m_texCoords;
    zelRefArray_zelUInt32 m_indices;
};
