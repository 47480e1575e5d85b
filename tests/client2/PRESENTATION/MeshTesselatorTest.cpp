/*
 * Builds small face and line set nodes in memory, runs them through the mesh tesselator and
 * compares what comes out with values worked out by hand. Small setters fill the node fields, and
 * one helper makes the calls in the order they need: reset, tesselateNode, finalize, then reading
 * the bounds and taking the sets and extra vertices. The tests read index lists, normals, texture
 * points and bounds from that result, and some also look at the node itself, because tesselating
 * can write to its coordIndex. Tests about state that outlasts a node pass one tesselator through
 * the helper several times; the others let it make a fresh one.
 */
#include "client2/PRESENTATION/zelMeshTesselator.h"

#include "client2/scene/nodes/zelNodes.h"
#include "runtime/zelTraceRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// A node in a holder of its own, as a scene holds it; the holder releases it.
template <typename T> struct Held {
    // The holder gets the node before the raw pointer is read back from it, so the node has an
    // owner from the start.
    Held() {
        holder.setValue(new T());
        node = static_cast<T*>(holder.getNode());
    }
    zelSFNode holder;
    // Borrowed from holder: do not delete it, and do not use it once the Held is gone.
    T* node;
};

void setFloats(zelMFFloat& field, std::vector<zelFloat32> values) {
    field.setValues(values.data(), static_cast<zelInt32>(values.size()), true);
}

// Replaces the whole list, so an empty vector leaves the field empty. The first loop ends only
// because removeValue(-1) takes an entry off the field each time.
void setInts(zelMFInt32& field, const std::vector<zelInt32>& values) {
    while (field.getCount() > 0) {
        field.removeValue(-1);
    }
    for (const zelInt32 v : values) {
        field.storeAppend(v);
    }
}

std::vector<zelInt32> ints(const zelMFInt32& field) {
    return std::vector<zelInt32>(field.getValues(), field.getValues() + field.getCount());
}

// Creates a node of type P and hands it to the field, in place of the node the field held before.
// The returned pointer is borrowed from the field.
template <typename P> P* attach(zelSFNode& field) {
    P* node = new P();
    field.setValue(node);
    return node;
}

void setPoints3(zelSFNode& field, std::vector<zelFloat32> xyz) {
    setFloats(attach<zelCoordinate>(field)->point, std::move(xyz));
}

void setPoints2(zelSFNode& field, std::vector<zelFloat32> xy) {
    setFloats(attach<zelCoordinate2D>(field)->point, std::move(xy));
}

void setColors(zelSFNode& field, std::vector<zelFloat32> rgb) {
    setFloats(attach<zelColor>(field)->color, std::move(rgb));
}

// What the display visitor gets for one node.
struct Result {
    zelTesselator::Sets sets;
    // The coordinate that each split vertex copies. Copies are numbered after the node's own
    // points: with 6 points and extra {1, 4}, vertex 6 copies point 1 and vertex 7 copies point 4.
    std::vector<zelInt32> extra;
    zelBounds bounds;
    bool boundsValid = false;

    // Looks at the first set only, so a test whose node may give no set has to check sets before
    // calling this or the accessors below.
    zelVertexArraySet& set() { return *sets.at(0); }
    std::vector<zelUInt32> indices() {
        zelRefArray_zelUInt32& list = set().indices();
        return std::vector<zelUInt32>(list.data(), list.data() + list.count());
    }
    // Three floats per vertex, two for texCoord below. The vertex number is not checked against
    // the array.
    const zelFloat32* normal(zelUInt32 v) { return set().normals().data() + 3 * v; }
    const zelFloat32* texCoord(zelUInt32 v) { return set().texCoords(0).data() + 2 * v; }
};

// Runs one node from reset to the taken results, so one tesselator can serve many calls. finalize
// has to return 0 even for a null node or a node with skipped faces. sx and sy are the texture
// scale.
Result tesselate(zelMeshTesselator& tesselator, zelNode* node, zelFloat32 sx = 1,
                 zelFloat32 sy = 1) {
    Result r;
    tesselator.reset();
    tesselator.tesselateNode(node);
    EXPECT_EQ(tesselator.finalize(sx, sy), 0);
    r.bounds = tesselator.getBounds();
    r.boundsValid = tesselator.boundsValid();
    r.sets = tesselator.takeVertexArraySets();
    r.extra = tesselator.takeExtraVertices();
    return r;
}

