/*
 * Builds the triangle meshes for circles, cylinders, spheres and boxes, complete with normals and
 * texture coordinates. A quadric's constructor stores its cut counts and lengths; tesselate() then
 * sizes each set with makeSet, fills it through a VertexWriter and appends it to the inherited
 * m_sets. It doesn't clear m_sets first, so a second call on the same object adds the shape again.
 * The box keeps no state: it is a free function that returns a single indexed set. Vertex order
 * matters throughout, since the triangles run counterclockwise seen from the side their normals
 * point to.
 */
#include "client2/PRESENTATION/zelPrimitiveTesselators.h"

#include "client2/scene/nodes/zelNodes.h"

#include <cmath>
#include <new>

namespace {

constexpr zelFloat32 kTwoPi = 6.2831855f;
constexpr zelFloat32 kPi = 3.1415927f;
constexpr zelInt32 kTriangleList = 3;
constexpr zelInt32 kTriangleStrip = 4;
constexpr zelInt32 kTriangleFan = 5;
// Positions, normals and texture coordinates, with the two low bits the engine expects set.
constexpr zelInt32 kPrimitiveFlags = 0x4B;

// A set of `vertices` vertices with positions, normals and one texture unit allocated; null
// when memory runs out.
std::unique_ptr<zelVertexArraySet> makeSet(zelInt32 kind, zelUInt32 vertices) {
    std::unique_ptr<zelVertexArraySet> set(new (std::nothrow) zelVertexArraySet(1));
    if (!set) {
        return nullptr;
    }
    set->setFlags(kPrimitiveFlags);
    set->setPrimitiveType(kind);
    set->positions().setComponents(3);
    set->normals().setComponents(3);
    // An early return here also frees the arrays already allocated, because the set still belongs
    // to the local pointer. Texture coordinates take two floats per vertex where positions and
    // normals take three, so 18 vertices need 54, 54 and 36 floats.
    if (!set->positions().allocate(3 * vertices) || !set->normals().allocate(3 * vertices) ||
        !set->texCoords(0).allocate(2 * vertices)) {
        return nullptr;
    }
    return set;
}

// Appends vertices one at a time to a set made by makeSet.
class VertexWriter {
public:
    // Takes raw pointers into the set's arrays, so these must be allocated beforehand and not
    // replaced while the writer is in use. Nothing checks the end of the arrays: the number of
    // add() calls must match the vertex count given to makeSet.
    explicit VertexWriter(zelVertexArraySet& set)
        : m_position(set.positions().data()), m_normal(set.normals().data()),
          m_texCoord(set.texCoords(0).data()) {}

    void add(zelFloat32 x, zelFloat32 y, zelFloat32 z, zelFloat32 nx, zelFloat32 ny, zelFloat32 nz,
             zelFloat32 u, zelFloat32 v) {
        *m_position++ = x;
        *m_position++ = y;
        *m_position++ = z;
        *m_normal++ = nx;
        *m_normal++ = ny;
        *m_normal++ = nz;
        *m_texCoord++ = u;
        *m_texCoord++ = v;
    }

private:
    zelFloat32* m_position;
    zelFloat32* m_normal;
    zelFloat32* m_texCoord;
};

// The angle of slice j of `slices`: the last slice sits at 0 exactly, closing the seam.
zelFloat32 sliceAngle(zelInt32 j, zelInt32 slices, zelFloat32 step) {
    // In floats, the sine of a full turn comes out as a tiny non-zero number, so the last slice
    // would miss the first by a hair. Returning the same 0 that slice 0 gets makes both positions
    // identical.
    return j == slices ? 0.0f : static_cast<zelFloat32>(j) * step;
}

} // namespace

// The lower limit of 1 keeps the divisions by slices and sections in tesselate() away from zero.
// The two lengths are stored unchecked, and their meaning depends on the shape: a cylinder passes
// height then radius, a circle or sphere its radius then 0.
zelQuadricTesselator::zelQuadricTesselator(zelInt32 sections, zelInt32 slices,
                                           zelFloat32 firstLength, zelFloat32 secondLength,
                                           bool firstCap, bool secondCap)
    : m_sections(sections < 1 ? 1 : sections), m_slices(slices < 1 ? 1 : slices),
      m_firstLength(firstLength), m_secondLength(secondLength), m_firstCap(firstCap),
      m_secondCap(secondCap) {}

