/*
 * Turns indexed face sets and line sets, 3-D and 2-D, into vertex arrays with triangle or segment
 * indices. tesselateNode picks the builder for the node type; the builder gathers the node's
 * values into a Work, completes its coordIndex and calls build, which groups the corners, splits
 * vertices, writes positions and indices and only allocates the other arrays. The Work then stays
 * in m_work, where finalize and getBounds read it. reset has to come before each tesselateNode,
 * because build adds to the members it finds.
 */
#include "client2/PRESENTATION/zelMeshTesselator.h"

#include "client2/PRESENTATION/zelMeshTesselatorWork.h"
#include "client2/PRESENTATION/zelTriangulation.h"
#include "client2/scene/nodes/zelNodes.h"
#include "runtime/zelTraceRegistry.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

using namespace zel::mesh;

namespace {

Values valuesOf(const zelSFNode& holder, zelInt32 typeCode) {
    Values values;
    zelNode* node = holder.getNode();
    // The type test is what makes the casts below valid. A missing node, another type or an empty
    // list all give Values that are not present.
    if (!node || node->getNodeType() != typeCode) {
        return values;
    }
    const zelMFFloat* list = nullptr;
    switch (typeCode) {
    case kColor:
        list = &static_cast<zelColor*>(node)->color;
        break;
    case kCoordinate:
        list = &static_cast<zelCoordinate*>(node)->point;
        break;
    case kCoordinate2D:
        list = &static_cast<zelCoordinate2D*>(node)->point;
        break;
    case kNormal:
        list = &static_cast<zelNormal*>(node)->vector;
        break;
    case kTextureCoordinate:
        list = &static_cast<zelTextureCoordinate*>(node)->point;
        break;
    default:
        return values;
    }
    if (list->getCount() > 0 && list->getValues() != nullptr) {
        values.data = list->getValues();
        values.count = list->getCount();
        values.components = list->getComponents();
    }
    return values;
}

// The events of a node's own index list after the tesselator rewrote it.
void announce(zelMFInt32& field, bool propagate) {
    field.setChanged(true);
    const zelInt32 kind = field.getKind();
    // An exposedField passes both this test and the next, so the owning node hears of the change
    // before any route does.
    if (kind == zel::fieldKind::eventIn || kind == zel::fieldKind::exposedField) {
        if (zelField* parent = field.getParent()) {
            parent->handleEvent(&field);
        }
    }
    if (propagate && (kind == zel::fieldKind::eventOut || kind == zel::fieldKind::exposedField)) {
        field.propagateEvent();
    }
}

// Rewrites the list as 0, 1, ..., n - 1, -1 without events.
void storeSequence(zelMFInt32& field, zelInt32 n) {
    while (field.getCount() > 0) {
        field.removeValue(-1);
    }
    // Room for the n indices and the closing -1: three points give 0, 1, 2, -1.
    field.reserve(n + 1);
    for (zelInt32 i = 0; i < n; ++i) {
        field.storeAppend(i);
    }
    field.storeAppend(-1);
}

bool isSequence(const zelMFInt32& field) {
    const zelInt32 n = field.getCount();
    // An empty list is no sequence. 0, 1, 2, -1 is one; 0, 2, 1, -1 is not.
    if (n == 0 || field.getValue(n - 1) != -1) {
        return false;
    }
    for (zelInt32 i = 0; i + 1 < n; ++i) {
        if (field.getValue(i) != i) {
            return false;
        }
    }
    return true;
}
} // namespace

zelMeshTesselator::zelMeshTesselator() {
    setTraceMask(getTraceRegistry()->getMask("zelMeshTesselator"));
    reset();
}

// Defined here, where Work is a complete type, because the owning pointer has to delete it.
zelMeshTesselator::~zelMeshTesselator() = default;

void zelMeshTesselator::reset() {
    // The Work goes first, as it points to a set that m_sets owns. m_generatedLineSets is kept on
    // purpose: it must outlast the single tesselation to recognise the lists written earlier.
    m_work.reset();
    m_sets.clear();
    m_extraVertices.clear();
    m_skipped = 0;
    m_bounds.min.set(kHuge);
    m_bounds.max.set(-kHuge);
    m_boundsValid = false;
}

void zelMeshTesselator::forgetNode(const zelNode* node) {
    // The map is keyed by address, so a node that goes away should be dropped before another can
    // take its place. The pointer serves as a key and is not followed.
    m_generatedLineSets.erase(node);
}