// Uses a new tesselator for each call, so nothing remembered about an earlier node can affect the
// result.
Result tesselate(zelNode* node, zelFloat32 sx = 1, zelFloat32 sy = 1) {
    zelMeshTesselator tesselator;
    return tesselate(tesselator, node, sx, sy);
}

using Indices = std::vector<zelUInt32>;

// Four points and no indices: the list 0, 1, 2, 3, -1 is written back into the node and marked as
// changed, then drawn as a fan from its first corner, (0, 1, 2) and (0, 2, 3).
TEST(MeshTesselator, EmptyCoordIndexBecomesOneFaceThroughEveryPoint) {
    Held<zelIndexedFaceSet> ifs;
    setPoints3(ifs.node->coord, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    Result r = tesselate(ifs.node);
    EXPECT_EQ(ints(ifs.node->coordIndex), (std::vector<zelInt32>{0, 1, 2, 3, -1}));
    EXPECT_TRUE(ifs.node->coordIndex.isChanged());
    ASSERT_EQ(r.sets.size(), 1u);
    EXPECT_EQ(r.set().getFlags(), 0x4B);
    EXPECT_EQ(r.set().getPrimitiveType(), 3);
    EXPECT_TRUE(r.set().isIndexed());
    EXPECT_EQ(r.indices(), (Indices{0, 1, 2, 0, 2, 3}));
}

TEST(MeshTesselator, TerminatesCoordIndexWithoutFiringRoutesOfAPlainField) {
    Held<zelIndexedFaceSet> ifs;
    setPoints3(ifs.node->coord, {0, 0, 0, 1, 0, 0, 1, 1, 0});
    setInts(ifs.node->coordIndex, {0, 1, 2});
    zelMFInt32 target;
    // The target starts empty, so a count of 0 after tesselating shows that the added -1 was not
    // sent to it.
    ifs.node->coordIndex.addRouteTarget(&target);
    Result r = tesselate(ifs.node);
    EXPECT_EQ(ints(ifs.node->coordIndex), (std::vector<zelInt32>{0, 1, 2, -1}));
    EXPECT_TRUE(ifs.node->coordIndex.isChanged());
    EXPECT_EQ(target.getCount(), 0); // coordIndex is a field: nothing travels along routes
    EXPECT_EQ(r.indices(), (Indices{0, 1, 2}));

    // The same list as an exposed field does reach its route's target.
    Held<zelIndexedFaceSet> exposed;
    setPoints3(exposed.node->coord, {0, 0, 0, 1, 0, 0, 1, 1, 0});
    setInts(exposed.node->coordIndex, {0, 1, 2});
    exposed.node->coordIndex.setKind(zel::fieldKind::exposedField);
    exposed.node->coordIndex.setTimeStamp(1.0); // events carry the scene time
    zelMFInt32 listener;
    exposed.node->coordIndex.addRouteTarget(&listener);
    tesselate(exposed.node);
    EXPECT_EQ(ints(listener), (std::vector<zelInt32>{0, 1, 2, -1}));
    // Each target is a local declared after its node and so is destroyed before it. Removing the
    // routes here keeps a field from holding the address of a target that is gone.
    exposed.node->coordIndex.removeRouteTarget(&listener);
    ifs.node->coordIndex.removeRouteTarget(&target);
}

// The face runs (0,0), (4,0), (4,4), (2,1), (0,4), with its dent at (2,1), coordinate 1. Five
// corners make three triangles, hence nine indices.
TEST(MeshTesselator, ConcaveFace2DIsTriangulatedAndAConvexOneFanned) {
    // A pentagon with a notch at point 3, listed from coordinate 2 on.
    const std::vector<zelFloat32> points = {4, 4, 2, 1, 0, 4, 0, 0, 4, 0};
    const std::vector<zelInt32> coordIndex = {3, 4, 0, 1, 2, -1};
    Held<zelIndexedFaceSet2D> concave;
    setPoints2(concave.node->coord, points);
    setInts(concave.node->coordIndex, coordIndex);
    concave.node->convex.setValue(false);
    Result r = tesselate(concave.node);
    EXPECT_EQ(r.set().getFlags(), 0x43);
    const Indices tris = r.indices();
    ASSERT_EQ(tris.size(), 9u);
    double area = 0;
    for (std::size_t t = 0; t < tris.size(); t += 3) {
        // Component c of corner i of the current triangle. Vertex numbers can index the input
        // points directly because no corner is split here.
        const auto p = [&](std::size_t i, int c) { return double(points[2 * tris[t + i] + c]); };
        const double a = ((p(1, 0) - p(0, 0)) * (p(2, 1) - p(0, 1)) -
                          (p(1, 1) - p(0, 1)) * (p(2, 0) - p(0, 0))) /
                         2;
        // The sign check is what tells a real triangulation from a fan. A fan from (0,0) has the
        // signed areas 8, -2 and 4, which also add up to 10, but its second triangle is turned
        // over.
        EXPECT_GT(a, 0) << "triangle " << t / 3;
        area += a;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_LT(tris[t + i], 5u);
        }
    }
    EXPECT_DOUBLE_EQ(area, 10.0); // the 4 x 4 square less the notch of 6

    // The same face with convex left as the node was built: it is fanned from its first listed
    // corner, 3, without regard to the dent.
    Held<zelIndexedFaceSet2D> convex;
    setPoints2(convex.node->coord, points);
    setInts(convex.node->coordIndex, coordIndex);
    Result fanned = tesselate(convex.node);
    EXPECT_EQ(fanned.indices(), (Indices{3, 4, 0, 3, 0, 1, 3, 1, 2}));
}