// The argument order changes here: the shapes take slices first, the base takes sections first.
// Both are plain integers, so the compiler wouldn't notice a swap.
zelCircleTesselator::zelCircleTesselator(zelFloat32 radius, zelInt32 slices, zelInt32 sections)
    : zelQuadricTesselator(sections, slices, radius, 0, false, false) {}

// The radius is read from the node once, at construction. A later change to the node needs a new
// tesselator.
zelCircleTesselator::zelCircleTesselator(const zelCircle& node, zelInt32 slices, zelInt32 sections)
    : zelCircleTesselator(node.radius.getValue(), slices, sections) {}

int zelCircleTesselator::tesselate() {
    const zelInt32 slices = m_slices;
    const zelFloat32 r = m_firstLength;
    const zelFloat32 step = kTwoPi / static_cast<zelFloat32>(slices);
    // One centre plus slices + 1 rim vertices, as the rim's first point is repeated to close the
    // fan: 16 slices give 18 vertices. m_sections plays no part in a circle.
    std::unique_ptr<zelVertexArraySet> set =
        makeSet(kTriangleFan, static_cast<zelUInt32>(slices) + 2);
    if (!set) {
        return 1;
    }
    VertexWriter out(*set);
    out.add(0, 0, 0, 0, 0, 1, 0.5f, 0.5f);
    // Angle 0 points to +y and growing angles turn towards +x, which is clockwise seen from +z.
    // Counting down therefore makes the fan counterclockwise from the side its normals face. With
    // 4 slices the rim goes top, left, bottom, right, top.
    for (zelInt32 j = slices; j >= 0; --j) {
        const zelFloat32 a = sliceAngle(j, slices, step);
        const zelFloat32 s = std::sin(a);
        const zelFloat32 c = std::cos(a);
        // Sine and cosine run from -1 to 1; halving and adding 0.5 maps them to 0 to 1. The rim
        // point at angle 0 gets (0.5, 1), the middle of the picture's top edge, whatever the
        // radius.
        out.add(r * s, r * c, 0, 0, 0, 1, s / 2 + 0.5f, c / 2 + 0.5f);
    }
    m_sets.push_back(std::move(set));
    return 0;
}

zelCylinderTesselator::zelCylinderTesselator(zelFloat32 height, zelFloat32 radius, bool bottom,
                                             bool top, zelInt32 slices, zelInt32 sections)
    : zelQuadricTesselator(sections, slices, height, radius, bottom, top) {}

zelCylinderTesselator::zelCylinderTesselator(const zelCylinder& node, zelInt32 slices,
                                             zelInt32 sections)
    : zelCylinderTesselator(node.height.getValue(), node.radius.getValue(), node.bottom.getValue(),
                            node.top.getValue(), slices, sections) {}

