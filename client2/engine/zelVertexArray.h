#pragma once

#include "client2/engine/zelRefArray.h"

// A shared element block read as vertices of `components` elements each.
template <typename T> class zelVertexArray : public zelRefArray<T> {
public:
    zelInt32 components() const { return m_components; }
    void setComponents(zelInt32 components) { m_components = components; }
    zelUInt32 vertexCount() const {
        return m_components > 0 ? this->count() / static_cast<zelUInt32>(m_components) : 0;
    }

private:
    zelInt32 m_components = 3;
};

using zelVertexArray_zelFloat32 = zelVertexArray<zelFloat32>;
using zelVertexArray_DWORD = zelVertexArray<DWORD>;

// Flags of a vertex-arrays description.
enum : zelInt32 {
    zelVertexArraysNormals = 0x8,
    zelVertexArraysColors = 0x10,
    zelVertexArraysSpecular = 0x20,
    zelVertexArraysTexCoords = 0x40,
};

// The geometry the presentation hands to drawArrays and drawElements. The engine shares the
// blocks; it owns none of the fields.
struct zelVertexArrays {
    zelInt32 flags = 0;
    zelInt32 reserved = 0;
    zelInt32 primitiveType = 3; // 0 points ... 5 triangle fan
    zelVertexArray_zelFloat32 coordinates;
    zelVertexArray_zelFloat32 normals;
    zelVertexArray_zelFloat32 colors;   // 3 or 4 components
    zelVertexArray_zelFloat32 specular; // 3 or 4 components
    zelInt32 texCoordSetCount = 0;
    zelVertexArray_zelFloat32* texCoordSets = nullptr; // 2 components each
    zelInt32 unused = 0;
    zelRefArray_zelUInt32* indices = nullptr;
    zelInt32 indexed = 0;
};