void zelMeshTesselator::tesselateNode(zelNode* node) {
    if (!node) {
        return;
    }
    try {
        dispatch(node);
    } catch (const std::bad_alloc&) {
        // The node draws nothing this time; the display visitor tries again next frame.
        m_work.reset();
        m_sets.clear();
        m_extraVertices.clear();
        trace("out of memory");
    }
}

void zelMeshTesselator::dispatch(zelNode* node) {
    switch (node->getNodeType()) {
    case kIndexedFaceSet:
        buildIndexedFaceSet(static_cast<zelIndexedFaceSet*>(node));
        break;
    case kIndexedFaceSet2D:
        buildIndexedFaceSet2D(static_cast<zelIndexedFaceSet2D*>(node));
        break;
    case kIndexedLineSet:
        buildIndexedLineSet(static_cast<zelIndexedLineSet*>(node));
        break;
    case kIndexedLineSet2D:
        buildIndexedLineSet2D(static_cast<zelIndexedLineSet2D*>(node));
        break;
    default:
        break;
    }
}

void zelMeshTesselator::trace(const std::string& text) {
    if (isTraceOn(this, kTraceWarnings)) {
        getTraceRegistry()
            ->getStream(this)
            .print("zelMeshTesselator: ")
            .print(text.c_str())
            .print("\n");
    }
}

// Completes the node's own index list rather than a copy: an empty list becomes 0 to pointCount -
// 1 and a closing -1, and 0, 1, 2 becomes 0, 1, 2, -1. A false result means the last -1 is absent,
// which build can handle, so the builders go on without testing it.
bool zelMeshTesselator::makeWellFormed(zelMFInt32& coordIndex, zelInt32 pointCount) {
    const zelInt32 n = coordIndex.getCount();
    if (n == 0) {
        // One face or polyline through every point, in order. Nothing listens along routes
        // for an index list the author never gave.
        storeSequence(coordIndex, pointCount);
        announce(coordIndex, false);
        return true;
    }
    if (coordIndex.getValue(n - 1) != -1) {
        coordIndex.storeAppend(-1);
        if (coordIndex.getCount() != n + 1) {
            return false; // out of memory: the list stays unterminated, the walk ends at its end
        }
        announce(coordIndex, true);
    }
    return true;
}

void zelMeshTesselator::buildIndexedFaceSet(zelIndexedFaceSet* node) {
    auto work = std::make_unique<Work>();
    work->type = kIndexedFaceSet;
    work->faces = true;
    work->points = valuesOf(node->coord, kCoordinate);
    // Without points m_work stays unset and no set is made; finalize and getBounds test for that.
    if (!work->points.present()) {
        return;
    }
    makeWellFormed(node->coordIndex, work->points.count);
    work->colors = valuesOf(node->color, kColor);
    work->normals = valuesOf(node->normal, kNormal);
    work->texCoords = valuesOf(node->texCoord, kTextureCoordinate);
    // Taken after makeWellFormed, which may have lengthened the list.
    work->coordIndex = IndexList(&node->coordIndex);
    work->colorIndex = IndexList(&node->colorIndex);
    work->normalIndex = IndexList(&node->normalIndex);
    work->texCoordIndex = IndexList(&node->texCoordIndex);
    work->ccw = node->ccw.getValue();
    work->colorPerVertex = node->colorPerVertex.getValue();
    work->normalPerVertex = node->normalPerVertex.getValue();
    work->convex = node->convex.getValue();
    // The node's creaseAngle counts only when it supplies normals. Normals computed from the faces
    // are joined with kSmoothCrease, whatever the node says.
    work->crease = work->normals.present() ? node->creaseAngle.getValue() : kSmoothCrease;
    build(*work);
    // Stored only once build has returned, so an exception leaves no half-filled Work here.
    m_work = std::move(work);
}

void zelMeshTesselator::buildIndexedFaceSet2D(zelIndexedFaceSet2D* node) {
    auto work = std::make_unique<Work>();
    work->type = kIndexedFaceSet2D;
    work->faces = true;
    // Chooses triangulation for concave faces in build, and in finalize the texture mapping from
    // the points' box in place of the cube.
    work->planar = true;
    work->points = valuesOf(node->coord, kCoordinate2D);
    if (!work->points.present()) {
        return;
    }
    makeWellFormed(node->coordIndex, work->points.count);
    work->colors = valuesOf(node->color, kColor);
    work->texCoords = valuesOf(node->texCoord, kTextureCoordinate);
    work->coordIndex = IndexList(&node->coordIndex);
    work->colorIndex = IndexList(&node->colorIndex);
    work->texCoordIndex = IndexList(&node->texCoordIndex);
    work->colorPerVertex = node->colorPerVertex.getValue();
    work->convex = node->convex.getValue();
    build(*work);
    m_work = std::move(work);
}