TEST(MeshTesselator, GeneratedTextureCoordinatesFollowTheNormalOnAnUnfoldedCube) {
    Held<zelIndexedFaceSet> ifs;
    // A triangle facing +z and one facing +x.
    setPoints3(ifs.node->coord, {0, 0, 0, 1, 0, 0, 1, 1, 0, 5, 0, 0, 5, 1, 0, 5, 0, 1});
    setInts(ifs.node->coordIndex, {0, 1, 2, -1, 3, 4, 5, -1});
    // The +z face gets 0.375 in the first coordinate and the +x face 0.625, a quarter of the
    // texture apart, with the same second coordinate. Had the scale of 0.5 been applied, the first
    // would be 0.1875.
    Result r = tesselate(ifs.node, 0.5f, 0.5f);
    EXPECT_NEAR(r.normal(0)[2], 1.0f, 1e-6);
    EXPECT_NEAR(r.normal(3)[0], 1.0f, 1e-6);
    // The scale applies to given texture points only.
    EXPECT_NEAR(r.texCoord(0)[0], 0.375f, 1e-6);
    EXPECT_NEAR(r.texCoord(0)[1], 0.495f, 1e-6);
    EXPECT_NEAR(r.texCoord(3)[0], 0.625f, 1e-6);
    EXPECT_NEAR(r.texCoord(3)[1], 0.495f, 1e-6);
}