int zelCylinderTesselator::tesselate() {
    const zelInt32 n = m_sections;
    const zelInt32 s = m_slices;
    const zelFloat32 h = m_firstLength;
    const zelFloat32 r = m_secondLength;
    const zelFloat32 step = kTwoPi / static_cast<zelFloat32>(s);
    const zelUInt32 stripVertices = (static_cast<zelUInt32>(s) + 1) * 2;
    // The side works for a cone's frustum too (bottom and top radius apart); for the cylinder
    // both are r, so the normals lie flat. A zero height would make that slope 0 / 0.
    const zelFloat32 bottomRadius = r;
    const zelFloat32 topRadius = r;
    const zelFloat32 slope = h != 0 ? (bottomRadius - topRadius) / h : 0.0f;

    for (zelInt32 i = 0; i < n; ++i) {
        std::unique_ptr<zelVertexArraySet> set = makeSet(kTriangleStrip, stripVertices);
        // The strips finished so far stay in m_sets and the result is still 0, so the return value
        // doesn't tell a partial cylinder from a whole one. The sphere differs: it returns 1 and
        // adds nothing.
        if (!set) {
            return 0;
        }
        // Strip i covers one nth of the height. With h = 2 and n = 4, strip 1 runs from -0.5 to 0.
        // Its top uses the same formula as the bottom of strip 2, so neighbouring strips meet
        // without a gap.
        const zelFloat32 yBottom =
            -h / 2 + static_cast<zelFloat32>(i) * h / static_cast<zelFloat32>(n);
        const zelFloat32 yTop =
            -h / 2 + static_cast<zelFloat32>(i + 1) * h / static_cast<zelFloat32>(n);
        const zelFloat32 rBottom = bottomRadius + (topRadius - bottomRadius) *
                                                      static_cast<zelFloat32>(i) /
                                                      static_cast<zelFloat32>(n);
        const zelFloat32 rTop = bottomRadius + (topRadius - bottomRadius) *
                                                   static_cast<zelFloat32>(i + 1) /
                                                   static_cast<zelFloat32>(n);
        const zelFloat32 vBottom = static_cast<zelFloat32>(i) / static_cast<zelFloat32>(n);
        const zelFloat32 vTop = static_cast<zelFloat32>(i + 1) / static_cast<zelFloat32>(n);
        VertexWriter out(*set);
        zelFloat32 u = 0;
        for (zelInt32 j = 0; j <= s; ++j) {
            const zelFloat32 a = sliceAngle(j, s, step);
            const zelFloat32 sa = std::sin(a);
            const zelFloat32 ca = std::cos(a);
            // Upper vertex first, then the lower one at the same angle: swapping the two lines
            // would turn every triangle of the side inwards. The normal has unit length only
            // because slope is 0 here; different radii would call for normalising it.
            out.add(rTop * sa, yTop, rTop * ca, sa, slope, ca, u, vTop);
            out.add(rBottom * sa, yBottom, rBottom * ca, sa, slope, ca, u, vBottom);
            // The seam's two vertex pairs share their positions but not their u, which starts at 0
            // and ends at about 1. That is why a strip has s + 1 pairs rather than s.
            u += 1.0f / static_cast<zelFloat32>(s);
        }
        m_sets.push_back(std::move(set));
    }

    // A cap is a disc of ring strips built in its own plane and turned into the cap's plane:
    // (x, y, z) -> (x, z + offset, y).
    const auto cap = [&](bool bottom) {
        const zelFloat32 y = bottom ? -h / 2 : h / 2;
        const zelFloat32 ny = bottom ? -1.0f : 1.0f;
        const zelFloat32 mirror = bottom ? -1.0f : 1.0f;
        for (zelInt32 k = 0; k < n; ++k) {
            std::unique_ptr<zelVertexArraySet> set = makeSet(kTriangleStrip, stripVertices);
            if (!set) {
                return false;
            }
            // Ring k lies between k/n and (k + 1)/n of the radius: with r = 1 and n = 4, ring 1
            // spans 0.25 to 0.5. Ring 0 has an inner radius of 0, so half of its triangles
            // collapse to nothing at the centre.
            const zelFloat32 inner = static_cast<zelFloat32>(k) * r / static_cast<zelFloat32>(n);
            const zelFloat32 outer =
                static_cast<zelFloat32>(k + 1) * r / static_cast<zelFloat32>(n);
            VertexWriter out(*set);
            for (zelInt32 walked = 0; walked <= s; ++walked) {
                // Walking the angles backwards reverses the winding, so the bottom cap's triangles
                // face down like its normal, while the top cap's face up.
                const zelInt32 j = bottom ? s - walked : walked;
                const zelFloat32 a = sliceAngle(j, s, step);
                const zelFloat32 sa = std::sin(a);
                const zelFloat32 ca = std::cos(a);
                for (const zelFloat32 radius : {inner, outer}) {
                    // The offset from the centre is scaled by the diameter, keeping the
                    // coordinates within 0 to 1. On the top cap, a point at half the radius with
                    // sa = 1 gets 0.75. A zero radius would divide 0 by 0, so it takes the
                    // picture's centre instead.
                    const zelFloat32 tu = r != 0 ? 0.5f + mirror * radius * sa / (2 * r) : 0.5f;
                    const zelFloat32 tv = r != 0 ? 0.5f + radius * ca / (2 * r) : 0.5f;
                    out.add(radius * sa, y, radius * ca, 0, ny, 0, tu, tv);
                }
            }
            m_sets.push_back(std::move(set));
        }
        return true;
    };
    // A bottom cap that runs out of memory ends the work before the top cap is tried; the side and
    // any finished rings are kept.
    if (m_firstCap && !cap(true)) {
        return 0;
    }
    if (m_secondCap) {
        cap(false);
    }
    return 0;
}