void zelMeshTesselator::buildIndexedLineSet(zelIndexedLineSet* node) {
    auto work = std::make_unique<Work>();
    work->type = kIndexedLineSet;
    work->points = valuesOf(node->coord, kCoordinate);
    if (!work->points.present()) {
        return;
    }
    makeWellFormed(node->coordIndex, work->points.count);
    work->colors = valuesOf(node->color, kColor);
    work->coordIndex = IndexList(&node->coordIndex);
    work->colorIndex = IndexList(&node->colorIndex);
    work->colorPerVertex = node->colorPerVertex.getValue();
    build(*work);
    m_work = std::move(work);
}

bool zelMeshTesselator::lineSet2DIndexGenerated(const zelIndexedLineSet2D* node,
                                                const zelMFInt32& coordIndex) {
    const auto it = m_generatedLineSets.find(node);
    if (it == m_generatedLineSets.end()) {
        return false;
    }
    // Still the list written last time? Otherwise an author has replaced it (or another node
    // now lives where a forgotten one did), and its indices are kept from now on.
    if (coordIndex.getCount() == it->second && isSequence(coordIndex)) {
        return true;
    }
    // From here on the node counts as having its own indices, until its list is found empty again.
    m_generatedLineSets.erase(it);
    return false;
}

void zelMeshTesselator::buildIndexedLineSet2D(zelIndexedLineSet2D* node) {
    auto work = std::make_unique<Work>();
    work->type = kIndexedLineSet2D;
    work->points = valuesOf(node->coord, kCoordinate2D);
    if (!work->points.present()) {
        return;
    }
    // A line set whose coordIndex was empty draws one polyline through all its points, also
    // after points are added or removed; one whose author gave indices keeps them. Each node
    // is judged by itself.
    zelMFInt32& coordIndex = node->coordIndex;
    const bool generated = lineSet2DIndexGenerated(node, coordIndex);
    if (coordIndex.getCount() == 0 || generated) {
        // With three points the list has 4 entries. After a fourth point is added 5 are needed, so
        // the list is written again; with the number of points unchanged it is left alone and no
        // event is sent.
        if (!generated || coordIndex.getCount() != work->points.count + 1) {
            storeSequence(coordIndex, work->points.count);
            announce(coordIndex, false);
        }
        try {
            m_generatedLineSets[node] = coordIndex.getCount();
        } catch (const std::bad_alloc&) {
            // Without the record the list is simply kept as it now is.
        }
    } else {
        makeWellFormed(coordIndex, work->points.count);
    }
    work->colors = valuesOf(node->color, kColor);
    work->coordIndex = IndexList(&coordIndex);
    work->colorIndex = IndexList(&node->colorIndex);
    work->colorPerVertex = node->colorPerVertex.getValue();
    build(*work);
    m_work = std::move(work);
}

