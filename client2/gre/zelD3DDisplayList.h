#pragma once

#include "client2/engine/zelVertexArray.h"
#include "client2/gre/zelDeviceTypes.h"

#include <memory>
#include <vector>

class zelDirect3D;

class zelDisplayList {
public:
    virtual ~zelDisplayList() = default;
};

// One shape's geometry compiled into a vertex buffer, drawn again without compiling.
class zelD3DDisplayList : public zelDisplayList {
public:
    zelD3DDisplayList();
    ~zelD3DDisplayList() override;

    // Shares the description's blocks, converts its colours and writes a new vertex buffer with
    // the 2-D offset (dx, dy) added and v turned into vScale - v.
    bool compile(const zelVertexArrays& arrays, zelDirect3D& device, zelFloat32 vScale,
                 zelFloat32 dx, zelFloat32 dy);
    // Replaces the index block by count 32-bit indices; false when count is 0 or memory runs
    // out.
    bool setIndices(const zelUInt32* indices, zelUInt32 count);

    zelUInt32 vertexCount() const { return m_vertexCount; }
    zelInt32 primitiveType() const { return m_primitiveType; }
    zelUInt32 vertexFormat() const { return m_vertexFormat; }
    bool indexed() const { return m_indexed; }
    void setIndexed(bool indexed) { m_indexed = indexed; }
    const zelRefArray_zelUInt32& indices() const { return m_indices; }
    zelVertexBuffer* vertexBuffer() const { return m_vertexBuffer.get(); }
    const zelVertexArray_DWORD& colors() const { return m_colors; }
    const zelVertexArray_DWORD& specular() const { return m_specular; }

private:
    zelVertexArray_zelFloat32 m_coordinates;
    zelVertexArray_zelFloat32 m_normals;
    zelVertexArray_DWORD m_colors;
    zelVertexArray_DWORD m_specular;
    std::vector<zelVertexArray_zelFloat32> m_texCoordSets;
    zelUInt32 m_vertexCount = 0;
    zelRefArray_zelUInt32 m_indices;
    zelInt32 m_flags = 3;
    zelInt32 m_reserved = 2;
    zelInt32 m_primitiveType = 3;
    bool m_indexed = false;
    zelUInt32 m_vertexFormat = 0;
    std::unique_ptr<zelVertexBuffer> m_vertexBuffer;
};

// Converts 3- or 4-component colours in 0..1 to 0xAARRGGBB words; false for other component
// counts.
bool zelConvertColors(const zelVertexArray_zelFloat32& colors, zelVertexArray_DWORD& words);

// The device primitive of a display list's type (0 points ... 5 triangle fan).
zelPrimitiveType zelDisplayListPrimitive(zelInt32 type);