TEST(MeshTesselator, SharedVerticesSumFaceNormalsUntilTheSumPassesUnitLength) {
    // Two triangles at right angles share the edge 0-1: its vertices take the normalised sum.
    Held<zelIndexedFaceSet> corner;
    setPoints3(corner.node->coord, {0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0, -1});
    setInts(corner.node->coordIndex, {0, 1, 2, -1, 1, 0, 3, -1});
    // Points 0 and 1 sum (0, 0, 1) and (1, 0, 0) to (1, 0, 1), which has length 1.414, so each
    // part becomes 0.7071. Point 2 belongs to the first face alone and keeps +z.
    Result r = tesselate(corner.node);
    // Faces (0,1,2) -> +z and (1,0,3) -> +x.
    EXPECT_NEAR(r.normal(0)[0], std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(r.normal(0)[2], std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(r.normal(2)[2], 1.0f, 1e-6);

    // Around vertex 0: two coplanar faces (+z) make a sum of length 2, after which a third
    // face, coplanar or tilted, is not added: its dot product with the sum exceeds 1.
    for (const zelFloat32 tilt : {0.0f, 0.5f}) {
        Held<zelIndexedFaceSet> fan;
        setPoints3(fan.node->coord, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, -1, 0, tilt});
        setInts(fan.node->coordIndex, {0, 1, 2, -1, 0, 2, 3, -1, 0, 3, 4, -1});
        Result f = tesselate(fan.node);
        EXPECT_NEAR(f.normal(0)[0], 0.0f, 1e-6) << tilt;
        EXPECT_NEAR(f.normal(0)[2], 1.0f, 1e-6) << tilt;
    }
}

TEST(MeshTesselator, ClockwiseFacesGetOppositeNormals) {
    Held<zelIndexedFaceSet> ccw;
    Held<zelIndexedFaceSet> cw;
    // Both nodes get the same points and no indices, so they share the order 0, 1, 2 and differ
    // only in the ccw flag.
    for (auto* node : {ccw.node, cw.node}) {
        setPoints3(node->coord, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    }
    cw.node->ccw.setValue(false);
    Result a = tesselate(ccw.node);
    Result b = tesselate(cw.node);
    EXPECT_NEAR(a.normal(0)[2], 1.0f, 1e-6);
    EXPECT_NEAR(b.normal(0)[2], -1.0f, 1e-6);
}

TEST(MeshTesselator, CornersWithOtherTexturePointsGetVerticesOfTheirOwn) {
    // Two quads sharing the edge 1-4; the second quad's texture points at 1 and 4 differ.
    Held<zelIndexedFaceSet> ifs;
    setPoints3(ifs.node->coord, {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0});
    setInts(ifs.node->coordIndex, {0, 1, 4, 3, -1, 1, 2, 5, 4, -1});
    zelTextureCoordinate* tex = attach<zelTextureCoordinate>(ifs.node->texCoord);
    setFloats(tex->point, {0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1});
    setInts(ifs.node->texCoordIndex, {0, 1, 2, 3, -1, 4, 5, 6, 7, -1});
    // Point 1 is used with texture point 1 and then 4, point 4 with 2 and then 7, so each gets a
    // copy: vertices 6 and 7, making 8 in all. Points 2 and 5 occur in the second quad only and
    // keep their numbers, which gives that quad the corners 6, 2, 5, 7.
    Result r = tesselate(ifs.node, 0.5f, 0.25f);
    EXPECT_EQ(r.extra, (std::vector<zelInt32>{1, 4}));
    ASSERT_EQ(r.set().positions().vertexCount(), 8u);
    EXPECT_EQ(r.indices(), (Indices{0, 1, 4, 0, 4, 3, 6, 2, 5, 6, 5, 7}));
    // The split copy of point 1 sits where point 1 does, with the second quad's texture point.
    EXPECT_EQ(r.set().positions()[3 * 6], 1.0f);
    EXPECT_EQ(r.texCoord(6)[0], 0.0f);
    EXPECT_EQ(r.texCoord(1)[0], 0.5f); // (1, 0) scaled by (0.5, 0.25)
    EXPECT_EQ(r.texCoord(4)[1], 0.25f);
}

TEST(MeshTesselator, GivenNormalsSplitACornerOnlyBeyondTheCreaseAngle) {
    struct Case {
        zelFloat32 crease;
        std::size_t extra;
    };
    // Coordinates 1 and 2 are used with normal (0, 0, 1) and then with (1, 0, 0): a right
    // angle, 1.5708.
    const Case cases[] = {{0.5f, 2}, {1.5f, 2}, {1.6f, 0}, {3.0f, 0}};
    for (const Case& c : cases) {
        Held<zelIndexedFaceSet> ifs;
        setPoints3(ifs.node->coord, {0, 0, 0, 1, 0, 0, 1, 1, 0, 2, 0, 0});
        setFloats(attach<zelNormal>(ifs.node->normal)->vector, {0, 0, 1, 1, 0, 0});
        setInts(ifs.node->coordIndex, {0, 1, 2, -1, 1, 3, 2, -1});
        setInts(ifs.node->normalIndex, {0, 0, 0, -1, 1, 1, 1, -1});
        ifs.node->creaseAngle.setValue(c.crease);
        Result r = tesselate(ifs.node);
        EXPECT_EQ(r.extra.size(), c.extra) << c.crease;
        // Split, the first use keeps the first normal and the copy has its own; unsplit, the
        // vertex shows the normal of its last corner.
        if (c.extra != 0) {
            // With four points the copies are vertices 4 and 5. The second face lists 1, 3, 2, so
            // coordinate 1 is split first and vertex 4 is its copy.
            EXPECT_EQ(r.extra, (std::vector<zelInt32>{1, 2}));
            EXPECT_EQ(r.normal(1)[2], 1.0f);
            EXPECT_EQ(r.normal(4)[0], 1.0f);
        } else {
            EXPECT_EQ(r.normal(1)[0], 1.0f);
        }
    }
}

TEST(MeshTesselator, ReportsToTheTraceAndNeverToStandardOutput) {
    // mkstemp overwrites the six X characters with the name it picks, so this has to be a writable
    // array and not a pointer to a literal.
    char path[] = "/tmp/meshTraceXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Opened for update because the same stream is written by the trace and read back below. From
    // here on it owns fd, and fclose closes both.
    std::FILE* sink = fdopen(fd, "w+");
    getTraceRegistry()->redirectForTesting(sink, sink);
    getTraceRegistry()->setMask("zelMeshTesselator", 0x01);
    testing::internal::CaptureStdout();
    {
        // A concave face whose boundary crosses itself cannot keep all its edges; a face with
        // an index past its points is skipped.
        Held<zelIndexedFaceSet2D> bowTie;
        setPoints2(bowTie.node->coord, {0, 0, 2, 2, 2, 0, 0, 2, 1, -1});
        // The first face crosses itself: the edge from (0,0) to (2,2) meets the one from (2,0) to
        // (0,2) at (1,1). The second asks for point 9 of five.
        setInts(bowTie.node->coordIndex, {0, 1, 2, 3, 4, -1, 0, 1, 9, -1});
        bowTie.node->convex.setValue(false);
        zelMeshTesselator tesselator;
        tesselate(tesselator, bowTie.node);
        // Only the face with index 9 counts as skipped; the crossing one does not.
        EXPECT_EQ(tesselator.getSkippedPrimitiveCount(), 1);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    // The registry has to let go of the sink before it is closed below, or later traces would go
    // to a closed stream.
    getTraceRegistry()->resetForTesting();
    // C requires a flush or a repositioning between writing to an update stream and reading from
    // it.
    std::fflush(sink);
    std::rewind(sink);
    std::string traced;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, sink)) {
        traced += buffer;
    }
    std::fclose(sink);
    std::remove(path);
    EXPECT_EQ(printed, "");
    EXPECT_NE(traced.find("zelMeshTesselator: "), std::string::npos) << traced;
    EXPECT_NE(traced.find("1 faces skipped"), std::string::npos) << traced;
}

TEST(MeshTesselator, LineSetsAreSegmentsAnd3DSetsDoNotAnnounceColours) {
    Held<zelIndexedLineSet> ils;
    setPoints3(ils.node->coord, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 2});
    setColors(ils.node->color, {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 0, 1, 1});
    // The -1 ends a line, so no segment joins 2 to 3: the result is 0-1, 1-2 and 3-4.
    setInts(ils.node->coordIndex, {0, 1, 2, -1, 3, 4, -1});
    Result r = tesselate(ils.node);
    EXPECT_EQ(r.set().getFlags(), 0x03);
    EXPECT_EQ(r.set().getPrimitiveType(), 1);
    EXPECT_EQ(r.indices(), (Indices{0, 1, 1, 2, 3, 4}));
    // Five points with three floats each. The check after it reads the third component of point 4,
    // whose colour is (0, 1, 1).
    ASSERT_EQ(r.set().colors().count(), 15u);
    EXPECT_EQ(r.set().colors()[3 * 4 + 2], 1.0f);
    EXPECT_EQ(r.bounds.max.z, 2.0f);

    Held<zelIndexedLineSet2D> ils2;
    setPoints2(ils2.node->coord, {0, 0, 3, 1});
    setColors(ils2.node->color, {1, 0, 0});
    ils2.node->colorPerVertex.setValue(false);
    Result r2 = tesselate(ils2.node);
    EXPECT_EQ(r2.set().getFlags(), 0x13);
    EXPECT_EQ(r2.indices(), (Indices{0, 1}));
    // A 2D line set has the depth range 0 to 0, unlike a 2D face set, whose range is left
    // inverted.
    EXPECT_EQ(r2.bounds.min.z, 0.0f);
    EXPECT_EQ(r2.bounds.max.z, 0.0f);
    EXPECT_EQ(r2.bounds.max.x, 3.0f);
}

