#pragma once

// The graphics benchmarks' raw frame: the wavy grid, lit and textured with a checker, drawn
// straight through the engine (compiled into a display list on the first frame), and the
// share of the frame it covers, so that a frame drawing nothing cannot pass for fast.

#include "client2/engine/zelImage.h"
#include "client2/engine/zelVertexArray.h"
#include "client2/gre/zelD3DRenderingEngine.h"
#include "client2/gre/zelDirect3D.h"

#include "../wavyGrid.h"

#include <cstddef>
#include <vector>

namespace bench {

// A side x side RGB checker of 8-pixel squares.
inline std::vector<zelUInt8> checkerRgb(int side) {
    std::vector<zelUInt8> rgb(static_cast<std::size_t>(side) * side * 3);
    for (int i = 0; i < side * side; ++i) {
        const bool on = ((i % side) / 8 + (i / side) / 8) % 2 != 0;
        rgb[static_cast<std::size_t>(i * 3)] = on ? 230 : 40;
        rgb[static_cast<std::size_t>(i * 3 + 1)] = on ? 200 : 60;
        rgb[static_cast<std::size_t>(i * 3 + 2)] = on ? 120 : 160;
    }
    return rgb;
}

// The grid as the engine's vertex arrays.
inline void toVertexArrays(const wavyGrid& grid, zelVertexArrays& arrays,
                           zelVertexArray_zelFloat32& texCoords,
                           std::vector<zelUInt32>& indices) {
    const auto vertices = static_cast<zelUInt32>(grid.positions.size() / 3);
    arrays.flags = zelVertexArraysNormals | zelVertexArraysTexCoords;
    arrays.primitiveType = 3;
    arrays.coordinates.allocate(vertices * 3);
    arrays.normals.allocate(vertices * 3);
    texCoords.setComponents(2);
    texCoords.allocate(vertices * 2);
    arrays.texCoordSets = &texCoords;
    arrays.texCoordSetCount = 1;
    for (zelUInt32 i = 0; i < vertices * 3; ++i) {
        arrays.coordinates[i] = grid.positions[i];
        arrays.normals[i] = grid.normals[i];
    }
    for (zelUInt32 i = 0; i < vertices * 2; ++i) {
        texCoords[i] = grid.texCoords[i];
    }
    indices.assign(grid.indices.begin(), grid.indices.end());
}

// Share of a width x height frame whose pixels are not black.
inline double coveredShare(zelD3DRenderingEngine& engine, zelInt32 width, zelInt32 height) {
    std::vector<zelUInt8> rgba(static_cast<std::size_t>(width) * height * 4);
    engine.device().readBackBuffer(rgba.data(), width, height);
    std::size_t covered = 0;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        covered += (rgba[i] | rgba[i + 1] | rgba[i + 2]) != 0 ? 1 : 0;
    }
    return static_cast<double>(covered) / (static_cast<double>(width) * height);
}

// The grid under one directional light with a specular material, the checker on it, seen in
// perspective from 4 units away and tilted.
class rawLitMesh {
public:
    rawLitMesh(zelD3DRenderingEngine& engine, int checkerSide) : m_engine(engine) {
        m_pixels = checkerRgb(checkerSide);
        engine.genTextures(1, &m_texture);
        zelImage picture;
        picture.pixels = m_pixels.data();
        picture.width = picture.height = checkerSide;
        engine.setTexture(m_texture, picture, 0, 0);
        toVertexArrays(buildWavyGrid(), m_arrays, m_texCoords, m_indices);
        m_list = engine.genDisplayList();
        m_light.direction[0] = -0.3f;
        m_light.direction[1] = -0.4f;
        m_light.direction[2] = -1.0f;
        m_material.shininess = 0.3f;
        m_material.specular[0] = m_material.specular[1] = m_material.specular[2] = 0.6f;
    }

    rawLitMesh(const rawLitMesh&) = delete; // the arrays point at the texture coordinates
    rawLitMesh& operator=(const rawLitMesh&) = delete;

    std::size_t triangles() const { return m_indices.size() / 3; }

    // One frame, presented; the rasteriser may still be busy with it.
    void drawFrame(float nearPlane, float farPlane) {
        zelD3DRenderingEngine& engine = m_engine;
        engine.startScene();
        engine.clear(greClearColor | greClearDepth);
        engine.setMatrixMode(greProjection);
        engine.loadIdentity();
        engine.perspective(0.9f, 4.0f / 3.0f, nearPlane, farPlane);
        engine.setMatrixMode(greModelView);
        engine.loadIdentity();
        engine.enter3DMode();
        engine.enable(greLighting | greTexturing);
        engine.setLight(0, m_light);
        engine.enableLight(0);
        engine.setMaterial(m_material);
        engine.bindTexture(m_texture, 0);
        engine.setTextureEnvMode(0, 0);
        engine.translate(0, 0, -4);
        engine.rotate(-0.4f, 1, 0, 0);
        if (!m_compiled) {
            engine.drawElements(m_list, m_arrays, m_indices.data(),
                                static_cast<zelUInt32>(m_indices.size()));
            m_compiled = true;
        } else {
            engine.callDisplayList(m_list);
        }
        engine.finishScene();
        engine.present();
    }

private:
    zelD3DRenderingEngine& m_engine;
    std::vector<zelUInt8> m_pixels;
    zelInt32 m_texture = 0;
    zelVertexArrays m_arrays;
    zelVertexArray_zelFloat32 m_texCoords;
    std::vector<zelUInt32> m_indices;
    zelInt32 m_list = 0;
    zelLight m_light;
    zelEngineMaterial m_material;
    bool m_compiled = false;
};

} // namespace bench
