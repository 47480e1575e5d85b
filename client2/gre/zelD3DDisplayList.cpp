/*
 * Turns a shape's separate arrays of positions, normals, colours and texture coordinates into one
 * interleaved vertex buffer on the device. compile shares the caller's blocks, converts the
 * colours, picks the vertex format from the attributes present, then writes the vertices in that
 * format. The offset and the vertical texture scale are worked into the written vertices, so
 * changing them takes another compile. Indices are held apart from the buffer and can be replaced
 * by themselves.
 */
#include "client2/gre/zelD3DDisplayList.h"

#include "client2/gre/zelDirect3D.h"

#include <cstring>

zelD3DDisplayList::zelD3DDisplayList() = default;
zelD3DDisplayList::~zelD3DDisplayList() = default;

bool zelConvertColors(const zelVertexArray_zelFloat32& colors, zelVertexArray_DWORD& words) {
    const zelInt32 components = colors.components();
    if (components != 3 && components != 4) {
        return false;
    }
    words.setComponents(1);
    const zelUInt32 count = colors.count() / static_cast<zelUInt32>(components);
    // Elements after the last whole colour are dropped: 10 elements of 4 give 2 colours. No
    // colours at all counts as success with empty words, so compile accepts a shape without them.
    if (count == 0) {
        words.reset();
        return true;
    }
    if (!words.allocate(count)) {
        return false;
    }
    // Truncates, so 0.5 gives 127. Input belongs in 0..1, as the mask keeps the low byte rather
    // than clamping: 2.0 would give 510, stored as 254.
    const auto byte = [](zelFloat32 v) { return static_cast<zelUInt32>(v * 255.0f) & 0xFF; };
    const zelFloat32* c = colors.data();
    for (zelUInt32 i = 0; i < count; ++i, c += components) {
        const zelUInt32 alpha = components == 4 ? byte(c[3]) : 0xFF;
        // Without a fourth component the colour is opaque: (1, 0.5, 0) becomes 0xFFFF7F00.
        words[i] = alpha << 24 | byte(c[0]) << 16 | byte(c[1]) << 8 | byte(c[2]);
    }
    return true;
}

zelPrimitiveType zelDisplayListPrimitive(zelInt32 type) {
    switch (type) {
    case 0:
        return primPointList;
    case 1:
        return primLineList;
    case 2:
        return primLineStrip;
    case 4:
        return primTriangleStrip;
    case 5:
        return primTriangleFan;
    default:
        return primTriangleList;
    }
}

bool zelD3DDisplayList::setIndices(const zelUInt32* indices, zelUInt32 count) {
    if (count == 0 || indices == nullptr) {
        return false;
    }
    // Fills a new block instead of writing into the old one, which compile may share with the
    // caller's description; on failure the old indices stay.
    zelRefArray_zelUInt32 block;
    if (!block.allocate(count)) {
        return false;
    }
    std::memcpy(block.data(), indices, count * sizeof(zelUInt32));
    m_indices = block;
    return true;
}

