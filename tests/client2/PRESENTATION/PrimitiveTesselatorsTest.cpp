/*
 * Checks the vertex sets built for circles, cylinders, spheres and boxes: set and vertex counts,
 * primitive types, positions, normals and texture coordinates. The first three shapes are objects
 * that must be tesselated before their sets are read with getSet(), and tesselate() gives 0 on
 * success. A box comes from the free function tesselateBox() instead, as one indexed set that the
 * caller owns. Positions and normals are flat arrays of three floats a vertex, read through at();
 * texture coordinates take two a vertex and are indexed directly.
 */
#include "client2/PRESENTATION/zelPrimitiveTesselators.h"

#include "client2/scene/nodes/zelNodes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Vertex i of a three-component array.
zelVec3f at(zelVertexArray_zelFloat32& array, zelUInt32 i) {
    // i counts vertices, not floats: vertex 17 reads elements 51 to 53, so i must stay below
    // vertexCount().
    zelVec3f v;
    v.x = array[3 * i];
    v.y = array[3 * i + 1];
    v.z = array[3 * i + 2];
    return v;
}

TEST(PrimitiveTesselators, CircleIsOneFanOfCentreAndClosedRim) {
    zelCircleTesselator circle(2.0f);
    ASSERT_EQ(circle.tesselate(), 0);
    // An ASSERT, because set 0 is dereferenced next and the test must stop if it is not there.
    ASSERT_EQ(circle.getSetCount(), 1);
    zelVertexArraySet& set = *circle.getSet(0);
    EXPECT_EQ(set.getFlags(), 0x4B);
    EXPECT_EQ(set.getPrimitiveType(), 5);
    EXPECT_FALSE(set.isIndexed());
    // The centre plus 17 rim points: 16 segments, with the first rim point repeated as vertex 17
    // to close the fan.
    ASSERT_EQ(set.positions().vertexCount(), 18u);
    const zelVec3f centre = at(set.positions(), 0);
    EXPECT_EQ(centre.x, 0.0f);
    EXPECT_EQ(centre.y, 0.0f);
    // The rim starts and ends at angle 0 exactly: (0, r), so the fan closes without a gap.
    for (zelUInt32 i : {1u, 17u}) {
        EXPECT_EQ(at(set.positions(), i).x, 0.0f) << i;
        EXPECT_EQ(at(set.positions(), i).y, 2.0f) << i;
    }
    for (zelUInt32 i = 0; i < 18; ++i) {
        EXPECT_EQ(at(set.normals(), i).z, 1.0f);
    }
    EXPECT_EQ(set.texCoords(0)[0], 0.5f);
    EXPECT_EQ(set.texCoords(0)[1], 0.5f);
    // Two floats a vertex, so element 3 is v of vertex 1 (2 * 1 + 1).
    EXPECT_FLOAT_EQ(set.texCoords(0)[3], 1.0f); // the rim point at angle 0 is the top middle
}

TEST(PrimitiveTesselators, CylinderBuildsSideStripsThenTheCapsItDraws) {
    struct Case {
        bool bottom, top;
        zelInt32 sets;
    };
    // The sides take 16 sets and each cap drawn adds 16 more: 16 with none, 32 with either one, 48
    // with both.
    const Case cases[] = {
        {false, true, 32}, {true, false, 32}, {false, false, 16}, {true, true, 48}};
    for (const Case& c : cases) {
        zelCylinderTesselator cylinder(2.0f, 1.0f, c.bottom, c.top);
        ASSERT_EQ(cylinder.tesselate(), 0);
        ASSERT_EQ(cylinder.getSetCount(), c.sets) << c.bottom << c.top;
        for (zelInt32 i = 0; i < c.sets; ++i) {
            EXPECT_EQ(cylinder.getSet(i)->getPrimitiveType(), 4);
            // Sides and caps share one layout, 17 pairs of vertices a strip, which bound 16 steps
            // round the axis.
            EXPECT_EQ(cylinder.getSet(i)->positions().vertexCount(), 34u);
        }
    }
}