void zelMeshTesselator::build(Work& work) {
    const zelInt32 entries = work.coordIndex.count;
    const zelInt32 points = work.points.count;
    // One slot for every entry of coordIndex, the -1 entries included, so that k can index all the
    // per-corner arrays. A slot left at -1 has no vertex.
    work.working.assign(static_cast<std::size_t>(entries), -1);
    work.cornerOk.assign(static_cast<std::size_t>(entries), 0);

    // Groups, and which corners and groups can be drawn without reading past an array.
    zelInt32 begin = 0;
    // The extra step at k == entries closes a last group that lacks its -1. The list 0, 1, 2, -1,
    // 2, 3, 0, -1 gives the groups 0 to 3 and 4 to 7, ends excluded; at k = 8 begin is 8 as well
    // and nothing is added.
    for (zelInt32 k = 0; k <= entries; ++k) {
        if (k < entries && work.coord(k) != -1) {
            const zelInt32 c = work.coord(k);
            // Each further index is looked up only if the ones before it hold, and the loops below
            // rely on cornerOk instead of testing the ranges again.
            bool ok = c >= 0 && c < points;
            if (ok && work.perVertexColors()) {
                ok = work.colors.holds(work.colorOf(k));
            }
            if (ok && work.perVertexNormals()) {
                ok = work.normals.holds(work.normalOf(k));
            }
            if (ok && work.givenTexCoords()) {
                ok = work.texCoords.holds(work.texOf(k));
            }
            work.cornerOk[std::size_t(k)] = ok ? 1 : 0;
            continue;
        }
        if (k == entries && begin == entries) {
            break; // the list ended with its -1: no group after it
        }
        const zelInt32 g = static_cast<zelInt32>(work.groups.size());
        bool ok = true;
        if (work.perFaceColors()) {
            ok = work.colors.holds(work.faceColor(g));
        }
        if (ok && work.perFaceNormals()) {
            ok = work.normals.holds(work.faceNormal(g));
        }
        // One bad corner rules out a whole face. A polyline stays and loses only the segments that
        // touch the corner.
        if (ok && work.faces) {
            for (zelInt32 i = begin; i < k; ++i) {
                ok = ok && work.cornerOk[std::size_t(i)] != 0;
            }
        }
        // Groups too short to draw anything are not counted as skipped.
        if (!ok && (work.faces ? k - begin >= 3 : k - begin >= 2)) {
            ++m_skipped;
        }
        // Added even when it cannot be drawn, because the position in groups is the face number
        // that faceColor and faceNormal look up.
        work.groups.push_back(Work::Group{begin, k, ok});
        begin = k + 1;
    }

    // Vertex splitting: a corner that needs another colour, normal or texture point than the
    // first corner of its coordinate gets a vertex of its own.
    std::vector<zelInt32> first(static_cast<std::size_t>(points), -1);
    // Vertices 0 to points - 1 match the coordinates one to one, and split vertices are numbered
    // from points upwards.
    work.vertexCount = points;
    for (const Work::Group& group : work.groups) {
        if (!group.ok) {
            continue;
        }
        for (zelInt32 k = group.begin; k < group.end; ++k) {
            if (!work.cornerOk[std::size_t(k)]) {
                continue;
            }
            const zelInt32 c = work.coord(k);
            zelInt32& f = first[std::size_t(c)];
            if (f < 0) {
                f = k;
                work.working[std::size_t(k)] = c;
                continue;
            }
            // Corners are compared with the first one of their coordinate and not with vertices
            // split earlier. If the second and third corners share a colour that differs from the
            // first, each still gets a vertex.
            bool split = false;
            // Faces 0, 1, 2 and 0, 2, 3 with one colour per face: the second face finds 0 and 2
            // taken, so they become vertices 4 and 5, m_extraVertices holds 0 and 2, and
            // vertexCount ends at 6.
            if (work.perFaceColors()) {
                split = true;
            } else if (work.perVertexColors()) {
                const zelInt32 a = work.colorOf(k), b = work.colorOf(f);
                // Values are compared as well as indices, so two entries with the same colour do
                // not cause a split.
                split = a != b &&
                        !std::equal(work.colors.at(a), work.colors.at(a) + 3, work.colors.at(b));
            }
            if (!split && work.perVertexNormals()) {
                const zelInt32 a = work.normalOf(k), b = work.normalOf(f);
                if (a != b) {
                    const zelFloat32* na = work.normals.at(a);
                    const zelFloat32* nb = work.normals.at(b);
                    const zelFloat32 angle =
                        std::acos(na[0] * nb[0] + na[1] * nb[1] + na[2] * nb[2]);
                    split = angle > work.crease; // an undefined angle (NaN) does not split
                }
            }
            if (!split && work.givenTexCoords()) {
                const zelInt32 a = work.texOf(k), b = work.texOf(f);
                split = a != b && (work.texCoords.at(a)[0] != work.texCoords.at(b)[0] ||
                                   work.texCoords.at(a)[1] != work.texCoords.at(b)[1]);
            }
            if (split) {
                // These two steps belong together: entry e of m_extraVertices is the coordinate of
                // vertex points + e, and the positions are copied by that rule.
                work.working[std::size_t(k)] = work.vertexCount++;
                m_extraVertices.push_back(c);
            } else {
                work.working[std::size_t(k)] = c;
            }
        }
    }

    // The set. An array that cannot be allocated stays empty; the set is still made.
    std::unique_ptr<zelVertexArraySet> set(new (std::nothrow)
                                               zelVertexArraySet(work.faces ? 1 : 0));
    // work.set stays unset here, which makes finalize do nothing.
    if (!set) {
        return;
    }
    const zelUInt32 vertices = static_cast<zelUInt32>(work.vertexCount);
    switch (work.type) {
    case kIndexedFaceSet:
        set->setFlags(0x4B);
        break;
    case kIndexedFaceSet2D:
        set->setFlags(work.colors.present() ? 0x53 : 0x43);
        break;
    case kIndexedLineSet2D:
        set->setFlags(work.colors.present() ? 0x13 : 0x03);
        break;
    default:
        set->setFlags(0x03);
        break;
    }
    // The indices written below must agree with this: three for each triangle of a face set, two
    // for each segment of a line set.
    set->setPrimitiveType(work.faces ? 3 : 1);
    set->setIndexed(true);
    if (set->positions().allocate(3 * vertices)) {
        zelFloat32* out = set->positions().data();
        const zelInt32 dims = work.points.components;
        // Points with two components get z = 0, so the position array has three floats per vertex
        // for every node type.
        const auto copyPoint = [&](zelInt32 point, zelFloat32* to) {
            const zelFloat32* p = work.points.at(point);
            to[0] = p[0];
            to[1] = p[1];
            to[2] = dims >= 3 ? p[2] : 0.0f;
        };
        for (zelInt32 i = 0; i < points; ++i) {
            copyPoint(i, out + 3 * std::size_t(i));
        }
        for (std::size_t e = 0; e < m_extraVertices.size(); ++e) {
            copyPoint(m_extraVertices[e], out + 3 * (std::size_t(points) + e));
        }
    }
    // This and the arrays after it are only allocated here; finalize fills them and passes over
    // one whose allocation failed.
    if (work.type == kIndexedFaceSet) {
        set->normals().allocate(3 * vertices);
    }
    if (work.colors.present()) {
        set->colors().setComponents(3);
        set->colors().allocate(3 * vertices);
    }
    if (work.faces) {
        set->texCoords(0).allocate(2 * vertices);
    }

    // Primitives.
    std::vector<zelUInt32> indices;
    std::vector<zelFloat32> polygon;
    std::vector<zelInt32> triangles;
    const zelFloat32* positions = set->positions().data();
    for (const Work::Group& group : work.groups) {
        const zelInt32 n = group.end - group.begin;
        if (!group.ok) {
            continue;
        }
        const auto vertex = [&](zelInt32 i) {
            return static_cast<zelUInt32>(work.working[std::size_t(group.begin + i)]);
        };
        if (!work.faces) {
            // A polyline of n corners gives n - 1 segments: 0, 1, 2 becomes the pairs 0 1 and 1 2.
            // If the third of five corners is bad, two segments are skipped and the first and last
            // remain.
            for (zelInt32 i = 0; i + 1 < n; ++i) {
                if (!work.cornerOk[std::size_t(group.begin + i)] ||
                    !work.cornerOk[std::size_t(group.begin + i + 1)]) {
                    ++m_skipped;
                    continue;
                }
                indices.push_back(vertex(i));
                indices.push_back(vertex(i + 1));
            }
            continue;
        }
        if (n < 3) {
            continue;
        }
        // Triangulation is kept for 2-D faces marked as not convex, with more than three corners
        // and no more than the limit. It also needs the positions, so a failed allocation leads to
        // a fan. Faces of a 3-D set are fanned whatever their convex field says.
        const bool fan = !work.planar || work.convex || n == 3 || positions == nullptr ||
                         n > kMaxTriangulatedCorners;
        if (fan) {
            if (work.planar && !work.convex && n > kMaxTriangulatedCorners) {
                trace("a concave face of " + std::to_string(n) + " corners is fanned");
            }
            // Four corners give the triangles 0 1 2 and 0 2 3.
            for (zelInt32 i = 1; i + 1 < n; ++i) {
                indices.insert(indices.end(), {vertex(0), vertex(i), vertex(i + 1)});
            }
            continue;
        }
        polygon.clear();
        for (zelInt32 i = 0; i < n; ++i) {
            const zelFloat32* p = positions + 3 * std::size_t(vertex(i));
            polygon.push_back(p[0]);
            polygon.push_back(p[1]);
        }
        triangles.clear();
        std::vector<std::string> messages;
        // The result is only reported: triangles returned in spite of a failure are still used
        // below.
        if (!zelTriangulation::triangulatePolygon(n, polygon.data(), triangles, &messages)) {
            trace("a concave face of " + std::to_string(n) + " corners could not be triangulated");
        }
        for (const std::string& message : messages) {
            trace(message);
        }
        // The triangulation counts corners from 0 within the face, so each number is turned into a
        // vertex of the set.
        for (const zelInt32 corner : triangles) {
            indices.push_back(vertex(corner));
        }
    }
    if (m_skipped > 0) {
        trace(std::to_string(m_skipped) + (work.faces ? " faces" : " segments") +
              " skipped for indices outside their arrays");
    }
    // With nothing to draw, or no memory for the indices, the set is still kept, just without
    // indices.
    if (!indices.empty() && set->indices().allocate(static_cast<zelUInt32>(indices.size()))) {
        std::copy(indices.begin(), indices.end(), set->indices().data());
    }
    // Taken before the move, which empties the local pointer. m_sets owns the set, and work.set is
    // valid only as long as the set stays there.
    work.set = set.get();
    m_sets.push_back(std::move(set));
}