bool zelD3DDisplayList::compile(const zelVertexArrays& arrays, zelDirect3D& device,
                                zelFloat32 vScale, zelFloat32 dx, zelFloat32 dy) {
    m_flags = arrays.flags;
    m_reserved = arrays.reserved;
    m_primitiveType = arrays.primitiveType;
    m_vertexCount = arrays.coordinates.vertexCount();
    m_coordinates = arrays.coordinates;
    m_coordinates.setComponents(arrays.coordinates.components());
    m_normals = arrays.normals;
    m_normals.setComponents(arrays.normals.components());
    if (!zelConvertColors(arrays.colors, m_colors) ||
        !zelConvertColors(arrays.specular, m_specular)) {
        return false;
    }
    m_texCoordSets.clear();
    for (zelInt32 i = 0; i < arrays.texCoordSetCount && arrays.texCoordSets != nullptr; ++i) {
        m_texCoordSets.push_back(arrays.texCoordSets[i]);
        m_texCoordSets.back().setComponents(arrays.texCoordSets[i].components());
    }
    // Indices stay 32-bit: meshes of more than 65,536 vertices keep every index.
    if (arrays.indices != nullptr && arrays.indices->count() > 0) {
        // A description without indices leaves those of an earlier compile or setIndices in place.
        m_indices = *arrays.indices;
    }

    const bool normals = (m_flags & zelVertexArraysNormals) != 0 && m_normals.count() > 0 &&
                         m_normals.vertexCount() >= m_vertexCount;
    // A colour array shorter than the vertex count is left out of the format, since the loop below
    // reads one word per vertex.
    const bool colors = (m_flags & zelVertexArraysColors) != 0 &&
                        m_colors.count() >= m_vertexCount && m_colors.count() > 0;
    const bool specular = (m_flags & zelVertexArraysSpecular) != 0 &&
                          m_specular.count() >= m_vertexCount && m_specular.count() > 0;
    const bool texCoords = (m_flags & zelVertexArraysTexCoords) != 0 && !m_texCoordSets.empty();
    const zelUInt32 sets =
        texCoords ? static_cast<zelUInt32>(m_texCoordSets.size() > 8 ? 8 : m_texCoordSets.size())
                  : 0;
    // The writing loop must follow this format exactly, in Direct3D's order: position, normal,
    // diffuse, specular, texture coordinates. With normals, diffuse and one coordinate set a
    // vertex takes 12 + 12 + 4 + 8 = 36 bytes.
    m_vertexFormat = fvfXYZ | (normals ? zelUInt32{fvfNormal} : 0u) |
                     (colors ? zelUInt32{fvfDiffuse} : 0u) |
                     (specular ? zelUInt32{fvfSpecular} : 0u) | sets << fvfTexCountShift;

    m_vertexBuffer.reset();
    const bool tnl = device.chosenDevice() != nullptr &&
                     device.chosenDevice()->kind == zelDeviceKind::transformAndLighting;
    std::unique_ptr<zelVertexBuffer> buffer;
    if (device.createVertexBuffer(m_vertexFormat, m_vertexCount, !tnl, buffer) != deviceOk ||
        buffer == nullptr) {
        return false;
    }
    m_vertexBuffer = std::move(buffer);
    zelUInt8* bits = nullptr;
    if (m_vertexCount == 0 || m_vertexBuffer->lock(bits) != deviceOk) {
        return true;
    }
    auto* out = reinterpret_cast<zelFloat32*>(bits);
    const zelFloat32* xyz = m_coordinates.data();
    const zelInt32 stride = m_coordinates.components();
    for (zelUInt32 i = 0; i < m_vertexCount; ++i) {
        const zelFloat32* p = xyz + static_cast<size_t>(i) * static_cast<size_t>(stride);
        *out++ = p[0] + dx;
        *out++ = (stride > 1 ? p[1] : 0.0f) + dy;
        *out++ = stride > 2 ? p[2] : 0.0f;
        if (normals) {
            const zelFloat32* n = m_normals.data() + static_cast<size_t>(i) * 3;
            *out++ = n[0];
            *out++ = n[1];
            *out++ = n[2];
        }
        if (colors) {
            // Copies the colour's bits; an assignment would convert the word to a float value.
            std::memcpy(out++, &m_colors[i], 4);
        }
        if (specular) {
            std::memcpy(out++, &m_specular[i], 4);
        }
        for (zelUInt32 s = 0; s < sets; ++s) {
            const zelVertexArray_zelFloat32& set = m_texCoordSets[s];
            const zelInt32 c = set.components();
            // A set may cover fewer vertices than the shape: 6 elements of 2 reach vertices 0 to
            // 2, and vertex 3 is written as if its source were (0, 0). Skipping the write instead
            // would shift all that follows in the buffer.
            if (set.data() != nullptr && c > 0 &&
                (static_cast<zelUInt64>(i) + 1) * static_cast<zelUInt64>(c) <= set.count()) {
                const zelFloat32* uv = set.data() + static_cast<size_t>(i) * static_cast<size_t>(c);
                *out++ = uv[0];
                *out++ = vScale - (c > 1 ? uv[1] : 0.0f);
            } else {
                *out++ = 0.0f;
                *out++ = vScale;
            }
        }
    }
    m_vertexBuffer->unlock();
    m_vertexBuffer->optimize();
    return true;
}