TEST(MeshTesselator, FaceSet2DBoundsHaveAnEmptyDepthRange) {
    Held<zelIndexedFaceSet2D> ifs;
    setPoints2(ifs.node->coord, {-1, 0, 2, 0, 0, 3});
    setColors(ifs.node->color, {1, 0, 0});
    ifs.node->colorPerVertex.setValue(false);
    Result r = tesselate(ifs.node);
    EXPECT_EQ(r.set().getFlags(), 0x53);
    ASSERT_TRUE(r.boundsValid);
    EXPECT_EQ(r.bounds.min.x, -1.0f);
    EXPECT_EQ(r.bounds.max.y, 3.0f);
    // The lower depth bound is above the upper one even though the bounds are reported as valid,
    // so code that uses z has to expect this for 2D faces.
    EXPECT_GT(r.bounds.min.z, r.bounds.max.z);
    // Without texture points the texture spans the points' box.
    EXPECT_FLOAT_EQ(r.texCoord(1)[0], 1.0f);
    EXPECT_FLOAT_EQ(r.texCoord(2)[1], 1.0f);
}

TEST(MeshTesselator, NodesWithoutPointsProduceNoSet) {
    Held<zelIndexedFaceSet> none;
    Result r = tesselate(none.node);
    EXPECT_TRUE(r.sets.empty());
    EXPECT_FALSE(r.boundsValid);
    // Without points no index list is generated either, so the node is left as it was.
    EXPECT_EQ(none.node->coordIndex.getCount(), 0);
    // A Coordinate2D where a Coordinate belongs counts as no points.
    Held<zelIndexedFaceSet> wrong;
    setPoints2(wrong.node->coord, {0, 0, 1, 0, 0, 1});
    EXPECT_TRUE(tesselate(wrong.node).sets.empty());
    Held<zelBox> box;
    // A node of another kind and a null pointer also end in no set, and finalize still returns 0
    // for them.
    EXPECT_TRUE(tesselate(box.node).sets.empty());
    EXPECT_TRUE(tesselate(nullptr).sets.empty());
}

