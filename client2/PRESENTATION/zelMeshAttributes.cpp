/*
 * Fills the colour, normal and texture arrays of the vertex set that tesselateNode made, and
 * measures the bounds of the points. finalize works from the record in m_work, which tells the
 * vertex of each corner, the groups that can be drawn and where the node's own values lie. Those
 * values are read in place, so the node must keep them unchanged from tesselateNode until these
 * calls are done. Normals are filled before texture coordinates because the cube mapping reads
 * them.
 */
#include "client2/PRESENTATION/zelMeshTesselator.h"

#include "client2/PRESENTATION/zelMeshTesselatorWork.h"

#include <algorithm>
#include <cmath>
#include <new>

using namespace zel::mesh;

namespace {

void normalize3(zelFloat32* v) {
    const zelFloat32 square = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    // A shorter vector stays as it is, which avoids a division by zero for a face without area.
    if (square > kTinySquare) {
        const zelFloat32 length = std::sqrt(square);
        v[0] /= length;
        v[1] /= length;
        v[2] /= length;
    }
}

// Texture coordinates from a normal, laid out as an unfolded cube: four columns of width
// 0.25 and three rows of height 0.33.
void cubeTexCoord(const zelFloat32* n, zelFloat32* uv) {
    // The factors are 0.25 / 1.414 and 0.33 / 1.414: the two smaller components of a unit normal
    // lie between -0.707 and 0.707, and that span fills one cell. Normal (1, 0, 0) gives u = 0.5 +
    // 0.125 = 0.625 and v = 0.66 - 0.165 = 0.495, the centre of the third column's middle cell.
    const zelFloat32 a = 0.1768034f;
    const zelFloat32 b = 0.23338048f;
    const zelFloat32 x = n[0], y = n[1], z = n[2];
    const zelFloat32 ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    if (ax >= ay && ax >= az) {
        uv[0] = x > 0 ? 0.5f + (z + 0.707f) * a : 0.25f - (z + 0.707f) * a;
        uv[1] = 0.66f - (y + 0.707f) * b;
    } else if (ay > ax && ay >= az) {
        uv[0] = 0.25f + (x + 0.707f) * a;
        uv[1] = y > 0 ? 0.33f - (z + 0.707f) * b : 0.66f + (z + 0.707f) * b;
    } else {
        uv[0] = z > 0 ? 0.25f + (x + 0.707f) * a : 1.0f - (x + 0.707f) * a;
        uv[1] = 0.66f - (y + 0.707f) * b;
    }
}
} // namespace

int zelMeshTesselator::finalize(zelFloat32 sx, zelFloat32 sy) {
    // There is no set if the node had no points or the set could not be allocated; the result is 0
    // in that case too.
    if (!m_work || !m_work->set) {
        return 0;
    }
    try {
        finalizeWork(sx, sy);
    } catch (const std::bad_alloc&) {
        trace("out of memory while filling colours, normals and texture coordinates");
    }
    return 0;
}

