#pragma once

// The benchmarks' mesh: a wavy grid of 100 x 50 quads, 10,000 triangles, with unit normals and
// texture coordinates over the whole texture, about the origin in x -2..2, y -1.5..1.5.

#include "client2/PRESENTATION/zelVertexArray.h"

#include <cmath>
#include <vector>

namespace bench {

constexpr int gridColumns = 100;
constexpr int gridRows = 50;

// Fills the arrays' coordinates and normals, texCoords (two components a vertex) and the
// triangle list.
inline void buildWavyGrid(zelVertexArrays& arrays, zelVertexArray_zelFloat32& texCoords,
                          std::vector<zelUInt32>& indices) {
    const int columns = gridColumns;
    const int rows = gridRows;
    const zelUInt32 vertices = static_cast<zelUInt32>((columns + 1) * (rows + 1));
    arrays.flags = zelVertexArraysNormals | zelVertexArraysTexCoords;
    arrays.primitiveType = 3;
    arrays.coordinates.allocate(vertices * 3);
    arrays.normals.allocate(vertices * 3);
    texCoords.setComponents(2);
    texCoords.allocate(vertices * 2);
    arrays.texCoordSets = &texCoords;
    arrays.texCoordSetCount = 1;
    for (int r = 0; r <= rows; ++r) {
        for (int c = 0; c <= columns; ++c) {
            const zelUInt32 i = static_cast<zelUInt32>(r * (columns + 1) + c);
            const float x = -2.0f + 4.0f * static_cast<float>(c) / columns;
            const float y = -1.5f + 3.0f * static_cast<float>(r) / rows;
            const float z = 0.2f * std::sin(3 * x) * std::cos(2 * y);
            arrays.coordinates[i * 3] = x;
            arrays.coordinates[i * 3 + 1] = y;
            arrays.coordinates[i * 3 + 2] = z;
            const float dx = -0.6f * std::cos(3 * x) * std::cos(2 * y);
            const float dy = 0.4f * std::sin(3 * x) * std::sin(2 * y);
            const float length = std::sqrt(dx * dx + dy * dy + 1);
            arrays.normals[i * 3] = dx / length;
            arrays.normals[i * 3 + 1] = dy / length;
            arrays.normals[i * 3 + 2] = 1 / length;
            texCoords[i * 2] = static_cast<float>(c) / columns;
            texCoords[i * 2 + 1] = static_cast<float>(r) / rows;
        }
    }
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const zelUInt32 a = static_cast<zelUInt32>(r * (columns + 1) + c);
            const zelUInt32 b = a + static_cast<zelUInt32>(columns + 1);
            indices.insert(indices.end(), {a, a + 1, b, b, a + 1, b + 1});
        }
    }
}

} // namespace bench
