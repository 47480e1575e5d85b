#pragma once

// The benchmarks' mesh: a wavy grid of 100 x 50 quads, 10,000 triangles, with unit normals and
// texture coordinates over the whole texture, about the origin in x -2..2, y -1.5..1.5. Plain
// arrays, so that each benchmark hands them on in the form it draws.

#include <cmath>
#include <cstdint>
#include <vector>

namespace bench {

struct wavyGrid {
    std::vector<float> positions;       // x y z a vertex
    std::vector<float> normals;         // x y z a vertex
    std::vector<float> texCoords;       // s t a vertex
    std::vector<std::uint32_t> indices; // a triangle list
};

inline wavyGrid buildWavyGrid() {
    const int columns = 100;
    const int rows = 50;
    wavyGrid grid;
    for (int r = 0; r <= rows; ++r) {
        for (int c = 0; c <= columns; ++c) {
            const float x = -2.0f + 4.0f * static_cast<float>(c) / columns;
            const float y = -1.5f + 3.0f * static_cast<float>(r) / rows;
            const float z = 0.2f * std::sin(3 * x) * std::cos(2 * y);
            grid.positions.insert(grid.positions.end(), {x, y, z});
            const float dx = -0.6f * std::cos(3 * x) * std::cos(2 * y);
            const float dy = 0.4f * std::sin(3 * x) * std::sin(2 * y);
            const float length = std::sqrt(dx * dx + dy * dy + 1);
            grid.normals.insert(grid.normals.end(), {dx / length, dy / length, 1 / length});
            grid.texCoords.insert(grid.texCoords.end(),
                                  {static_cast<float>(c) / columns, static_cast<float>(r) / rows});
        }
    }
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const auto a = static_cast<std::uint32_t>(r * (columns + 1) + c);
            const auto b = a + static_cast<std::uint32_t>(columns + 1);
            grid.indices.insert(grid.indices.end(), {a, a + 1, b, b, a + 1, b + 1});
        }
    }
    return grid;
}

} // namespace bench