void zelMeshTesselator::finalizeWork(zelFloat32 sx, zelFloat32 sy) {
    Work& work = *m_work;
    zelVertexArraySet& set = *work.set;
    const std::size_t vertices = static_cast<std::size_t>(work.vertexCount);
    // An array that build could not allocate fails this test, and its section is passed over.
    const auto has = [vertices](zelVertexArray_zelFloat32& array, std::size_t per) {
        return array.data() != nullptr && array.count() >= per * vertices;
    };

    // Colours.
    if (work.colors.present() && has(set.colors(), 3)) {
        zelFloat32* out = set.colors().data();
        for (std::size_t g = 0; g < work.groups.size(); ++g) {
            const Work::Group& group = work.groups[g];
            if (!group.ok) {
                continue;
            }
            for (zelInt32 k = group.begin; k < group.end; ++k) {
                // A polyline can be drawable and still have a bad corner. That corner's vertex is
                // -1, and its colour would land in front of the array.
                if (!work.cornerOk[std::size_t(k)]) {
                    continue;
                }
                const zelFloat32* c =
                    work.colorPerVertex ? work.colors.at(work.colorOf(k))
                                        : work.colors.at(work.faceColor(static_cast<zelInt32>(g)));
                // A shared vertex is written once per corner, each time with equal values, because
                // build gave corners of a different colour their own vertex.
                std::copy(c, c + 3, out + 3 * std::size_t(work.working[std::size_t(k)]));
            }
        }
    }

    // Normals.
    if (work.type == kIndexedFaceSet && has(set.normals(), 3)) {
        zelFloat32* out = set.normals().data();
        const zelFloat32* positions = set.positions().data();
        // For each vertex: 0 no normal yet, 1 a single face's normal copied, 2 a sum that still
        // needs unit length.
        std::vector<zelUInt8> marks(vertices, 0);
        // Adds a face's normal to a vertex unless it bends away by the crease angle or more;
        // the test reads the unnormalised sum, so a sum already longer than 1 takes nothing
        // more (the arc cosine is undefined).
        const auto sum = [&](zelInt32 v, const zelFloat32* n) {
            zelFloat32* s = out + 3 * std::size_t(v);
            zelUInt8& mark = marks[std::size_t(v)];
            if (mark == 0) {
                std::copy(n, n + 3, s);
                mark = 1;
                return;
            }
            // After (1, 0, 0), a face normal (0, 1, 0) gives the dot product 0 and the angle
            // 1.571, and is added only if the crease is larger. Two equal unit normals add up to
            // length 2; a third gives a dot product of 2, the angle is NaN and the comparison
            // fails.
            const zelFloat32 angle = std::acos(s[0] * n[0] + s[1] * n[1] + s[2] * n[2]);
            if (angle < work.crease) {
                s[0] += n[0];
                s[1] += n[1];
                s[2] += n[2];
                mark = 2;
            }
        };
        for (std::size_t g = 0; g < work.groups.size(); ++g) {
            const Work::Group& group = work.groups[g];
            if (!group.ok) {
                continue;
            }
            const zelInt32 n = group.end - group.begin;
            if (work.perVertexNormals()) {
                for (zelInt32 k = group.begin; k < group.end; ++k) {
                    // Corners whose normals differ by no more than the crease share a vertex, and
                    // the last one written stands.
                    const zelFloat32* given = work.normals.at(work.normalOf(k));
                    std::copy(given, given + 3,
                              out + 3 * std::size_t(work.working[std::size_t(k)]));
                }
                continue;
            }
            zelFloat32 face[3];
            if (work.perFaceNormals()) {
                const zelFloat32* given =
                    work.normals.at(work.faceNormal(static_cast<zelInt32>(g)));
                std::copy(given, given + 3, face);
            } else {
                if (n < 3 || positions == nullptr) {
                    continue;
                }
                const zelFloat32* p0 =
                    positions + 3 * std::size_t(work.working[std::size_t(group.begin)]);
                const zelFloat32* p1 =
                    positions + 3 * std::size_t(work.working[std::size_t(group.begin + 1)]);
                const zelFloat32* p2 =
                    positions + 3 * std::size_t(work.working[std::size_t(group.begin + 2)]);
                // The first three corners alone decide the normal. For (0, 0, 0), (1, 0, 0), (0,
                // 1, 0) the cross product is (0, 0, 1), turned to (0, 0, -1) when ccw is false.
                const zelFloat32 u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
                const zelFloat32 w[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
                const zelFloat32 sign = work.ccw ? 1.0f : -1.0f;
                face[0] = sign * (u[1] * w[2] - u[2] * w[1]);
                face[1] = sign * (u[2] * w[0] - u[0] * w[2]);
                face[2] = sign * (u[0] * w[1] - u[1] * w[0]);
                normalize3(face);
            }
            for (zelInt32 k = group.begin; k < group.end; ++k) {
                sum(work.working[std::size_t(k)], face);
            }
        }
        if (!work.perVertexNormals()) {
            for (std::size_t v = 0; v < vertices; ++v) {
                // Vertices with a single normal are left out, so a normal given per face stays
                // exactly as the node has it.
                if (marks[v] == 2) {
                    normalize3(out + 3 * v);
                }
            }
        }
    }

    // Texture coordinates.
    if (work.faces && has(set.texCoords(0), 2)) {
        zelFloat32* out = set.texCoords(0).data();
        const zelFloat32* normals = has(set.normals(), 3) ? set.normals().data() : nullptr;
        // A 2-D face set without its own texture points maps the texture onto its points'
        // box: u along the longer side from 0 to 1, v in the same units.
        zelFloat32 x0 = 0, y0 = 0, side = 0;
        // For points from (0, 0) to (4, 2) side is 4, and the point (4, 2) gets u = 1 and v = 0.5
        // before scaling. Points that no face uses widen the box as well.
        if (work.planar && !work.texCoords.present()) {
            zelFloat32 x1 = -kHuge, y1 = -kHuge;
            x0 = y0 = kHuge;
            for (zelInt32 i = 0; i < work.points.count; ++i) {
                const zelFloat32* p = work.points.at(i);
                x0 = std::min(x0, p[0]);
                y0 = std::min(y0, p[1]);
                x1 = std::max(x1, p[0]);
                y1 = std::max(y1, p[1]);
            }
            side = std::max(x1 - x0, y1 - y0);
        }
        for (const Work::Group& group : work.groups) {
            if (!group.ok) {
                continue;
            }
            for (zelInt32 k = group.begin; k < group.end; ++k) {
                const zelInt32 v = work.working[std::size_t(k)];
                zelFloat32* uv = out + 2 * std::size_t(v);
                // sx and sy scale the given coordinates and the planar mapping, but not the cube
                // mapping.
                if (work.texCoords.present()) {
                    const zelFloat32* t = work.texCoords.at(work.texOf(k));
                    uv[0] = sx * t[0];
                    uv[1] = sy * t[1];
                } else if (!work.planar) {
                    if (normals) {
                        cubeTexCoord(normals + 3 * std::size_t(v), uv);
                    }
                } else if (side > 0) {
                    const zelFloat32* p = work.points.at(work.coord(k));
                    uv[0] = sx * (p[0] - x0) / side;
                    uv[1] = sy * (p[1] - y0) / side;
                }
            }
        }
    }
}

zelBounds zelMeshTesselator::getBounds() {
    // Measured once and kept until reset. Without points the result is the box that reset left,
    // with min above max, which a caller can recognise as empty.
    if (!m_boundsValid && m_work && m_work->points.present()) {
        const Work& work = *m_work;
        zelBounds b;
        b.min.set(kHuge);
        b.max.set(-kHuge);
        for (zelInt32 i = 0; i < work.points.count; ++i) {
            const zelFloat32* p = work.points.at(i);
            b.min.x = std::min(b.min.x, p[0]);
            b.max.x = std::max(b.max.x, p[0]);
            b.min.y = std::min(b.min.y, p[1]);
            b.max.y = std::max(b.max.y, p[1]);
            // A 2-D face set takes no part in z, so its z range keeps the starting values; a 2-D
            // line set gets z from 0 to 0.
            if (work.type != kIndexedFaceSet2D) {
                const zelFloat32 z = work.points.components >= 3 ? p[2] : 0.0f;
                b.min.z = std::min(b.min.z, z);
                b.max.z = std::max(b.max.z, z);
            }
        }
        m_bounds = b;
        m_boundsValid = true;
    }
    return m_bounds;
}