zelSphereTesselator::zelSphereTesselator(zelFloat32 radius, zelInt32 slices, zelInt32 stacks)
    : zelQuadricTesselator(stacks, slices, radius, 0, false, false) {}

zelSphereTesselator::zelSphereTesselator(const zelSphere& node, zelInt32 slices, zelInt32 stacks)
    : zelSphereTesselator(node.radius.getValue(), slices, stacks) {}

int zelSphereTesselator::tesselate() {
    const zelInt32 m = m_sections;
    const zelInt32 s = m_slices;
    const zelFloat32 r = m_firstLength;
    const zelFloat32 theta = kTwoPi / static_cast<zelFloat32>(s);
    const zelFloat32 phi = kPi / static_cast<zelFloat32>(m);
    const zelFloat32 fs = static_cast<zelFloat32>(s);
    const zelFloat32 fm = static_cast<zelFloat32>(m);
    // p is the angle down from the north pole and a the turn around the axis, starting at the back
    // (-z) and passing -x before the front. The texture seam thus lies at the back, with u = 0.5
    // at the front. The unscaled point has length 1 and serves as the normal.
    const auto point = [r](VertexWriter& out, zelFloat32 p, zelFloat32 a, zelFloat32 u,
                           zelFloat32 v) {
        const zelFloat32 x = -std::sin(p) * std::sin(a);
        const zelFloat32 y = std::cos(p);
        const zelFloat32 z = -std::sin(p) * std::cos(a);
        out.add(x * r, y * r, z * r, x, y, z, u, v);
    };
    const zelUInt32 capVertices = 3 * static_cast<zelUInt32>(s);
    const zelUInt32 bandVertices = (static_cast<zelUInt32>(s) + 1) * 2;

    // Sets gather in a local list and move to m_sets only once all are built, so running out of
    // memory midway leaves m_sets as it was.
    Sets sets;
    std::unique_ptr<zelVertexArraySet> north = makeSet(kTriangleList, capVertices);
    if (!north) {
        return 1;
    }
    {
        VertexWriter out(*north);
        for (zelInt32 i = 0; i < s; ++i) {
            const zelFloat32 fi = static_cast<zelFloat32>(i);
            // The pole is written once per slice, because each triangle gives it a different u. A
            // fan would share a single pole vertex, and a single u, among all slices.
            out.add(0, r, 0, 0, 1, 0, fi / fs, 1);
            point(out, phi, fi * theta, fi / fs, 1 - 1 / fm);
            point(out, phi, (fi + 1) * theta, (fi + 1) / fs, 1 - 1 / fm);
        }
    }
    sets.push_back(std::move(north));
    // Bands fill the space between the caps: 16 stacks give k = 1 to 14, and 2 stacks give none,
    // the caps meeting at the equator. With 4 stacks, band 1 spans 45 to 90 degrees from the pole
    // and v from 0.75 to 0.5.
    for (zelInt32 k = 1; k <= m - 2; ++k) {
        std::unique_ptr<zelVertexArraySet> band = makeSet(kTriangleStrip, bandVertices);
        if (!band) {
            return 1;
        }
        VertexWriter out(*band);
        const zelFloat32 fk = static_cast<zelFloat32>(k);
        for (zelInt32 j = 0; j <= s; ++j) {
            const zelFloat32 a = sliceAngle(j, s, theta);
            const zelFloat32 u = static_cast<zelFloat32>(j) / fs;
            point(out, fk * phi, a, u, 1 - fk / fm);
            point(out, (fk + 1) * phi, a, u, 1 - (fk + 1) / fm);
        }
        sets.push_back(std::move(band));
    }
    std::unique_ptr<zelVertexArraySet> south = makeSet(kTriangleList, capVertices);
    if (!south) {
        return 1;
    }
    {
        VertexWriter out(*south);
        for (zelInt32 j = 0; j < s; ++j) {
            const zelFloat32 fj = static_cast<zelFloat32>(j);
            out.add(0, -r, 0, 0, -1, 0, fj / fs, 0);
            // The farther slice edge comes first, the reverse of the north cap. Seen from outside,
            // the pole is now below the ring, so the order must flip to keep the triangles facing
            // out.
            point(out, kPi - phi, (fj + 1) * theta, (fj + 1) / fs, 1 / fm);
            point(out, kPi - phi, fj * theta, fj / fs, 1 / fm);
        }
    }
    sets.push_back(std::move(south));
    for (auto& set : sets) {
        m_sets.push_back(std::move(set));
    }
    return 0;
}