TEST(PrimitiveTesselators, CylinderBottomCapFacesDownAtHalfHeight) {
    // Height comes before radius, and the cylinder is centred on the origin, so height 3 puts the
    // bottom at y = -1.5. With no top drawn, sets 16 to 31 are the bottom's rings.
    zelCylinderTesselator cylinder(3.0f, 1.0f, true, false);
    ASSERT_EQ(cylinder.tesselate(), 0);
    // Side strip 0 runs from y = -1.5 to -1.5 + 3/16; strip 15 reaches 1.5.
    EXPECT_FLOAT_EQ(at(cylinder.getSet(0)->positions(), 1).y, -1.5f);
    // In a side strip vertex 0 lies on the upper edge and vertex 1 on the lower, hence index 1 for
    // the bottom of strip 0 and index 0 for the top of strip 15.
    EXPECT_FLOAT_EQ(at(cylinder.getSet(15)->positions(), 0).y, 1.5f);
    for (zelInt32 s = 16; s < 32; ++s) {
        zelVertexArraySet& ring = *cylinder.getSet(s);
        for (zelUInt32 i = 0; i < 34; ++i) {
            ASSERT_FLOAT_EQ(at(ring.positions(), i).y, -1.5f);
            ASSERT_EQ(at(ring.normals(), i).y, -1.0f);
        }
    }
    // The outermost ring reaches the radius.
    const zelVec3f rim = at(cylinder.getSet(31)->positions(), 1);
    EXPECT_NEAR(std::hypot(rim.x, rim.z), 1.0, 1e-6);
}

TEST(PrimitiveTesselators, SphereHasTwoCapsAndBandsBetween) {
    zelSphereTesselator sphere(1.5f);
    ASSERT_EQ(sphere.tesselate(), 0);
    ASSERT_EQ(sphere.getSetCount(), 16);
    for (zelInt32 i = 0; i < 16; ++i) {
        const bool cap = i == 0 || i == 15;
        zelVertexArraySet& set = *sphere.getSet(i);
        // A cap holds 16 separate triangles (16 * 3 = 48 vertices), a band 17 pairs (34) joined as
        // a strip.
        EXPECT_EQ(set.positions().vertexCount(), cap ? 48u : 34u) << i;
        EXPECT_EQ(set.getPrimitiveType(), cap ? 3 : 4) << i;
        // Every point lies on the sphere, its normal the unit direction to it.
        for (zelUInt32 v = 0; v < set.positions().vertexCount(); ++v) {
            const zelVec3f p = at(set.positions(), v);
            const zelVec3f n = at(set.normals(), v);
            ASSERT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 1.5, 1e-5);
            ASSERT_NEAR(p.x, 1.5f * n.x, 1e-5);
        }
    }
    // The sets run from the north pole to the south, and both poles must be exact, without
    // rounding.
    EXPECT_EQ(at(sphere.getSet(0)->positions(), 0).y, 1.5f);
    EXPECT_EQ(at(sphere.getSet(15)->positions(), 0).y, -1.5f);
}

TEST(PrimitiveTesselators, QuadricsReportZeroBounds) {
    zelSphereTesselator sphere(3.0f);
    sphere.tesselate();
    // The bounds stay zero even after a sphere of radius 3 has been built, so they cannot stand
    // for its extent.
    const zelBounds b = sphere.getBounds();
    EXPECT_EQ(b.min.x, 0.0f);
    EXPECT_EQ(b.max.y, 0.0f);
}