TEST(MeshTesselator, EmptyLineSet2DIndicesAreRegeneratedForThatNodeOnly) {
    // One tesselator for the whole test, since it has to remember which node's indices it
    // generated. That memory outlasts the reset at the start of each tesselate call.
    zelMeshTesselator tesselator;
    Held<zelIndexedLineSet2D> generated;
    setPoints2(generated.node->coord, {0, 0, 1, 0, 1, 1});
    tesselate(tesselator, generated.node);
    EXPECT_EQ(ints(generated.node->coordIndex), (std::vector<zelInt32>{0, 1, 2, -1}));

    // A later line set with its own indices keeps them.
    Held<zelIndexedLineSet2D> authored;
    setPoints2(authored.node->coord, {0, 0, 1, 0, 1, 1});
    setInts(authored.node->coordIndex, {2, 0, -1});
    Result r = tesselate(tesselator, authored.node);
    EXPECT_EQ(ints(authored.node->coordIndex), (std::vector<zelInt32>{2, 0, -1}));
    EXPECT_EQ(r.indices(), (Indices{2, 0}));

    // The generated one follows its points...
    setFloats(static_cast<zelCoordinate2D*>(generated.node->coord.getNode())->point,
              {0, 0, 1, 0, 1, 1, 0, 1, 2, 2});
    Result grown = tesselate(tesselator, generated.node);
    EXPECT_EQ(ints(generated.node->coordIndex), (std::vector<zelInt32>{0, 1, 2, 3, 4, -1}));
    // Five points in one line make four segments with two indices each.
    EXPECT_EQ(grown.indices().size(), 8u);
    // ...until an author gives it indices.
    setInts(generated.node->coordIndex, {4, 3, -1});
    tesselate(tesselator, generated.node);
    EXPECT_EQ(ints(generated.node->coordIndex), (std::vector<zelInt32>{4, 3, -1}));
}

