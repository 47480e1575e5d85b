/*
 * Builds an empty vertex set and refreshes its engine-facing description on each request.
 */
#include "client2/PRESENTATION/zelVertexArraySet.h"

zelVertexArraySet::zelVertexArraySet(zelInt32 textureUnits)
    : m_texCoords(static_cast<std::size_t>(textureUnits > 0 ? textureUnits : 0)) {
    m_arrays.flags = 0x03;
    m_arrays.reserved = 2;
    m_arrays.primitiveType = 3;
    for (auto& array : m_texCoords) {
        array.setComponents(2);
    }
}

const zelVertexArrays& zelVertexArraySet::arrays() {
    // The description holds pointers into this object, so it must not be used after the set is
    // destroyed.
    m_arrays.texCoordSetCount = static_cast<zelInt32>(m_texCoords.size());
    m_arrays.texCoordSets = m_texCoords.empty() ? nullptr : m_texCoords.data();
    m_arrays.indices = &m_indices;
    return m_arrays;
}