TEST(PrimitiveTesselators, BoxTextureCornersAreInsetFromTheEdges) {
    // Full edge lengths along x, y and z, centred on the origin: the corners lie at ±1, ±2 and ±3.
    const zelFloat32 size[3] = {2, 4, 6};
    std::unique_ptr<zelVertexArraySet> box = tesselateBox(size);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->getFlags(), 0x4B);
    EXPECT_EQ(box->getPrimitiveType(), 3);
    EXPECT_TRUE(box->isIndexed());
    // Six faces of four corners each: a corner is not shared between faces, as each face needs its
    // own normal there. Two triangles a face give 6 * 2 * 3 = 36 indices.
    ASSERT_EQ(box->positions().vertexCount(), 24u);
    ASSERT_EQ(box->indices().count(), 36u);
    for (zelUInt32 i = 0; i < 48; ++i) {
        const zelFloat32 t = box->texCoords(0)[i];
        EXPECT_TRUE(t == 0.01f || t == 0.99f) << i << " " << t;
    }
    // Vertex 0 is the front face's (+, +, +) corner, the picture's top right: (0.99, 0.99), as
    // the sphere puts the picture's top (v = 1) at its north pole.
    EXPECT_EQ(at(box->positions(), 0).x, 1.0f);
    EXPECT_EQ(at(box->positions(), 0).y, 2.0f);
    EXPECT_EQ(at(box->positions(), 0).z, 3.0f);
    EXPECT_EQ(box->texCoords(0)[0], 0.99f);
    EXPECT_EQ(box->texCoords(0)[1], 0.99f);
    // The second argument turns the picture over vertically: v of vertex 0 goes from 0.99 to 0.01.
    const std::unique_ptr<zelVertexArraySet> flipped = tesselateBox(size, true);
    EXPECT_EQ(flipped->texCoords(0)[1], 0.01f);
}

TEST(PrimitiveTesselators, EverySideFaceOfABoxShowsThePictureUpright) {
    const zelFloat32 size[3] = {2, 2, 2};
    std::unique_ptr<zelVertexArraySet> box = tesselateBox(size);
    ASSERT_TRUE(box);
    // Front, right, back and left: the upper corners take the picture's top (v near 1), the
    // lower ones its bottom, as on a sphere's side.
    for (zelUInt32 v = 0; v < 16; ++v) {
        // Vertices 0 to 15 are the four side faces, four each. The top and bottom faces follow and
        // are left out, since y does not vary across them.
        const zelFloat32 y = at(box->positions(), v).y;
        const zelFloat32 tv = box->texCoords(0)[2 * v + 1];
        EXPECT_EQ(tv, y > 0 ? 0.99f : 0.01f) << "vertex " << v;
    }
}

TEST(PrimitiveTesselators, BoxTrianglesFaceAlongTheirNormals) {
    const zelFloat32 size[3] = {1, 1, 1};
    std::unique_ptr<zelVertexArraySet> box = tesselateBox(size);
    ASSERT_TRUE(box);
    for (zelUInt32 t = 0; t < 12; ++t) {
        const zelVec3f a = at(box->positions(), box->indices()[3 * t]);
        const zelVec3f b = at(box->positions(), box->indices()[3 * t + 1]);
        const zelVec3f c = at(box->positions(), box->indices()[3 * t + 2]);
        const zelVec3f n = at(box->normals(), box->indices()[3 * t]);
        const zelFloat32 ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        const zelFloat32 vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
        // The cross product of the edges a-b and a-c. Its dot product with the normal is positive
        // only if the corners run counterclockwise seen from outside; swapping two indices of a
        // triangle would turn the sign.
        const zelFloat32 cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
        EXPECT_GT(cx * n.x + cy * n.y + cz * n.z, 0.0f) << "triangle " << t;
    }
}

TEST(PrimitiveTesselators, NodesGiveTheirFieldsToTheTesselators) {
    zelCylinder cylinder; // height 2, radius 1, both caps
    zelCylinderTesselator fromNode(cylinder);
    ASSERT_EQ(fromNode.tesselate(), 0);
    EXPECT_EQ(fromNode.getSetCount(), 48);
    zelBox box;
    std::unique_ptr<zelVertexArraySet> set = tesselateBox(box);
    ASSERT_TRUE(set);
    // Half the default edge along x, which is therefore 2.
    EXPECT_EQ(at(set->positions(), 0).x, 1.0f);
}

} // namespace