std::unique_ptr<zelVertexArraySet> tesselateBox(const zelFloat32 size[3], bool flip) {
    // A cube has 8 corners, but each belongs to three faces with different normals, so it is
    // stored three times: 24 vertices. Two triangles for each of six faces make the 36 indices.
    std::unique_ptr<zelVertexArraySet> set = makeSet(kTriangleList, 24);
    if (!set || !set->indices().allocate(36)) {
        return nullptr;
    }
    set->setIndexed(true);
    const zelFloat32 hx = size[0] / 2;
    const zelFloat32 hy = size[1] / 2;
    const zelFloat32 hz = size[2] / 2;
    struct Face {
        zelInt8 corners[4][3];
        zelInt8 normal[3];
    };
    // Corners are signs to be multiplied by the half sizes: for a 2 x 4 x 6 box, {1, -1, 1}
    // becomes (1, -2, 3). The faces don't all start at the same corner, so the rows of uv and the
    // numbers in triangles depend on this exact order; change all three together.
    static const Face faces[6] = {
        {{{1, 1, 1}, {-1, 1, 1}, {-1, -1, 1}, {1, -1, 1}}, {0, 0, 1}},      // front
        {{{1, -1, 1}, {1, -1, -1}, {1, 1, -1}, {1, 1, 1}}, {1, 0, 0}},      // right
        {{{1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}}, {0, 0, -1}}, // back
        {{{-1, 1, -1}, {-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}}, {-1, 0, 0}}, // left
        {{{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}}, {0, 1, 0}},      // top
        {{{-1, -1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}}, {0, -1, 0}}, // bottom
    };
    // Texture corners stay 0.01 inside the picture, so that filtering never blends in the
    // texture's border. The top edge of each side face takes the picture's top row (v near 1),
    // as on the sphere and the cylinder, so that a picture stands upright on the box.
    const zelFloat32 t = flip ? 0.01f : 0.99f;
    const zelFloat32 o = flip ? 0.99f : 0.01f;
    const zelFloat32 uv[24][2] = {
        {0.99f, t}, {0.01f, t}, {0.01f, o}, {0.99f, o}, // front
        {0.01f, o}, {0.99f, o}, {0.99f, t}, {0.01f, t}, // right
        {0.01f, o}, {0.01f, t}, {0.99f, t}, {0.99f, o}, // back
        {0.01f, t}, {0.01f, o}, {0.99f, o}, {0.99f, t}, // left
        {0.01f, o}, {0.01f, t}, {0.99f, t}, {0.99f, o}, // top
        {0.01f, t}, {0.99f, t}, {0.99f, o}, {0.01f, o}, // bottom
    };
    VertexWriter out(*set);
    for (zelInt32 f = 0; f < 6; ++f) {
        for (zelInt32 c = 0; c < 4; ++c) {
            const zelInt8* sign = faces[f].corners[c];
            const zelInt8* n = faces[f].normal;
            // Numbers the vertices in the order they are written: corner 2 of the left face (f =
            // 3) is vertex 14. Both uv and triangles use this numbering.
            const zelInt32 v = 4 * f + c;
            out.add(sign[0] * hx, sign[1] * hy, sign[2] * hz, n[0], n[1], n[2], uv[v][0], uv[v][1]);
        }
    }
    // Two triangles per face, each counterclockwise seen from outside. The faces come in a
    // different order from the table above, with top (16 to 19) ahead of left (12 to 15), so
    // entries must be matched by vertex number, not by position.
    static const zelUInt32 triangles[36] = {0,  2,  3,  0,  1,  2,  6,  4,  5,  6,  7,  4,
                                            19, 18, 16, 18, 17, 16, 14, 15, 13, 15, 12, 13,
                                            11, 10, 8,  10, 9,  8,  22, 21, 23, 21, 20, 23};
    for (zelInt32 i = 0; i < 36; ++i) {
        set->indices()[static_cast<std::size_t>(i)] = triangles[i];
    }
    return set;
}

std::unique_ptr<zelVertexArraySet> tesselateBox(const zelBox& node, bool flip) {
    return tesselateBox(node.size.getValue(), flip);
}