TEST(MeshTesselator, SkipsFacesAndSegmentsThatIndexOutsideTheirArrays) {
    // One face set per row, with what is left once the bad faces are dropped. Only -1 ends a face:
    // in {0, 1, -5, -1, ...} the -5 spoils its own face and the next one is still drawn.
    struct Case {
        const char* name;
        std::vector<zelInt32> coordIndex;
        bool colors; // two colours
        // Matches coordIndex entry by entry, -1 included, or has one entry per face when
        // colorPerVertex is false. If empty, the coordinate or the face number picks the colour,
        // so with two colours coordinate 2 or the third face has none and its face is dropped.
        std::vector<zelInt32> colorIndex;
        bool colorPerVertex;
        // If empty, the node gets no texture points at all.
        std::vector<zelInt32> texCoordIndex; // into two texture points
        Indices expected;                    // in coordinates
    };
    // Four points.
    const Case cases[] = {
        {"coordinate out of range", {0, 1, 2, -1, 0, 2, 9, -1}, false, {}, true, {}, {0, 1, 2}},
        {"negative coordinate", {0, 1, -5, -1, 0, 2, 3, -1}, false, {}, true, {}, {0, 2, 3}},
        {"colour list shorter than coordIndex",
         {0, 1, 2, -1, 1, 2, 3, -1},
         true,
         {0, 1, 0, -1, 1},
         true,
         {},
         {0, 1, 2}},
        {"colour index out of range",
         {0, 1, 2, -1, 1, 2, 3, -1},
         true,
         {0, 1, 0, -1, 1, 7, 0, -1},
         true,
         {},
         {0, 1, 2}},
        {"colour of a coordinate without one", {0, 1, 2, -1, 0, 1, -1}, true, {}, true, {}, {}},
        {"colour per face out of range",
         {0, 1, 2, -1, 1, 2, 3, -1},
         true,
         {1, 2},
         false,
         {},
         {0, 1, 2}},
        {"colour per face list too short",
         {0, 1, 2, -1, 1, 2, 3, -1},
         true,
         {1},
         false,
         {},
         {0, 1, 2}},
        {"colour per face by face number",
         {0, 1, 2, -1, 1, 2, 3, -1, 0, 2, 3, -1},
         true,
         {},
         false,
         {},
         {0, 1, 2, 1, 2, 3}},
        {"texture index out of range",
         {0, 1, 2, -1, 1, 2, 3, -1},
         false,
         {},
         true,
         {0, 1, 0, -1, 0, 1, 2, -1},
         {0, 1, 2}},
        {"texture list shorter",
         {0, 1, 2, -1, 1, 2, 3, -1},
         false,
         {},
         true,
         {0, 1, 0, -1},
         {0, 1, 2}},
    };
    for (const Case& c : cases) {
        Held<zelIndexedFaceSet> ifs;
        setPoints3(ifs.node->coord, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
        if (c.colors) {
            setColors(ifs.node->color, {1, 0, 0, 0, 1, 0});
        }
        setInts(ifs.node->coordIndex, c.coordIndex);
        setInts(ifs.node->colorIndex, c.colorIndex);
        ifs.node->colorPerVertex.setValue(c.colorPerVertex);
        if (!c.texCoordIndex.empty()) {
            setFloats(attach<zelTextureCoordinate>(ifs.node->texCoord)->point, {0, 0, 1, 1});
            setInts(ifs.node->texCoordIndex, c.texCoordIndex);
        }
        zelMeshTesselator tesselator;
        Result r = tesselate(tesselator, ifs.node);
        // A set is produced even when all faces fall away, as in the row that expects no indices;
        // only a node without points gives none.
        ASSERT_EQ(r.sets.size(), 1u) << c.name;
        const zelUInt32 vertices = r.set().positions().vertexCount();
        Indices drawn = r.indices();
        // Compare coordinates, whatever vertex numbers splitting gave the corners.
        for (zelUInt32& v : drawn) {
            ASSERT_LT(v, vertices) << c.name;
            // Numbers below 4 are the points themselves and the rest are looked up among the
            // copies: with extra {1, 2}, vertex 5 counts as coordinate 2.
            v = v < 4 ? v : static_cast<zelUInt32>(r.extra.at(v - 4));
        }
        EXPECT_EQ(drawn, c.expected) << c.name;
    }

    Held<zelIndexedLineSet> ils;
    setPoints3(ils.node->coord, {0, 0, 0, 1, 0, 0, 1, 1, 0});
    // Index 7 spoils the two segments that touch it, 1-7 and 7-2, but does not end the line, so
    // 2-0 is still drawn.
    setInts(ils.node->coordIndex, {0, 1, 7, 2, 0, -1});
    zelMeshTesselator tesselator;
    Result r = tesselate(tesselator, ils.node);
    EXPECT_EQ(r.indices(), (Indices{0, 1, 2, 0}));
    EXPECT_EQ(tesselator.getSkippedPrimitiveCount(), 2);
}

// Random nodes of the four kinds with random index lists, flags and property nodes of the
// right and the wrong types: nothing is read or written outside an array (AddressSanitizer),
// and every index drawn selects a vertex of the set.
TEST(MeshTesselator, SurvivesHostileIndexLists) {
    // A fixed seed gives the same rounds on each run, so a failure can be repeated from its round
    // number.
    std::mt19937 random(99);
    // Gives 0 to n - 1; n has to be above 0.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Whole numbers from -4 to 4, a range small enough for points to coincide or lie on one line.
    const auto floats = [&](int n) {
        std::vector<zelFloat32> v(static_cast<std::size_t>(n));
        for (zelFloat32& f : v) {
            f = static_cast<zelFloat32>(pick(9)) - 4.0f;
        }
        return v;
    };
    // Up to 13 entries from -3 to 9, against at most 7 points: separators, other negative numbers
    // and indices past the end all occur, and the list need not end in -1.
    const auto indexList = [&]() {
        std::vector<zelInt32> v(static_cast<std::size_t>(pick(14)));
        for (zelInt32& i : v) {
            i = pick(13) - 3;
        }
        return v;
    };
    // Shared by all rounds, so that anything left over from one node meets the next.
    zelMeshTesselator tesselator;
    for (int round = 0; round < 3000; ++round) {
        const int kind = pick(4);
        const int points = pick(8);
        zelSFNode holder;
        switch (kind) {
        case 0: {
            auto* n = new zelIndexedFaceSet();
            holder.setValue(n);
            // One round in five has no coordinate node. Otherwise up to two spare floats follow
            // the last point; they make no point of their own, which the vertex count below relies
            // on.
            if (pick(5))
                setPoints3(n->coord, floats(3 * points + pick(3)));
            if (pick(2))
                setColors(n->color, floats(3 * pick(4)));
            if (pick(2))
                setFloats(attach<zelNormal>(n->normal)->vector, floats(3 * pick(4)));
            if (pick(2))
                setFloats(attach<zelTextureCoordinate>(n->texCoord)->point, floats(2 * pick(4)));
            if (!pick(6))
                attach<zelColor>(n->normal); // a node of the wrong type
            setInts(n->coordIndex, indexList());
            setInts(n->colorIndex, indexList());
            setInts(n->normalIndex, indexList());
            setInts(n->texCoordIndex, indexList());
            n->colorPerVertex.setValue(pick(2));
            n->normalPerVertex.setValue(pick(2));
            n->ccw.setValue(pick(2));
            n->creaseAngle.setValue(static_cast<zelFloat32>(pick(4)));
            break;
        }
        case 1: {
            auto* n = new zelIndexedFaceSet2D();
            holder.setValue(n);
            if (pick(5))
                setPoints2(n->coord, floats(2 * points + pick(2)));
            if (pick(2))
                setColors(n->color, floats(3 * pick(4)));
            if (pick(2))
                setFloats(attach<zelTextureCoordinate>(n->texCoord)->point, floats(2 * pick(4)));
            setInts(n->coordIndex, indexList());
            setInts(n->colorIndex, indexList());
            setInts(n->texCoordIndex, indexList());
            n->colorPerVertex.setValue(pick(2));
            n->convex.setValue(pick(2));
            break;
        }
        case 2: {
            auto* n = new zelIndexedLineSet();
            holder.setValue(n);
            if (pick(5))
                setPoints3(n->coord, floats(3 * points));
            if (pick(2))
                setColors(n->color, floats(3 * pick(4)));
            setInts(n->coordIndex, indexList());
            setInts(n->colorIndex, indexList());
            n->colorPerVertex.setValue(pick(2));
            break;
        }
        default: {
            auto* n = new zelIndexedLineSet2D();
            holder.setValue(n);
            if (pick(5))
                setPoints2(n->coord, floats(2 * points));
            if (pick(2))
                setColors(n->color, floats(3 * pick(4)));
            // Half of these nodes keep an empty list, so that generated indices are tried as well
            // as random ones.
            if (pick(2))
                setInts(n->coordIndex, indexList());
            setInts(n->colorIndex, indexList());
            n->colorPerVertex.setValue(pick(2));
            break;
        }
        }
        Result r = tesselate(tesselator, holder.getNode(), 0.5f, 2.0f);
        // The holder still keeps the node here, so the pointer is valid. The node goes at the end
        // of the round, and a later one may be given the same address while the tesselator lives
        // on.
        tesselator.forgetNode(holder.getNode());
        // Covers rounds without points, including those where coord was not filled and the
        // variable points says nothing about the node.
        if (r.sets.empty()) {
            continue;
        }
        zelVertexArraySet& set = r.set();
        const zelUInt32 vertices = set.positions().vertexCount();
        ASSERT_EQ(vertices, static_cast<zelUInt32>(points + static_cast<int>(r.extra.size())));
        for (const zelUInt32 v : r.indices()) {
            ASSERT_LT(v, vertices) << "round " << round;
        }
        // A copy names one of the node's own points, not another copy.
        for (const zelInt32 e : r.extra) {
            ASSERT_GE(e, 0);
            ASSERT_LT(e, points);
        }
    }
}

} // namespace
